// The printer-info ticket, the colour-profile list it carries and the printer icon of the browser entries.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "BuildConfig.h"
#include "nvTickets.h"

namespace {

const CFStringRef kProfileListFile = CFSTR("PMColorDeviceProfiles.xml");
const char kIconFile[] = "ZqOrelColor.icns";
const CFStringRef kDefaultProfileIDKey = CFSTR("PMColorDeviceDefaultProfileID");
const CFStringRef kProfilesKey = CFSTR("PMColorDeviceProfiles");

// One owned CF reference, released on every path.
template <class T>
struct Owned {
    T ref = nullptr;
    Owned() = default;
    explicit Owned(T r) : ref(r) {}
    ~Owned() { CFRelease(ref); }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    explicit operator bool() const { return ref != nullptr; }
};

// The file system's text of a CF string (any length).
bool FileSystemText(CFStringRef s, std::string& out) {
    if (s == nullptr) return false;
    CFIndex size = CFStringGetMaximumSizeForEncoding(CFStringGetLength(s), kCFStringEncodingUTF8) + 1;
    std::vector<char> buffer(static_cast<std::size_t>(size));
    if (!CFStringGetCString(s, buffer.data(), size, kCFStringEncodingUTF8)) return false;
    out = buffer.data();
    return true;
}

// The bundle's full path and its resources folder's path relative to the bundle, as CF strings. -100 when the
// bundle is not found; -108 when memory runs out on the way (not the same as a list that is not there).
OSStatus CopyBundlePaths(Owned<CFStringRef>& bundlePath, Owned<CFStringRef>& resourcesPath) {
    CFBundleRef bundle = CFBundleGetBundleWithIdentifier(kBuildBundleIdentifierString);
    if (bundle == nullptr) return kNVProfileListNotRead;
    Owned<CFURLRef> bundleURL(CFBundleCopyBundleURL(bundle));
    Owned<CFURLRef> resourcesURL(CFBundleCopyResourcesDirectoryURL(bundle));
    if (!bundleURL || !resourcesURL) return memFullErr;
    bundlePath.ref = CFURLCopyFileSystemPath(bundleURL.ref, kCFURLPOSIXPathStyle);
    resourcesPath.ref = CFURLCopyFileSystemPath(resourcesURL.ref, kCFURLPOSIXPathStyle);
    return bundlePath && resourcesPath ? noErr : memFullErr;
}

const PMResolution kSuggestedRes = {300, 300};
const PMResolution kMinRes = {25, 25};
const PMResolution kMaxRes = {2500, 2500};

}  // namespace

OSStatus nvCreateProfileDict(CFDictionaryRef* pmProfileDict) {
    if (pmProfileDict == nullptr) return paramErr;
    *pmProfileDict = nullptr;

    // Memory running out is reported as such: a caller that tolerates a missing list must not take it for one.
    Owned<CFStringRef> bundlePath, resourcesPath;
    if (const OSStatus found = CopyBundlePaths(bundlePath, resourcesPath); found != noErr) return found;
    Owned<CFMutableStringRef> folder(CFStringCreateMutable(kCFAllocatorDefault, 0));
    if (!folder) return memFullErr;
    CFStringAppend(folder.ref, bundlePath.ref);
    CFStringAppend(folder.ref, CFSTR("/"));
    CFStringAppend(folder.ref, resourcesPath.ref);
    // A file URL made from the path itself, so that a folder name with a space or a non-ASCII character still
    // gives the list.
    Owned<CFURLRef> folderURL(CFURLCreateWithFileSystemPath(kCFAllocatorDefault, folder.ref, kCFURLPOSIXPathStyle, true));
    if (!folderURL) return memFullErr;
    Owned<CFURLRef> fileURL(
        CFURLCreateCopyAppendingPathComponent(kCFAllocatorDefault, folderURL.ref, kProfileListFile, false));
    if (!fileURL) return memFullErr;

    CFDataRef data = nullptr;
    SInt32 error = 0;
    Boolean read = CFURLCreateDataAndPropertiesFromResource(kCFAllocatorDefault, fileURL.ref, &data, nullptr,
                                                            nullptr, &error);
    Owned<CFDataRef> xml(data);
    // For a file URL an unknown error means the file was found but its data could not be made.
    if (!read || !xml || error != 0) return error == kCFURLUnknownError ? OSStatus(memFullErr) : OSStatus(kNVProfileListNotRead);

    CFStringRef message = nullptr;
    CFPropertyListRef list =
        CFPropertyListCreateFromXMLData(kCFAllocatorDefault, xml.ref, kCFPropertyListImmutable, &message);
    // A list that does not parse comes with a description; none means memory ran out.
    const bool described = message != nullptr;
    CFRelease(message);
    if (list == nullptr) return described ? OSStatus(kNVProfileListNotPlist) : OSStatus(memFullErr);
    // Only a dictionary is a profile list.
    if (CFGetTypeID(list) != CFDictionaryGetTypeID()) {
        CFRelease(list);
        return kNVProfileListNotPlist;
    }
    *pmProfileDict = static_cast<CFDictionaryRef>(list);
    return noErr;
}

OSStatus nvCopyEntriesFromProfileDict(CFDictionaryRef pmProfileDict, CFArrayRef* pmProfileArray) {
    if (pmProfileDict == nullptr) return paramErr;
    if (!CFDictionaryContainsKey(pmProfileDict, kDefaultProfileIDKey)) return kNVNoDefaultProfileID;
    CFTypeRef profiles = CFDictionaryGetValue(pmProfileDict, kProfilesKey);
    // Profiles that are not an array are no profiles.
    if (profiles == nullptr || CFGetTypeID(profiles) != CFArrayGetTypeID()) return kNVNoProfileArray;
    if (pmProfileArray != nullptr) *pmProfileArray = static_cast<CFArrayRef>(profiles);
    return noErr;
}

OSStatus nvCreateIconData(CFDataRef* cfIconData) {
    if (cfIconData == nullptr) return memFullErr;
    std::string bundleText, resourcesText;
    {
        Owned<CFStringRef> bundlePath, resourcesPath;
        // Without its folder the icon cannot be read: reported as a failure, never as success with no data.
        if (CopyBundlePaths(bundlePath, resourcesPath) != noErr) return memFullErr;
        if (!FileSystemText(bundlePath.ref, bundleText) || !FileSystemText(resourcesPath.ref, resourcesText)) {
            return memFullErr;
        }
    }
    // Composed without a length limit.
    const std::string path = bundleText + "/" + resourcesText + "/" + kIconFile;

    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return errno != 0 ? errno : ENOENT;
    struct stat info;
    if (::fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode)) {
        std::fclose(file);
        return EISDIR;  // what reading a folder reports
    }
    if (std::fseek(file, 0, SEEK_END) != 0) {
        std::fclose(file);
        return -1;
    }
    long size = std::ftell(file);
    if (size < 0 || std::fseek(file, 0, SEEK_SET) != 0) {
        std::fclose(file);
        return -1;
    }
    Ptr buffer = NewPtr(size > 0 ? size : 1);
    if (buffer == nullptr) {
        std::fclose(file);
        return memFullErr;
    }
    std::size_t got = std::fread(buffer, 1, static_cast<std::size_t>(size), file);
    std::fclose(file);
    CFDataRef data = CFDataCreate(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(buffer), CFIndex(got));
    DisposePtr(buffer);
    if (data == nullptr) return memFullErr;
    *cfIconData = data;
    return noErr;
}

OSStatus nvCreatePrinterInfo(PMContext pmContext, PMTicketRef* printerInfo) {
    if (printerInfo == nullptr) return paramErr;
    const CFStringRef client = kBuildBundleIdentifierString;
#if defined(NI_TRANSPORT_APPLETALK)
    // The machine is named by the build's fixed make-and-model name, which the template step then looks for.
    PrivateData* context = nvContext(pmContext);
    if (context == nullptr) return kPMNoContext;
    CFStringRef makeAndModel = CFStringCreateWithCString(
        kCFAllocatorDefault, CurrentBuildConfiguration().makeAndModelName, CFStringGetSystemEncoding());
    if (makeAndModel == nullptr) return memFullErr;
    CFRelease(context->makeAndModelName);
    context->makeAndModelName = makeAndModel;
#else
    (void)pmContext;
    const CFStringRef makeAndModel = kRasterPrinterProductName;
#endif
    OSStatus status = PMTicketCreate(kCFAllocatorDefault, kPMPrinterInfoTicket, printerInfo);
    PMTicketRef ticket = status == noErr ? *printerInfo : nullptr;

    struct StringItem {
        CFStringRef key;
        CFStringRef value;
    };
    const StringItem names[] = {
        {CFSTR("com.apple.print.PrinterInfo.PMPrinterLongName"), kRasterPrinterLongName},
        {CFSTR("com.apple.print.PrinterInfo.PMPrinterShortName"), kRasterPrinterShortName},
        {CFSTR("com.apple.print.PrinterInfo.PMMakeAndModelName"), makeAndModel},
    };
    for (const StringItem& item : names) {
        if (status == noErr) status = PMTicketSetCFString(ticket, client, item.key, item.value, true);
    }
    struct BooleanItem {
        CFStringRef key;
        Boolean value;
    };
    const BooleanItem abilities[] = {
        {CFSTR("com.apple.print.PrinterInfo.PMSupportsColor"), true},
        {CFSTR("com.apple.print.PrinterInfo.PMDoesCopies"), false},
        {CFSTR("com.apple.print.PrinterInfo.PMDoesCopyCollate"), false},
        {CFSTR("com.apple.print.PrinterInfo.PMDoesReverseOrderK"), false},
    };
    for (const BooleanItem& item : abilities) {
        if (status == noErr) status = PMTicketSetBoolean(ticket, client, item.key, item.value, true);
    }

    if (status == noErr) {
        Owned<CFMutableArrayRef> formats(CFArrayCreateMutable(kCFAllocatorDefault, 0, &kCFTypeArrayCallBacks));
        if (!formats) {
            status = memFullErr;
        } else {
            CFArrayAppendValue(formats.ref, kPMRasterFormat);
            CFArrayAppendValue(formats.ref, kPMDataFormat);
            status = PMTicketSetCFArray(ticket, client, CFSTR("com.apple.print.PrinterInfo.PMInputFileTypeList"),
                                        formats.ref, false);
        }
    }

    struct ResolutionItem {
        CFStringRef key;
        const PMResolution* value;
    };
    const ResolutionItem resolutions[] = {
        {CFSTR("com.apple.print.PrinterInfo.PMPrinterSuggestedRes"), &kSuggestedRes},
        {CFSTR("com.apple.print.PrinterInfo.PMPrinterMinRes"), &kMinRes},
        {CFSTR("com.apple.print.PrinterInfo.PMPrinterMaxRes"), &kMaxRes},
    };
    for (const ResolutionItem& item : resolutions) {
        if (status == noErr) status = PMTicketSetPMResolutionArray(ticket, client, item.key, item.value, 1, false);
    }

    CFDictionaryRef profileDict = nullptr;
    if (status == noErr) {
        status = nvCreateProfileDict(&profileDict);
        if (status == kNVProfileListNotRead) status = noErr;  // no profiles, still a ticket
    }
    if (status == noErr && profileDict != nullptr) {
        CFArrayRef profiles = nullptr;
        status = nvCopyEntriesFromProfileDict(profileDict, &profiles);
        if (status == noErr) {
            status = PMTicketSetCFArray(ticket, client, CFSTR("com.apple.print.PrinterInfo.PMColorSyncProfiles"),
                                        profiles, true);
        }
    }
    CFRelease(profileDict);

    if (status != noErr) PMTicketReleaseAndClear(printerInfo);
    return status;
}
