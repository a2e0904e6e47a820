// Colour conversion of the QR6 core: adjustment curves, the choice of separation table, and RGB to ink values.
#pragma once

#include "pdev.h"

// Curves 0 to 5 of RGBadjsut: brightness, contrast, red, green, blue, grey.
void Contrast_Bright(_DEVDATA* pdev);
// The separation table for the device mode: which 1 the first member of the pair, 2 the second. Cached across
// pages and jobs under the media, resolution, document mode, colour matching and mode byte.
LPBYTE LoadColorTbl(_DEVDATA* pdev, unsigned short which);
// One pixel into four values 255 - ink (255: no ink); returns them also packed, cyan in the top byte.
DWORD RgbToCmyk(MYRGBTRIP* in, CMYKQUAD* out, _DEVDATA* pdev);

// Name of a separation table (for tests and listings); null for a pointer that is none of them.
const char* Qr6ColorTblName(const BYTE* table);
