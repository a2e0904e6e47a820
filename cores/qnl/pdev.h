// Records of the QNL rendering core: the device record, the device mode it carries, the band bitmap descriptor,
// the pass buffers, the chunk record of pass building and the colour value types.
#pragma once

#include "coretypes.h"

// Interlace code bits (epInterlace).
#define QNL_MODE_MASK 0x0FFF
#define QNL_RESO_MASK 0x0F00
#define QNL_MONO 0x1000
#define QNL_MULTILEVEL 0x2000
#define QNL_GLOSSY_GREY 0x5000  // mono on the second glossy grade; always set as the pair

// Pass buffers held in the device record; no interlace code uses more.
#define QNL_SENDBUF_COUNT 32

// The host's extent search gives the inked span in whole groups of 16 columns: the halftone routines work on
// groups of 16 and would otherwise drop the ink of a span's last partial group.
#define NI_CORE_SPAN_ALIGN 16

// ---- Colour value types ------------------------------------------------------------------------------------------
// 255 minus the ink amount of each ink (255: no ink).
typedef struct tagCMYKQUAD {
    BYTE cmykCyan;
    BYTE cmykMagenta;
    BYTE cmykYellow;
    BYTE cmykBlack;
} CMYKQUAD, *LPCMYKQUAD;

// ---- Device mode -------------------------------------------------------------------------------------------------
struct _devicemodeW {
    short dmOrientation;    // always 1
    short dmPaperSize;      // the host's paper code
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
    BOOL epMirror;
    BYTE epDocmodeType;    // 0 band driver's choice, 1 dither, 2 diffusion, 3 by epCustom_Dither
    BYTE epCustom_Dither;  // 1 dither, 2 diffusion
    BYTE epColorMatch;     // 0, 1 or 2
    BYTE epCompression;    // 0 none, 1 PackBits, 2 word-run
    BOOL epBidir;
    BOOL epBidirExtra;
    WORD epInterlace;
    BYTE epPrintDensity;  // 0..3
    BOOL epMatchChecked;
    BOOL epMatchVivid;
    BOOL epMultibit;
    BYTE pdKCDraft;
    PHALFTONERUN phalftonerun;
} PRIVATEDEVMODE;

typedef struct _PSDEVMODE {
    _devicemodeW dmPublic;
    PRIVATEDEVMODE dmPrivate;
} PSDEVMODE;

// ---- Pass building -----------------------------------------------------------------------------------------------
typedef struct _SENDBUF {
    short writeRasNum;  // slots filed so far
    short marginX;
    LPBYTE sendData1;  // start of the buffer
    LPBYTE saveData1;  // write position
} SENDBUF;

#define QNL_MIRRORBUF_SIZE 1440

// Sizes and bits the shared pass-buffer helpers take from the core.
#define PASS_COMPBUF_SIZE 2552
#define PASS_STRETBUF_SIZE 1276
#define PASS_MIRRORBUF_SIZE QNL_MIRRORBUF_SIZE
#define PASS_BLANK_LIMIT 300
#define PASS_MULTILEVEL QNL_MULTILEVEL
#define PASS_STRETCH_X4 3
// Mirrored two-bit rows keep their dot pairs in the PackBits path too.
#define PASS_PACKBITS_MIRRORS_PAIRS 1

typedef struct _INTERINFO {
    WORD interMode;
    BYTE compMode;
    BYTE colorMode;
    BOOL mirrorMode;
    BYTE multiMode;  // 2 while the colour mode in force is multi-level
    LPBYTE compBuf;
    LPBYTE stretBuf0;
    LPBYTE stretBuf1;
    BOOL skipFlg;  // the chunk's ink flag
    short RasMini;
    short RasMax;
    BYTE epMirrorBuff[QNL_MIRRORBUF_SIZE];
    LPBYTE srcBitmap0;
    LPBYTE srcBitmap1;
    WORD srcWidth;
    WORD WidthPlane;
    const BYTE* const* PickTblAdd;
    const BYTE* FeedTbl;
    const BYTE* PrtBufTbl;
    const BYTE* EdgeBufTbl;
    const BYTE* NzlCountTbl;
    BYTE UseNzlMax;
    WORD baseLFPitch;
    WORD edgeLFPitch;
    WORD PrtPassNum;
} INTERINFO;

// ---- Device record -----------------------------------------------------------------------------------------------
struct _DEVDATA {
    PSDEVMODE dm;
    BYTE realorient;  // always 0: portrait
    WORD numBands;
    WORD NBand;
    WORD BandDepth;
    WORD LastBandSz;
    short XOffset;
    short YOffset;
    LPBYTE CompBuf;
    ED_BUF_T* ErrorBuff0;
    ED_BUF_T* ErrorBuff1;
    ED_BUF_T* ErrorBuff2;
    ED_BUF_T* ErrorBuff3;
    short epd_exist;
    short epRasMini;
    short epRasMax;
    short epRasLow;
    short epRasHigh;
    LPBYTE CMYKbuffer;   // halftoned planes: one bit a dot, or the low bit of a two-bit dot
    LPBYTE CMYKbuffer1;  // high bit of two-bit dots
    LPBYTE RGBadjsut;    // seven adjustment curves of 256 entries
    LPVOID LUTpointer;
    BOOL AutoLUT_Flag;
    short CurTblMedia;
    short CurTblReso;
    BYTE CurTblMatch;
    BYTE CurTblDoc;
    short epMode;  // bit 0: the band holds ink
    BOOL DIBinPage;
    BYTE halftone_auto;  // 1 ordered dither, 2 error diffusion
    short eptermFlag;
    WORD epheadPosition;  // paper position on the page, 1/1200 inch
    SENDBUF epintBuf[QNL_SENDBUF_COUNT];
    short eppickTblNum;
    short eppickRasNum;
    LONG epOverCom10;
    BYTE epIntPtr;  // pass being filled
    short pickRasNum;
    short firstF;  // 1 page start or after a flush, 0 after a chunk, 2 while flushing
    BOOL bStartPage;
    BOOL epChgIntlace;
    LPBYTE epStretBuff;
    BOOL bDevdataIn;
    WORD Curinterlace;
    BYTE epCrntMulti;  // operand of the colour-mode command last sent
    short errline;
    LONG EDLineK[2];
    LONG EDLineC[2];
    LONG EDLineM[2];
    LONG EDLineY[2];
    LONG threPcnt;
    struct PMIOHelper* ioh;
    BYTE pageSetUp;  // the page's colour tables and pass state are made (on its first band that reaches the core)
    LONG errorRowEntries;  // entries of each of the four error rows in the job pool
};

typedef _DEVDATA DEVDATA, *PDEVDATA;
