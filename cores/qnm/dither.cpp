// Ordered dither of the QNM core.
//
// Each source pixel becomes n output dots; output dot x of a row meets threshold column x mod 128 of the row's
// matrix row, and the matrix rows run on down the page across chunks and bands. Bits are gathered per ink in a
// shift byte and stored eight dots at a time, so only the bytes that cover the span are written.
#include "dither.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "calbink.h"
#include "colorlut.h"

namespace {

constexpr LONG kPlaneDots = kDitherPlaneBytes * 8;
constexpr int kGreyCurve = 1280;  // curve 5 of RGBadjsut

// The part of the requested chunk that lies inside the band, the plane rows and the chunk buffer. For what the band
// driver passes this is the request itself; anything else is cut down rather than read or written out of bounds.
struct Span {
    LONG rows = 0;   // rows to halftone
    LONG first = 0;  // first source column
    LONG cols = 0;   // source columns
    LONG X0 = 0;     // first output dot
    LONG N = 0;      // output dots per row
    unsigned t = 0;  // threshold row of the first row
};

bool makeSpan(const _DEVDATA* pdev, LONG height, const _SURFOBJ* pso, int nRasterSize, LONG OffsetS, LONG loopC,
              int n, Span& s) {
    if (pdev == nullptr || pso == nullptr || pdev->CMYKbuffer == nullptr || pso->pvScan0 == nullptr) return false;
    if (height < 0 || nRasterSize <= 0 || loopC <= 0) return false;
    long long rows = std::min(nRasterSize, static_cast<int>(kDitherMaxRows));
    if (pso->sizlBitmap.cy > 0) rows = std::min<long long>(rows, static_cast<long long>(pso->sizlBitmap.cy) - height);
    long long first = std::max<long long>(OffsetS, 0);
    long long end = static_cast<long long>(OffsetS) + loopC;
    end = std::min<long long>(end, pso->sizlBitmap.cx);
    end = std::min<long long>(end, kPlaneDots / n);
    if (rows <= 0 || end <= first) return false;
    s.rows = static_cast<LONG>(rows);
    s.first = static_cast<LONG>(first);
    s.cols = static_cast<LONG>(end - first);
    s.X0 = s.first * n;
    s.N = s.cols * n;
    s.t = static_cast<unsigned>((static_cast<unsigned long long>(pdev->NBand) * pdev->BandDepth +
                                 static_cast<unsigned long long>(height)) & 127u);
    return true;
}

const BYTE* sourceRow(const _SURFOBJ* pso, LONG row) {
    return static_cast<const BYTE*>(pso->pvScan0) + static_cast<std::ptrdiff_t>(row) * pso->lDelta;
}

template <int n>
BOOL ditherColour(_DEVDATA* pdev, LONG height, _SURFOBJ* pso, int nRasterSize, LONG OffsetS, LONG loopC) {
    Span s;
    if (!makeSpan(pdev, height, pso, nRasterSize, OffsetS, loopC, n, s)) return 0;

    // Colour cache of the call: white converts to no ink.
    DWORD cachedColour = 0xFFFFFF;
    MYCMYKQUAD ink = {0, 0, 0, 0};

    const unsigned p0 = static_cast<unsigned>(s.X0 & 7);
    const LONG spanBytes = (static_cast<LONG>(p0) + s.N + 7) / 8;
    BYTE flag = 0;
    unsigned t = s.t;
    for (LONG r = 0; r < s.rows; ++r, t = (t + 1) & 127u) {
        const BYTE* src = sourceRow(pso, height + r) + static_cast<std::ptrdiff_t>(s.first) * 4;
        BYTE* const rowStart = pdev->CMYKbuffer + static_cast<std::ptrdiff_t>(r) * kDitherRowBytes + s.X0 / 8;
        BYTE* dst = rowStart;
        const unsigned char* thre = DITHER128[t];
        unsigned sc = 0, sm = 0, sy = 0, sk = 0;
        unsigned p = p0;
        unsigned x = static_cast<unsigned>(s.X0);
        for (LONG i = 0; i < s.cols; ++i, src += 4) {
            const DWORD colour = (DWORD{src[1]} << 16) | (DWORD{src[2]} << 8) | src[3];
            if (colour != cachedColour) {
                const MYRGBTRIP rgb = {0, src[1], src[2], src[3]};
                MYCMYKQUAD raw;
                RgbToCmyk(&rgb, &raw, pdev);
                CalbDitherBKS_CAL(&raw, &ink, pdev);
                cachedColour = colour;
            }
            for (int d = 0; d < n; ++d, ++x) {
                const unsigned level = thre[x & 127u] * 4u;
                sc = (sc << 1) | (ink.cmykCyan > level);
                sm = (sm << 1) | (ink.cmykMagenta > level);
                sy = (sy << 1) | (ink.cmykYellow > level);
                sk = (sk << 1) | (ink.cmykBlack > level);
                if (++p == 8) {
                    dst[0] = static_cast<BYTE>(sc);
                    dst[kDitherPlaneBytes] = static_cast<BYTE>(sm);
                    dst[2 * kDitherPlaneBytes] = static_cast<BYTE>(sy);
                    dst[3 * kDitherPlaneBytes] = static_cast<BYTE>(sk);
                    ++dst;
                    p = 0;
                    sc = sm = sy = sk = 0;
                }
            }
        }
        if (p > 0) {
            const unsigned shift = 8 - p;
            dst[0] = static_cast<BYTE>(sc << shift);
            dst[kDitherPlaneBytes] = static_cast<BYTE>(sm << shift);
            dst[2 * kDitherPlaneBytes] = static_cast<BYTE>(sy << shift);
            dst[3 * kDitherPlaneBytes] = static_cast<BYTE>(sk << shift);
        }
        // Where black prints, no colour ink prints.
        BYTE* c = rowStart;
        for (LONG b = 0; b < spanBytes; ++b, ++c) {
            const BYTE k = c[3 * kDitherPlaneBytes];
            flag |= static_cast<BYTE>(k | c[0] | c[kDitherPlaneBytes] | c[2 * kDitherPlaneBytes]);
            c[0] &= static_cast<BYTE>(~k);
            c[kDitherPlaneBytes] &= static_cast<BYTE>(~k);
            c[2 * kDitherPlaneBytes] &= static_cast<BYTE>(~k);
        }
    }
    return flag;
}

template <int n>
BOOL ditherGrey(_DEVDATA* pdev, LONG height, _SURFOBJ* pso, int nRasterSize, LONG OffsetS, LONG loopC) {
    Span s;
    if (!makeSpan(pdev, height, pso, nRasterSize, OffsetS, loopC, n, s)) return 0;
    if (pdev->RGBadjsut == nullptr || pdev->lpGrayPtr == nullptr) return 0;

    // Black amount (0..255) of every grey value through the grey curve and the enlarged grey calibration.
    BYTE black[256];
    for (int v = 0; v < 256; ++v) {
        if (v == 255) {
            black[v] = 0;
            continue;
        }
        WORD g;
        std::memcpy(&g, pdev->lpGrayPtr + 2 * (255 - pdev->RGBadjsut[kGreyCurve + v]), sizeof g);
        black[v] = static_cast<BYTE>(g >> 2);
    }

    BYTE flag = 0;
    unsigned t = s.t;
    for (LONG r = 0; r < s.rows; ++r, t = (t + 1) & 127u) {
        const BYTE* src = sourceRow(pso, height + r) + s.first;
        BYTE* dst = pdev->CMYKbuffer + static_cast<std::ptrdiff_t>(r) * kDitherRowBytes + 3 * kDitherPlaneBytes +
                    s.X0 / 8;
        const unsigned char* thre = DITHER128[t];
        unsigned sk = 0;
        unsigned p = static_cast<unsigned>(s.X0 & 7);
        unsigned x = static_cast<unsigned>(s.X0);
        for (LONG i = 0; i < s.cols; ++i, ++src) {
            const unsigned k = black[*src];
            for (int d = 0; d < n; ++d, ++x) {
                const unsigned level = 255u - thre[x & 127u];
                sk = (sk << 1) | (k > level);
                if (++p == 8) {
                    *dst++ = static_cast<BYTE>(sk);
                    flag |= static_cast<BYTE>(sk);
                    p = 0;
                    sk = 0;
                }
            }
        }
        if (p > 0) {
            *dst = static_cast<BYTE>(sk << (8 - p));
            flag |= *dst;
        }
    }
    return flag;
}

}  // namespace

BOOL dithering_portrait128(_DEVDATA* pdev, LONG height, LONG, _SURFOBJ* pso, int nRasterSize, LONG OffsetS,
                           LONG loopC) {
    return ditherColour<1>(pdev, height, pso, nRasterSize, OffsetS, loopC);
}
BOOL dithering_portrait128_h2(_DEVDATA* pdev, LONG height, LONG, _SURFOBJ* pso, int nRasterSize, LONG OffsetS,
                              LONG loopC) {
    return ditherColour<2>(pdev, height, pso, nRasterSize, OffsetS, loopC);
}
BOOL dithering_portrait128_h3(_DEVDATA* pdev, LONG height, LONG, _SURFOBJ* pso, int nRasterSize, LONG OffsetS,
                              LONG loopC) {
    return ditherColour<3>(pdev, height, pso, nRasterSize, OffsetS, loopC);
}
BOOL dithering_portrait128_h4(_DEVDATA* pdev, LONG height, LONG, _SURFOBJ* pso, int nRasterSize, LONG OffsetS,
                              LONG loopC) {
    return ditherColour<4>(pdev, height, pso, nRasterSize, OffsetS, loopC);
}

BOOL dithermono_portrait128(_DEVDATA* pdev, LONG height, LONG, _SURFOBJ* pso, int nRasterSize, LONG OffsetS,
                            LONG loopC) {
    return ditherGrey<1>(pdev, height, pso, nRasterSize, OffsetS, loopC);
}
BOOL dithermono_portrait128_h2(_DEVDATA* pdev, LONG height, LONG, _SURFOBJ* pso, int nRasterSize, LONG OffsetS,
                               LONG loopC) {
    return ditherGrey<2>(pdev, height, pso, nRasterSize, OffsetS, loopC);
}
BOOL dithermono_portrait128_h3(_DEVDATA* pdev, LONG height, LONG, _SURFOBJ* pso, int nRasterSize, LONG OffsetS,
                               LONG loopC) {
    return ditherGrey<3>(pdev, height, pso, nRasterSize, OffsetS, loopC);
}
BOOL dithermono_portrait128_h4(_DEVDATA* pdev, LONG height, LONG, _SURFOBJ* pso, int nRasterSize, LONG OffsetS,
                               LONG loopC) {
    return ditherGrey<4>(pdev, height, pso, nRasterSize, OffsetS, loopC);
}
