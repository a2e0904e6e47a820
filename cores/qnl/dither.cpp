// Ordered dither of the QNL core.
//
// Group g of a row covers source pixels st + 8g .. st + 8g + 7 and becomes byte (st + 8g) / 8 of each plane, the
// first pixel in the most significant bit; pixel x meets threshold 255 - DITHER128[row][x mod 128], and the matrix
// rows run on down the page across chunks and bands. Where black prints in a byte, no colour ink prints.
//
// The plain forms convert pixel after pixel, skipping the conversion while a pixel repeats the one before (the
// first pixel of a row is compared with white without ink); they are the reference of the fast forms, which
// convert a whole row first and then compare 32 dots of a plane at once.
#include "dither.h"

#include <algorithm>
#include <cstring>

#include "calbink.h"
#include "cellblend.h"
#include "colorlut.h"
#include "inkrow.h"

namespace {

constexpr long kRowBytes = 2552;  // four planes of 638 bytes per source row
constexpr long kPlaneBytes = 638;
constexpr long kPlanePixels = kPlaneBytes * 8;

// The first plane row byte a group is stored in, and its matrix row.
long firstByte(LONG st) { return st / 8; }
const unsigned char* matrixRow(const _DEVDATA* pdev, LONG height, int r) {
    return DITHER128[(pdev->NBand * pdev->BandDepth + height + r) % 128];
}

// A group of eight fills one byte: a span that starts inside a byte starts at that byte, so that every pixel's dot
// lands in its own column (the band driver's spans already start on whole groups of 16).
void wholeBytes(LONG& st, LONG& dt) {
    dt += st & 7;
    st &= ~LONG{7};
}

}  // namespace

const PHALFTONERUN ditherRoutineTbl[2] = {dithermono8_port, dithering_portrait128};

BOOL dithering_portrait128_plain(_DEVDATA* pdev, LONG height, LONG /*width*/, _SURFOBJ* pso, int line, LONG st,
                                 LONG dt) {
    wholeBytes(st, dt);
    _CALBDATA cal;
    SetCalibrationTable(static_cast<short>(pdev->dm.dmPrivate.epInterlace), pdev->dm.dmPrivate.epMedia, &cal);
    BYTE ink = 0;
    for (int r = 0; r < line; ++r) {
        const BYTE* src = static_cast<const BYTE*>(pso->pvScan0) + (height + r) * pso->lDelta;
        const unsigned char* matrix = matrixRow(pdev, height, r);
        BYTE* out = pdev->CMYKbuffer + r * kRowBytes;
        // The previous pixel starts as white without ink, so white needs no conversion.
        DWORD prev = 0xFFFFFF;
        CMYKQUAD inkq{0, 0, 0, 0};
        for (LONG x0 = st; x0 < st + dt; x0 += 8) {
            unsigned acc[4] = {0, 0, 0, 0};
            for (LONG x = x0; x < x0 + 8; ++x) {
                // Pixels past the band's width are white: the band's memory may end with its last row.
                static constexpr MYRGBTRIP kWhite{0, 255, 255, 255};
                const MYRGBTRIP* px = x < pso->sizlBitmap.cx ? reinterpret_cast<const MYRGBTRIP*>(src + 4 * x) : &kWhite;
                const DWORD rgb = DitherKey(*px);
                if (rgb != prev) {
                    CMYKQUAD conv;
                    RgbToCmyk(px, &conv, pdev);
                    CalbDitherBKS_CAL(&conv, &inkq, &cal);
                    prev = rgb;
                }
                const int t = 255 - matrix[x % 128];
                acc[0] = (acc[0] << 1) | (inkq.cmykCyan > t);
                acc[1] = (acc[1] << 1) | (inkq.cmykMagenta > t);
                acc[2] = (acc[2] << 1) | (inkq.cmykYellow > t);
                acc[3] = (acc[3] << 1) | (inkq.cmykBlack > t);
            }
            const BYTE k = static_cast<BYTE>(acc[3]);
            const BYTE bytes[4] = {static_cast<BYTE>(acc[0] & ~k), static_cast<BYTE>(acc[1] & ~k),
                                   static_cast<BYTE>(acc[2] & ~k), k};
            const long at = x0 / 8;
            for (int p = 0; p < 4; ++p) {
                out[p * kPlaneBytes + at] = bytes[p];
                ink |= bytes[p];
            }
        }
    }
    return ink ? 1 : 0;
}

BOOL dithermono8_port_plain(_DEVDATA* pdev, LONG height, LONG /*width*/, _SURFOBJ* pso, int line, LONG st, LONG dt) {
    wholeBytes(st, dt);
    _CALBDATA cal;
    SetCalibrationTable(static_cast<short>(pdev->dm.dmPrivate.epInterlace), pdev->dm.dmPrivate.epMedia, &cal);
    const BYTE* grey = pdev->RGBadjsut + 256 * kCurveGray;
    // The ink of every grey value, once per call.
    BYTE inkOf[256];
    for (int v = 0; v < 256; ++v) inkOf[v] = v == 255 ? 0 : cal.lpCalPtr[cal.lpGrayPtr[255 - grey[v]]];
    BYTE ink = 0;
    for (int r = 0; r < line; ++r) {
        const BYTE* src = static_cast<const BYTE*>(pso->pvScan0) + (height + r) * pso->lDelta;
        const unsigned char* matrix = matrixRow(pdev, height, r);
        BYTE* out = pdev->CMYKbuffer + r * kRowBytes + 3 * kPlaneBytes;
        for (LONG x0 = st; x0 < st + dt; x0 += 8) {
            unsigned acc = 0;
            for (LONG x = x0; x < x0 + 8; ++x) {
                const BYTE v = x < pso->sizlBitmap.cx ? src[x] : 255;  // white past the band's width
                acc = (acc << 1) | (inkOf[v] > 255 - matrix[x % 128]);
            }
            out[x0 / 8] = static_cast<BYTE>(acc);
            ink |= static_cast<BYTE>(acc);
        }
    }
    return ink ? 1 : 0;
}

#ifdef CELLBLEND_EIGHT

namespace {

// Ink amounts of a row, one plane per ink, with room for the last block of 32 dots.
constexpr long kInkRoom = kPlanePixels + 64;

// A row's thresholds as signed bytes (threshold - 128) from its first pixel on, for 128 pixels: a block of 32
// pixels that starts a multiple of 32 pixels into the row reads its own 32 without wrapping.
__attribute__((target("avx2"))) void thresholds(const unsigned char* matrix, LONG st, signed char* thr) {
    for (int j = 0; j < 128; ++j)
        thr[j] = static_cast<signed char>((255 - matrix[(st + j) % 128]) ^ 0x80);
}

// Bits of 32 dots whose amounts exceed their thresholds: dots i .. i + 7 in byte i / 8, the first in its top bit.
__attribute__((target("avx2"))) inline unsigned dots32(const BYTE* ink, __m256i thr) {
    const __m256i reverse = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2,
                                             1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
    const __m256i v = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(ink)),
                                       _mm256_set1_epi8(static_cast<char>(0x80)));
    return static_cast<unsigned>(_mm256_movemask_epi8(_mm256_shuffle_epi8(_mm256_cmpgt_epi8(v, thr), reverse)));
}

// Stores the first `bytes` (1..4) bytes of bits at out.
inline void storeBytes(BYTE* out, unsigned bits, long bytes) {
    if (bytes >= 4) {
        std::memcpy(out, &bits, 4);
    } else {
        for (long b = 0; b < bytes; ++b) out[b] = static_cast<BYTE>(bits >> (8 * b));
    }
}

__attribute__((target("avx2"))) BOOL ditherColourFast(_DEVDATA* pdev, LONG height, _SURFOBJ* pso, int line, LONG st,
                                                      LONG dt) {
    wholeBytes(st, dt);
    _CALBDATA cal;
    SetCalibrationTable(static_cast<short>(pdev->dm.dmPrivate.epInterlace), pdev->dm.dmPrivate.epMedia, &cal);
    DitherInkRun run;
    PrepareDitherInk(pdev, &cal, &run);
    // White with the plain form's memo: a row's leading white pixels print what white without ink prints.
    const MYRGBTRIP white{0, 255, 255, 255};
    CMYKQUAD conv, whiteInk;
    RgbToCmyk(&white, &conv, pdev);
    CalbDitherBKS_CAL(&conv, &whiteInk, &cal);
    const bool whiteInks = (whiteInk.cmykCyan | whiteInk.cmykMagenta | whiteInk.cmykYellow | whiteInk.cmykBlack) != 0;

    const long groups = (dt + 7) / 8;
    const long n = groups * 8;
    alignas(32) BYTE ink[4][kInkRoom];
    alignas(32) signed char thr[128];
    for (auto& plane : ink) std::memset(plane + n, 0, 32);
    unsigned any = 0;
    // The groups of eight may reach past the band's width (past its memory on the last row): those pixels are white.
    const long inside = std::clamp<long>(static_cast<long>(pso->sizlBitmap.cx) - st, 0, n);
    alignas(32) MYRGBTRIP padded[kInkRoom];
    if (inside < n) std::fill(padded, padded + n, white);
    for (int r = 0; r < line; ++r) {
        const auto* src = reinterpret_cast<const MYRGBTRIP*>(static_cast<const BYTE*>(pso->pvScan0) +
                                                             (height + r) * pso->lDelta) + st;
        if (inside < n) {
            std::copy(src, src + inside, padded);
            src = padded;
        }
        RgbToDitherInkRow(&run, src, n, ink[0], ink[1], ink[2], ink[3]);
        if (whiteInks)
            for (long i = 0; i < n && DitherKey(src[i]) == 0xFFFFFF; ++i)
                ink[0][i] = ink[1][i] = ink[2][i] = ink[3][i] = 0;
        thresholds(matrixRow(pdev, height, r), st, thr);
        BYTE* out = pdev->CMYKbuffer + r * kRowBytes + firstByte(st);
        for (long i = 0; i < n; i += 32) {
            const __m256i t = _mm256_load_si256(reinterpret_cast<const __m256i*>(thr + (i & 127)));
            const unsigned k = dots32(ink[3] + i, t);
            const unsigned c = dots32(ink[0] + i, t) & ~k;
            const unsigned m = dots32(ink[1] + i, t) & ~k;
            const unsigned y = dots32(ink[2] + i, t) & ~k;
            const long bytes = groups - i / 8 < 4 ? groups - i / 8 : 4;
            const unsigned valid = bytes >= 4 ? ~0u : (1u << (8 * bytes)) - 1;
            any |= (c | m | y | k) & valid;
            BYTE* o = out + i / 8;
            storeBytes(o, c, bytes);
            storeBytes(o + kPlaneBytes, m, bytes);
            storeBytes(o + 2 * kPlaneBytes, y, bytes);
            storeBytes(o + 3 * kPlaneBytes, k, bytes);
        }
    }
    return any ? 1 : 0;
}

__attribute__((target("avx2"))) BOOL ditherGreyFast(_DEVDATA* pdev, LONG height, _SURFOBJ* pso, int line, LONG st,
                                                    LONG dt) {
    wholeBytes(st, dt);
    _CALBDATA cal;
    SetCalibrationTable(static_cast<short>(pdev->dm.dmPrivate.epInterlace), pdev->dm.dmPrivate.epMedia, &cal);
    const BYTE* grey = pdev->RGBadjsut + 256 * kCurveGray;
    BYTE inkOf[256];
    for (int v = 0; v < 256; ++v) inkOf[v] = v == 255 ? 0 : cal.lpCalPtr[cal.lpGrayPtr[255 - grey[v]]];
    const long groups = (dt + 7) / 8;
    const long n = groups * 8;
    alignas(32) BYTE ink[kInkRoom];
    alignas(32) signed char thr[128];
    std::memset(ink + n, 0, 32);
    // The groups of eight may reach past the band's width (past its memory on the last row): those pixels are white.
    const long inside = std::clamp<long>(static_cast<long>(pso->sizlBitmap.cx) - st, 0, n);
    unsigned any = 0;
    for (int r = 0; r < line; ++r) {
        const BYTE* src = static_cast<const BYTE*>(pso->pvScan0) + (height + r) * pso->lDelta + st;
        for (long i = 0; i < inside; ++i) ink[i] = inkOf[src[i]];
        for (long i = inside; i < n; ++i) ink[i] = inkOf[255];
        thresholds(matrixRow(pdev, height, r), st, thr);
        BYTE* out = pdev->CMYKbuffer + r * kRowBytes + 3 * kPlaneBytes + firstByte(st);
        for (long i = 0; i < n; i += 32) {
            const __m256i t = _mm256_load_si256(reinterpret_cast<const __m256i*>(thr + (i & 127)));
            const unsigned k = dots32(ink + i, t);
            const long bytes = groups - i / 8 < 4 ? groups - i / 8 : 4;
            any |= k & (bytes >= 4 ? ~0u : (1u << (8 * bytes)) - 1);
            storeBytes(out + i / 8, k, bytes);
        }
    }
    return any ? 1 : 0;
}

// The fast forms take spans that fit a plane row, from a column at or right of the band's left edge.
bool fastSpan(LONG st, LONG dt) { return cellblend::HaveAvx2() && st >= 0 && dt > 0 && st + dt <= kPlanePixels; }

}  // namespace

#endif

BOOL dithering_portrait128(_DEVDATA* pdev, LONG height, LONG width, _SURFOBJ* pso, int line, LONG st, LONG dt) {
#ifdef CELLBLEND_EIGHT
    if (fastSpan(st, dt)) return ditherColourFast(pdev, height, pso, line, st, dt);
#endif
    return dithering_portrait128_plain(pdev, height, width, pso, line, st, dt);
}

BOOL dithermono8_port(_DEVDATA* pdev, LONG height, LONG width, _SURFOBJ* pso, int line, LONG st, LONG dt) {
#ifdef CELLBLEND_EIGHT
    if (fastSpan(st, dt)) return ditherGreyFast(pdev, height, pso, line, st, dt);
#endif
    return dithermono8_port_plain(pdev, height, width, pso, line, st, dt);
}
