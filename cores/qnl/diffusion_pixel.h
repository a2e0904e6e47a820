// What the QNL error-diffusion routines share: the ink values of a band pixel through a one-entry colour cache,
// the noise of a column, the span a call may touch, the error-row slots, and the output bytes.
#pragma once

#include <algorithm>

#include "CoreEntry.h"
#include "calbink.h"
#include "colorlut.h"
#include "diffusion.h"
#include "inkrow.h"
#include "pdev.h"
#include "qnl_errdiff_tables.h"

namespace qnldiff {

enum Ink : int { kC = 0, kM = 1, kY = 2, kK = 3 };
// The order in which every routine takes the inks of a pixel; plain mono takes the first only.
inline constexpr int kInkOrder[4] = {kK, kC, kM, kY};

inline constexpr LONG kRowBytes = 2552;     // a plane row of one bit a band pixel: four lines of 638 bytes
inline constexpr LONG kLineBytes = 638;
inline constexpr LONG kLinePixels = 5104;   // band pixels a line holds in every layout but the doubled multi-drop one

// Noise of ink k at band column x.
inline int noiseAt(LONG x, int ink) { return qnl::INITERR[(4 * x + ink) & 255]; }

inline int inkValue(const SHORTCMYK& s, int ink) {
    switch (ink) {
    case kC: return s.cyan;
    case kM: return s.magenta;
    case kY: return s.yellow;
    default: return s.black;
    }
}

inline ED_BUF_T* errorRow(_DEVDATA* pdev, int ink) {
    switch (ink) {
    case kC: return pdev->ErrorBuff0;
    case kM: return pdev->ErrorBuff1;
    case kY: return pdev->ErrorBuff2;
    default: return pdev->ErrorBuff3;
    }
}

// The inked span on whole groups of 16 columns, cut to what the band, the planes and the error rows hold: a span
// ending at column e needs perColumn x e + reserve entries of each error row and `linePixels` band pixels of a
// plane line. The band driver's spans are whole groups and always fit; a span off the groups is widened to the
// groups it touches (its ink still prints, in its own columns), and a caller that breaks the bound gets a narrower
// span, not an overrun.
inline void clipSpan(const _DEVDATA* pdev, const _SURFOBJ* pso, LONG perColumn, LONG reserve, LONG linePixels,
                     LONG& st, LONG& dt) {
    const LONG band = (std::max<LONG>(pso->sizlBitmap.cx, 0) + 15) / 16 * 16;
    const LONG rows = std::max<LONG>((pdev->errorRowEntries - reserve) / perColumn, 0) / 16 * 16;
    const LONG limit = std::min({band, linePixels, rows});
    const LONG first = std::clamp<LONG>(st, 0, limit) / 16 * 16;
    const long long past = static_cast<long long>(st) + dt;  // one past the span's last column
    const LONG end = dt > 0 ? static_cast<LONG>(std::clamp<long long>(past, first, limit)) : first;
    st = first;
    dt = std::min<LONG>((end - first + 15) / 16 * 16, limit - first);
}

// The ink limit's scale factor (limit x 256 / total, truncated) of every total of four ink values, for one limit
// at a time: the same quotients as the calibration's division.
struct LimitScale {
    int limit = -1;
    unsigned short rest[1021];
    const unsigned short* of(int l) {
        if (l != limit) {
            for (int t = 0; t < 1021; ++t) rest[t] = static_cast<unsigned short>(t > l && t > 0 ? l * 256 / t : 0);
            limit = l;
        }
        return rest;
    }
};

// CalbDiffuseBKS_CAL with the ink limit's quotients looked up.
inline void calibrateFast(const CMYKQUAD& q, SHORTCMYK& out, const _CALBDATA& cal, const unsigned short* rest) {
    const int b = 255 - q.cmykBlack;
    const short* bks = cal.lpBksPtr;
    const BYTE* c = cal.lpCalPtr;
    int cy = c[std::clamp(255 - q.cmykCyan - bks[b], 0, 255)];
    int mg = c[256 + std::clamp(255 - q.cmykMagenta - bks[256 + b], 0, 255)];
    int ye = c[512 + std::clamp(255 - q.cmykYellow - bks[512 + b], 0, 255)];
    int bk = c[768 + std::clamp<int>(bks[768 + b], 0, 255)];
    const int total = cy + mg + ye + bk;
    if (total > cal.inklimit) {
        const int f = rest[total];
        cy = (cy * f) >> 8;
        mg = (mg * f) >> 8;
        ye = (ye * f) >> 8;
        bk = (bk * f) >> 8;
    }
    out = SHORTCMYK{static_cast<short>(cy), static_cast<short>(mg), static_cast<short>(ye), static_cast<short>(bk)};
}

// Ink values of band pixels, for one call: pixel by pixel through a one-entry colour cache (`at`, the reference), or
// a row at a time (`convert`). `fast` takes the ink limit's quotients from a table (same values).
class InkSource {
public:
    InkSource(_DEVDATA* pdev, const _SURFOBJ* pso, bool fast = false) : pdev_(pdev), pso_(pso) {
        const PRIVATEDEVMODE& pd = pdev->dm.dmPrivate;
        SetCalibrationTable(static_cast<short>(pd.epInterlace), pd.epMedia, &calb_);
        if (fast) {
            static thread_local LimitScale scale;
            rest_ = scale.of(calb_.inklimit);
        }
        const bool mono = pdev->dm.dmPublic.dmColor != 2;
        composite_ = mono && (pd.epInterlace & QNL_GLOSSY_GREY) == QNL_GLOSSY_GREY;
        plainMono_ = mono && !composite_;
        if (plainMono_) {
            const BYTE* grey = pdev->RGBadjsut + 256 * kCurveGray;
            for (int g = 0; g < 256; ++g)
                monoInk_[g] = g == 255 ? 0 : calb_.lpCalPtr[calb_.lpGrayPtr[255 - grey[g]]];
        }
    }
    bool plainMono() const { return plainMono_; }
    int inks() const { return plainMono_ ? 1 : 4; }

    const BYTE* row(LONG y) const { return static_cast<const BYTE*>(pso_->pvScan0) + y * pso_->lDelta; }

    // The ink values of pixel x of a band row; columns past the band's width are white.
    const SHORTCMYK& at(const BYTE* rowPtr, LONG x) {
        const bool inside = x < pso_->sizlBitmap.cx;
        if (plainMono_) {
            ink_.black = monoInk_[inside ? rowPtr[x] : 255];
            return ink_;
        }
        BYTE r = 255, g = 255, b = 255;
        if (inside) {
            if (composite_) {
                r = g = b = rowPtr[x];
            } else {
                const BYTE* p = rowPtr + 4 * x;
                r = p[1];
                g = p[2];
                b = p[3];
            }
        }
        const DWORD rgb = (DWORD{r} << 16) | (DWORD{g} << 8) | b;
        if (rgb != last_) {
            const MYRGBTRIP px{0, r, g, b};
            CMYKQUAD q;
            RgbToCmyk(&px, &q, pdev_);
            if (rest_) calibrateFast(q, ink_, calb_, rest_);
            else CalbDiffuseBKS_CAL(&q, &ink_, &calb_);
            last_ = rgb;
        }
        return ink_;
    }

    // The ink values of pixels x0 .. x0 + n - 1 of a band row, taken left to right: the same values as `at` gives
    // them, a row at a time where the fast conversion can run.
    void convert(const BYTE* rowPtr, LONG x0, LONG n, SHORTCMYK* out) {
        if (plainMono_) {
            for (LONG i = 0; i < n; ++i) {
                const LONG x = x0 + i;
                out[i] = SHORTCMYK{0, 0, 0, monoInk_[x < pso_->sizlBitmap.cx ? rowPtr[x] : 255]};
            }
            return;
        }
        if (n > 0 && x0 >= 0 && fastRows()) {
            const LONG inside = std::clamp<LONG>(pso_->sizlBitmap.cx - x0, 0, n);
            if (composite_) {
                for (LONG i = 0; i < inside; ++i) out[i] = greyInk_[rowPtr[x0 + i]];
            } else {
                RgbToDiffusionInkRow(&rows_, reinterpret_cast<const MYRGBTRIP*>(rowPtr) + x0, inside, out);
            }
            // Past the band's width: white, which the fast conversion only runs where it takes no ink.
            std::fill(out + inside, out + n, SHORTCMYK{0, 0, 0, 0});
            return;
        }
        for (LONG i = 0; i < n; ++i) out[i] = at(rowPtr, x0 + i);
    }

private:
    // Sets up the fast row conversion on first use; whether it runs.
    bool fastRows() {
        if (rowsState_ == kRowsUnknown) {
            rowsState_ = PrepareDiffusionInk(pdev_, &calb_, &rows_) ? kRowsFast : kRowsPlain;
            if (rowsState_ == kRowsFast && composite_) {
                // A composite grey pixel is one of 256 colours: convert them all once.
                MYRGBTRIP greys[256];
                for (int g = 0; g < 256; ++g) {
                    const BYTE v = static_cast<BYTE>(g);
                    greys[g] = MYRGBTRIP{0, v, v, v};
                }
                RgbToDiffusionInkRow(&rows_, greys, 256, greyInk_);
            }
        }
        return rowsState_ == kRowsFast;
    }

    _DEVDATA* pdev_;
    const _SURFOBJ* pso_;
    _CALBDATA calb_{};
    bool composite_ = false;
    bool plainMono_ = false;
    BYTE monoInk_[256] = {};
    // White converts to no ink, so white pixels before the first other colour need no conversion.
    DWORD last_ = 0xFFFFFF;
    SHORTCMYK ink_{0, 0, 0, 0};
    const unsigned short* rest_ = nullptr;
    enum : BYTE { kRowsUnknown, kRowsFast, kRowsPlain } rowsState_ = kRowsUnknown;
    DiffusionInkRun rows_;
    SHORTCMYK greyInk_[256];
};

// The EDLine words of a call whose span starts at entry base: word 0 the slot written first, word 1 the slot read.
inline void setEDLines(_DEVDATA* pdev, LONG base) {
    const LONG w0 = base + 4 + pdev->errline, w1 = base + 4 + (1 - pdev->errline);
    for (LONG* pair : {pdev->EDLineK, pdev->EDLineC, pdev->EDLineM, pdev->EDLineY}) {
        pair[0] = w0;
        pair[1] = w1;
    }
}

// The gather filter of the two-row layout at error column c (entry 2c + 4 + slot): the row being read with
// weights 1 2 4 2 1, the row being written with 2 and 4 behind the column in the direction of travel; formed in
// 16-bit arithmetic.
inline short gather(const ED_BUF_T* e, LONG c, int rs, int ws, int dir) {
    const ED_BUF_T* r = e + 2 * c + 4 + rs;
    const ED_BUF_T* w = e + 2 * c + 4 + ws;
    const int s = r[-4] + r[4] + 2 * (r[-2] + r[2] + w[-4 * dir]) + 4 * (r[0] + w[-2 * dir]);
    return static_cast<short>(s);
}

// A raised threshold: (entry >> 4) + 200.
inline int raisedThreshold(int& p) {
    const int t = (qnl::threP[p] >> 4) + 200;
    if (++p >= 1024) p = 0;
    return t;
}

// Output bytes of the four inks of one row of a plane: bits shifted in from the right in forward rows and from the
// left in reverse rows, each byte stored once when complete.
struct RowBytes {
    BYTE* line0;      // the cyan line of the row; the other inks follow at `lineBytes` steps
    LONG lineBytes;
    LONG at;          // byte being built
    int step;         // +1 forward, -1 reverse
    BYTE acc[4] = {0, 0, 0, 0};

    void push(int ink, unsigned bits, int width) {
        if (step > 0) acc[ink] = static_cast<BYTE>((acc[ink] << width) | bits);
        else acc[ink] = static_cast<BYTE>((acc[ink] >> width) | (bits << (8 - width)));
    }
    // Stores the four bytes and moves on; returns them as an ink flag (cyan and magenta as one 16-bit value ORed
    // with yellow and black as another), nonzero when any bit is set.
    unsigned store() {
        const unsigned flag = ((unsigned{acc[kC]} << 8) | acc[kM]) | ((unsigned{acc[kY]} << 8) | acc[kK]);
        for (int k = 0; k < 4; ++k) {
            line0[k * lineBytes + at] = acc[k];
            acc[k] = 0;
        }
        at += step;
        return flag;
    }
};

// Multi-level drops: above the threshold t a small drop, from t + 120 a medium one, from t + 210 a large one; the
// error each takes off; the cap of the threshold; the threshold of the second output pixel of a doubled pixel.
inline constexpr int kSmall = 120, kLarge = 210;
inline constexpr int kTaken[4] = {0, 80, 160, 255};
inline constexpr int kThresholdCap = 260;
inline constexpr int kSecondPixelThreshold = 10;

// Whether a forward-row pixel of a multi-level routine takes a raised threshold: even pairs at columns 0 mod 4 in
// the lighter middle tones; odd pairs in the darker middle tones, black and cyan at columns 2 mod 4, magenta and
// yellow at 0 mod 4.
inline bool raisedHere(bool oddPair, int ink, int mx, int s) {
    if (!oddPair) return mx % 4 == 0 && s > 30 && s <= 165;
    return mx % 4 == ((ink == kK || ink == kC) ? 2 : 0) && s > 120 && s <= 199;
}

// The same for a forward row of the doubled single-drop routines (the ink does not matter there).
inline bool raisedDoubled(bool oddRow, int m, int s) {
    return oddRow ? (m % 4 == 2 && s > 120 && s <= 199) : (m % 4 == 0 && s > 30 && s <= 165);
}

}  // namespace qnldiff
