// The faster forms of the doubled single-drop and the multi-level routines, which the band driver runs. They give
// the bytes of the plain forms (diffusion_doubled.cpp, diffusion_multi.cpp; a test compares them): a band row's
// pixels are converted once; the thresholds of a row are drawn first, in the plain forms' order (pixel by pixel,
// inks black, cyan, magenta, yellow), so that the inks no longer wait on one another: each runs through the row
// with its five read entries and two written ones held in locals, one load and one store a column.
#include <cstring>

#include "diffusion_pixel.h"

using namespace qnldiff;

namespace {

// Per-call work rows: the ink values of a band row, and per ink the value and threshold of every output column in
// the order of travel.
struct Scratch {
    SHORTCMYK ink[kLinePixels];
    short s[4][2 * kLinePixels];
    short t[4][2 * kLinePixels];
};

Scratch& scratch() {
    static thread_local Scratch s;
    return s;
}

// The error rows of one ink along one output row: R the row being read, W the row being written, one error column
// (two entries) a step in the direction of travel; entries c - 2 .. c + 2 of R and c - 2, c - 1 of W in locals.
template <int kDir>
struct Filter {
    const ED_BUF_T* r = nullptr;
    ED_BUF_T* w = nullptr;
    int rm2 = 0, rm1 = 0, r0 = 0, rp1 = 0, w1 = 0, w2 = 0;
    static constexpr LONG D = 2 * kDir;

    Filter() = default;
    Filter(ED_BUF_T* e, LONG c0, int rs, int ws)
        : r(e + 2 * c0 + 4 + rs), w(e + 2 * c0 + 4 + ws), rm2(r[-2 * D]), rm1(r[-D]), r0(r[0]), rp1(r[D]),
          w1(w[-D]), w2(w[-2 * D]) {}

    // The diffused value of ink value s at the current column.
    short value(int s) const {
        const int rp2 = r[2 * D];
        const int sum = rm2 + rp2 + 2 * (rm1 + rp1 + w2) + 4 * (r0 + w1);
        return static_cast<short>(s + static_cast<short>(sum) / 16);
    }
    // Writes the column's residual and moves on.
    void next(int res) {
        const int rp2 = r[2 * D];
        *w = static_cast<ED_BUF_T>(res);
        w2 = w1;
        w1 = static_cast<ED_BUF_T>(res);
        rm2 = rm1;
        rm1 = r0;
        r0 = rp1;
        rp1 = rp2;
        r += D;
        w += D;
    }
};

// Clears the span of the cyan, magenta and yellow lines of a row (plain mono prints black only).
void clearColourLines(BYTE* row, LONG lineBytes, LONG firstByte, LONG bytes) {
    for (int k = kC; k <= kY; ++k) std::memset(row + k * lineBytes + firstByte, 0, static_cast<size_t>(bytes));
}

// ---- multi-level ----------------------------------------------------------------------------------------------

// kN inks through one output row side by side: their error chains are independent, so the processor can work on
// them at once.
template <bool kH2, int kDir, int kN>
unsigned multiInks(const int* inks, ED_BUF_T* const* E, short (*sv)[2 * kLinePixels], short (*tv)[2 * kLinePixels],
                   LONG st, LONG dt, int rs, int ws, BYTE* hiRow, BYTE* loRow) {
    constexpr LONG per = kH2 ? 2 : 1;
    const LONG cols = per * dt;
    const LONG c0 = kDir > 0 ? per * st : per * (st + dt) - 1;
    Filter<kDir> f[kN] = {};
    const short* s[kN];
    const short* t[kN];
    BYTE* hi[kN];
    BYTE* lo[kN];
    unsigned ah[kN] = {}, al[kN] = {};
    for (int i = 0; i < kN; ++i) {
        f[i] = Filter<kDir>(E[inks[i]], c0, rs, ws);
        s[i] = sv[inks[i]];
        t[i] = tv[inks[i]];
        hi[i] = hiRow + inks[i] * kLineBytes;
        lo[i] = loRow + inks[i] * kLineBytes;
    }
    LONG at = c0 / 8;
    unsigned any = 0;
    for (LONG n = 0; n < cols; ++n) {
        for (int i = 0; i < kN; ++i) {
            const int v = s[i][n];
            const short ev = f[i].value(v);
            int level, res;
            if (v == 255) {
                const LONG x = kDir > 0 ? st + n / per : st + dt - 1 - n / per;
                level = 3;
                res = static_cast<short>(ev - 255);
                res = res > noiseAt(x, inks[i]) ? res - 32 : res + 32;
            } else if (v == 0) {
                const LONG x = kDir > 0 ? st + n / per : st + dt - 1 - n / per;
                level = 0;
                res = ev > noiseAt(x, inks[i]) ? ev - 4 : ev + 4;
            } else {
                // Counted, not branched: the level of a middle tone follows the noise of the error.
                const int th = t[i][n];
                level = (ev >= th) + (ev >= th + kSmall) + (ev >= th + kLarge);
                res = ev - kTaken[level];
            }
            f[i].next(res);
            if constexpr (kDir > 0) {
                ah[i] = (ah[i] << 1) | static_cast<unsigned>(level >> 1);
                al[i] = (al[i] << 1) | static_cast<unsigned>(level & 1);
            } else {
                ah[i] = (ah[i] >> 1) | static_cast<unsigned>(level >> 1) << 7;
                al[i] = (al[i] >> 1) | static_cast<unsigned>(level & 1) << 7;
            }
        }
        if ((n & 7) == 7) {
            for (int i = 0; i < kN; ++i) {
                hi[i][at] = static_cast<BYTE>(ah[i]);
                lo[i][at] = static_cast<BYTE>(al[i]);
                any |= (ah[i] | al[i]) & 0xFF;
                ah[i] = al[i] = 0;
            }
            at += kDir;
        }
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
    ED_BUF_T* E[4] = {errorRow(pdev, kC), errorRow(pdev, kM), errorRow(pdev, kY), errorRow(pdev, kK)};
    const long pageRow = static_cast<long>(pdev->NBand) * pdev->BandDepth + height;
    const LONG cols = per * dt;
    int ws = pdev->errline, rs = 1 - pdev->errline;
    int p = pdev->threPcnt;
    unsigned flag = 0;

    for (int r = 0; r < line; ++r) {
        const bool forward = (r & 1) == 0;
        const bool oddPair = ((r >> 1) & 1) != 0;
        const unsigned char* thr = qnl::THRE_BN[(pageRow + r) & 127];
        src.convert(src.row(height + r), st, dt, sc.ink);
        // Values and thresholds in the order of travel, the raised ones drawn as the plain form draws them.
        for (LONG n = 0; n < cols; ++n) {
            const LONG i = n / per;
            const LONG x = forward ? st + i : st + dt - 1 - i;
            const short* v = &sc.ink[x - st].cyan;
            const int mx = static_cast<int>((kH2 ? st + x : x) & 127);
            const bool second = kH2 && (n & 1);
            for (int o = 0; o < (mono ? 1 : 4); ++o) {
                const int k = kInkOrder[o];
                const int s = v[k];
                sc.s[k][n] = static_cast<short>(s);
                if (s == 0 || s == 255) continue;
                int t;
                if (second) t = kSecondPixelThreshold;
                else if (forward && raisedHere(oddPair, k, mx, s)) t = raisedThreshold(p);
                else t = thr[mx];
                sc.t[k][n] = static_cast<short>(std::min(t, kThresholdCap));
            }
        }
        BYTE* hiRow = pdev->CMYKbuffer1 + r * kRowBytes;
        BYTE* loRow = pdev->CMYKbuffer + r * kRowBytes;
        static constexpr int kAll[4] = {kC, kM, kY, kK}, kBlack[1] = {kK};
        if (mono) {
            flag |= forward ? multiInks<kH2, 1, 1>(kBlack, E, sc.s, sc.t, st, dt, rs, ws, hiRow, loRow)
                            : multiInks<kH2, -1, 1>(kBlack, E, sc.s, sc.t, st, dt, rs, ws, hiRow, loRow);
        } else {
            flag |= forward ? multiInks<kH2, 1, 4>(kAll, E, sc.s, sc.t, st, dt, rs, ws, hiRow, loRow)
                            : multiInks<kH2, -1, 4>(kAll, E, sc.s, sc.t, st, dt, rs, ws, hiRow, loRow);
        }
        if (mono) {
            clearColourLines(hiRow, kLineBytes, per * st / 8, cols / 8);
            clearColourLines(loRow, kLineBytes, per * st / 8, cols / 8);
        }
        std::swap(ws, rs);
    }
    pdev->errline = static_cast<short>((pdev->errline + line) % 2);
    return flag ? 1 : 0;
}

// ---- doubled single drop ---------------------------------------------------------------------------------------

// kN inks through one output row side by side (their error chains are independent).
template <bool kTwoBits, int kDir, int kN>
unsigned doubledInks(const int* inks, ED_BUF_T* const* E, const SHORTCMYK* ink, short (*tv)[2 * kLinePixels],
                     const unsigned char* thr, LONG st, LONG dt, int rs, int ws, BYTE* row, LONG lineBytes) {
    const LONG cols = 2 * dt;
    const LONG c0 = kDir > 0 ? 2 * st : 2 * (st + dt) - 1;
    constexpr int bitsPer = kTwoBits ? 2 : 1;
    constexpr int colsPerByte = 8 / bitsPer;
    Filter<kDir> f[kN] = {};
    BYTE* line[kN];
    unsigned acc[kN] = {};
    for (int q = 0; q < kN; ++q) {
        f[q] = Filter<kDir>(E[inks[q]], c0, rs, ws);
        line[q] = row + inks[q] * lineBytes;
    }
    LONG at = c0 / colsPerByte;
    unsigned any = 0;
    for (LONG n = 0; n < cols; ++n) {
        const LONG i = c0 + kDir * n;
        const LONG x = i >> 1;
        const short* v = &ink[x - st].cyan;
        const int matrix = thr[i & 127];
        for (int q = 0; q < kN; ++q) {
            const int k = inks[q];
            const int s = v[k];
            short nd = f[q].value(s);
            unsigned bits = 0;
            if (s == 0) {
                nd = static_cast<short>(nd > noiseAt(x, k) ? nd - 2 : nd + 2);
            } else {
                const int t = kDir > 0 ? tv[k][n] : matrix;
                const bool dot = nd >= t;
                if constexpr (kTwoBits) {
                    // The first position in the order of travel when the value reaches 1.5 times the threshold.
                    const bool first = nd >= t + t / 2;
                    bits = dot ? (first == (kDir > 0) ? 2u : 1u) : 0u;
                } else {
                    bits = dot ? 1u : 0u;
                }
                nd = static_cast<short>(nd - (dot ? 255 : 0));
            }
            f[q].next(nd);
            if constexpr (kDir > 0) acc[q] = (acc[q] << bitsPer) | bits;
            else acc[q] = (acc[q] >> bitsPer) | (bits << (8 - bitsPer));
        }
        if (n % colsPerByte == colsPerByte - 1) {
            for (int q = 0; q < kN; ++q) {
                line[q][at] = static_cast<BYTE>(acc[q]);
                any |= acc[q] & 0xFF;
                acc[q] = 0;
            }
            at += kDir;
        }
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
    ED_BUF_T* E[4] = {errorRow(pdev, kC), errorRow(pdev, kM), errorRow(pdev, kY), errorRow(pdev, kK)};
    const long pageRow = static_cast<long>(pdev->NBand) * pdev->BandDepth + height;
    constexpr LONG lineBytes = kTwoBits ? 2552 : 1276;
    constexpr LONG colsPerByte = kTwoBits ? 4 : 8;
    const LONG cols = 2 * dt;
    int ws = pdev->errline, rs = 1 - pdev->errline;
    int p = pdev->threPcnt;
    unsigned flag = 0;

    for (int j = 0; j < line; ++j) {
        const unsigned char* thr = qnl::THRE_BN[(pageRow + j) & 127];
        const bool oddRow = (j & 1) != 0;
        src.convert(src.row(height + j), st, dt, sc.ink);
        // The forward row's thresholds, the raised ones drawn in the plain form's order.
        for (LONG n = 0; n < cols; ++n) {
            const LONG i = 2 * st + n;
            const int m = static_cast<int>(i & 127);
            const short* v = &sc.ink[(i >> 1) - st].cyan;
            for (int o = 0; o < (mono ? 1 : 4); ++o) {
                const int k = kInkOrder[o];
                const int s = v[k];
                if (s == 0) continue;
                sc.t[k][n] = static_cast<short>(raisedDoubled(oddRow, m, s) ? raisedThreshold(p) : thr[m]);
            }
        }
        for (int half = 0; half < 2; ++half) {
            BYTE* row = pdev->CMYKbuffer + (2 * j + half) * 4 * lineBytes;
            static constexpr int kAll[4] = {kC, kM, kY, kK}, kBlack[1] = {kK};
            if (mono) {
                flag |= half == 0 ? doubledInks<kTwoBits, 1, 1>(kBlack, E, sc.ink, sc.t, thr, st, dt, rs, ws, row, lineBytes)
                                  : doubledInks<kTwoBits, -1, 1>(kBlack, E, sc.ink, sc.t, thr, st, dt, rs, ws, row, lineBytes);
            } else {
                flag |= half == 0 ? doubledInks<kTwoBits, 1, 4>(kAll, E, sc.ink, sc.t, thr, st, dt, rs, ws, row, lineBytes)
                                  : doubledInks<kTwoBits, -1, 4>(kAll, E, sc.ink, sc.t, thr, st, dt, rs, ws, row, lineBytes);
            }
            if (mono) clearColourLines(row, lineBytes, 2 * st / colsPerByte, cols / colsPerByte);
            std::swap(ws, rs);
        }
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

BOOL diffusion_portraitM2(_DEVDATA* pdev, LONG height, LONG width, _SURFOBJ* pso, int line, LONG st, LONG dt) {
    return diffusion_portraitM3(pdev, height, width, pso, line, st, dt);
}

BOOL diffusion_portraitM3_h2(_DEVDATA* pdev, LONG height, LONG /*width*/, _SURFOBJ* pso, int line, LONG st,
                             LONG dt) {
    return multiFast<true>(pdev, height, pso, line, st, dt);
}
