// Calibration, black generation and ink limit of the QNM core.
//
// At each colour-table load the chosen 256-point calibration curves are resampled into 1024-point curves on the
// 0..1023 ink scale in the calibration buffer; per pixel the two forms below turn uncalibrated ink amounts into the
// amounts that are halftoned.
#pragma once

#include "pdev.h"

// Fills the calibration buffer (lpCalPtr, lpBksPtr, lpGrayPtr) from the tables that SetLutTable chose
// (lpCalTbl, lpBksTbl, lpGrayTbl). A grey job without the composite-grey bits only gets its grey curve.
void EnlargeCalibrationTable(_DEVDATA* pdev);

// Makes error diffusion's record per grey component (diffuseBlack) from the enlarged black-generation and
// calibration curves, for the eight-pixel form of RgbToDiffuseInkRow; EnlargeCalibrationTable calls it. Curves
// changed by other means need it called again (until then the row form goes pixel by pixel where the record is
// not that of the current curve buffers).
void PrepareDiffuseInk(_DEVDATA* pdev);

// Resamples a curve of curve_count 16-bit points at pin (0..1023) onto the 0..1023 scale. FALSE (nothing stored)
// only for a null curve; a curve_count of 0 stores pin itself.
BOOL ConvCurveType16Z(WORD curve_count, const WORD* curve16, WORD pin, WORD* pout);
// Converts point pin of a 16-bit curve onto the 0..1023 scale without resampling.
BOOL ConvCurveType16BZ(WORD curve_count, const WORD* curve16, WORD pin, WORD* pout);

// Ordered dither: black from the grey component, calibration, and the ink limit on C + M + Y - 2K.
// A neutral colour (C = M = Y) prints black only. Returns lpDstCmyk.
LPMYCMYKQUAD CalbDitherBKS_CAL(const MYCMYKQUAD* lpSrcCmyk, LPMYCMYKQUAD lpDstCmyk, _DEVDATA* pdev);
// Error diffusion: chroma stretch, black generation with the cyan, magenta and yellow kept under black,
// calibration, and the ink limit on C + M + Y + K. Returns pdst.
LPSHORTCMYK CalbDiffuseBKS_CAL(const MYCMYKQUAD* lpSrcCmyk, LPSHORTCMYK pdst, _DEVDATA* pdev);

// The colour chain of a run of band pixels (x, R, G, B), each pixel exactly as RgbToCmyk followed by the
// calibration form would give it, into dst[0..count-1]. A pixel of the previous pixel's colour reuses its result.
// The diffusion form reads the device record's tables once per call, and its eight-pixel form the record per grey
// component that PrepareDiffuseInk made from the current curve buffers (pixel by pixel without one).
// Eight pixels at a time where the processor has AVX2, else one by one; both give the same amounts.
void RgbToDiffuseInkRow(_DEVDATA* pdev, const MYRGBTRIP* src, LONG count, LPSHORTCMYK dst);
// The two forms themselves, for the tests that hold them equal. RgbToDiffuseInkRowWide returns FALSE (nothing
// written) on a processor without AVX2.
void RgbToDiffuseInkRowPlain(_DEVDATA* pdev, const MYRGBTRIP* src, LONG count, LPSHORTCMYK dst);
BOOL RgbToDiffuseInkRowWide(_DEVDATA* pdev, const MYRGBTRIP* src, LONG count, LPSHORTCMYK dst);

// What the ordered dither's colour chain reads per pixel, gathered once per call of a halftone routine from the
// device record's tables, curves and limit (PrepareDitherInk). Valid until the tables or curves change.
struct DitherInkRun {
    // Per component value of red, green, blue: bits 0..15 the word offset of its share of the cell's base node,
    // bits 16..31 its share of the weight row, bits 32 + 8 c .. 39 + 8 c its adjusted value (c = 0 red, 1 green,
    // 2 blue). The three entries of a pixel add up without carries.
    unsigned long long channel[3][256];
    // Calibrated black of each grey component: the black curve at the generated black.
    // Two spare entries: the eight-pixel form reads each 16-bit entry as the low half of a 32-bit load.
    WORD black[1024 + 2];
    // The black curve again, for neutrals (likewise padded).
    WORD neutral[1024 + 2];
    const WORD* table;  // the colour table (LUTpointer)
    BOOL identity;      // the red, green and blue curves leave every value as it is (the default settings)
    const WORD* cal;    // enlarged calibration curves, ink i at i * 1024
    DWORD inklimit;
    _DEVDATA* pdev;
};
// FALSE (nothing to convert with) when the device record has no colour table, curves or calibration buffer.
BOOL PrepareDitherInk(_DEVDATA* pdev, DitherInkRun* run);
// The dither chain (RgbToCmyk, then CalbDitherBKS_CAL) of a run of band pixels, pixel i's amounts into cyan[i],
// magenta[i], yellow[i] and black[i]; white (FF FF FF) gives no ink.
// Eight pixels at a time where the processor has AVX2, else one by one; both give the same amounts.
void RgbToDitherInkRow(const DitherInkRun* run, const MYRGBTRIP* src, LONG count, WORD* cyan, WORD* magenta,
                       WORD* yellow, WORD* black);
// The two forms themselves, for the tests that hold them equal. RgbToDitherInkRowWide returns FALSE (nothing
// written) on a processor without AVX2.
void RgbToDitherInkRowPlain(const DitherInkRun* run, const MYRGBTRIP* src, LONG count, WORD* cyan, WORD* magenta,
                            WORD* yellow, WORD* black);
BOOL RgbToDitherInkRowWide(const DitherInkRun* run, const MYRGBTRIP* src, LONG count, WORD* cyan, WORD* magenta,
                           WORD* yellow, WORD* black);
