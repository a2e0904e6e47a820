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
        // Which level a dot reaches is as good as random in mid-tones: the levels nest, so the decision is summed
        // from comparisons rather than branched on.
        const int t = multiThreshold<N>(ink, ctx, cursor);
        const int lo = v >= t;
        const int hi = v >= t + D2;
        if constexpr (D1 > 0) {
            const int mid = v >= t + D1;
            v = static_cast<short>(v - (lo * D1 + mid * (D2 - D1) + hi * (1023 - D2)));
            return static_cast<unsigned>(lo + mid + hi);
        } else {
            v = static_cast<short>(v - (lo * D2 + hi * (1023 - D2)));
            return static_cast<unsigned>(2 * lo + hi);
        }
    }
#if defined(DIFFCORE_VECTOR)
    struct Vec;
#endif
};

#if defined(DIFFCORE_VECTOR)
template <int N, int D1, int D2>
struct QuantMulti<N, D1, D2>::Vec {
    static constexpr int bits = 2;
    static constexpr bool fullRule = true;
    static constexpr int fullCode = 3;
    static constexpr int step = 16;
    // The levels nest (t <= t + D1 <= t + D2). Without the small drop the first level is the medium drop: code 10.
    static constexpr bool useT2 = D1 > 0, useT3 = true;
    static constexpr int A1 = D1 > 0 ? D1 : D2, A2 = D1 > 0 ? D2 - D1 : 0, A3 = 1023 - D2;
    static constexpr int w1 = D1 > 0 ? 1 : 2;
    DIFFCORE_DOT static vec::Levels of(vec::V t)
    {
        return {_mm_slli_epi16(t, 4), _mm_slli_epi16(_mm_add_epi16(t, vec::splat(D1)), 4),
                _mm_slli_epi16(_mm_add_epi16(t, vec::splat(D2)), 4)};
    }
    DIFFCORE_DOT static vec::Levels of(int t) { return of(vec::splat(t)); }
    // The levels of one dot's four inks: the matrix cell's, the low one on the second dot of a pixel, or on a
    // perturbed cell those taken from the cursor, for the inks in range in the order black, cyan, magenta, yellow
    // as the scalar quantiser meets them.
    template <bool LTR>
    DIFFCORE_DOT static const vec::Levels& threshold(const vec::Levels& cell, int dot, int column, const short* ink,
                                                     LONG& cursor, vec::Levels& own)
    {
        using namespace vec;
        if (N == 2 && dot == 1) return low_;
        if (LTR && (column & 3) == 0) {
            const V in = load4(ink);
            const V inRange = _mm_andnot_si128(_mm_cmpgt_epi16(splat(kPerturbLow), in),
                                               _mm_cmpgt_epi16(splat(kPerturbHigh + 1), in));
            const unsigned lanes = static_cast<unsigned>(_mm_movemask_epi8(inRange)) & 0x55;  // a bit per ink
            if (lanes == 0) return cell;
            // The inks in range take consecutive cursor positions in the order black, cyan, magenta, yellow:
            // each one's position is the cursor plus the number of inks in range before it. Worked out without
            // branching on which inks those are, and without going through memory.
            const unsigned k3 = (lanes >> 6) & 1, k0 = lanes & 1, k1 = (lanes >> 2) & 1;
            const auto level = [&](LONG at) {
                const LONG c = at & (kPerturbSize - 1);
                const int p = 4 * ((threP[c] >> 4) + 200);
                return static_cast<unsigned long long>(static_cast<unsigned short>(p < 255 ? p : 255));
            };
            const unsigned long long values = level(cursor + k3) | level(cursor + k3 + k0) << 16 |
                                              level(cursor + k3 + k0 + k1) << 32 | level(cursor) << 48;
            cursor = (cursor + static_cast<LONG>(__builtin_popcount(lanes))) & (kPerturbSize - 1);
            const V t = _mm_cvtsi64_si128(static_cast<long long>(values));
            const Levels mine = of(t);
            own.t1 = sel(inRange, mine.t1, cell.t1);
            own.t2 = sel(inRange, mine.t2, cell.t2);
            own.t3 = sel(inRange, mine.t3, cell.t3);
            return own;
        }
        return cell;
    }

private:
    static inline const vec::Levels low_ = of(kLowThreshold);
};
#endif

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
