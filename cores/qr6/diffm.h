// Multi-drop error diffusion: one algorithm, two drop tables.
#pragma once

#include <utility>

#include "diffn.h"

namespace qr6diff {

// A drop: its bit in CMYKbuffer1 (high), its bit in CMYKbuffer (low), and what it takes off.
struct Drop {
    int high, low, taken;
};

// One ink's state along a row: the read row around the pixel in the row's direction (R at x - 2d .. x + 2d) and the
// residuals of the two pixels before it, so that the gather filter loads one entry per pixel.
struct InkRow {
    ED_BUF_T* E;
    int a = 0, b = 0, c = 0, e = 0, f = 0;  // R(x - 2d), R(x - d), R(x), R(x + d), R(x + 2d)
    int w1 = 0, w2 = 0;                     // W(x - d), W(x - 2d)
    BYTE hi = 0, lo = 0;                    // the output bytes being assembled

    void start(LONG x, int d, int rs, int ws) {
        auto R = [&](LONG u) { return static_cast<int>(E[2 * u + 4 + rs]); };
        a = R(x - 2 * d);
        b = R(x - d);
        c = R(x);
        e = R(x + d);
        f = R(x + 2 * d);
        w1 = E[2 * (x - d) + 4 + ws];
        w2 = E[2 * (x - 2 * d) + 4 + ws];
    }
    short gather() const { return static_cast<short>(a + f + 2 * (b + e + w2) + 4 * (c + w1)); }
    // After the pixel: its residual, and the window one pixel on (the next entry read at x + 3d).
    void advance(short residual, LONG x, int d, int rs, bool more) {
        w2 = w1;
        w1 = residual;
        a = b;
        b = c;
        c = e;
        e = f;
        if (more) f = E[2 * (x + 3 * d) + 4 + rs];
    }
};

// Drops: Large is what ink value 255 always gives; Choose(e, t) the drop for any other value.
template <class Drops, bool Mono>
BOOL diffuseMultiRows(_DEVDATA* pdev, LONG height, _SURFOBJ* pso, int line, LONG st, LONG dt) {
    InkSource src(pdev, pso);
    InkRow ink[4];
    for (int i = 0; i < 4; ++i) ink[i].E = errorRow(pdev, i);
    const long pageRow = static_cast<long>(pdev->NBand) * pdev->BandDepth + height;
    Perturbation pert{static_cast<int>(pdev->threPcnt) & 1023};
    int ws, rs;
    setEDLines(pdev, 2 * st, ws, rs);
    WORD flag = 0;
    constexpr LONG kStride = 4 * QR6_PLANE_BYTES;

    for (int r = 0; r < line; ++r) {
        const bool forward = (r & 1) == 0;
        const int d = forward ? 1 : -1;
        const bool oddPair = ((r / 2) & 1) != 0;
        const BYTE* row = src.row(height + r);
        const BYTE* thr = qr6::THRE_BN[(pageRow + r) & 127];
        BYTE* hi = pdev->CMYKbuffer1 + r * kStride;
        BYTE* lo = pdev->CMYKbuffer + r * kStride;
        const LONG x0 = forward ? st : st + dt - 1;
        for (InkRow& k : ink) {
            k.hi = k.lo = 0;
            if (!Mono || &k == &ink[kK]) k.start(x0, d, rs, ws);
        }
        int bits = 0;
        LONG byte = x0 / 8;
        for (LONG n = 0; n < dt; ++n) {
            const LONG x = x0 + d * n;
            int v[4];
            src.at(row, x, v);
            const int m = static_cast<int>(x & 127);
            const bool more = n + 1 < dt;
            auto one = [&]<int I>() {
                InkRow& k = ink[I];
                const int val = v[I];
                const int noise = qr6::INITERR[(4 * x + I) & 255];
                short e = static_cast<short>(val + k.gather() / 16);
                Drop drop{0, 0, 0};
                if (val == 255) {
                    drop = Drops::Large;
                    e = static_cast<short>(e - drop.taken);
                    e = static_cast<short>(e > noise ? e - 32 : e + 32);
                } else if (val == 0) {
                    if (e > noise) {
                        e = static_cast<short>(e - 32);
                    } else {
                        e = static_cast<short>(e + 32);
                        if (e > 0) e = 0;
                    }
                } else {
                    // Odd pairs test black and cyan at m mod 4 = 2, magenta and yellow at m mod 4 = 0.
                    constexpr bool twoMod = I == kK || I == kC;
                    const int t = forward ? pert.threshold(perturbs(oddPair, twoMod, m, val), thr[m]) : thr[m];
                    drop = Drops::Choose(e, t);
                    e = static_cast<short>(e - drop.taken);
                }
                k.E[2 * x + 4 + ws] = e;
                k.advance(e, x, d, rs, more);
                if (forward) {
                    k.hi = static_cast<BYTE>((k.hi << 1) | drop.high);
                    k.lo = static_cast<BYTE>((k.lo << 1) | drop.low);
                } else {
                    k.hi = static_cast<BYTE>((k.hi >> 1) | (drop.high << 7));
                    k.lo = static_cast<BYTE>((k.lo >> 1) | (drop.low << 7));
                }
            };
            one.template operator()<kK>();
            if constexpr (!Mono) {
                one.template operator()<kC>();
                one.template operator()<kM>();
                one.template operator()<kY>();
            }
            if (++bits == 8) {
                if (flag == 0) {
                    flag |= static_cast<WORD>((ink[kC].hi << 8) | ink[kM].hi) | static_cast<WORD>((ink[kY].hi << 8) | ink[kK].hi);
                    flag |= static_cast<WORD>((ink[kC].lo << 8) | ink[kM].lo) | static_cast<WORD>((ink[kY].lo << 8) | ink[kK].lo);
                }
                for (int i = 0; i < 4; ++i) {
                    hi[i * QR6_PLANE_BYTES + byte] = ink[i].hi;
                    lo[i * QR6_PLANE_BYTES + byte] = ink[i].lo;
                    ink[i].hi = ink[i].lo = 0;
                }
                bits = 0;
                byte += d;
            }
        }
        std::swap(ws, rs);
    }
    pdev->errline = static_cast<short>((pdev->errline + line) % 2);
    return flag != 0;
}

// The drop table of a routine for the fast forms (diffm_fast.cpp): a dot at or above t + 1 + d1, t + 1 + d2,
// t + 1 + d3 takes off a1, a1 + a2, a1 + a2 + a3 (32767: no such level); the large drop's first-plane bit; whether
// ink 255 always takes the large drop; how far ink 0 (and ink 255) moves toward the noise.
struct DropLevels {
    short d1, d2, d3;
    short a1, a2, a3;
    bool largeLow;
    bool fullInk;
    short step;
};

// The fast form of diffuseMulti: false when it does not serve (processor, colour table, memory), and then nothing
// is touched; else the routine's result in `result`.
bool diffuseMultiFast(const DropLevels& levels, _DEVDATA* pdev, LONG height, _SURFOBJ* pso, int line, LONG st,
                      LONG dt, BOOL& result);

// The fast form of diffusion_portraitS_vh2 (two by two output pixels a band pixel, one dot size), as above.
bool diffuseFineFast(_DEVDATA* pdev, LONG height, _SURFOBJ* pso, int line, LONG st, LONG dt, BOOL& result);

// The fast form of diffusion_portraitS (one output pixel a band pixel, one error row scattered into), as above.
bool diffuseSingleFast(_DEVDATA* pdev, LONG height, _SURFOBJ* pso, int line, LONG st, LONG dt, BOOL& result);

template <class Drops>
BOOL diffuseMulti(_DEVDATA* pdev, LONG height, _SURFOBJ* pso, int line, LONG st, LONG dt) {
    clipSpan(pdev, pso, 2, st, dt);
    if (dt == 0) return 0;
    if (pdev->dm.dmPublic.dmColor != 2) return diffuseMultiRows<Drops, true>(pdev, height, pso, line, st, dt);
    return diffuseMultiRows<Drops, false>(pdev, height, pso, line, st, dt);
}

}  // namespace qr6diff
