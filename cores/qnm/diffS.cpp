// Single-drop error diffusion: one bit per dot (two in the 1200-dpi two-level member), serpentine lines, the
// seven-neighbour gather, threshold modulation from THRE_BN and relaxation toward the column noise where there is
// no ink or full ink.
#include "diffCore.h"

using namespace diffcore;

void ErrorDiffusionPageStart(_DEVDATA* pdev, LONG /*ncolor*/, LONG width)
{
    short* rows[kInks] = {pdev->ErrorBuff0, pdev->ErrorBuff1, pdev->ErrorBuff2, pdev->ErrorBuff3};
    const long slots = width > 0 ? 2 * (static_cast<long>(width) + 4) : 0;
    for (long i = 0; i < slots; ++i) {
        const long n = (4 * i) & 255;
        for (int k = 0; k < kInks; ++k) rows[k][i] = INITERR[n + k];
    }
    pdev->errline = 0;
    pdev->threPcnt = 0;
}

namespace {

// One output line per source row, one bit per dot.
struct QuantSingle {
    static constexpr int bits = 1;
    static unsigned quantise(short ink, short& v, short noise, const DotContext& ctx, LONG& /*cursor*/)
    {
        if (ink == 1023) {
            v = fullInk(v, noise);
            return 1;
        }
        if (ink == 0) {
            v = relaxEmpty(v, noise, 16);
            return 0;
        }
        const int dot = v >= thresholdOf(ctx.thresholdRow[ctx.column]);
        v = static_cast<short>(v - dot * 1023);
        return static_cast<unsigned>(dot);
    }
#if defined(DIFFCORE_VECTOR)
    struct Vec;
#endif
};

#if defined(DIFFCORE_VECTOR)
struct QuantSingle::Vec {
    static constexpr int bits = 1;
    static constexpr bool fullRule = true;
    static constexpr int fullCode = 1;
    static constexpr int step = 16;
    static constexpr int A1 = 1023, A2 = 0, A3 = 0;
    static constexpr bool useT2 = false, useT3 = false;
    static constexpr int w1 = 1;
    DIFFCORE_DOT static vec::Levels of(int t) { return {vec::splat(16 * t), vec::splat(16 * t), vec::splat(16 * t)}; }
    template <bool LTR>
    DIFFCORE_DOT static const vec::Levels& threshold(const vec::Levels& cell, int /*dot*/, int /*column*/,
                                                     const short* /*ink*/, LONG& /*cursor*/,
                                                     vec::Levels& /*own*/)
    {
        return cell;
    }
};
#endif

template <int N>
BOOL singleDrop(_DEVDATA* pdev, LONG height, _SURFOBJ* pso, int nRasterSize, LONG OffsetS, LONG loopC)
{
    switch (pixelModeOf(pdev)) {
    case PixelMode::Colour:
        return runSingleLine<N, QuantSingle, PixelMode::Colour>(pdev, height, pso, nRasterSize, OffsetS, loopC);
    case PixelMode::Composite:
        return runSingleLine<N, QuantSingle, PixelMode::Composite>(pdev, height, pso, nRasterSize, OffsetS, loopC);
    case PixelMode::Grey:
        break;
    }
    return runSingleLine<N, QuantSingle, PixelMode::Grey>(pdev, height, pso, nRasterSize, OffsetS, loopC);
}

// Dot codes of the two-line members. BITS 1: a dot or none. BITS 2: 01 or 10 by how far the value clears the
// threshold. There is no full-ink rule, and the relaxation step is 8.
template <int BITS>
inline unsigned quantiseTwoLine(short ink, short& v, short noise, int t)
{
    if (ink == 0) {
        v = relaxEmpty(v, noise, 8);
        return 0;
    }
    if (v < t) return 0;
    unsigned code = 1;
    if constexpr (BITS == 2) {
        if (v >= t + t / 2) code = 2;
    }
    v = static_cast<short>(v - 1023);
    return code;
}

// Vertical doubling: every source row makes two output lines of 10800 bytes, the first left to right, the second
// right to left over the same pixels; two dots per source pixel; every dot uses its own output column of THRE_BN.
#if defined(DIFFCORE_VECTOR)
// The two-line quantiser of quantiseTwoLine on four inks at once: ink 1023 is an ordinary value here.
template <int BITS>
struct QuantTwoLineVec {
    static constexpr int bits = BITS;
    static constexpr bool fullRule = false;
    static constexpr int fullCode = 0;
    static constexpr int step = 8;
    static constexpr int A1 = 1023, A2 = 0, A3 = 0;
    static constexpr bool useT2 = BITS == 2, useT3 = false;  // code 10 from t + t / 2 on
    static constexpr int w1 = 1;
    DIFFCORE_DOT static vec::Levels of(int t)
    {
        return {vec::splat(16 * t), vec::splat(16 * (t + t / 2)), vec::splat(16 * t)};
    }
    template <bool LTR>
    DIFFCORE_DOT static const vec::Levels& threshold(const vec::Levels& cell, int /*dot*/, int /*column*/,
                                                     const short* /*ink*/, LONG& /*cursor*/,
                                                     vec::Levels& /*own*/)
    {
        return cell;
    }
};

template <int BITS, PixelMode M>
BOOL runTwoLineVector(_DEVDATA* pdev, LONG height, _SURFOBJ* pso, int nRasterSize, LONG OffsetS, LONG loopC)
{
    constexpr int N = 2;
    constexpr long kPlaneBytes = kLineBytes2 / kInks;
    constexpr long kMaxDots = kPlaneBytes * 8 / BITS;
    constexpr int kMaxRows = static_cast<int>(kCMYKBytes / (2 * kLineBytes2));

    const int parity = startParity(pdev);
    const Span s = clipSpan(pso, height, nRasterSize, OffsetS, loopC, N, kMaxDots, kMaxRows);
    storeLineStarts(pdev, s.c0, parity);
    int inkFlag = 0;
    LONG unusedCursor = 0;

    if (!s.empty()) {
        PixelSource<M> source(pdev);
        const unsigned rowBase = pageRowBase(pdev, height);
        const auto column = [](LONG, LONG j) { return static_cast<int>(j & 127); };
        // The second line of a source row runs over the pixels the first has just converted: it takes their ink
        // values from here rather than converting each pixel again.
        short inks[kMaxDots / N][kInks];
        for (int r = 0; r < s.rows; ++r) {
            const BYTE* src = sourceRow(pso, height + r);
            const BYTE* trow = THRE_BN[(rowBase + static_cast<unsigned>(r)) & 127];
            for (int half = 0; half < 2; ++half)
                vec::diffuseLineAt<N, QuantTwoLineVec<BITS>, M>(half == 0, parity ^ half, pdev, source, src,
                                                                half == 0 ? vec::InkRow{inks, nullptr}
                                                                          : vec::InkRow{nullptr, inks},
                                                                vec::ErrorCarry{}, s, trow,
                                                                INITERR2, pdev->CMYKbuffer + (2 * r + half) * kLineBytes2,
                                                                kPlaneBytes, column, unusedCursor, inkFlag);
        }
    }

    if (pdev->threPcnt == 1024) pdev->threPcnt = 0;
    return inkFlag;
}
#endif

template <int BITS, PixelMode M>
BOOL runTwoLine(_DEVDATA* pdev, LONG height, _SURFOBJ* pso, int nRasterSize, LONG OffsetS, LONG loopC)
{
    constexpr int N = 2;
    constexpr long kPlaneBytes = kLineBytes2 / kInks;
    constexpr long kMaxDots = kPlaneBytes * 8 / BITS;
    constexpr int kMaxRows = static_cast<int>(kCMYKBytes / (2 * kLineBytes2));

    const int parity = startParity(pdev);
    const Span s = clipSpan(pso, height, nRasterSize, OffsetS, loopC, N, kMaxDots, kMaxRows);
    storeLineStarts(pdev, s.c0, parity);
    int inkFlag = 0;

    if (!s.empty()) {
        PixelSource<M> source(pdev);
        const unsigned rowBase = pageRowBase(pdev, height);
        ErrorRows rows[kInks];
        short ink[kInks];
        short noise[kInks];
        for (int r = 0; r < s.rows; ++r) {
            const BYTE* src = sourceRow(pso, height + r);
            const BYTE* trow = THRE_BN[(rowBase + static_cast<unsigned>(r)) & 127];
            for (int half = 0; half < 2; ++half) {
                const bool ltr = half == 0;
                const int d = ltr ? 1 : -1;
                // Two swaps per source row: the second line's current row is the other parity.
                lineRows(pdev, parity ^ half, rows);
                LinePacker<BITS> pack(pdev->CMYKbuffer + (2 * r + half) * kLineBytes2, kPlaneBytes, ltr, s.c0, s.c1,
                                      inkFlag);
                for (LONG i = 0; i < s.x1 - s.x0; ++i) {
                    const LONG x = ltr ? s.x0 + i : s.x1 - 1 - i;
                    source.fetch(src, x, ink);
                    for (int k = 0; k < kInks; ++k) noise[k] = INITERR2[(4 * x + k) & 255];
                    for (int t = 0; t < N; ++t) {
                        const LONG j = ltr ? N * x + t : N * x + (N - 1 - t);
                        const int thr = thresholdOf(trow[j & 127]);
                        for (int o = 0; o < InkOrder<M>::count; ++o) {
                            const int k = InkOrder<M>::ink[o];
                            short v = startValue(ink[k], gather(rows[k], j, d));
                            const unsigned code = quantiseTwoLine<BITS>(ink[k], v, noise[k], thr);
                            rows[k].Q[2 * static_cast<std::ptrdiff_t>(j)] = v;
                            pack.put(k, code);
                        }
                        pack.next();
                    }
                }
                pack.finish();
            }
        }
    }

    // Each source row swaps the rows twice, so the parity is where it started.
    if (pdev->threPcnt == 1024) pdev->threPcnt = 0;
    return inkFlag;
}

template <int BITS>
BOOL twoLine(_DEVDATA* pdev, LONG height, _SURFOBJ* pso, int nRasterSize, LONG OffsetS, LONG loopC)
{
    switch (pixelModeOf(pdev)) {
#if defined(DIFFCORE_VECTOR)
    case PixelMode::Colour:
        return runTwoLineVector<BITS, PixelMode::Colour>(pdev, height, pso, nRasterSize, OffsetS, loopC);
    case PixelMode::Composite:
        return runTwoLineVector<BITS, PixelMode::Composite>(pdev, height, pso, nRasterSize, OffsetS, loopC);
#else
    case PixelMode::Colour:
        return runTwoLine<BITS, PixelMode::Colour>(pdev, height, pso, nRasterSize, OffsetS, loopC);
    case PixelMode::Composite:
        return runTwoLine<BITS, PixelMode::Composite>(pdev, height, pso, nRasterSize, OffsetS, loopC);
#endif
    case PixelMode::Grey:
        break;
    }
    return runTwoLine<BITS, PixelMode::Grey>(pdev, height, pso, nRasterSize, OffsetS, loopC);
}

}  // namespace

BOOL diffusion_portraitS(_DEVDATA* pdev, LONG height, LONG /*width*/, _SURFOBJ* pso, int nRasterSize, LONG OffsetS,
                         LONG loopC)
{
    return singleDrop<1>(pdev, height, pso, nRasterSize, OffsetS, loopC);
}

BOOL diffusion_portraitS_h2(_DEVDATA* pdev, LONG height, LONG /*width*/, _SURFOBJ* pso, int nRasterSize,
                            LONG OffsetS, LONG loopC)
{
    return singleDrop<2>(pdev, height, pso, nRasterSize, OffsetS, loopC);
}

BOOL diffusion_portraitS_h3(_DEVDATA* pdev, LONG height, LONG /*width*/, _SURFOBJ* pso, int nRasterSize,
                            LONG OffsetS, LONG loopC)
{
    return singleDrop<3>(pdev, height, pso, nRasterSize, OffsetS, loopC);
}

BOOL diffusion_portraitS_h4(_DEVDATA* pdev, LONG height, LONG /*width*/, _SURFOBJ* pso, int nRasterSize,
                            LONG OffsetS, LONG loopC)
{
    return singleDrop<4>(pdev, height, pso, nRasterSize, OffsetS, loopC);
}

BOOL diffusion_portraitS_v2h2(_DEVDATA* pdev, LONG height, LONG /*width*/, _SURFOBJ* pso, int nRasterSize,
                              LONG OffsetS, LONG loopC)
{
    return twoLine<1>(pdev, height, pso, nRasterSize, OffsetS, loopC);
}

BOOL diffusion_portraitS_v2h4(_DEVDATA* pdev, LONG height, LONG /*width*/, _SURFOBJ* pso, int nRasterSize,
                              LONG OffsetS, LONG loopC)
{
    return twoLine<2>(pdev, height, pso, nRasterSize, OffsetS, loopC);
}
