// The host side's job record: what the engine and the rendering core need to know about one job, in the units the
// cores were written against (sizes in 1/120 inch, a paper code, a mode number, a packed option word), plus the band
// bookkeeping and the fax destinations. It lives embedded in the module context and is filled per job.
#pragma once

#include <cstdint>

struct _DEVDATA;
struct _SURFOBJ;

// Same declaration as the platform's CoreFoundation stand-in (a repeated identical typedef is allowed), so that the
// core can include this record without the platform headers.
typedef const struct NICFString* CFStringRef;

// Fax destinations the record keeps: every number the fax panel can hand over (99 listed and one typed). The count
// says how many slots are filled; a slot of length 0 after the last one also ends the list while there is room.
enum { kSdataAddressSlots = 100, kSdataMaxFaxNumbers = kSdataAddressSlots };

// Number of settings words handed to the core's settings mapping.
enum { kSdataPrintXWords = 19 };

// One fax destination.
struct adrs {
    int32_t length;      // number of UTF-16 units in faxnum; 0 ends the list
    CFStringRef faxnum;  // owned by the job record (a checked copy); released by sdataReleaseDestinations
};

// Rectangle in points, truncated to whole points: {top, left, bottom, right}.
struct prRect {
    int16_t top;
    int16_t left;
    int16_t bottom;
    int16_t right;
};

// Paper size in 1/120 inch.
struct prStlRec {
    int16_t iPageV;  // paper height
    int16_t iPageH;  // paper width
};

struct prInfoRec {
    int16_t iVRes;  // 72
    int16_t iHRes;  // 72
    prRect rPage;   // unadjusted page (imageable) rectangle in points
};

// Page geometry and the settings words.
struct prnt {
    prRect rPaper;  // unadjusted paper rectangle in points
    prStlRec prStl;
    prInfoRec prInfo;
    int16_t printX[kSdataPrintXWords];
};

// One row of the paper check table.
struct osxp {
    int16_t selNum;  // paper code
    int16_t Height;  // 1/120 inch
    int16_t Width;   // 1/120 inch
};

struct sdata {
    int16_t tray;         // 0, not read
    int16_t mode;         // quality mode 0..4
    int16_t pageSize;     // not used
    int16_t paperHeight;  // 1/120 inch
    int16_t paperWidth;   // 1/120 inch
    int16_t tone;         // not used
    int16_t colorOrMono;  // 1 colour, 0 mono
    prnt pPrint;
    char** hPrint;          // not used
    int16_t modelNum;       // 1-based index of the identified model, 0 when none
    int16_t language;       // 0 print, 10 fax
    int16_t tempOrApple;    // 0: band work memory from temporary memory, else from the application heap
    char** offHandle;       // not used
    char** grayHandle;      // band work memory of the current band
    int16_t grayLen;        // not used
    int16_t grayMYPos;      // not used
    int16_t grayBitWidth;   // band width in pixels
    int16_t graySLen;       // row length (page width in dots at job resolution, then the band's row length)
    void* graySAddress;     // first row of the current band
    void* grayDestAddr;     // not used
    int16_t grayDestCount;  // not used
    int16_t bandHeight;     // rows per band: 512
    int16_t bandNum;        // current band on the page, from 0
    int16_t margin;         // 0, not read
    int16_t offset;         // 0, not read
    int16_t bandTotal;      // bands on the page
    int16_t lastBandH;      // rows in the last band
    _DEVDATA* pdev;         // the job's device record
    _SURFOBJ* pso;          // the job's band bitmap descriptor
    char** intBufHan;       // address of the engine field that holds the core's working memory
    // NUL-terminated Mac Roman name of the printer to connect to (AppleTalk builds; empty otherwise). Always present
    // so that one compiled core serves both transports.
    char printerName[60];
    adrs address[kSdataAddressSlots];  // fax destinations
    int32_t addressCount;              // filled slots of address, 0 to kSdataMaxFaxNumbers
    int32_t pageHeight;                // fax page height in 198-dpi lines
};

// Releases the fax destination strings the record owns and clears their slots. Safe on a zeroed record and when
// called more than once; the module calls it when a job ends and before the context is freed.
void sdataReleaseDestinations(sdata* sParam);
