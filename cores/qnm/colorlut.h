// Colour front end of the QNM core: choice of the colour, calibration and ink-limit set per page, the user's
// brightness / contrast / colour-balance curves, and RGB to CMYK through 17 x 17 x 17 tables.
#pragma once

#include "pdev.h"

// ---- Table set of the build ----------------------------------------------------------------------------------------
// Which colour tables, calibration sets and ink limits the rows of SetLutTable name:
//   1 printmod-qnmini (default of the two-head machines)
//   2 printmod-qnmini-jp
//   3 printmod-qnm-jp, printmod-qnmat-jp (default of the four-head machines, first model set)
//   4 printmod-qnm, printmod-qnmat (four-head machines, second model set)
#define NI_QNM_TABLESET_QNMINI 1
#define NI_QNM_TABLESET_QNMINI_JP 2
#define NI_QNM_TABLESET_QNM_JP 3
#define NI_QNM_TABLESET_QNM 4
#ifndef NI_QNM_TABLESET
#if NI_QNM_HEADS == 4
#define NI_QNM_TABLESET (NI_QNM_MODELSET == 2 ? NI_QNM_TABLESET_QNM : NI_QNM_TABLESET_QNM_JP)
#else
#define NI_QNM_TABLESET NI_QNM_TABLESET_QNMINI
#endif
#endif
#if NI_QNM_TABLESET < 1 || NI_QNM_TABLESET > 4
#error "NI_QNM_TABLESET must be 1 to 4"
#endif

// Eight trilinear weights of one cell position, summing to 255; Tw<k> belongs to the corner
// (r0 + (k & 1), g0 + ((k >> 1) & 1), b0 + ((k >> 2) & 1)).
typedef struct tagWEIGHTQUAD {
    BYTE Tw0, Tw1, Tw2, Tw3, Tw4, Tw5, Tw6, Tw7;
} WEIGHTQUAD, *LPWEIGHTQUAD;

// A colour table: node [red][green][blue], node n standing for 16 n (n < 16) and 255 (n = 16).
typedef const CMYKQUAD (*LPCMYKTBL)[17][17];

// Offsets of the adjustment curves in RGBadjsut (256 entries each).
#define QNM_CURVE_BRIGHT 0
#define QNM_CURVE_CONTRAST 256
#define QNM_CURVE_RED 512
#define QNM_CURVE_GREEN 768
#define QNM_CURVE_BLUE 1024
#define QNM_CURVE_GREY 1280

// Page start: chooses the table mode from the document type, loads the tables and builds the curves. color below
// 0x80 selects the vivid (v) tables in the automatic document type; the band driver passes 0x100.
void ColorSetup(_DEVDATA* pdev, WORD color);
// Chooses the table set (SetLutTable), enlarges the calibration curves and returns the colour table now in
// LUTpointer. color_mode 1 takes the m tables, 2 the v tables.
LPBYTE LoadColorTbl(_DEVDATA* pdev, short color_mode);
// Stores the colour table, the BKS / CAL / GRAY calibration tables and the ink limit of the row of epMedia and
// the resolution class.
void SetLutTable(_DEVDATA* pdev, short color_mode);
// Builds curves 0 to 5 of RGBadjsut from the brightness, contrast and colour-balance settings.
void Contrast_Bright(_DEVDATA* pdev);
// One pixel (bytes x, R, G, B as they lie in a band) to ink amounts 0..1023 through the table in LUTpointer;
// the result is written through lpDstCmyk and returned.
MYCMYKQUAD RgbToCmyk(const MYRGBTRIP* lpSrcRgb, LPMYCMYKQUAD lpDstCmyk, _DEVDATA* pdev);
