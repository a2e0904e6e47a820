// Multi-drop error diffusion: one algorithm, two drop tables.
#pragma once

#include <utility>

#include "diffn.h"

namespace qr6diff {

// A drop: its bit in CMYKbuffer1 (high), its bit in CMYKbuffer (low), and what it takes off.
struct Drop {
    int high, low, taken;
};

// Drops: Large is what ink value 255 always gives; Choose(e, t) the drop for any other value.
template <class Drops>
BOOL diffuseMulti(_DEVDATA* pdev, LONG height, _SURFOBJ* pso, int line, LONG st, LONG dt) {
    clipSpan(pdev, pso, 2, st, dt);
    if (dt == 0) return 0;
    InkSource src(pdev, pso);
    const int inks = src.mono() ? 1 : 4;
    ED_BUF_T* E[4] = {errorRow(pdev, kC), errorRow(pdev, kM), errorRow(pdev, kY), errorRow(pdev, kK)};
    const long pageRow = static_cast<long>(pdev->NBand) * pdev->BandDepth + height;
    Perturbation pert{static_cast<int>(pdev->threPcnt) & 1023};
    int ws, rs;
    setEDLines(pdev, 2 * st, ws, rs);
    WORD flag = 0;
    constexpr LONG kStride = 4 * QR6_PLANE_BYTES;

    for (int r = 0; r < line; ++r) {
        const bool forward = (r & 1) == 0;
        const bool oddPair = ((r / 2) & 1) != 0;
        const BYTE* row = src.row(height + r);
        const BYTE* thr = qr6::THRE_BN[(pageRow + r) & 127];
        BYTE* hi = pdev->CMYKbuffer1 + r * kStride;
        BYTE* lo = pdev->CMYKbuffer + r * kStride;
        BYTE dst[4] = {}, dst1[4] = {};
        int bits = 0;
        LONG byte = forward ? st / 8 : (st + dt - 1) / 8;
        for (LONG n = 0; n < dt; ++n) {
            const LONG x = forward ? st + n : st + dt - 1 - n;
            int v[4];
            src.at(row, x, v);
            const int m = static_cast<int>(x & 127);
            for (int o = 0; o < inks; ++o) {
                const int ink = kInkOrder[o];
                const int val = v[ink];
                const int noise = qr6::INITERR[(4 * x + ink) & 255];
                short e = static_cast<short>(val + gather(E[ink], x, rs, ws, forward ? 1 : -1) / 16);
                Drop d{0, 0, 0};
                if (val == 255) {
                    d = Drops::Large;
                    e = static_cast<short>(e - d.taken);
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
                    const bool twoMod = ink == kK || ink == kC;
                    const int t = forward ? pert.threshold(perturbs(oddPair, twoMod, m, val), thr[m]) : thr[m];
                    d = Drops::Choose(e, t);
                    e = static_cast<short>(e - d.taken);
                }
                E[ink][2 * x + 4 + ws] = e;
                if (forward) {
                    dst[ink] = static_cast<BYTE>((dst[ink] << 1) | d.high);
                    dst1[ink] = static_cast<BYTE>((dst1[ink] << 1) | d.low);
                } else {
                    dst[ink] = static_cast<BYTE>((dst[ink] >> 1) | (d.high << 7));
                    dst1[ink] = static_cast<BYTE>((dst1[ink] >> 1) | (d.low << 7));
                }
            }
            if (++bits == 8) {
                if (flag == 0) {
                    flag |= static_cast<WORD>((dst[kC] << 8) | dst[kM]) | static_cast<WORD>((dst[kY] << 8) | dst[kK]);
                    flag |= static_cast<WORD>((dst1[kC] << 8) | dst1[kM]) | static_cast<WORD>((dst1[kY] << 8) | dst1[kK]);
                }
                for (int ink = 0; ink < 4; ++ink) {
                    hi[ink * QR6_PLANE_BYTES + byte] = dst[ink];
                    lo[ink * QR6_PLANE_BYTES + byte] = dst1[ink];
                    dst[ink] = dst1[ink] = 0;
                }
                bits = 0;
                byte += forward ? 1 : -1;
            }
        }
        std::swap(ws, rs);
    }
    pdev->errline = static_cast<short>((pdev->errline + line) % 2);
    return flag != 0;
}

}  // namespace qr6diff
