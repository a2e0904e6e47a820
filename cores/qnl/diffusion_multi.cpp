// Multi-level error diffusion: no drop, small, medium or large drop per output pixel, as two bit planes (high bit
// in CMYKbuffer1, low bit in CMYKbuffer). Two interleaved error rows, a gather filter of weight 16, serpentine rows
// in pairs, raised thresholds at some columns of forward rows.
#include "diffusion_pixel.h"

using namespace qnldiff;

namespace {

// kH2: every band pixel prints as two output pixels side by side.
template <bool kH2>
BOOL multi(_DEVDATA* pdev, LONG height, _SURFOBJ* pso, int line, LONG st, LONG dt) {
    // Error column e is entry 2e + 4 + slot; undoubled it is the band column. Doubled, the span's 2 dt output columns
    // take the error columns from st on (output column c is error column c - st), so a chunk's rows start at the
    // same entry whether it prints one or two columns a pixel. The filter then reaches entries 2 st .. 2 st + 4 dt + 7,
    // inside the doubled codes' rows of 4 x band width + 16 entries for any span within the band (the clip keeps
    // every span within the rows as well).
    constexpr LONG per = kH2 ? 2 : 1;
    clipSpan(pdev, pso, 2 * per, 8, kLinePixels / per, st, dt);
    setEDLines(pdev, 2 * st);
    const LONG shift = kH2 ? st : 0;
    if (dt == 0 || line <= 0) return 0;
    InkSource src(pdev, pso);
    const int inks = src.inks();
    ED_BUF_T* E[4] = {errorRow(pdev, kC), errorRow(pdev, kM), errorRow(pdev, kY), errorRow(pdev, kK)};
    const long pageRow = static_cast<long>(pdev->NBand) * pdev->BandDepth + height;
    constexpr int pixelsPerByte = 8 / static_cast<int>(per);
    int ws = pdev->errline, rs = 1 - pdev->errline;
    int p = pdev->threPcnt;
    unsigned flag = 0;

    // Rows in pairs, forward then reverse; an odd last row runs forward on its own.
    for (int r = 0; r < line; ++r) {
        const bool forward = (r & 1) == 0;
        const bool oddPair = ((r >> 1) & 1) != 0;
        const int d = forward ? 1 : -1;
        const BYTE* row = src.row(height + r);
        const unsigned char* thr = qnl::THRE_BN[(pageRow + r) & 127];
        const LONG startByte = (forward ? st : st + dt - 1) / pixelsPerByte;
        RowBytes hi{pdev->CMYKbuffer1 + r * kRowBytes, kLineBytes, startByte, d};
        RowBytes lo{pdev->CMYKbuffer + r * kRowBytes, kLineBytes, startByte, d};
        for (LONG n = 0; n < dt; ++n) {
            const LONG x = forward ? st + n : st + dt - 1 - n;
            const SHORTCMYK& ink = src.at(row, x);
            const int mx = static_cast<int>((kH2 ? st + x : x) & 127);
            for (LONG sub = 0; sub < per; ++sub) {
                // Output column: the band column, or of its pair first the one met first in this direction; and
                // its error column.
                const LONG c = kH2 ? 2 * x + (forward ? sub : 1 - sub) : x;
                const LONG ec = c - shift;
                for (int o = 0; o < inks; ++o) {
                    const int k = kInkOrder[o];
                    const int s = inkValue(ink, k);
                    ED_BUF_T* e = E[k];
                    const short ev = static_cast<short>(s + gather(e, ec, rs, ws, d) / 16);
                    int level, res;
                    if (s == 255) {
                        level = 3;
                        res = static_cast<short>(ev - 255);
                        res = res > noiseAt(x, k) ? res - 32 : res + 32;
                    } else if (s == 0) {
                        level = 0;
                        res = ev > noiseAt(x, k) ? ev - 4 : ev + 4;
                    } else {
                        int t;
                        if (kH2 && sub == 1) t = kSecondPixelThreshold;
                        else if (forward && raisedHere(oddPair, k, mx, s)) t = raisedThreshold(p);
                        else t = thr[mx];
                        if (t > kThresholdCap) t = kThresholdCap;
                        level = ev < t ? 0 : ev < t + kSmall ? 1 : ev < t + kLarge ? 2 : 3;
                        res = ev - kTaken[level];
                    }
                    e[2 * ec + 4 + ws] = static_cast<ED_BUF_T>(res);
                    hi.push(k, static_cast<unsigned>(level >> 1), 1);
                    lo.push(k, static_cast<unsigned>(level & 1), 1);
                }
            }
            if (n % pixelsPerByte == pixelsPerByte - 1) {
                const unsigned fh = hi.store(), fl = lo.store();
                if (!flag) flag = fh | fl;
            }
        }
        std::swap(ws, rs);
    }
    pdev->errline = static_cast<short>((pdev->errline + line) % 2);
    return static_cast<BOOL>(flag);
}

}  // namespace

BOOL qnlplain::diffusion_portraitM3(_DEVDATA* pdev, LONG height, LONG /*width*/, _SURFOBJ* pso, int line, LONG st,
                                    LONG dt) {
    return multi<false>(pdev, height, pso, line, st, dt);
}

BOOL qnlplain::diffusion_portraitM3_h2(_DEVDATA* pdev, LONG height, LONG /*width*/, _SURFOBJ* pso, int line, LONG st,
                                       LONG dt) {
    return multi<true>(pdev, height, pso, line, st, dt);
}
