// Single-drop error diffusion at one dot a pixel: the error pushed forward through one row of eighths, with a
// jittered threshold.
#include "diffusion_pixel.h"

using namespace qnldiff;

namespace {

// Jitter part of an ink value: wider jitter in the middle tones, narrower towards both ends.
int jitterBase(int v) {
    if (v >= 64 && v <= 191) return 0;
    if (v >= 16 && v <= 239) return 256;
    return 512;
}

constexpr LONG kTerr0 = 2;  // entry of band column 0

}  // namespace

BOOL diffusion_portraitS(_DEVDATA* pdev, LONG height, LONG /*width*/, _SURFOBJ* pso, int line, LONG st, LONG dt) {
    clipSpan(pdev, pso, 1, 4, kLinePixels, st, dt);
    if (dt == 0 || line <= 0) return 0;
    InkSource src(pdev, pso);
    const int inks = src.inks();
    ED_BUF_T* E[4] = {errorRow(pdev, kC), errorRow(pdev, kM), errorRow(pdev, kY), errorRow(pdev, kK)};
    const long pageRow = static_cast<long>(pdev->NBand) * pdev->BandDepth + height;
    BOOL flag = 0;
    // The jitter cursor starts at the same entry on every call, so that a page always prints the same way.
    BYTE randpos = 0;

    // Rows in pairs, forward then reverse; an odd last row runs forward on its own.
    for (int r = 0; r < line; ++r) {
        const bool forward = (r & 1) == 0;
        const int d = forward ? 1 : -1;
        const BYTE* row = src.row(height + r);
        const unsigned char* thr = qnl::THRE_BN[(pageRow + r) & 127];
        RowBytes out{pdev->CMYKbuffer + r * kRowBytes, kLineBytes, (forward ? st : st + dt - 1) / 8, d};
        int p0[4] = {0, 0, 0, 0}, p1[4] = {0, 0, 0, 0};
        for (LONG n = 0; n < dt; ++n) {
            const LONG x = forward ? st + n : st + dt - 1 - n;
            int thre = thr[x & 127];
            const SHORTCMYK& ink = src.at(row, x);
            for (int o = 0; o < inks; ++o) {
                const int k = kInkOrder[o];
                const int s = inkValue(ink, k);
                if (s != 0 && s != 255) {
                    thre += qnl::RANDTBL[jitterBase(s) + randpos];
                    ++randpos;
                }
                ED_BUF_T* e = E[k] + x + kTerr0;
                const int v = e[0];
                const short q = static_cast<short>(v / 8);
                short a = static_cast<short>(s + q);
                const short odd = static_cast<short>(v - q * 8);
                bool dot = false;
                if (s == 0) {
                    if (a > noiseAt(x, k)) {
                        a = static_cast<short>(a - 16);
                    } else {
                        a = static_cast<short>(a + 16);
                        if (a > 0) a = 0;
                    }
                } else if (s == 255) {
                    dot = true;
                    a = static_cast<short>(a - 255);
                    a = static_cast<short>(a > noiseAt(x, k) ? a - 16 : a + 16);
                } else if (a >= thre) {
                    dot = true;
                    a = static_cast<short>(a - 255);
                }
                flag |= dot ? 1 : 0;
                e[d] = static_cast<ED_BUF_T>(e[d] + 2 * a);
                e[2 * d] = static_cast<ED_BUF_T>(e[2 * d] + a);
                e[-2 * d] = static_cast<ED_BUF_T>(p0[k] + a);
                p0[k] = static_cast<short>(p1[k] + 3 * a);
                p1[k] = static_cast<short>(a + odd);
                out.push(k, dot ? 1 : 0, 1);
            }
            if ((n & 7) == 7) out.store();
        }
        // The two sums still pending go to the row's last column and the one beyond it.
        const LONG xl = forward ? st + dt - 1 : st;
        for (int k = 0; k < 4; ++k) {
            E[k][xl + kTerr0] = static_cast<ED_BUF_T>(p0[k]);
            E[k][xl + d + kTerr0] = static_cast<ED_BUF_T>(p1[k]);
        }
    }
    return flag;
}
