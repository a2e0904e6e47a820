// Multi-drop error diffusion: the single-line serpentine procedure of the single-drop routines with a four-level
// quantiser (no, small, medium, large drop; two bits per dot), perturbed cells on left-to-right lines and, in the
// two-dot members, a low fixed threshold on the second dot of every source pixel.
#include "diffCore.h"

using namespace diffcore;

namespace {

inline constexpr int kLowThreshold = 40;
inline constexpr int kPerturbLow = 31;
inline constexpr int kPerturbHigh = 165;
inline constexpr LONG kPerturbSize = 1024;

// Threshold of a dot whose ink value is neither 0 nor 1023.
template <int N>
inline int multiThreshold(short ink, const DotContext& ctx, LONG& cursor)
{
    if (N == 2 && ctx.dotInPixel == 1) return kLowThreshold;
    if (ctx.ltr && (ctx.column & 3) == 0 && ink >= kPerturbLow && ink <= kPerturbHigh) {
        const int t = 4 * ((threP[cursor & (kPerturbSize - 1)] >> 4) + 200);
        if (++cursor >= kPerturbSize) cursor = 0;
        return t < 255 ? t : 255;
    }
    return thresholdOf(ctx.thresholdRow[ctx.column]);
}

// D1: small drop (0 when the member has none), D2: medium drop; the large drop is 1023.
template <int N, int D1, int D2>
struct QuantMulti {
    static constexpr int bits = 2;
    static unsigned quantise(short ink, short& v, short noise, const DotContext& ctx, LONG& cursor)
    {
        if (ink == 1023) {
            v = fullInk(v, noise);
            return 3;
        }
        if (ink == 0) {
            v = relaxEmpty(v, noise, 16);
            return 0;
        }
        const int t = multiThreshold<N>(ink, ctx, cursor);
        if (v >= t + D2) {
            v = static_cast<short>(v - 1023);
            return 3;
        }
        if constexpr (D1 > 0) {
            if (v >= t + D1) {
                v = static_cast<short>(v - D2);
                return 2;
            }
            if (v >= t) {
                v = static_cast<short>(v - D1);
                return 1;
            }
        } else {
            if (v >= t) {
                v = static_cast<short>(v - D2);
                return 2;
            }
        }
        return 0;
    }
};

template <int N, int D1, int D2>
BOOL multiDrop(_DEVDATA* pdev, LONG height, _SURFOBJ* pso, int nRasterSize, LONG OffsetS, LONG loopC)
{
    using Q = QuantMulti<N, D1, D2>;
    switch (pixelModeOf(pdev)) {
    case PixelMode::Colour:
        return runSingleLine<N, Q, PixelMode::Colour>(pdev, height, pso, nRasterSize, OffsetS, loopC);
    case PixelMode::Composite:
        return runSingleLine<N, Q, PixelMode::Composite>(pdev, height, pso, nRasterSize, OffsetS, loopC);
    case PixelMode::Grey:
        break;
    }
    return runSingleLine<N, Q, PixelMode::Grey>(pdev, height, pso, nRasterSize, OffsetS, loopC);
}

}  // namespace

BOOL diffusion_portraitM3(_DEVDATA* pdev, LONG height, LONG /*width*/, _SURFOBJ* pso, int nRasterSize, LONG OffsetS,
                          LONG loopC)
{
    return multiDrop<1, 398, 518>(pdev, height, pso, nRasterSize, OffsetS, loopC);
}

BOOL diffusion_portraitM3_h2(_DEVDATA* pdev, LONG height, LONG /*width*/, _SURFOBJ* pso, int nRasterSize,
                             LONG OffsetS, LONG loopC)
{
    return multiDrop<2, 320, 456>(pdev, height, pso, nRasterSize, OffsetS, loopC);
}

BOOL diffusion_portraitM3b(_DEVDATA* pdev, LONG height, LONG /*width*/, _SURFOBJ* pso, int nRasterSize, LONG OffsetS,
                           LONG loopC)
{
    return multiDrop<1, 0, 518>(pdev, height, pso, nRasterSize, OffsetS, loopC);
}

BOOL diffusion_portraitM3b_h2(_DEVDATA* pdev, LONG height, LONG /*width*/, _SURFOBJ* pso, int nRasterSize,
                              LONG OffsetS, LONG loopC)
{
    return multiDrop<2, 0, 456>(pdev, height, pso, nRasterSize, OffsetS, loopC);
}
