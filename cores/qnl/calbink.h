// Calibration of the QNL core: the calibration set of a resolution class and medium, and the calibrated ink of
// ordered dither.
#pragma once

#include "pdev.h"

typedef struct _CALBDATA {
    const short* lpBksPtr;   // black separation: four rows of 256 (Part of error diffusion)
    const BYTE* lpCalPtr;    // four curves of 256: cyan, magenta, yellow, black
    const BYTE* lpGrayPtr;   // grey table
    WORD inklimit;
} CALBDATA;

void SetCalibrationTable(short interMode, short media, _CALBDATA* out);
// Ink amounts 0..255 of a converted pixel (255-is-no-ink form in), with black clearing the grey part and the ink
// limit; written to *out and returned.
CMYKQUAD CalbDitherBKS_CAL(const CMYKQUAD* in, CMYKQUAD* out, const _CALBDATA* cal);
