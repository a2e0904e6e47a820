// Page start of error diffusion and the single-drop routine of the coarser steps.
#include "diffsn.h"

#include "diffm.h"
#include "diffn.h"

using namespace qr6diff;

// Each ink's error row is filled from INITERR with the ink number as an offset, so the inks start
// on different entries: cyan takes entries 0, 4, 8 and on, magenta 1, 5, 9. The pattern repeats
// every 64 entries of a row.
void ErrorDiffusionPageStart(_DEVDATA* pdev, int /*ncolor*/, LONG width) {
    const BYTE mode = pdev->dm.dmPrivate.epInterlace;
    const int k = (mode >= 0x20 || (mode & QR6_NIBBLE_MASK) > 5) ? 2 : 1;
    // The four extra entries are margin: the plain single-drop routine touches entries x to x + 4
    // for pixel x. The cap keeps the fill inside the rows.
    const LONG n = std::min<LONG>((width + 4) * k, pdev->errorRowEntries);
    ED_BUF_T* rows[4] = {pdev->ErrorBuff0, pdev->ErrorBuff1, pdev->ErrorBuff2, pdev->ErrorBuff3};
    for (int ink = 0; ink < 4; ++ink)
        for (LONG i = 0; i < n; ++i) rows[ink][i] = qr6::INITERR[(4 * i + ink) & 255];
    pdev->errline = 0;
    pdev->threPcnt = 0;
}

namespace {

// Truncating division by 8 and its remainder (with the sign of the dividend).
inline int div8(int e) { return e / 8; }

}  // namespace

// The fast form's return value says whether it served the call, and result is used only then;
// otherwise the plain form does the work.
BOOL diffusion_portraitS(_DEVDATA* pdev, LONG height, LONG width, _SURFOBJ* pso, int line, LONG st, LONG dt) {
    BOOL result;
    if (diffuseSingleFast(pdev, height, pso, line, st, dt, result)) return result;
    return diffusion_portraitSPlain(pdev, height, width, pso, line, st, dt);
}

// Rows run alternately forward and in reverse over one error row per ink, held in eighths. Entry x
// + 2 is what pixel x receives; once read, it is free to take the sum for the next row, so a
// single row serves both. Returns 1 if a dot was set; an empty span returns 0 with planes and
// error rows untouched.
BOOL diffusion_portraitSPlain(_DEVDATA* pdev, LONG height, LONG /*width*/, _SURFOBJ* pso, int line, LONG st, LONG dt) {
    clipSpan(pdev, pso, 1, st, dt);
    if (dt == 0) return 0;
    InkSource src(pdev, pso);
    const int inks = src.mono() ? 1 : 4;
    ED_BUF_T* E[4] = {errorRow(pdev, kC), errorRow(pdev, kM), errorRow(pdev, kY), errorRow(pdev, kK)};
    // Counting the bands in lets the 128-row threshold matrix run on from band to band instead of
    // restarting: band 2 of depth 100 at height 8 gives 208, matrix row 80.
    const long pageRow = static_cast<long>(pdev->NBand) * pdev->BandDepth + height;
    BOOL flag = 0;
    // The jitter starts at the same entry on every call, so that the same band always prints the same way.
    BYTE randpos = 0;

    for (int r = 0; r < line; ++r) {
        const bool forward = (r & 1) == 0;
        const BYTE* row = src.row(height + r);
        const BYTE* thr = qr6::THRE_DIF_LOW[(pageRow + r) & 127];
        BYTE* lines = pdev->CMYKbuffer + r * 4 * QR6_PLANE_BYTES;
        int P0[4] = {}, P1[4] = {};
        BYTE out[4] = {};
        int bits = 0;
        // clipSpan leaves st and dt multiples of 16, so no byte is left part-filled: st 16 and dt
        // 32 cover bytes 2 to 5, and a reverse row starts at 47 / 8 = 5.
        LONG byte = forward ? st / 8 : (st + dt - 1) / 8;
        for (LONG n = 0; n < dt; ++n) {
            const LONG x = forward ? st + n : st + dt - 1 - n;
            int thre = thr[x & 127];
            int v[4];
            src.at(row, x, v);
            const LONG i = x + 2;
            for (int o = 0; o < inks; ++o) {
                const int ink = kInkOrder[o];
                const int val = v[ink];
                const int noise = qr6::INITERR[(4 * x + ink) & 255];
                ED_BUF_T* e = E[ink];
                if (val != 0 && val != 255) {
                    // thre belongs to the pixel, so jitter added for black still counts for the
                    // inks after it and the ink order affects the output. randpos wraps at 256 and
                    // so stays within the stretch that jitterBase picks.
                    thre += qr6::RANDTBL[jitterBase(val) + randpos];
                    ++randpos;
                }
                const int q = div8(e[i]);
                int akido = val + q;
                // The remainder keeps the sign of the entry and is passed on below, so the
                // division loses nothing: -13 gives q = -1 and odd = -5.
                const int odd = e[i] - 8 * q;
                bool dot = false;
                if (val == 0) {
                    // No ink means no dot, and the leftover error fades by 16 a pixel. From below
                    // it stops at 0: at or under the noise value, -40 becomes -24 and -10 becomes
                    // 0.
                    akido = akido <= noise ? std::min(akido + 16, 0) : akido - 16;
                } else if (val == 255) {
                    dot = true;
                    akido -= 255;
                    akido = akido <= noise ? akido + 16 : akido - 16;
                } else if (akido >= thre) {
                    dot = true;
                    akido -= 255;
                }
                if (dot) flag = 1;
                // The eight shares of akido are 2 and 1 for the next two pixels of this row, and
                // 1, 3 and 1 for the row below, at two pixels back, one back and here. Value 200
                // with entry 13 and a dot gives 201 - 255 = -54: -108 and -54 ahead, -54, -162 and
                // -54 below, in all 8 x -54.
                const int ed91 = P0[ink] + akido;
                const int ed10 = P1[ink] + 3 * akido;
                const int ed11 = akido + odd;
                P0[ink] = ed10;
                P1[ink] = ed11;
                if (forward) {
                    const int ed01 = e[i + 1] + 2 * akido;
                    const int ed02 = e[i + 2] + akido;
                    e[i - 2] = static_cast<ED_BUF_T>(ed91);
                    e[i + 1] = static_cast<ED_BUF_T>(ed01);
                    e[i + 2] = static_cast<ED_BUF_T>(ed02);
                    out[ink] = static_cast<BYTE>((out[ink] << 1) | (dot ? 1 : 0));
                } else {
                    const int ed01 = e[i - 1] + 2 * akido;
                    const int ed02 = e[i - 2] + akido;
                    e[i + 2] = static_cast<ED_BUF_T>(ed91);
                    e[i - 1] = static_cast<ED_BUF_T>(ed01);
                    e[i - 2] = static_cast<ED_BUF_T>(ed02);
                    // Pixels arrive right to left here, so bits enter at the top and shift down;
                    // the leftmost pixel still ends in the high bit, as in forward rows.
                    out[ink] = static_cast<BYTE>((out[ink] >> 1) | (dot ? 0x80 : 0));
                }
            }
            if (++bits == 8) {
                for (int ink = 0; ink < 4; ++ink) {
                    lines[ink * QR6_PLANE_BYTES + byte] = out[ink];
                    out[ink] = 0;
                }
                bits = 0;
                byte += forward ? 1 : -1;
            }
        }
        // The carries go into the row the next row reads.
        for (int o = 0; o < inks; ++o) {
            const int ink = kInkOrder[o];
            if (forward) {
                const LONG i = st + dt + 2;
                E[ink][i - 1] = static_cast<ED_BUF_T>(P0[ink]);
                E[ink][i] = static_cast<ED_BUF_T>(P1[ink]);
            } else {
                const LONG i = st + 2;
                E[ink][i - 1] = static_cast<ED_BUF_T>(P1[ink]);
                E[ink][i] = static_cast<ED_BUF_T>(P0[ink]);
            }
        }
    }
    return flag;
}
