// File calls of the toolbox over POSIX files: file specifications (a folder id and a name of at most 63 bytes),
// data forks opened read-only or read-write, reading, length and position.
#pragma once

#include "CoreFoundation.h"
#include "Toolbox.h"

#ifdef __cplusplus
extern "C" {
#endif

#pragma pack(push, 2)
typedef struct {
    SInt16 vRefNum;
    SInt32 parID;           // the folder, as the stand-in registered it
    unsigned char name[64];  // length-prefixed Mac Roman name
} FSSpec;

// The flavour of a dragged file that names it by volume, folder and name: 80 bytes.
typedef struct {
    OSType fileType;
    OSType fileCreator;
    UInt16 fdFlags;
    FSSpec fileSpec;
} HFSFlavor;
#pragma pack(pop)

#define kDragFlavorTypeHFS NIFourCC('h', 'f', 's', ' ')

enum { fsCurPerm = 0, fsRdPerm = 1, fsWrPerm = 2, fsRdWrPerm = 3 };
enum { fsAtMark = 0, fsFromStart = 1, fsFromLEOF = 2, fsFromMark = 3 };
static const OSErr ioErr = -36;
static const OSErr bdNamErr = -37;
static const OSErr dirNFErr = -120;
static const OSErr rfNumErr = -51;
static const OSErr permErr = -54;
static const OSErr posErr = -40;

OSErr FSpOpenDF(const FSSpec* file, SInt8 permission, SInt16* refNum);
OSErr FSClose(SInt16 refNum);
// Reads up to *count bytes; *count becomes the number read; eofErr when the end came first.
OSErr FSRead(SInt16 refNum, SInt32* count, void* buffer);
OSErr GetEOF(SInt16 refNum, SInt32* logEOF);  // files of 2 GiB or more report 0x7FFFFFFF
OSErr SetFPos(SInt16 refNum, short posMode, SInt32 posOffset);

// Host side: the volume, folder and name of a POSIX path (its folder gets an id); bdNamErr when the name does not fit or is
// not Mac Roman text.
OSErr NIMakeFSSpec(const char* path, FSSpec* file);
// How a data fork was last opened (fsRdPerm, fsRdWrPerm...), -1 before any; the count of data forks still open.
SInt8 NILastOpenPermission(void);
int NIOpenFileCount(void);

#ifdef __cplusplus
}
#endif
