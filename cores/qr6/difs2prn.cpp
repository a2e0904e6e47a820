// Single-drop error diffusion of the finest step: every band pixel gives two by two output pixels.
#include "diffm.h"
#include "diffn.h"
#include "diffsn.h"

using namespace qr6diff;

namespace {

// A dot costs 350 while full ink adds 255 per output pixel, so a solid area settles at about 255 /
// 350, or 73 %, of its pixels dotted.
constexpr int kFullDot = 350;
constexpr LONG kStride = 4 * QR6_PLANE_BYTES_FINE;

}  // namespace

BOOL diffusion_portraitS_vh2(_DEVDATA* pdev, LONG height, LONG width, _SURFOBJ* pso, int line, LONG st, LONG dt) {
    BOOL result;
    if (qr6diff::diffuseFineFast(pdev, height, pso, line, st, dt, result)) return result;
    return diffusion_portraitS_vh2Plain(pdev, height, width, pso, line, st, dt);
}

// Each band row gives a forward and then a reverse output row. The error rows interleave two slots
// per output column, one read as the previous output row and one written as the current row, and
// the slots change places after each output row. Only columns of the span are written; the two on
// either side are read as they stand.
BOOL diffusion_portraitS_vh2Plain(_DEVDATA* pdev, LONG height, LONG /*width*/, _SURFOBJ* pso, int line, LONG st,
                                  LONG dt) {
    clipSpan(pdev, pso, 4, st, dt);
    if (dt == 0) return 0;
    InkSource src(pdev, pso);
    const int inks = src.mono() ? 1 : 4;
    ED_BUF_T* E[4] = {errorRow(pdev, kC), errorRow(pdev, kM), errorRow(pdev, kY), errorRow(pdev, kK)};
    const long pageRow = static_cast<long>(pdev->NBand) * pdev->BandDepth + height;
    // The cursor is shared by the inks, so their order decides which entry each gets. It is not
    // written back to threPcnt here.
    Perturbation pert{static_cast<int>(pdev->threPcnt) & 1023};
    int ws, rs;
    setEDLines(pdev, 4 * st, ws, rs);
    WORD flag = 0;
    // u0 is even and u1 odd, so the first column in either direction fetches its band pixel before
    // v and noise are used. With st 16 and dt 16 the columns are 32 to 63, four whole bytes.
    const LONG u0 = 2 * st, u1 = 2 * (st + dt) - 1;

    for (int r = 0; r < line; ++r) {
        const BYTE* row = src.row(height + r);
        const BYTE* thr = qr6::THRE_BN[(pageRow + r) & 127];
        const bool oddRow = (r & 1) != 0;
        for (int half = 0; half < 2; ++half) {
            const bool forward = half == 0;
            BYTE* lines = pdev->CMYKbuffer + (2 * r + half) * kStride;
            BYTE out[4] = {};
            int bits = 0;
            LONG byte = forward ? u0 / 8 : u1 / 8;
            int v[4] = {};
            int noise[4] = {};
            for (LONG n = 0; n <= u1 - u0; ++n) {
                const LONG u = forward ? u0 + n : u1 - n;
                // The band pixel is fetched on the first of its two output columns in the row's direction; the
                // reverse rows take their noise by that (odd) output column.
                if ((u & 1) == (forward ? 0 : 1)) {
                    src.at(row, u / 2, v);
                    const LONG nx = forward ? u / 2 : u;
                    for (int k = 0; k < 4; ++k) noise[k] = qr6::INITERR[(4 * nx + k) & 255];
                }
                const int m = static_cast<int>(u & 127);
                for (int o = 0; o < inks; ++o) {
                    const int ink = kInkOrder[o];
                    const int val = v[ink];
                    // The gather weights add up to 16, so the division gives a weighted mean of
                    // the neighbours' errors: seven entries of 16 sum to 256 and add 16 to val.
                    short nd = static_cast<short>(val + gather(E[ink], u, rs, ws, forward ? 1 : -1) / 16);
                    bool dot = false;
                    if (val == 0) {
                        if (nd > noise[ink]) {
                            nd = static_cast<short>(nd - 16);
                        } else {
                            // On blank pixels a negative error climbs toward 0 without passing it,
                            // so it cannot turn into ink.
                            nd = static_cast<short>(nd + 16);
                            if (nd > 0) nd = 0;
                        }
                    } else {
                        // Only forward rows perturb the threshold, so reverse rows leave the
                        // cursor where it is. Value 255 has no branch of its own and must also
                        // reach the threshold.
                        const int t = forward ? pert.threshold(perturbs(oddRow, true, m, val), thr[m]) : thr[m];
                        if (nd >= t + 5) {
                            dot = true;
                            nd = static_cast<short>(nd - kFullDot);
                        }
                    }
                    // The whole remaining error is stored undivided; later columns and the next
                    // output row take their weighted shares when they gather.
                    E[ink][2 * u + 4 + ws] = nd;
                    out[ink] = forward ? static_cast<BYTE>((out[ink] << 1) | (dot ? 1 : 0))
                                       : static_cast<BYTE>((out[ink] >> 1) | (dot ? 0x80 : 0));
                }
                if (++bits == 8) {
                    // Once a dot has been seen the flag stays nonzero, so further bytes need no
                    // test.
                    if (flag == 0)
                        flag |= static_cast<WORD>((out[kC] << 8) | out[kM]) | static_cast<WORD>((out[kY] << 8) | out[kK]);
                    for (int ink = 0; ink < 4; ++ink) {
                        lines[ink * QR6_PLANE_BYTES_FINE + byte] = out[ink];
                        out[ink] = 0;
                    }
                    bits = 0;
                    byte += forward ? 1 : -1;
                }
            }
            std::swap(ws, rs);
        }
    }
    // Two swaps per band row bring the slots back to where they began, so the parity holds:
    // errline 1 with 3 rows gives 7 % 2 = 1.
    pdev->errline = static_cast<short>((pdev->errline + 2 * line) % 2);
    return flag != 0;
}
