// Rows of pixels to calibrated ink amounts for ordered dither: what RgbToCmyk and then CalbDitherBKS_CAL give
// pixel by pixel, a row at a time. The plain form keeps that pixel-by-pixel path and is the reference of the fast
// one, which blends eight pixels at a time from the colour table's cells and calibrates them side by side.
#pragma once

#include <cstdint>

#include "calbink.h"
#include "pdev.h"

struct DitherInkRun {
    _DEVDATA* pdev;
    const _CALBDATA* cal;
    // Fast form only (null where the plain form runs): the cells of the colour table.
    const BYTE* cells;
    // Per channel value: cell index part (bits 0..11), weight row part (16..27), the value's edge flag (32..34),
    // and the value itself (red 40..47, green 48..55, blue 56..63), so the three add up to the pixel's fields.
    std::uint64_t channel[3][256];
    std::int32_t curve[1024];  // the calibration curves, widened for lane-wise look-up
    // The last pixel that needed the plain form, and its ink.
    DWORD lastKey;
    CMYKQUAD lastInk;
};

// Sets up a run on the device record's colour table and curves and the calibration set; the fast form where this
// machine and the table allow it.
void PrepareDitherInk(_DEVDATA* pdev, const _CALBDATA* cal, DitherInkRun* run);
// The run in its plain form, whatever the machine.
void PrepareDitherInkPlain(_DEVDATA* pdev, const _CALBDATA* cal, DitherInkRun* run);

// Ink amounts of pixels px[0 .. n-1] into four planes; each plane holds n rounded up to a multiple of eight.
void RgbToDitherInkRow(DitherInkRun* run, const MYRGBTRIP* px, long n, BYTE* c, BYTE* m, BYTE* y, BYTE* k);

// The key of the previous-pixel memo: red, green and blue, the reserved byte left out.
inline DWORD DitherKey(const MYRGBTRIP& px) {
    return (DWORD{px.rgbRed} << 16) | (DWORD{px.rgbGreen} << 8) | px.rgbBlue;
}
