// The system toolbox subset: pointer and handle memory, temporary memory, resource maps, Gestalt and the script
// manager's variables.
#pragma once

#include "CoreFoundation.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef char* Ptr;
typedef Ptr* Handle;
typedef long Size;
typedef FourCharCode ResType;

static const OSErr paramErr = -50;
static const OSErr memFullErr = -108;
static const OSErr nilHandleErr = -109;
static const OSErr memWZErr = -111;
static const OSErr fnfErr = -43;
static const OSErr eofErr = -39;
static const OSErr resNotFound = -192;
static const OSErr resFNotFound = -193;
static const OSErr mapReadErr = -199;
static const OSErr unimpErr = -4;

// ---- Memory (every allocation below passes the allocation-failure seam) --------------------------------------------
Ptr NewPtr(Size byteCount);
Ptr NewPtrClear(Size byteCount);
void DisposePtr(Ptr p);
Handle NewHandle(Size byteCount);
Handle NewHandleClear(Size byteCount);
Size GetHandleSize(Handle h);
void HLock(Handle h);
void HUnlock(Handle h);
void DisposeHandle(Handle h);
// Result of the last memory call: 0 or memFullErr / nilHandleErr.
OSErr MemError(void);

// Temporary memory: handles of their own kind, released with TempDisposeHandle.
Handle TempNewHandle(Size logicalSize, OSErr* resultCode);
void TempHLock(Handle h, OSErr* resultCode);
void TempHUnlock(Handle h, OSErr* resultCode);
void TempDisposeHandle(Handle h, OSErr* resultCode);

// ---- Resource maps ------------------------------------------------------------------------------------------------
// Open maps form a chain; GetResource searches the current map, then every map opened before it, newest first.
// A resource handle belongs to its map (freed when the map closes) until DetachResource hands it to the caller,
// who then frees it with DisposeHandle.
SInt16 CurResFile(void);
void UseResFile(SInt16 refNum);
OSErr ResError(void);
Handle GetResource(ResType theType, SInt16 theID);
void DetachResource(Handle theResource);
void ReleaseResource(Handle theResource);
// Opens a map file of our format (see ResourceMap.h); -1 on failure. The new map becomes current.
SInt16 NIOpenResFile(const char* path);
void CloseResFile(SInt16 refNum);

// ---- Gestalt and script manager -----------------------------------------------------------------------------------
static const OSType gestaltSystemVersion = 0x73797376;  // 'sysv'
static const OSErr gestaltUndefSelectorErr = -5551;
OSErr Gestalt(OSType selector, SInt32* response);

static const short smRegionCode = 40;
long GetScriptManagerVariable(short selector);

#ifdef __cplusplus
}

// Four-character codes without multi-character literals: NIFourCharCode("posx").
constexpr FourCharCode NIFourCharCode(const char (&s)[5]) {
    return (FourCharCode(UInt8(s[0])) << 24) | (FourCharCode(UInt8(s[1])) << 16) | (FourCharCode(UInt8(s[2])) << 8) |
           FourCharCode(UInt8(s[3]));
}
#endif
