// Ordered dither of the QR6 core.
#include "dither.h"

#include <algorithm>
#include <cstring>

#include "CoreEntry.h"
#include "Halftone.h"
#include "colorconv.h"
#include "colorlut.h"

// The threshold matrix shared with the QNM core's dither.
extern const unsigned char DITHER128[128][128];

namespace {

constexpr int kRowBytes = 4 * QR6_PLANE_BYTES;  // one strip row: C, M, Y, K
constexpr int kGreyCurve = 6 * 256;

}  // namespace

const PHALFTONERUN ditherRoutineTbl[2] = {dithermono8_port, dithering_portrait128};

void Qr6ClipSpan(const _SURFOBJ* pso, LONG& x0, LONG& width) {
    // The inked span ends on a 16-pixel boundary, up to 15 pixels past the band: those pixels are not in the band
    // row and are taken as white; nor may a span reach past the planes.
    const LONG start = std::max<LONG>(x0, 0);
    const LONG end = std::min<LONG>({x0 + std::max<LONG>(width, 0), pso->sizlBitmap.cx, QR6_PLANE_PIXELS});
    x0 = start / 8 * 8;  // the span starts on a whole byte of the planes (the host gives multiples of 16)
    width = std::max<LONG>(end - x0, 0);
}

BOOL dithering_portrait128(_DEVDATA* pdev, LONG firstRow, LONG /*extent*/, _SURFOBJ* pso, int nLines, LONG x0,
                           LONG width) {
    Qr6ClipSpan(pso, x0, width);
    const LONG bandRows = BandRows(pdev, pso);
    BYTE flag = 0;
    MYRGBTRIP last{0, 255, 255, 255};
    CMYKQUAD conv{255, 255, 255, 255};
    const BYTE* curves = pdev->RGBadjsut;
    const BYTE* table = static_cast<const BYTE*>(pdev->LUTpointer);
    for (int r = 0; r < nLines; ++r) {
        const LONG row = firstRow + r;
        if (row >= bandRows) break;  // past a short last band: white
        const long y = static_cast<long>(pdev->NBand) * pdev->BandDepth + row;
        const BYTE* thr = DITHER128[y & 127];
        BYTE* planes = pdev->CMYKbuffer + r * kRowBytes;
        BYTE* C = planes;
        BYTE* M = planes + QR6_PLANE_BYTES;
        BYTE* Y = planes + 2 * QR6_PLANE_BYTES;
        BYTE* K = planes + 3 * QR6_PLANE_BYTES;
        const auto* src =
            reinterpret_cast<const MYRGBTRIP*>(static_cast<const BYTE*>(pso->pvScan0) + row * pso->lDelta) + x0;
        // Eight pixels at a time into one byte per ink (x0 is a whole byte: a multiple of 16).
        for (LONG g = 0; g < width; g += 8) {
            const LONG n = std::min<LONG>(8, width - g);
            unsigned c = 0, m = 0, yl = 0;
            for (LONG j = 0; j < n; ++j) {
                const LONG i = g + j;
                const MYRGBTRIP px = src[i];
                if (px.rgbRed != last.rgbRed || px.rgbGreen != last.rgbGreen || px.rgbBlue != last.rgbBlue) {
                    last = px;
                    qr6conv::Convert(curves, table, px.rgbRed, px.rgbGreen, px.rgbBlue, &conv);
                }
                const BYTE t = thr[i & 127];
                const unsigned bit = 0x80u >> j;
                c |= conv.cmykCyan < t ? bit : 0;
                m |= conv.cmykMagenta < t ? bit : 0;
                yl |= conv.cmykYellow < t ? bit : 0;
            }
            if ((c | m | yl) == 0) continue;  // white: the planes stay as they are
            const LONG b = (x0 + g) >> 3;
            BYTE cb = static_cast<BYTE>(C[b] | c), mb = static_cast<BYTE>(M[b] | m), yb = static_cast<BYTE>(Y[b] | yl);
            flag |= cb | mb | yb;
            // Black generation: where all three inks meet, black prints instead.
            const BYTE k = cb & mb & yb;
            if (k) {
                K[b] = k;
                cb &= static_cast<BYTE>(~k);
                mb &= static_cast<BYTE>(~k);
                yb &= static_cast<BYTE>(~k);
            }
            C[b] = cb;
            M[b] = mb;
            Y[b] = yb;
        }
    }
    return flag ? 1 : 0;
}

BOOL dithermono8_port(_DEVDATA* pdev, LONG firstRow, LONG /*extent*/, _SURFOBJ* pso, int nLines, LONG x0, LONG width) {
    Qr6ClipSpan(pso, x0, width);
    const LONG bandRows = BandRows(pdev, pso);
    const BYTE* curve = pdev->RGBadjsut + kGreyCurve;
    BYTE flag = 0;
    for (int r = 0; r < nLines; ++r) {
        const LONG row = firstRow + r;
        if (row >= bandRows) break;
        const long y = static_cast<long>(pdev->NBand) * pdev->BandDepth + row;
        const BYTE* thr = DITHER128[y & 127];
        BYTE* K = pdev->CMYKbuffer + r * kRowBytes + 3 * QR6_PLANE_BYTES;
        const BYTE* src = static_cast<const BYTE*>(pso->pvScan0) + row * pso->lDelta;
        for (LONG g = 0; g < width; g += 8) {
            BYTE out = 0;
            const LONG n = std::min<LONG>(8, width - g);
            for (LONG j = 0; j < n; ++j) {
                const LONG x = x0 + g + j;
                const BYTE grey = src[x];
                const BYTE v = grey == 255 ? 255 : curve[grey];
                if (v < thr[x & 127]) out |= static_cast<BYTE>(0x80 >> j);
            }
            K[(x0 + g) >> 3] = out;
            flag |= out;
        }
    }
    return flag ? 1 : 0;
}
