// Records of the QR6 rendering core: the device record, the device mode it carries, the band bitmap descriptor,
// the pass buffers and the chunk record of the pass builder.
#pragma once

#include "coretypes.h"

// The mode byte (epInterlace): the low nibble is the quality step of the pass layout (1 to 6).
#define QR6_NIBBLE_MASK 0x0F
#define QR6_MONO 0x10
#define QR6_MULTILEVEL 0x20

// Pass buffers held in the device record; a layout uses 2, 4 or 8 of them.
#define QR6_SENDBUF_COUNT 16

// What the shared pass-buffer helpers (cores/common/sendbuf.h) take from this core: the band work area's record and
// stretch scratch, the mirror scratch, the blank-pass threshold; multi-level rows are two one-bit planes here, never
// two-bit dots, and no row is widened four times.
#define PASS_COMPBUF_SIZE 2400
#define PASS_STRETBUF_SIZE 1800
#define PASS_MIRRORBUF_SIZE 1440
#define PASS_BLANK_LIMIT 428
#define PASS_MULTILEVEL 0
#define PASS_STRETCH_X4 0

// The host's extent search gives the inked span in whole groups of 16 columns.
#define NI_CORE_SPAN_ALIGN 16

// Four 8-bit values, 255 meaning no ink.
typedef struct tagCMYKQUAD {
    BYTE cmykCyan;
    BYTE cmykMagenta;
    BYTE cmykYellow;
    BYTE cmykBlack;
} CMYKQUAD, *LPCMYKQUAD;

// ---- Device mode -------------------------------------------------------------------------------------------------
struct _devicemodeW {
    short dmOrientation;    // always 1
    short dmPaperSize;      // paper size number of the host's paper check
    short dmPaperWidth;     // tenths of a millimetre
    short dmDefaultSource;  // always 14
    short dmPrintQuality;   // 150, 300 or 600
    short dmColor;          // 2 colour, 1 mono
};

typedef struct _PRIVATEDEVMODE {
    short dmDefaultThickness;  // 0..3
    short epMedia;             // 0..5
    short epBrightness;        // -20..20
    short epContrast;
    short epRed;
    short epGreen;
    short epBlue;
    DWORD epMirror;        // 1: every row is sent mirrored
    BYTE epDocmodeType;    // 0..3
    BYTE epCustom_Dither;  // 1 or 2
    BYTE epColorMatch;     // 0, 1 or 2
    BYTE epCompression;    // 0 none, 1 PackBits, 2 word-run coder
    DWORD epBidir;
    BYTE epInterlace;     // the mode byte
    BYTE epPrintDensity;  // quality step 0..3
    DWORD epMatchChecked;
    DWORD epMatchVivid;
    DWORD epMultibit;  // 1: multi-level drops allowed
    DWORD epOffsetLTR;  // always 1
} PRIVATEDEVMODE;

typedef struct _PSDEVMODE {
    _devicemodeW dmPublic;
    PRIVATEDEVMODE dmPrivate;
} PSDEVMODE;

// ---- Pass building -----------------------------------------------------------------------------------------------
typedef struct _SENDBUF {
    short writeRasNum;  // rasters filed so far, blank ones included
    short marginX;
    LPBYTE sendData1;    // start of the buffer's storage
    LPBYTE saveData1;    // append position
    LPBYTE sendDataEnd;  // end of the buffer's storage: nothing is filed past it
} SENDBUF;

// Chunk record of the pass builder, filled at the start of every call.
typedef struct _INTERINFO {
    BYTE interMode;   // the mode byte
    BYTE compMode;    // epCompression
    BYTE colorMode;   // 1 colour
    BYTE mirrorMode;  // low byte of epMirror
    BYTE multiMode;   // 2: two-plane records
    LPBYTE compBuf;
    LPBYTE stretBuf0;  // the first half of epStretBuff
    LPBYTE stretBuf1;  // the second half
    short skipFlg;  // 0: the strip has no dot
    short RasMini;
    short RasMax;
    char epMirrorBuff[1440];
} INTERINFO;

// ---- Device record -----------------------------------------------------------------------------------------------
struct _DEVDATA {
    PSDEVMODE dm;
    BYTE realorient;  // always 0: portrait
    WORD numBands;
    WORD NBand;
    WORD BandDepth;
    WORD LastBandSz;
    WORD XOffset;
    WORD YOffset;
    PCHAR CompBuf;  // band work area: record scratch
    ED_BUF_T* ErrorBuff0;
    ED_BUF_T* ErrorBuff1;
    ED_BUF_T* ErrorBuff2;
    ED_BUF_T* ErrorBuff3;
    short epd_exist;  // OR of the page's ink flags
    short epRasMini;  // first inked column of the band
    short epRasMax;   // one past the last inked column
    short epRasLow;
    short epRasHigh;
    PBYTE CMYKbuffer;   // halftoned planes, first bit
    PBYTE CMYKbuffer1;  // halftoned planes, second bit of multi-level dots
    PBYTE RGBadjsut;    // colour-adjustment curves
    LPVOID LUTpointer;
    short CurTblMedia;
    short CurTblReso;
    BYTE CurTblMatch;
    BYTE CurTblDoc;
    short epMode;  // bit 0: the band holds ink
    DWORD DIBinPage;
    BYTE halftone_auto;  // 0 undecided, 1 ordered dither, 2 error diffusion
    short eptermFlag;    // 1 while passes of the page are open
    WORD epheadPosition;  // paper position reached by the page's feeds, 1/400 inch
    SENDBUF epintBuf[QR6_SENDBUF_COUNT];
    short epsendBufNum;
    BYTE epIntPtr;
    short pickRasNum;
    short firstF;
    DWORD bStartPage;
    DWORD epChgIntlace;
    PCHAR epStretBuff;
    BYTE Curinterlace;
    short epCrntMulti;  // operand of the last colour command
    short errline;
    LONG EDLineK[2];
    LONG EDLineC[2];
    LONG EDLineM[2];
    LONG EDLineY[2];
    LONG threPcnt;
    struct PMIOHelper* ioh;
    // Entries of each error row as the job pool was carved: the diffusion routines never reach past them.
    LONG errorRowEntries;
    // The page's colour set-up is done (on its first band that reaches the core); cleared by the page header.
    BYTE pageSetUp;
};

typedef _DEVDATA DEVDATA, *PDEVDATA;
typedef _SURFOBJ SURFOBJ;
