// The CoreFoundation subset that the printer modules and the host tools are written against.
// Create/Copy functions return owned references (release them), Get functions return borrowed ones.
// Unlike the real framework, CFRelease(NULL) and CFRetain(NULL) are harmless no-ops.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// ---- Scalar types -------------------------------------------------------------------------------------------------
typedef uint8_t UInt8;
typedef int8_t SInt8;
typedef uint16_t UInt16;
typedef int16_t SInt16;
typedef uint32_t UInt32;
typedef int32_t SInt32;
typedef uint64_t UInt64;
typedef int64_t SInt64;
typedef float Float32;
typedef double Float64;
typedef unsigned char Boolean;
typedef uint16_t UniChar;
typedef long CFIndex;
typedef unsigned long CFOptionFlags;
typedef unsigned long CFTypeID;
typedef unsigned long CFHashCode;
typedef int32_t OSStatus;
typedef int16_t OSErr;
typedef uint32_t FourCharCode;
typedef FourCharCode OSType;

static const OSErr noErr = 0;

typedef struct {
    CFIndex location;
    CFIndex length;
} CFRange;

static inline CFRange CFRangeMake(CFIndex location, CFIndex length) {
    CFRange r;
    r.location = location;
    r.length = length;
    return r;
}

static const CFIndex kCFNotFound = -1;

typedef CFIndex CFComparisonResult;
static const CFComparisonResult kCFCompareLessThan = -1;
static const CFComparisonResult kCFCompareEqualTo = 0;
static const CFComparisonResult kCFCompareGreaterThan = 1;

// ---- Object references --------------------------------------------------------------------------------------------
typedef const void* CFTypeRef;
typedef const struct NICFAllocator* CFAllocatorRef;
typedef const struct NICFString* CFStringRef;
typedef struct NICFString* CFMutableStringRef;
typedef const struct NICFArray* CFArrayRef;
typedef struct NICFArray* CFMutableArrayRef;
typedef const struct NICFDictionary* CFDictionaryRef;
typedef struct NICFDictionary* CFMutableDictionaryRef;
typedef const struct NICFNumber* CFNumberRef;
typedef const struct NICFBoolean* CFBooleanRef;
typedef const struct NICFData* CFDataRef;
typedef struct NICFData* CFMutableDataRef;
typedef const struct NICFUUID* CFUUIDRef;
typedef const struct NICFURL* CFURLRef;
typedef struct NICFBundle* CFBundleRef;
typedef struct NICFBundle* CFPlugInRef;
typedef CFTypeRef CFPropertyListRef;

// Only the default allocator exists.
#define kCFAllocatorDefault ((CFAllocatorRef)0)

// ---- Base ---------------------------------------------------------------------------------------------------------
CFTypeRef CFRetain(CFTypeRef cf);
void CFRelease(CFTypeRef cf);
CFIndex CFGetRetainCount(CFTypeRef cf);
CFTypeID CFGetTypeID(CFTypeRef cf);
Boolean CFEqual(CFTypeRef a, CFTypeRef b);
CFHashCode CFHash(CFTypeRef cf);

CFTypeID CFStringGetTypeID(void);
CFTypeID CFArrayGetTypeID(void);
CFTypeID CFDictionaryGetTypeID(void);
CFTypeID CFNumberGetTypeID(void);
CFTypeID CFBooleanGetTypeID(void);
CFTypeID CFDataGetTypeID(void);
CFTypeID CFUUIDGetTypeID(void);
CFTypeID CFURLGetTypeID(void);
CFTypeID CFBundleGetTypeID(void);

// ---- Strings ------------------------------------------------------------------------------------------------------
typedef UInt32 CFStringEncoding;
static const CFStringEncoding kCFStringEncodingMacRoman = 0;
static const CFStringEncoding kCFStringEncodingASCII = 0x0600;
static const CFStringEncoding kCFStringEncodingUTF8 = 0x08000100;

typedef CFOptionFlags CFStringCompareFlags;
static const CFStringCompareFlags kCFCompareCaseInsensitive = 1;

// A constant string: never freed, retain and release do nothing. The literal is taken as UTF-8.
CFStringRef NICFSTRConstant(const char* utf8);
#ifdef __cplusplus
#define CFSTR(s) ([]() -> CFStringRef { static const CFStringRef ni_cfstr = NICFSTRConstant("" s ""); return ni_cfstr; }())
#else
#define CFSTR(s) NICFSTRConstant("" s "")
#endif

CFStringEncoding CFStringGetSystemEncoding(void);
// NULL when the bytes are not valid in the encoding (Mac Roman always converts).
CFStringRef CFStringCreateWithCString(CFAllocatorRef alloc, const char* cStr, CFStringEncoding encoding);
CFStringRef CFStringCreateWithBytes(CFAllocatorRef alloc, const UInt8* bytes, CFIndex numBytes,
                                    CFStringEncoding encoding, Boolean isExternalRepresentation);
CFStringRef CFStringCreateWithCharacters(CFAllocatorRef alloc, const UniChar* chars, CFIndex numChars);
CFStringRef CFStringCreateCopy(CFAllocatorRef alloc, CFStringRef str);
CFMutableStringRef CFStringCreateMutable(CFAllocatorRef alloc, CFIndex maxLength);
void CFStringAppend(CFMutableStringRef str, CFStringRef appended);
void CFStringAppendCString(CFMutableStringRef str, const char* cStr, CFStringEncoding encoding);
// Length in UTF-16 units.
CFIndex CFStringGetLength(CFStringRef str);
UniChar CFStringGetCharacterAtIndex(CFStringRef str, CFIndex idx);
void CFStringGetCharacters(CFStringRef str, CFRange range, UniChar* buffer);
// False when a character does not convert or the text and its terminating zero do not fit; the buffer then holds
// an empty string (when it has room for one).
Boolean CFStringGetCString(CFStringRef str, char* buffer, CFIndex bufferSize, CFStringEncoding encoding);
// Always NULL here: callers must be ready to copy with CFStringGetCString.
const char* CFStringGetCStringPtr(CFStringRef str, CFStringEncoding encoding);
CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding);
CFComparisonResult CFStringCompare(CFStringRef a, CFStringRef b, CFStringCompareFlags options);
// The first occurrence; {kCFNotFound, 0} when absent or when stringToFind is empty.
CFRange CFStringFind(CFStringRef theString, CFStringRef stringToFind, CFStringCompareFlags compareOptions);

// ---- Arrays -------------------------------------------------------------------------------------------------------
typedef const void* (*CFArrayRetainCallBack)(CFAllocatorRef allocator, const void* value);
typedef void (*CFArrayReleaseCallBack)(CFAllocatorRef allocator, const void* value);
typedef CFStringRef (*CFArrayCopyDescriptionCallBack)(const void* value);
typedef Boolean (*CFArrayEqualCallBack)(const void* value1, const void* value2);
typedef struct {
    CFIndex version;
    CFArrayRetainCallBack retain;
    CFArrayReleaseCallBack release;
    CFArrayCopyDescriptionCallBack copyDescription;
    CFArrayEqualCallBack equal;
} CFArrayCallBacks;
extern const CFArrayCallBacks kCFTypeArrayCallBacks;

// NULL callbacks: values are neither retained nor released and compared by address.
CFArrayRef CFArrayCreate(CFAllocatorRef alloc, const void** values, CFIndex numValues,
                         const CFArrayCallBacks* callBacks);
CFArrayRef CFArrayCreateCopy(CFAllocatorRef alloc, CFArrayRef array);
CFMutableArrayRef CFArrayCreateMutable(CFAllocatorRef alloc, CFIndex capacity, const CFArrayCallBacks* callBacks);
CFIndex CFArrayGetCount(CFArrayRef array);
// NULL for an index out of range.
const void* CFArrayGetValueAtIndex(CFArrayRef array, CFIndex idx);
void CFArrayAppendValue(CFMutableArrayRef array, const void* value);
void CFArrayRemoveValueAtIndex(CFMutableArrayRef array, CFIndex idx);
void CFArrayRemoveAllValues(CFMutableArrayRef array);

// ---- Dictionaries -------------------------------------------------------------------------------------------------
typedef const void* (*CFDictionaryRetainCallBack)(CFAllocatorRef allocator, const void* value);
typedef void (*CFDictionaryReleaseCallBack)(CFAllocatorRef allocator, const void* value);
typedef CFStringRef (*CFDictionaryCopyDescriptionCallBack)(const void* value);
typedef Boolean (*CFDictionaryEqualCallBack)(const void* value1, const void* value2);
typedef CFHashCode (*CFDictionaryHashCallBack)(const void* value);
typedef struct {
    CFIndex version;
    CFDictionaryRetainCallBack retain;
    CFDictionaryReleaseCallBack release;
    CFDictionaryCopyDescriptionCallBack copyDescription;
    CFDictionaryEqualCallBack equal;
    CFDictionaryHashCallBack hash;
} CFDictionaryKeyCallBacks;
typedef struct {
    CFIndex version;
    CFDictionaryRetainCallBack retain;
    CFDictionaryReleaseCallBack release;
    CFDictionaryCopyDescriptionCallBack copyDescription;
    CFDictionaryEqualCallBack equal;
} CFDictionaryValueCallBacks;
extern const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks;
extern const CFDictionaryKeyCallBacks kCFCopyStringDictionaryKeyCallBacks;
extern const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks;

CFDictionaryRef CFDictionaryCreate(CFAllocatorRef alloc, const void** keys, const void** values, CFIndex numValues,
                                   const CFDictionaryKeyCallBacks* keyCallBacks,
                                   const CFDictionaryValueCallBacks* valueCallBacks);
CFMutableDictionaryRef CFDictionaryCreateMutable(CFAllocatorRef alloc, CFIndex capacity,
                                                 const CFDictionaryKeyCallBacks* keyCallBacks,
                                                 const CFDictionaryValueCallBacks* valueCallBacks);
CFIndex CFDictionaryGetCount(CFDictionaryRef dict);
const void* CFDictionaryGetValue(CFDictionaryRef dict, const void* key);
Boolean CFDictionaryGetValueIfPresent(CFDictionaryRef dict, const void* key, const void** value);
Boolean CFDictionaryContainsKey(CFDictionaryRef dict, const void* key);
// Keys and values in insertion order; either array may be NULL.
void CFDictionaryGetKeysAndValues(CFDictionaryRef dict, const void** keys, const void** values);
void CFDictionarySetValue(CFMutableDictionaryRef dict, const void* key, const void* value);
void CFDictionaryAddValue(CFMutableDictionaryRef dict, const void* key, const void* value);
void CFDictionaryRemoveValue(CFMutableDictionaryRef dict, const void* key);

// ---- Numbers and Booleans -----------------------------------------------------------------------------------------
typedef CFIndex CFNumberType;
static const CFNumberType kCFNumberSInt8Type = 1;
static const CFNumberType kCFNumberSInt16Type = 2;
static const CFNumberType kCFNumberSInt32Type = 3;
static const CFNumberType kCFNumberSInt64Type = 4;
static const CFNumberType kCFNumberFloat32Type = 5;
static const CFNumberType kCFNumberFloat64Type = 6;
static const CFNumberType kCFNumberIntType = 9;
static const CFNumberType kCFNumberLongType = 10;
static const CFNumberType kCFNumberDoubleType = 13;
static const CFNumberType kCFNumberCFIndexType = 14;
CFNumberRef CFNumberCreate(CFAllocatorRef alloc, CFNumberType theType, const void* valuePtr);
CFNumberType CFNumberGetType(CFNumberRef number);
Boolean CFNumberIsFloatType(CFNumberRef number);
// Stores the value converted to theType; false when the conversion loses information (the stored value is then the
// truncated or clamped one).
Boolean CFNumberGetValue(CFNumberRef number, CFNumberType theType, void* valuePtr);

extern const CFBooleanRef kCFBooleanTrue;
extern const CFBooleanRef kCFBooleanFalse;
Boolean CFBooleanGetValue(CFBooleanRef boolean);

// ---- Data ---------------------------------------------------------------------------------------------------------
CFDataRef CFDataCreate(CFAllocatorRef alloc, const UInt8* bytes, CFIndex length);
CFMutableDataRef CFDataCreateMutable(CFAllocatorRef alloc, CFIndex capacity);
CFIndex CFDataGetLength(CFDataRef data);
const UInt8* CFDataGetBytePtr(CFDataRef data);
UInt8* CFDataGetMutableBytePtr(CFMutableDataRef data);
void CFDataGetBytes(CFDataRef data, CFRange range, UInt8* buffer);
void CFDataAppendBytes(CFMutableDataRef data, const UInt8* bytes, CFIndex length);

// ---- UUIDs --------------------------------------------------------------------------------------------------------
typedef struct {
    UInt8 byte0, byte1, byte2, byte3, byte4, byte5, byte6, byte7;
    UInt8 byte8, byte9, byte10, byte11, byte12, byte13, byte14, byte15;
} CFUUIDBytes;

// NULL when the text is not of the form XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX (hex digits, either case).
CFUUIDRef CFUUIDCreateFromString(CFAllocatorRef alloc, CFStringRef uuidStr);
CFUUIDRef CFUUIDCreateWithBytes(CFAllocatorRef alloc, UInt8 byte0, UInt8 byte1, UInt8 byte2, UInt8 byte3,
                                UInt8 byte4, UInt8 byte5, UInt8 byte6, UInt8 byte7, UInt8 byte8, UInt8 byte9,
                                UInt8 byte10, UInt8 byte11, UInt8 byte12, UInt8 byte13, UInt8 byte14, UInt8 byte15);
CFUUIDRef CFUUIDCreateFromUUIDBytes(CFAllocatorRef alloc, CFUUIDBytes bytes);
// A constant UUID object (never freed, one per value; not subject to the allocation-failure seam).
CFUUIDRef CFUUIDGetConstantUUIDWithBytes(CFAllocatorRef alloc, UInt8 byte0, UInt8 byte1, UInt8 byte2, UInt8 byte3,
                                         UInt8 byte4, UInt8 byte5, UInt8 byte6, UInt8 byte7, UInt8 byte8,
                                         UInt8 byte9, UInt8 byte10, UInt8 byte11, UInt8 byte12, UInt8 byte13,
                                         UInt8 byte14, UInt8 byte15);
CFUUIDBytes CFUUIDGetUUIDBytes(CFUUIDRef uuid);
// Upper-case hex with dashes.
CFStringRef CFUUIDCreateString(CFAllocatorRef alloc, CFUUIDRef uuid);

// ---- URLs ---------------------------------------------------------------------------------------------------------
typedef CFIndex CFURLPathStyle;
static const CFURLPathStyle kCFURLPOSIXPathStyle = 0;
static const SInt32 kCFURLUnknownError = -10;
static const SInt32 kCFURLUnknownSchemeError = -11;
static const SInt32 kCFURLResourceNotFoundError = -12;
static const SInt32 kCFURLResourceAccessViolationError = -13;

// File URLs are "file://localhost" + the percent-escaped absolute path ("/" added for a folder). A relative path
// gives a relative URL without base.
CFURLRef CFURLCreateWithFileSystemPath(CFAllocatorRef alloc, CFStringRef filePath, CFURLPathStyle pathStyle,
                                       Boolean isDirectory);
CFURLRef CFURLCreateFromFileSystemRepresentation(CFAllocatorRef alloc, const UInt8* buffer, CFIndex bufLen,
                                                 Boolean isDirectory);
// NULL when the text holds characters a URL may not hold unescaped (space, control, non-ASCII...).
CFURLRef CFURLCreateWithString(CFAllocatorRef alloc, CFStringRef URLString, CFURLRef baseURL);
CFStringRef CFURLGetString(CFURLRef url);
CFURLRef CFURLGetBaseURL(CFURLRef url);
CFURLRef CFURLCopyAbsoluteURL(CFURLRef relativeURL);
// The unescaped path without a trailing "/"; for a relative URL, the path relative to its base.
CFStringRef CFURLCopyFileSystemPath(CFURLRef url, CFURLPathStyle pathStyle);
CFStringRef CFURLCopyLastPathComponent(CFURLRef url);
CFURLRef CFURLCreateCopyAppendingPathComponent(CFAllocatorRef alloc, CFURLRef url, CFStringRef pathComponent,
                                               Boolean isDirectory);
CFURLRef CFURLCreateCopyDeletingLastPathComponent(CFAllocatorRef alloc, CFURLRef url);
Boolean CFURLGetFileSystemRepresentation(CFURLRef url, Boolean resolveAgainstBase, UInt8* buffer, CFIndex maxBufLen);
// Reads a file URL's bytes. Properties are not supported (*properties becomes NULL).
Boolean CFURLCreateDataAndPropertiesFromResource(CFAllocatorRef alloc, CFURLRef url, CFDataRef* resourceData,
                                                 CFDictionaryRef* properties, CFArrayRef desiredProperties,
                                                 SInt32* errorCode);

// ---- Property lists -----------------------------------------------------------------------------------------------
typedef CFOptionFlags CFPropertyListMutabilityOptions;
static const CFOptionFlags kCFPropertyListImmutable = 0;
static const CFOptionFlags kCFPropertyListMutableContainers = 1;
static const CFOptionFlags kCFPropertyListMutableContainersAndLeaves = 2;
// XML property lists (dict, array, string, integer, real, true, false, data). NULL and an owned message in
// *errorString (when given) when the data is not a property list; NULL and no message when memory ran out.
CFPropertyListRef CFPropertyListCreateFromXMLData(CFAllocatorRef alloc, CFDataRef xmlData,
                                                  CFOptionFlags mutabilityOption, CFStringRef* errorString);
// NULL when the object holds anything that is not a property-list type.
CFDataRef CFPropertyListCreateXMLData(CFAllocatorRef alloc, CFPropertyListRef propertyList);

// ---- Bundles ------------------------------------------------------------------------------------------------------
// A bundle is a directory with Contents/Info.plist; its shared object is Contents/Linux/<CFBundleExecutable>, its
// resources folder Contents/Resources/, its resource map Contents/Resources/<CFBundleIdentifier>.rsrc.
#define kCFBundleIdentifierKey CFSTR("CFBundleIdentifier")
#define kCFBundleExecutableKey CFSTR("CFBundleExecutable")

CFBundleRef CFBundleCreate(CFAllocatorRef alloc, CFURLRef bundleURL);
// Borrowed. Looks among the bundles already made, then in the folders of the bundle search path (the colon-separated
// list set by NISetBundleSearchPath, else the environment variable NI_BUNDLE_PATH).
CFBundleRef CFBundleGetBundleWithIdentifier(CFStringRef bundleID);
CFStringRef CFBundleGetIdentifier(CFBundleRef bundle);
CFDictionaryRef CFBundleGetInfoDictionary(CFBundleRef bundle);
CFTypeRef CFBundleGetValueForInfoDictionaryKey(CFBundleRef bundle, CFStringRef key);
CFURLRef CFBundleCopyBundleURL(CFBundleRef bundle);
// Relative to the bundle URL ("Contents/Resources/").
CFURLRef CFBundleCopyResourcesDirectoryURL(CFBundleRef bundle);
// NULL when the file does not exist. resourceType without the dot; subDirName may be NULL.
CFURLRef CFBundleCopyResourceURL(CFBundleRef bundle, CFStringRef resourceName, CFStringRef resourceType,
                                 CFStringRef subDirName);
CFURLRef CFBundleCopyExecutableURL(CFBundleRef bundle);
Boolean CFBundleLoadExecutable(CFBundleRef bundle);
Boolean CFBundleIsExecutableLoaded(CFBundleRef bundle);
void* CFBundleGetFunctionPointerForName(CFBundleRef bundle, CFStringRef functionName);
// Opens the bundle's resource map and makes it current; -1 when it cannot (ResError() tells why).
SInt16 CFBundleOpenBundleResourceMap(CFBundleRef bundle);
void CFBundleCloseBundleResourceMap(CFBundleRef bundle, SInt16 refNum);

// ---- Plug-ins -----------------------------------------------------------------------------------------------------
// Info.plist: CFPlugInFactories = {factory UUID string: function name}, CFPlugInTypes = {type UUID string: [factory
// UUID strings]}. The shared object is loaded with dlopen on the first instance request and stays loaded.
typedef void* (*CFPlugInFactoryFunction)(CFAllocatorRef allocator, CFUUIDRef typeUUID);

CFPlugInRef CFPlugInCreate(CFAllocatorRef alloc, CFURLRef plugInURL);
CFBundleRef CFPlugInGetBundle(CFPlugInRef plugIn);
// Owned array of CFUUIDs.
CFArrayRef CFPlugInFindFactoriesForPlugInTypeInPlugIn(CFUUIDRef typeUUID, CFPlugInRef plugIn);
// Loads the plug-in of the factory and calls its factory function; NULL when the factory is not known, the shared
// object or the function cannot be loaded (NILastLoadError() tells), or the factory returned NULL.
void* CFPlugInInstanceCreate(CFAllocatorRef alloc, CFUUIDRef factoryUUID, CFUUIDRef typeUUID);
void CFPlugInAddInstanceForFactory(CFUUIDRef factoryID);
void CFPlugInRemoveInstanceForFactory(CFUUIDRef factoryID);

// ---- COM-style plug-in interfaces ---------------------------------------------------------------------------------
typedef SInt32 HRESULT;
typedef CFUUIDBytes REFIID;
#define S_OK ((HRESULT)0)
#define E_NOINTERFACE ((HRESULT)0x80000004)
#define E_UNEXPECTED ((HRESULT)0x8000FFFF)
#define E_OUTOFMEMORY ((HRESULT)0x8007000E)

typedef struct IUnknownVTbl {
    void* _reserved;
    HRESULT (*QueryInterface)(void* thisPointer, REFIID iid, void** ppv);
    UInt32 (*AddRef)(void* thisPointer);
    UInt32 (*Release)(void* thisPointer);
} IUnknownVTbl;

#define IUnknownUUID                                                                                                  \
    CFUUIDGetConstantUUIDWithBytes(kCFAllocatorDefault, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x00,  \
                                   0x00, 0x00, 0x00, 0x00, 0x00, 0x46)

#ifdef __cplusplus
}
#endif
