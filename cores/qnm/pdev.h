// Records of the QNM rendering core: the device record, the device mode it carries, the pass buffers and the colour
// value types (the band bitmap descriptor is the cores' shared one, WINDEF.h).
#pragma once

#include "coretypes.h"

// ---- Build configuration -------------------------------------------------------------------------------------
// The QNM core is built once per deliverable; what differs between deliverables is chosen here at compile time.
//   NI_QNM_HEADS      2: the two-head machines (default); 4: the four-head machines.
//   NI_QNM_MODELSET   four-head builds only: 1 the first model set, 2 the second model set (its own nozzle limit,
//                     colour command, nozzle command and pass building).
//   NI_TRANSPORT_APPLETALK  defined: the build reaches the printer over AppleTalk and copies the printer's name
//                     from the job record (the job record carries the name field under the same macro).
#ifndef NI_QNM_HEADS
#define NI_QNM_HEADS 2
#endif
#if NI_QNM_HEADS != 2 && NI_QNM_HEADS != 4
#error "NI_QNM_HEADS must be 2 or 4"
#endif
#ifndef NI_QNM_MODELSET
#define NI_QNM_MODELSET 1
#endif
#if NI_QNM_MODELSET != 1 && NI_QNM_MODELSET != 2
#error "NI_QNM_MODELSET must be 1 or 2"
#endif

// Pass buffers held in the device record: the two-head layout runs up to 32 passes in flight, the four-head 16.
#if NI_QNM_HEADS == 2
#define NI_QNM_SENDBUF_COUNT 32
#else
#define NI_QNM_SENDBUF_COUNT 16
#endif

// Sizes of the shared pass-buffer helpers (sendbuf.h): compression buffer, stretch buffer, mirror buffer, the blank
// pass threshold of the head layout, the two-bit dot flag, and the two-head layout's four-times widening (nibble 3).
#define PASS_COMPBUF_SIZE 5400
#define PASS_STRETBUF_SIZE 10800
#define PASS_MIRRORBUF_SIZE 2700
#define PASS_MULTILEVEL 0x2000
#if NI_QNM_HEADS == 2
#define PASS_BLANK_LIMIT 300
#define PASS_STRETCH_X4 3
#else
#define PASS_BLANK_LIMIT 600
#define PASS_STRETCH_X4 0
#define PASS_STRETCH_X3 2
#endif

// Interlace code bits (epInterlace).
#define QNM_MODE_MASK 0x0FFF
#define QNM_RESO_MASK 0x0F00
#define QNM_MONO 0x1000
#define QNM_MULTILEVEL 0x2000
#define QNM_COMPOSITE 0x4000
#define QNM_COMPOSITE_GREY 0x5000

// ---- Colour value types ------------------------------------------------------------------------------------------
// Ink amounts 0..1023 (1023 full ink).
typedef struct tagMYCMYKQUAD {
    WORD cmykCyan;
    WORD cmykMagenta;
    WORD cmykYellow;
    WORD cmykBlack;
} MYCMYKQUAD, *LPMYCMYKQUAD;

// One node of a colour table.
typedef struct tagCMYKQUAD {
    WORD cmykCyan;
    WORD cmykMagenta;
    WORD cmykYellow;
    WORD cmykBlack;
} CMYKQUAD, *LPCMYKQUAD;

// ---- Device mode -------------------------------------------------------------------------------------------------
struct _devicemodeW {
    short dmPaperSize;      // paper code of the job
    short dmPaperWidth;     // tenths of a millimetre
    short dmDefaultSource;  // always 14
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
    BOOL epMirror;
    BYTE epDocmodeType;    // 0 automatic, 1, 2, 3 custom
    BYTE epCustom_Dither;  // 1 ordered dither, 2 error diffusion
    BYTE epColorMatch;
    BYTE epCompression;  // 0 none, 1, 2
    BOOL epBidir;
    BOOL epBidirExtra;
    WORD epInterlace;
    BYTE epPrintDensity;  // quality mode 0..4
    BOOL epMatchChecked;
    BOOL epMatchVivid;
    BOOL epMultibit;
    BYTE pdKCDraft;
    BYTE pdSFQuality;  // nozzle-limit flags
    PHALFTONERUN phalftonerun;
} PRIVATEDEVMODE;

typedef struct _PSDEVMODE {
    _devicemodeW dmPublic;
    PRIVATEDEVMODE dmPrivate;
} PSDEVMODE;

// ---- Form geometry (600-dpi dots) --------------------------------------------------------------------------------
typedef struct _PSRECTEX {
    PSREAL left;
    PSREAL bottom;
    PSREAL right;
    PSREAL top;
    PSREAL xoffset;  // right edge of the page rectangle (its width)
    PSREAL yoffset;  // bottom edge of the page rectangle (its height)
} PSRECTEX;

typedef struct _PSSIZE {
    PSREAL width;
    PSREAL height;
} PSSIZE;

typedef struct _PRINTERFORM {
    PSRECTEX ImageArea;
    PSSIZE PaperSize;
} PRINTERFORM;

// ---- Pass building -----------------------------------------------------------------------------------------------
typedef struct _SENDBUF {
    short writeRasNum;  // slots written so far
    short marginX;
    LPBYTE sendData1;  // start of the buffer
    LPBYTE saveData1;  // write position
} SENDBUF;

typedef struct _INTERINFO {
    WORD interMode;
    char compMode;
    char colorMode;
    BOOL mirrorMode;
    char multiMode;
    LPBYTE compBuf;
    LPBYTE stretBuf0;
    BOOL skipFlg;
    short RasMini;
    short RasMax;
    char epMirrorBuff[2700];
    LPBYTE srcBitmap0;
    short srcWidth;
    short WidthPlane;
    const BYTE* const* PickTblAdd;
    const WORD* FeedTbl;
    const BYTE* PrtBufTbl;
    const BYTE* EdgeBufTbl;
    const WORD* NzlCountTbl;
    BYTE UseNzlMax;
    short baseLFPitch;
    short edgeLFPitch;
    short PrtPassNum;
} INTERINFO;

// ---- Device record -----------------------------------------------------------------------------------------------
struct _DEVDATA {
    PSDEVMODE dm;
    PRINTERFORM CurForm;
    BYTE realorient;  // always 0: portrait
    WORD numBands;
    WORD NBand;
    WORD BandDepth;
    WORD LastBandSz;
    PCHAR CompBuf;  // band work area: compression buffer
    short* ErrorBuff0;
    short* ErrorBuff1;
    short* ErrorBuff2;
    short* ErrorBuff3;
    short epd_exist;  // OR of the page's ink flags
    short epRasMini;  // first inked column of the band
    short epRasMax;   // one past the last inked column
    PBYTE CMYKbuffer;  // halftoned planes of the current chunk
    PBYTE RGBadjsut;   // colour-adjustment curves
    LPVOID LUTpointer;
    BOOL AutoLUT_Flag;
    short epMode;  // bit 0: the band holds ink
    BOOL DIBinPage;
    BYTE halftone_auto;  // 0 undecided, 1 ordered dither, 2 error diffusion
    WORD epheadPosition;
    SENDBUF epintBuf[NI_QNM_SENDBUF_COUNT];
    BYTE epIntPtr;
    short pickRasNum;
    short firstF;
    BYTE pageSetUp;  // the page's colour tables and head state are made (on its first band that reaches the core)
    BOOL epChgIntlace;
    PCHAR epStretBuff;
    BYTE epCrntMulti;
    short errline;
    LONG EDLineK[2];
    LONG EDLineC[2];
    LONG EDLineM[2];
    LONG EDLineY[2];
    LONG threPcnt;
    LPBYTE lpCalbBuff;
    LPBYTE lpCalTbl;
    LPBYTE lpBksTbl;
    LPBYTE lpGrayTbl;
    LPBYTE lpCalPtr;
    LPBYTE lpBksPtr;
    LPBYTE lpGrayPtr;
    WORD inklimit;
    // What the colour set-up loaded last (kept for the record only).
    short CurTblMedia;
    short CurTblReso;
    BYTE CurTblDoc;
    BYTE CurTblMatch;
    WORD Curinterlace;
    short dmPrintReso;  // 150, 300 or 600
    struct PMIOHelper* ioh;
    char printerName[60];  // AppleTalk builds: the printer the writer opens
    // Error diffusion's black generation per grey component g (0..1023), made from the enlarged curves
    // (PrepareDiffuseInk): the cyan, magenta and yellow kept under black in bits 0..47 and the calibrated black in
    // bits 48..63; cyan 0xFFFF where a black-generation curve leaves the 0..1023 scale. Valid while
    // diffuseBlackFrom is lpBksPtr and diffuseBlackCal is lpCalPtr.
    unsigned long long diffuseBlack[1024];
    LPBYTE diffuseBlackFrom;
    LPBYTE diffuseBlackCal;
    // Error diffusion's colour table rearranged per cell (qnmcolour::DiffuseCellsFor): the eight corners of each
    // ink next to one another, so that one load brings what a blend reads of that ink. Valid while
    // diffuseCellsFrom is LUTpointer; shared, read-only, owned by the process.
    const WORD* diffuseCells;
    LPVOID diffuseCellsFrom;
};

typedef _DEVDATA DEVDATA, *PDEVDATA;
