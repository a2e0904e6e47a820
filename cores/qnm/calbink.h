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
// calibration form would give it, into dst[0..count-1]. Tables, curves and limit are read once per call, and a
// pixel of the previous pixel's colour reuses its result. The dither form gives white (FF FF FF) no ink.
void RgbToDitherInkRow(_DEVDATA* pdev, const MYRGBTRIP* src, LONG count, LPMYCMYKQUAD dst);
void RgbToDiffuseInkRow(_DEVDATA* pdev, const MYRGBTRIP* src, LONG count, LPSHORTCMYK dst);
