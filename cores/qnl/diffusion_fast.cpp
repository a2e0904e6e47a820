// The faster forms of the doubled single-drop and the multi-level routines, which the band driver runs. They give
// the bytes of the plain forms (diffusion_doubled.cpp, diffusion_multi.cpp; a test compares them): a band row's
// pixels are converted once; a row's thresholds are laid out first, the raised ones drawn in the plain forms' order
// (pixel by pixel, inks black, cyan, magenta, yellow); then the four inks run through the row as one chain
// (diffusion_lanes.h).
#include <cstdint>
#include <cstring>

#include "diffusion_pixel.h"

using namespace qnldiff;

#if defined(__SSE2__)
#include "diffusion_lanes.h"

using namespace qnldiff::lanes;

namespace {

// Per-call work rows: the ink values of a band row, the thresholds of a row by matrix column and by column, and
// the error rows with the inks side by side.
struct Scratch {
    SHORTCMYK ink[kLinePixels];
    alignas(16) std::uint64_t byMatrix[128];
    alignas(16) std::uint64_t t[2 * kLinePixels];
    ErrorLanes errors;
};

Scratch& scratch() {
    static thread_local Scratch s;
    return s;
}

// The error entries a call over output columns [c0, c0 + cols) reads or writes: two columns either side.
struct CallErrors {
    ED_BUF_T* E[4];
    bool blackOnly;
    ErrorLanes& lanes;
    CallErrors(_DEVDATA* pdev, ErrorLanes& l, LONG c0, LONG cols, bool mono)
        : E{errorRow(pdev, kC), errorRow(pdev, kM), errorRow(pdev, kY), errorRow(pdev, kK)}, blackOnly(mono),
          lanes(l) {
        lanes.load(E, 2 * c0, 2 * cols + 8);
    }
    ~CallErrors() { lanes.store(E, blackOnly); }
};

// ---- multi-level ----------------------------------------------------------------------------------------------

// One output row of a multi-level routine. `s` and `t` by band pixel (t: the first output column's threshold minus
// one); the second column of a doubled pixel takes the fixed threshold.
template <bool kH2, int kDir>
unsigned multiRow(ErrorLanes& L, const SHORTCMYK* ink, const std::uint64_t* t, LONG st, LONG dt, int rs, int ws,
                  BYTE* hiRow, BYTE* loRow) {
    constexpr LONG per = kH2 ? 2 : 1;
    constexpr LONG pixelsPerByte = 8 / per;
    const LONG c0 = kDir > 0 ? per * st : per * (st + dt) - 1;
    Chain<kDir> chain(L, c0, rs, ws);
    const __m128i small = Splat(kSmall), large = Splat(kLarge), full = Splat(255);
    const __m128i second = Splat(kSecondPixelThreshold - 1);
    const __m128i takenSmall = Splat(kTaken[1]), takenLarge = Splat(kTaken[3] - kTaken[2]);
    LONG at = c0 / 8;
    unsigned any = 0;
    for (LONG b = 0; b < dt; b += pixelsPerByte) {
        __m128i hi = _mm_setzero_si128(), lo = _mm_setzero_si128();
        for (LONG j = 0; j < pixelsPerByte; ++j) {
            const LONG i = kDir > 0 ? b + j : dt - 1 - b - j;
            const __m128i s = InkLanes(ink[i]);
            const __m128i is255 = _mm_cmpeq_epi16(s, full);
            const __m128i ends = _mm_or_si128(is255, _mm_cmpeq_epi16(s, _mm_setzero_si128()));
            // Full ink takes 255 off and steps 32 from the noise, no ink steps 4.
            const __m128i endTaken = _mm_and_si128(is255, full);
            const __m128i endStep = _mm_add_epi16(_mm_and_si128(is255, Splat(28)), Splat(4));
            const __m128i noise = NoiseLanes(st + i);
            for (LONG sub = 0; sub < per; ++sub) {
                const __m128i t1 = sub == 0 ? Load4(&t[i]) : second;
                const __m128i ev = chain.value(s);
                const __m128i m1 = _mm_cmpgt_epi16(ev, t1);
                const __m128i m2 = _mm_cmpgt_epi16(ev, _mm_add_epi16(t1, small));
                const __m128i m3 = _mm_cmpgt_epi16(ev, _mm_add_epi16(t1, large));
                const __m128i taken = _mm_add_epi16(_mm_add_epi16(_mm_and_si128(m1, takenSmall), _mm_and_si128(m2, takenSmall)),
                                                    _mm_and_si128(m3, takenLarge));
                const __m128i mid = _mm_sub_epi16(ev, taken);
                const __m128i end = StepAway(_mm_sub_epi16(ev, endTaken), noise, endStep);
                chain.next(Select(ends, end, mid));
                const __m128i hiBit = Select(ends, is255, m2);
                const __m128i loBit = Select(ends, is255, _mm_xor_si128(_mm_xor_si128(m1, m2), m3));
                hi = PushBits<kDir, 1>(hi, _mm_srli_epi16(hiBit, 15));
                lo = PushBits<kDir, 1>(lo, _mm_srli_epi16(loBit, 15));
            }
        }
        any |= StoreLaneBytes(hi, hiRow + at, kLineBytes) | StoreLaneBytes(lo, loRow + at, kLineBytes);
        at += kDir;
    }
    return any;
}

template <bool kH2>
BOOL multiFast(_DEVDATA* pdev, LONG height, _SURFOBJ* pso, int line, LONG st, LONG dt) {
    constexpr LONG per = kH2 ? 2 : 1;
    clipSpan(pdev, pso, 2 * per, 8, kLinePixels / per, st, dt);
    setEDLines(pdev, 2 * per * st);
    if (dt == 0 || line <= 0) return 0;
    InkSource src(pdev, pso, true);
    const bool mono = src.plainMono();
    Scratch& sc = scratch();
    const CallErrors errors(pdev, sc.errors, per * st, per * dt, mono);
    const long pageRow = static_cast<long>(pdev->NBand) * pdev->BandDepth + height;
    const LONG offset = kH2 ? st : 0;  // the doubled routine's matrix column is st + x
    int ws = pdev->errline, rs = 1 - pdev->errline;
    int p = pdev->threPcnt;
    unsigned flag = 0;

    for (int r = 0; r < line; ++r) {
        const bool forward = (r & 1) == 0;
        const bool oddPair = ((r >> 1) & 1) != 0;
        src.convert(src.row(height + r), st, dt, sc.ink);
        ThresholdLanes(qnl::THRE_BN[(pageRow + r) & 127], sc.byMatrix);
        RepeatRow(sc.byMatrix, st + offset, dt, sc.t);
        if (forward) {
            // Raised thresholds, at matrix columns 0 mod 4 (and 2 mod 4 in odd pairs), pixel by pixel.
            const LONG stride = oddPair ? 2 : 4;
            for (LONG i = (stride - (st + offset) % stride) % stride; i < dt; i += stride) {
                const int mx = static_cast<int>((st + offset + i) & 127);
                const short* v = &sc.ink[i].cyan;
                for (const int k : kInkOrder)
                    if (!mono || k == kK)
                        if (raisedHere(oddPair, k, mx, v[k]))
                            SetLane(sc.t[i], k, std::min(raisedThreshold(p), kThresholdCap) - 1);
            }
        }
        BYTE* hiRow = pdev->CMYKbuffer1 + r * kRowBytes;
        BYTE* loRow = pdev->CMYKbuffer + r * kRowBytes;
        flag |= forward ? multiRow<kH2, 1>(sc.errors, sc.ink, sc.t, st, dt, rs, ws, hiRow, loRow)
                        : multiRow<kH2, -1>(sc.errors, sc.ink, sc.t, st, dt, rs, ws, hiRow, loRow);
        std::swap(ws, rs);
    }
    pdev->errline = static_cast<short>((pdev->errline + line) % 2);
    return flag ? 1 : 0;
}

// ---- doubled single drop ---------------------------------------------------------------------------------------

// One output row of a doubled routine: output column c prints band pixel c / 2; `t` by output column in page order
// (forward rows), `byMatrix` by matrix column (reverse rows).
template <bool kTwoBits, int kDir>
unsigned doubledRow(ErrorLanes& L, const SHORTCMYK* ink, const std::uint64_t* t, const std::uint64_t* byMatrix,
                    LONG st, LONG dt, int rs, int ws, BYTE* row, LONG lineBytes) {
    constexpr int bitsPer = kTwoBits ? 2 : 1;
    constexpr LONG colsPerByte = 8 / bitsPer;
    const LONG cols = 2 * dt;
    const LONG c0 = kDir > 0 ? 2 * st : 2 * (st + dt) - 1;
    Chain<kDir> chain(L, c0, rs, ws);
    const __m128i full = Splat(255), two = Splat(2);
    LONG at = c0 / colsPerByte;
    unsigned any = 0;
    for (LONG b = 0; b < cols; b += colsPerByte) {
        __m128i acc = _mm_setzero_si128();
        for (LONG j = 0; j < colsPerByte; ++j) {
            const LONG n = b + j;               // in the order of travel
            const LONG i = kDir > 0 ? n : cols - 1 - n;  // from the span's left edge
            const LONG x = st + (i >> 1);
            const __m128i s = InkLanes(ink[i >> 1]);
            const __m128i none = _mm_cmpeq_epi16(s, _mm_setzero_si128());
            const __m128i t1 = kDir > 0 ? Load4(&t[i]) : Load4(&byMatrix[(2 * st + i) & 127]);
            const __m128i nd = chain.value(s);
            const __m128i dot = _mm_andnot_si128(none, _mm_cmpgt_epi16(nd, t1));
            const __m128i inked = _mm_sub_epi16(nd, _mm_and_si128(dot, full));
            chain.next(Select(none, StepAway(nd, NoiseLanes(x), two), inked));
            __m128i bits;
            if constexpr (kTwoBits) {
                // The first position in the order of travel when the value reaches 1.5 times the threshold.
                const __m128i t = _mm_sub_epi16(t1, Splat(-1));
                const __m128i first = _mm_and_si128(dot, _mm_cmpgt_epi16(nd, _mm_add_epi16(t1, _mm_srli_epi16(t, 1))));
                const __m128i other = _mm_andnot_si128(first, dot);
                bits = kDir > 0 ? _mm_or_si128(_mm_and_si128(first, two), _mm_srli_epi16(other, 15))
                                : _mm_or_si128(_mm_and_si128(other, two), _mm_srli_epi16(first, 15));
            } else {
                bits = _mm_srli_epi16(dot, 15);
            }
            acc = PushBits<kDir, bitsPer>(acc, bits);
        }
        any |= StoreLaneBytes(acc, row + at, lineBytes);
        at += kDir;
    }
    return any;
}

template <bool kTwoBits>
BOOL doubledFast(_DEVDATA* pdev, LONG height, _SURFOBJ* pso, int line, LONG st, LONG dt) {
    clipSpan(pdev, pso, 4, 8, kLinePixels, st, dt);
    setEDLines(pdev, 4 * st);
    if (dt == 0 || line <= 0) return 0;
    InkSource src(pdev, pso, true);
    const bool mono = src.plainMono();
    Scratch& sc = scratch();
    const CallErrors errors(pdev, sc.errors, 2 * st, 2 * dt, mono);
    const long pageRow = static_cast<long>(pdev->NBand) * pdev->BandDepth + height;
    constexpr LONG lineBytes = kTwoBits ? 2552 : 1276;
    const LONG cols = 2 * dt;
    int ws = pdev->errline, rs = 1 - pdev->errline;
    int p = pdev->threPcnt;
    unsigned flag = 0;

    for (int j = 0; j < line; ++j) {
        const bool oddRow = (j & 1) != 0;
        src.convert(src.row(height + j), st, dt, sc.ink);
        ThresholdLanes(qnl::THRE_BN[(pageRow + j) & 127], sc.byMatrix);
        RepeatRow(sc.byMatrix, 2 * st, cols, sc.t);
        // The forward row's raised thresholds, at matrix columns 0 mod 4 (2 mod 4 on odd rows), in the plain
        // form's order.
        for (LONG i = (oddRow ? 2 : 0); i < cols; i += 4) {  // 2 st is a multiple of 4
            const short* v = &sc.ink[i >> 1].cyan;
            for (const int k : kInkOrder)
                if ((!mono || k == kK) && v[k] != 0 && raisedDoubled(oddRow, static_cast<int>((2 * st + i) & 127), v[k]))
                    SetLane(sc.t[i], k, raisedThreshold(p) - 1);
        }
        BYTE* forwardRow = pdev->CMYKbuffer + (2 * j) * 4 * lineBytes;
        flag |= doubledRow<kTwoBits, 1>(sc.errors, sc.ink, sc.t, sc.byMatrix, st, dt, rs, ws, forwardRow, lineBytes);
        std::swap(ws, rs);
        flag |= doubledRow<kTwoBits, -1>(sc.errors, sc.ink, sc.t, sc.byMatrix, st, dt, rs, ws,
                                         forwardRow + 4 * lineBytes, lineBytes);
        std::swap(ws, rs);
    }
    pdev->errline = static_cast<short>((pdev->errline + 2 * line) % 2);
    return flag ? 1 : 0;
}

}  // namespace

BOOL diffusion_portraitS_vh2(_DEVDATA* pdev, LONG height, LONG /*width*/, _SURFOBJ* pso, int line, LONG st, LONG dt) {
    return doubledFast<false>(pdev, height, pso, line, st, dt);
}

BOOL diffusion_portraitS_v2h4(_DEVDATA* pdev, LONG height, LONG /*width*/, _SURFOBJ* pso, int line, LONG st,
                              LONG dt) {
    return doubledFast<true>(pdev, height, pso, line, st, dt);
}

BOOL diffusion_portraitM3(_DEVDATA* pdev, LONG height, LONG /*width*/, _SURFOBJ* pso, int line, LONG st, LONG dt) {
    return multiFast<false>(pdev, height, pso, line, st, dt);
}

BOOL diffusion_portraitM3_h2(_DEVDATA* pdev, LONG height, LONG /*width*/, _SURFOBJ* pso, int line, LONG st,
                             LONG dt) {
    return multiFast<true>(pdev, height, pso, line, st, dt);
}

#else  // without SSE2 the band driver runs the plain forms

BOOL diffusion_portraitS_vh2(_DEVDATA* pdev, LONG height, LONG width, _SURFOBJ* pso, int line, LONG st, LONG dt) {
    return qnlplain::diffusion_portraitS_vh2(pdev, height, width, pso, line, st, dt);
}
BOOL diffusion_portraitS_v2h4(_DEVDATA* pdev, LONG height, LONG width, _SURFOBJ* pso, int line, LONG st, LONG dt) {
    return qnlplain::diffusion_portraitS_v2h4(pdev, height, width, pso, line, st, dt);
}
BOOL diffusion_portraitM3(_DEVDATA* pdev, LONG height, LONG width, _SURFOBJ* pso, int line, LONG st, LONG dt) {
    return qnlplain::diffusion_portraitM3(pdev, height, width, pso, line, st, dt);
}
BOOL diffusion_portraitM3_h2(_DEVDATA* pdev, LONG height, LONG width, _SURFOBJ* pso, int line, LONG st, LONG dt) {
    return qnlplain::diffusion_portraitM3_h2(pdev, height, width, pso, line, st, dt);
}

#endif

BOOL diffusion_portraitM2(_DEVDATA* pdev, LONG height, LONG width, _SURFOBJ* pso, int line, LONG st, LONG dt) {
    return diffusion_portraitM3(pdev, height, width, pso, line, st, dt);
}
