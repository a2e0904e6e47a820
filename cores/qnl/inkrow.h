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
    // Per channel value: 255 minus its curve's value (red in bits 0..7, green 8..15, blue 16..23) and whether the
    // value is 255 (red bit 24, green 25, blue 26), so that the three add up to the pixel's fields.
    std::uint32_t channel[3][256];
    // The four calibration curves as sixteen rows of sixteen, each row twice (for 32-byte look-ups).
    alignas(32) BYTE lut[4][16][32];
    // A stretch of a row on its way: the blend's amounts, their calibrated values, the pixels with rules of their
    // own (a bit per pixel, a byte per eight).
    static constexpr long kSegment = 512;
    struct Segment {
        alignas(32) BYTE c[kSegment + 32], m[kSegment + 32], y[kSegment + 32];
        alignas(32) BYTE cv[kSegment + 32], mv[kSegment + 32], yv[kSegment + 32], kv[kSegment + 32];
        BYTE special[kSegment / 8];
    } seg;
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
