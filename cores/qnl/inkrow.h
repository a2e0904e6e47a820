// Rows of pixels to calibrated ink amounts, for ordered dither (what RgbToCmyk and then CalbDitherBKS_CAL give pixel
// by pixel) and for error diffusion (RgbToCmyk and then CalbDiffuseBKS_CAL). Both share one blend stage, which turns
// a stretch of a row into the amounts RgbToCmyk gives (255 minus its bytes), eight pixels at a time from the colour
// table's cells; each then calibrates the amounts side by side in its own way. The plain forms keep the
// pixel-by-pixel path and are the reference of the fast ones.
#pragma once

#include <cstdint>

#include "calbink.h"
#include "pdev.h"

// The longest stretch the blend stage takes at once.
inline constexpr long kInkSegment = 512;

struct InkBlendRun {
    _DEVDATA* pdev;
    // The cells of the colour table; null where the fast form cannot run.
    const BYTE* cells;
    // Per channel value: 255 minus its curve's value (red in bits 0..7, green 8..15, blue 16..23) and whether the
    // value is 255 (red bit 24, green 25, blue 26), so that the three add up to the pixel's fields.
    std::uint32_t channel[3][256];
    // Whether the red, green and blue curves leave every value as it is (no colour adjustment).
    bool plainCurves;
    // The last pixel that needed the plain form (white, the grey axis, the cube's corners), and its conversion.
    DWORD lastKey;
    CMYKQUAD lastConv;
};

// Sets up the blend stage on the device record's colour table and curves; false (cells null) where this machine or
// the table does not allow the fast form.
bool PrepareInkBlend(_DEVDATA* pdev, InkBlendRun* blend);

// The amounts of pixels px[0 .. n-1], 0 < n <= kInkSegment, into c, m, y and k (k may be null when not wanted);
// each holds n rounded up to a multiple of eight. Fast form only.
void BlendInkRow(InkBlendRun* blend, const MYRGBTRIP* px, long n, BYTE* c, BYTE* m, BYTE* y, BYTE* k);

struct DitherInkRun {
    _DEVDATA* pdev;
    const _CALBDATA* cal;
    InkBlendRun blend;
    // The four calibration curves as sixteen rows of sixteen, each row twice (for 32-byte look-ups).
    alignas(32) BYTE lut[4][16][32];
    // A stretch of a row on its way: the blend's amounts and their calibrated values.
    struct Segment {
        alignas(32) BYTE c[kInkSegment + 32], m[kInkSegment + 32], y[kInkSegment + 32];
        alignas(32) BYTE cv[kInkSegment + 32], mv[kInkSegment + 32], yv[kInkSegment + 32], kv[kInkSegment + 32];
    } seg;
    // The plain form's memo: the last pixel and its ink.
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

struct DiffusionInkRun {
    InkBlendRun blend;
    // Per input black b: the amounts taken off cyan, magenta and yellow and the calibrated black, a byte each.
    std::uint32_t separation[256];
    // The cyan, magenta and yellow calibration curves as sixteen rows of sixteen, each row twice.
    alignas(32) BYTE lut[3][16][32];
    WORD inklimit;
    struct Segment {
        alignas(32) BYTE c[kInkSegment + 32], m[kInkSegment + 32], y[kInkSegment + 32], k[kInkSegment + 32];
        alignas(32) std::uint32_t sep[kInkSegment + 32];
    } seg;
};

// Sets up the fast form of the diffusion's row conversion on the device record's colour table and curves and the
// calibration set; false where it cannot run (the caller then converts pixel by pixel): this machine or the table
// does not allow the blend, a separation entry lies outside 0..255, or white would not come out without ink.
bool PrepareDiffusionInk(_DEVDATA* pdev, const _CALBDATA* cal, DiffusionInkRun* run);

// The diffusion's ink values of pixels px[0 .. n-1] into out[0 .. n-1]. Fast form only.
void RgbToDiffusionInkRow(DiffusionInkRun* run, const MYRGBTRIP* px, long n, SHORTCMYK* out);
