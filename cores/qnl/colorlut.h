// Colour conversion of the QNL core: adjustment curves, the choice of the colour table, and RGB to CMYK.
#pragma once

#include "colorsetup.h"
#include "pdev.h"

// Curves in RGBadjsut, 256 bytes each.
enum { kCurveBright = 0, kCurveContrast, kCurveRed, kCurveGreen, kCurveBlue, kCurveGray, kCurveGray8 };

// The table of the job's media, quality, document mode, colour matching and interlace code: `which` 1 the m
// member of the pair, anything else the v member; the loaded table while those keys are unchanged.
const BYTE* LoadColorTbl(_DEVDATA* pdev, WORD which);
// Curves 0 to 5 from the colour adjustments.
void Contrast_Bright(_DEVDATA* pdev);
// 255 minus the ink of each ink of one pixel (255: no ink); written to *out and returned.
CMYKQUAD RgbToCmyk(const MYRGBTRIP* pixel, CMYKQUAD* out, _DEVDATA* pdev);
