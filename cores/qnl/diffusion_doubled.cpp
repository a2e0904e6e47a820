// Single-drop error diffusion with every band pixel printed as 2 x 2 output pixels: one dot each, or two dot
// positions each. Two interleaved error rows, a gather filter of weight 16, and raised thresholds at some columns
// of forward rows.
#include "diffusion_pixel.h"

using namespace qnldiff;

namespace {

template <bool kTwoBits>
BOOL doubled(_DEVDATA* pdev, LONG height, _SURFOBJ* pso, int line, LONG st, LONG dt) {
    // Error column = output column, entry 2c + 4 + slot: a span ending at band column e reaches entry 4e + 7.
    clipSpan(pdev, pso, 4, 8, kLinePixels, st, dt);
    setEDLines(pdev, 4 * st);
    if (dt == 0 || line <= 0) return 0;
    InkSource src(pdev, pso);
    const int inks = src.inks();
    ED_BUF_T* E[4] = {errorRow(pdev, kC), errorRow(pdev, kM), errorRow(pdev, kY), errorRow(pdev, kK)};
    const long pageRow = static_cast<long>(pdev->NBand) * pdev->BandDepth + height;
    constexpr LONG lineBytes = kTwoBits ? 2552 : 1276;
    constexpr int bitsPerColumn = kTwoBits ? 2 : 1;
    constexpr int columnsPerByte = 8 / bitsPerColumn;
    int ws = pdev->errline, rs = 1 - pdev->errline;
    int p = pdev->threPcnt;
    unsigned flag = 0;

    for (int j = 0; j < line; ++j) {
        const BYTE* row = src.row(height + j);
        const unsigned char* thr = qnl::THRE_BN[(pageRow + j) & 127];
        const bool oddRow = (j & 1) != 0;
        // Two output rows of the same band row: forward, then reverse.
        for (int half = 0; half < 2; ++half) {
            const bool forward = half == 0;
            const int d = forward ? 1 : -1;
            const LONG first = forward ? 2 * st : 2 * (st + dt) - 1;
            RowBytes out{pdev->CMYKbuffer + (2 * j + half) * 4 * lineBytes, lineBytes, first / columnsPerByte, d};
            SHORTCMYK ink{};
            for (LONG n = 0; n < 2 * dt; ++n) {
                const LONG i = first + d * n;
                const LONG x = i >> 1;
                if ((n & 1) == 0) ink = src.at(row, x);  // at the pixel's first output column in this direction
                const int m = static_cast<int>(i & 127);
                for (int o = 0; o < inks; ++o) {
                    const int k = kInkOrder[o];
                    const int s = inkValue(ink, k);
                    ED_BUF_T* e = E[k];
                    short nd = static_cast<short>(s + gather(e, i, rs, ws, d) / 16);
                    unsigned bits = 0;
                    if (s == 0) {
                        nd = static_cast<short>(nd > noiseAt(x, k) ? nd - 2 : nd + 2);
                    } else {
                        int thre;
                        const bool raised = forward && raisedDoubled(oddRow, m, s);
                        thre = raised ? raisedThreshold(p) : thr[m];
                        if constexpr (kTwoBits) {
                            const int threL = thre + thre / 2;
                            // The first position in the order of travel is the left one forward, the right one
                            // in reverse.
                            if (nd >= threL) bits = forward ? 2 : 1;
                            else if (nd >= thre) bits = forward ? 1 : 2;
                        } else {
                            bits = nd >= thre ? 1 : 0;
                        }
                        if (bits) nd = static_cast<short>(nd - 255);
                    }
                    e[2 * i + 4 + ws] = nd;
                    out.push(k, bits, bitsPerColumn);
                }
                if (n % columnsPerByte == columnsPerByte - 1) {
                    const unsigned f = out.store();
                    if (!flag) flag = f;
                }
            }
            std::swap(ws, rs);
        }
    }
    // Every band row makes two output rows, so the slot written first stays the same.
    pdev->errline = static_cast<short>((pdev->errline + 2 * line) % 2);
    return static_cast<BOOL>(flag);
}

}  // namespace

BOOL qnlplain::diffusion_portraitS_vh2(_DEVDATA* pdev, LONG height, LONG /*width*/, _SURFOBJ* pso, int line, LONG st,
                                       LONG dt) {
    return doubled<false>(pdev, height, pso, line, st, dt);
}

BOOL qnlplain::diffusion_portraitS_v2h4(_DEVDATA* pdev, LONG height, LONG /*width*/, _SURFOBJ* pso, int line, LONG st,
                                        LONG dt) {
    return doubled<true>(pdev, height, pso, line, st, dt);
}
