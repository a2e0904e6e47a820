// The faster forms of the doubled single-drop and the multi-level routines, which the band driver runs. They give
// the bytes of the plain forms (diffusion_doubled.cpp, diffusion_multi.cpp; a test compares them): a band row's
// pixels are converted once; a row's thresholds are laid out first, the raised ones drawn in the plain forms' order
// (pixel by pixel, inks black, cyan, magenta, yellow); then the four inks run through the row as one chain
// (diffusion_lanes.h).
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "diffusion_pixel.h"

using namespace qnldiff;

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include "cellblend.h"
#include "diffusion_lanes.h"

using namespace qnldiff::lanes;

namespace {

// A row's decisions, four ink lanes each: the bounds the filter's sum is compared with (per band pixel in the
// multi-level routines, per output column in the doubled ones), and per band pixel what a column keeps of its value
// whatever the decision (u), what passing the first bound takes off (a), and the masks the output bits need.
struct Plan {
    // Multi-level: the bounds of the small, medium and large drop in g[0..2]. Doubled: the bounds of the dot and of
    // the first position, in g[0] and g[1] for the forward row, g[2] and g[3] for the reverse one.
    alignas(32) Lanes g[4][2 * kLinePixels];
    alignas(32) Lanes g2[3][kLinePixels];  // multi-level, the second output column of a doubled pixel
    alignas(32) Lanes u[kLinePixels], a[kLinePixels], full[kLinePixels], middle[kLinePixels];
};

// Per-call work rows, kept for the thread: the ink values of a band row, the thresholds of a row by matrix column
// and by column, the plan, and the error rows with the inks side by side.
struct Scratch {
    alignas(32) SHORTCMYK ink[kLinePixels];
    alignas(32) Lanes byMatrix[128];
    alignas(32) Lanes t[2][2 * kLinePixels];  // forward, reverse
    Plan plan;
    ErrorRows errors;
    alignas(32) short readSums[ErrorRows::kMaxColumns][4];  // the read row's part of the filter, by span column
};

// Kept for the thread on the heap: a module's thread-local storage is reached through a call, which must stay out
// of the loops. Null when it cannot be had: the plain routines run then.
Scratch* scratch() {
    thread_local std::unique_ptr<Scratch> s(new (std::nothrow) Scratch);
    return s.get();
}

// The error entries a call over output columns [c0, c0 + cols) reads or writes: two columns either side.
struct CallErrors {
    ED_BUF_T* E[4];
    bool blackOnly;
    ErrorRows& rows;
    CallErrors(_DEVDATA* pdev, ErrorRows& r, LONG c0, LONG cols, bool mono)
        : E{errorRow(pdev, kC), errorRow(pdev, kM), errorRow(pdev, kY), errorRow(pdev, kK)}, blackOnly(mono),
          rows(r) {
        rows.load(E, c0, cols);
    }
    ~CallErrors() { rows.store(E, blackOnly); }
};

// ---- multi-level ----------------------------------------------------------------------------------------------

// The three bounds of four pixels' columns with thresholds t1 (minus one).
__attribute__((target("avx2"))) inline void multiBounds(__m256i t1, __m256i s, __m256i noise, __m256i ends, Lanes* g0,
                                                        Lanes* g1, Lanes* g2) {
    const __m256i k = _mm256_blendv_epi8(_mm256_sub_epi16(t1, s), noise, ends);
    Store16(g0, SumBound(k));
    Store16(g1, _mm256_blendv_epi8(SumBound(_mm256_add_epi16(k, _mm256_set1_epi16(kSmall))), Never(), ends));
    Store16(g2, _mm256_blendv_epi8(SumBound(_mm256_add_epi16(k, _mm256_set1_epi16(kLarge))), Never(), ends));
}

// The plan of a multi-level row over band pixels [0, dt) of the span (t: the first output column's threshold minus
// one). A middle tone's level counts the bounds its value passes: the threshold, 120 and 210 above it; full and no
// ink step away from the noise instead (their other two bounds are never passed). Whatever the decision, a column
// keeps u = the value less the fixed part taken off, and loses a more when it passes the first bound: full ink
// 223 and 64 (255 off, then 32 either way), no ink -4 and 8 (4 either way), a middle tone 0 and 80 (then 80, 95
// for the medium and large drops).
template <bool kH2>
__attribute__((target("avx2"))) void planMulti(const SHORTCMYK* ink, const Lanes* t, LONG st, LONG dt, Plan& P) {
    const short* noise = NoiseRun();
    const __m256i ones = _mm256_set1_epi16(-1);
    const __m256i second = _mm256_set1_epi16(kSecondPixelThreshold - 1);
    for (LONG i = 0; i < dt; i += 4) {
        const __m256i s = Load16(ink + i);
        const __m256i full = _mm256_cmpeq_epi16(s, _mm256_set1_epi16(255));
        const __m256i ends = _mm256_or_si256(full, _mm256_cmpeq_epi16(s, _mm256_setzero_si256()));
        const __m256i n = Load16(noise + ((4 * (st + i)) & 255));
        multiBounds(Load16(t + i), s, n, ends, P.g[0] + i, P.g[1] + i, P.g[2] + i);
        if constexpr (kH2) multiBounds(second, s, n, ends, P.g2[0] + i, P.g2[1] + i, P.g2[2] + i);
        const __m256i fixed = _mm256_add_epi16(_mm256_and_si256(full, _mm256_set1_epi16(227)),
                                               _mm256_and_si256(ends, _mm256_set1_epi16(-4)));
        Store16(P.u + i, _mm256_sub_epi16(s, fixed));
        Store16(P.a + i, _mm256_add_epi16(_mm256_sub_epi16(_mm256_set1_epi16(kTaken[1]), _mm256_and_si256(ends, _mm256_set1_epi16(72))),
                                          _mm256_and_si256(full, _mm256_set1_epi16(56))));
        Store16(P.full + i, _mm256_and_si256(full, _mm256_set1_epi16(3)));
        Store16(P.middle + i, _mm256_xor_si256(ends, ones));
    }
}

// One output row of a multi-level routine.
template <bool kH2, int kDir>
__attribute__((target("avx2"))) unsigned multiRow(ErrorRows& L, const short (*readSums)[4], const Plan& P, LONG st,
                                                  LONG dt, int ws, BYTE* hiRow, BYTE* loRow) {
    constexpr LONG per = kH2 ? 2 : 1;
    constexpr LONG pixelsPerByte = 8 / per;
    const LONG c0 = kDir > 0 ? per * st : per * (st + dt) - 1;  // output column
    const short (*r)[4] = readSums + (c0 - per * st);
    short (*w)[4] = L.at(ws, c0 - (per - 1) * st);              // its error column (the plain form's)
    __m128i w1 = Load4(w[-kDir]), w2 = Load4(w[-2 * kDir]);
    const __m128i medium = Splat(kTaken[2] - kTaken[1]), large = Splat(kTaken[3] - kTaken[2]);
    LONG at = c0 / 8;
    unsigned any = 0;
    for (LONG b = 0; b < dt; b += pixelsPerByte) {
        __m128i levels = _mm_setzero_si128();
        for (LONG j = 0; j < pixelsPerByte; ++j) {
            const LONG i = kDir > 0 ? b + j : dt - 1 - b - j;
            for (LONG sub = 0; sub < per; ++sub) {
                const Lanes(*g)[2 * kLinePixels] = P.g;
                const Lanes* g0 = sub == 0 ? g[0] : P.g2[0];
                const Lanes* g1 = sub == 0 ? g[1] : P.g2[1];
                const Lanes* g2 = sub == 0 ? g[2] : P.g2[2];
                const __m128i sum = FilterSum(r[0], w1, w2);
                const __m128i m1 = _mm_cmpgt_epi16(sum, Load4(g0 + i));
                const __m128i m2 = _mm_cmpgt_epi16(sum, Load4(g1 + i));
                const __m128i m3 = _mm_cmpgt_epi16(sum, Load4(g2 + i));
                const __m128i more = _mm_add_epi16(_mm_and_si128(m2, medium), _mm_and_si128(m3, large));
                const __m128i taken = _mm_add_epi16(_mm_and_si128(m1, Load4(P.a + i)), more);
                const __m128i res = _mm_add_epi16(Sixteenth(sum), _mm_sub_epi16(Load4(P.u + i), taken));
                Store4(w[0], res);
                w2 = w1;
                w1 = res;
                r += kDir;
                w += kDir;
                // The level: the bounds passed (the masks are -1 each), 3 for full ink.
                const __m128i level = _mm_sub_epi16(
                    _mm_sub_epi16(Load4(P.full + i), _mm_and_si128(m1, Load4(P.middle + i))), _mm_add_epi16(m2, m3));
                levels = kDir > 0 ? _mm_add_epi16(_mm_slli_epi16(levels, 2), level)
                                  : _mm_add_epi16(_mm_srli_epi16(levels, 2), _mm_slli_epi16(level, 14));
            }
        }
        __m128i hi, lo;
        SplitLevels(levels, hi, lo);
        any |= StoreLaneBytes(hi, hiRow + at, kLineBytes) | StoreLaneBytes(lo, loRow + at, kLineBytes);
        at += kDir;
    }
    return any;
}

template <bool kH2>
__attribute__((target("avx2"))) BOOL multiFast(_DEVDATA* pdev, LONG height, _SURFOBJ* pso, int line, LONG st,
                                               LONG dt) {
    constexpr LONG per = kH2 ? 2 : 1;
    clipSpan(pdev, pso, 2 * per, 8, kLinePixels / per, st, dt);
    setEDLines(pdev, 2 * st);
    if (dt == 0 || line <= 0) return 0;
    Scratch* scp = cellblend::HaveAvx2() ? scratch() : nullptr;
    if (!scp) return kH2 ? qnlplain::diffusion_portraitM3_h2(pdev, height, 0, pso, line, st, dt)
                         : qnlplain::diffusion_portraitM3(pdev, height, 0, pso, line, st, dt);
    Scratch& sc = *scp;
    InkSource src(pdev, pso, true);
    const bool mono = src.plainMono();
    // The span's error columns start at st in both forms (the plain form gives the rule).
    const CallErrors errors(pdev, sc.errors, st, per * dt, mono);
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
        Lanes* t = sc.t[0];
        RepeatRow(sc.byMatrix, st + offset, dt, t);
        if (forward) {
            // Raised thresholds, at matrix columns 0 mod 4 (and 2 mod 4 in odd pairs), pixel by pixel.
            const LONG stride = oddPair ? 2 : 4;
            for (LONG i = (stride - (st + offset) % stride) % stride; i < dt; i += stride) {
                const int mx = static_cast<int>((st + offset + i) & 127);
                const short* v = &sc.ink[i].cyan;
                for (const int k : kInkOrder)
                    if (!mono || k == kK)
                        if (raisedHere(oddPair, k, mx, v[k]))
                            SetLane(t[i], k, std::min(raisedThreshold(p), kThresholdCap) - 1);
            }
        }
        planMulti<kH2>(sc.ink, t, st, dt, sc.plan);
        ReadRowSums(sc.errors.row[rs], per * dt, sc.readSums);
        BYTE* hiRow = pdev->CMYKbuffer1 + r * kRowBytes;
        BYTE* loRow = pdev->CMYKbuffer + r * kRowBytes;
        flag |= forward ? multiRow<kH2, 1>(sc.errors, sc.readSums, sc.plan, st, dt, ws, hiRow, loRow)
                        : multiRow<kH2, -1>(sc.errors, sc.readSums, sc.plan, st, dt, ws, hiRow, loRow);
        std::swap(ws, rs);
    }
    pdev->errline = static_cast<short>((pdev->errline + line) % 2);
    return flag ? 1 : 0;
}

// ---- doubled single drop ---------------------------------------------------------------------------------------

// The bounds of four output columns with thresholds t1 (minus one).
template <bool kTwoBits>
__attribute__((target("avx2"))) inline void doubledBounds(__m256i t1, __m256i s, __m256i noise, __m256i none, Lanes* g0,
                                                          Lanes* g1) {
    const __m256i k = _mm256_blendv_epi8(_mm256_sub_epi16(t1, s), noise, none);
    Store16(g0, SumBound(k));
    if constexpr (kTwoBits) {
        const __m256i half = _mm256_srli_epi16(_mm256_sub_epi16(t1, _mm256_set1_epi16(-1)), 1);
        Store16(g1, _mm256_blendv_epi8(SumBound(_mm256_add_epi16(k, half)), Never(), none));
    }
}

// The plan of a doubled row over output columns [0, cols) of the span (output column i prints band pixel i / 2),
// for the forward and the reverse output row (thresholds tF, tR minus one). A value passing the threshold prints
// and takes 255 off; no ink steps 2 away from the noise instead (u = 2 given, a = 4 more taken above it). Two-bit
// rows also bound the first position: the value reaching 1.5 times the threshold (never, for no ink).
template <bool kTwoBits>
__attribute__((target("avx2"))) void planDoubled(const SHORTCMYK* ink, const Lanes* tF, const Lanes* tR, LONG st,
                                                 LONG cols, Plan& P) {
    const short* noise = NoiseRun();
    for (LONG i = 0; i < cols; i += 4) {
        // Columns i .. i + 3 are pixels i / 2 and i / 2 + 1, each twice.
        const __m128i s2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ink + i / 2));
        const __m256i s = _mm256_permute4x64_epi64(_mm256_castsi128_si256(s2), 0x50);
        const __m256i n = _mm256_permute4x64_epi64(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(noise + ((4 * (st + i / 2)) & 255)))), 0x50);
        const __m256i none = _mm256_cmpeq_epi16(s, _mm256_setzero_si256());
        doubledBounds<kTwoBits>(Load16(tF + i), s, n, none, P.g[0] + i, P.g[1] + i);
        doubledBounds<kTwoBits>(Load16(tR + i), s, n, none, P.g[2] + i, P.g[3] + i);
        const __m128i none2 = _mm_cmpeq_epi16(s2, _mm_setzero_si128());
        _mm_storeu_si128(reinterpret_cast<__m128i*>(P.u + i / 2), _mm_add_epi16(s2, _mm_and_si128(none2, Splat(2))));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(P.a + i / 2), _mm_sub_epi16(Splat(255), _mm_and_si128(none2, Splat(251))));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(P.middle + i / 2), _mm_xor_si128(none2, Splat(-1)));
    }
}

// One output row of a doubled routine: `g`, `gFirst` the bounds by output column from the span's left edge.
template <bool kTwoBits, int kDir>
__attribute__((target("avx2"))) unsigned doubledRow(ErrorRows& L, const short (*readSums)[4], const Plan& P,
                                                    const Lanes* g, const Lanes* gFirst, LONG st, LONG dt, int ws,
                                                    BYTE* row, LONG lineBytes) {
    constexpr int bitsPer = kTwoBits ? 2 : 1;
    constexpr LONG colsPerByte = 8 / bitsPer;
    const LONG cols = 2 * dt;
    const LONG c0 = kDir > 0 ? 2 * st : 2 * (st + dt) - 1;
    const short (*r)[4] = readSums + (c0 - 2 * st);
    short (*w)[4] = L.at(ws, c0);
    __m128i w1 = Load4(w[-kDir]), w2 = Load4(w[-2 * kDir]);
    LONG at = c0 / colsPerByte;
    unsigned any = 0;
    for (LONG b = 0; b < cols; b += colsPerByte) {
        __m128i acc = _mm_setzero_si128();
        for (LONG j = 0; j < colsPerByte; ++j) {
            const LONG i = kDir > 0 ? b + j : cols - 1 - b - j;  // from the span's left edge
            const LONG x = i >> 1;
            const __m128i sum = FilterSum(r[0], w1, w2);
            const __m128i m1 = _mm_cmpgt_epi16(sum, Load4(g + i));
            const __m128i res =
                _mm_add_epi16(Sixteenth(sum), _mm_sub_epi16(Load4(P.u + x), _mm_and_si128(m1, Load4(P.a + x))));
            Store4(w[0], res);
            w2 = w1;
            w1 = res;
            r += kDir;
            w += kDir;
            const __m128i dot = _mm_and_si128(m1, Load4(P.middle + x));  // -1 where a dot prints
            if constexpr (kTwoBits) {
                // The first position in the order of travel when the value reaches 1.5 times the threshold: 2 then
                // 1 going forward, 1 then 2 in reverse.
                const __m128i first = _mm_cmpgt_epi16(sum, Load4(gFirst + i));
                acc = kDir > 0 ? _mm_sub_epi16(_mm_slli_epi16(acc, 2), _mm_add_epi16(dot, first))
                               : _mm_add_epi16(_mm_srli_epi16(acc, 2),
                                               _mm_slli_epi16(_mm_sub_epi16(first, _mm_add_epi16(dot, dot)), 6));
            } else {
                acc = kDir > 0 ? _mm_sub_epi16(_mm_slli_epi16(acc, 1), dot)
                               : _mm_add_epi16(_mm_srli_epi16(acc, 1), _mm_and_si128(dot, Splat(0x80)));
            }
        }
        any |= StoreLaneBytes(acc, row + at, lineBytes);
        at += kDir;
    }
    return any;
}

template <bool kTwoBits>
__attribute__((target("avx2"))) BOOL doubledFast(_DEVDATA* pdev, LONG height, _SURFOBJ* pso, int line, LONG st,
                                                 LONG dt) {
    clipSpan(pdev, pso, 4, 8, kLinePixels, st, dt);
    setEDLines(pdev, 4 * st);
    if (dt == 0 || line <= 0) return 0;
    Scratch* scp = cellblend::HaveAvx2() ? scratch() : nullptr;
    if (!scp) return kTwoBits ? qnlplain::diffusion_portraitS_v2h4(pdev, height, 0, pso, line, st, dt)
                              : qnlplain::diffusion_portraitS_vh2(pdev, height, 0, pso, line, st, dt);
    Scratch& sc = *scp;
    InkSource src(pdev, pso, true);
    const bool mono = src.plainMono();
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
        Lanes* tF = sc.t[0];
        Lanes* tR = sc.t[1];
        RepeatRow(sc.byMatrix, 2 * st, cols, tF);
        RepeatRow(sc.byMatrix, 2 * st, cols, tR);
        // The forward row's raised thresholds, at matrix columns 0 mod 4 (2 mod 4 on odd rows), in the plain
        // form's order.
        for (LONG i = (oddRow ? 2 : 0); i < cols; i += 4) {  // 2 st is a multiple of 4
            const short* v = &sc.ink[i >> 1].cyan;
            for (const int k : kInkOrder)
                if ((!mono || k == kK) && v[k] != 0 && raisedDoubled(oddRow, static_cast<int>((2 * st + i) & 127), v[k]))
                    SetLane(tF[i], k, raisedThreshold(p) - 1);
        }
        planDoubled<kTwoBits>(sc.ink, tF, tR, st, cols, sc.plan);
        BYTE* forwardRow = pdev->CMYKbuffer + (2 * j) * 4 * lineBytes;
        const Plan& P = sc.plan;
        ReadRowSums(sc.errors.row[rs], cols, sc.readSums);
        flag |= doubledRow<kTwoBits, 1>(sc.errors, sc.readSums, P, P.g[0], P.g[1], st, dt, ws, forwardRow, lineBytes);
        std::swap(ws, rs);
        ReadRowSums(sc.errors.row[rs], cols, sc.readSums);
        flag |= doubledRow<kTwoBits, -1>(sc.errors, sc.readSums, P, P.g[2], P.g[3], st, dt, ws,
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

#else  // elsewhere the band driver runs the plain forms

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
