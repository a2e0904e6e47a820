// What the QR6 error-diffusion routines share: the ink values of a band pixel (colour conversion through a
// one-entry cache, black generation, the yellow limit), the rows and span they may read, and the output planes.
#pragma once

#include <algorithm>

#include "CoreEntry.h"
#include "Halftone.h"
#include "colorconv.h"
#include "colorlut.h"
#include "dither.h"
#include "pdev.h"
#include "qr6_errdiff_tables.h"

namespace qr6diff {

enum Ink : int { kC = 0, kM = 1, kY = 2, kK = 3 };
// The order in which every routine takes the inks of a pixel.
inline constexpr int kInkOrder[4] = {kK, kC, kM, kY};

// The black-generation table of the mode byte's quality step and the media.
inline const short (*ucrTable(const _DEVDATA* pdev))[4] {
    const int nibble = pdev->dm.dmPrivate.epInterlace & QR6_NIBBLE_MASK;
    const int media = pdev->dm.dmPrivate.epMedia;
    if (nibble == 4 || nibble == 5) {
        switch (media) {
            case 1: return qr6::UCR2TBL600C;
            case 2: return qr6::UCR2TBL600G;
            case 3: return qr6::UCR2TBL600PG;
            case 4:
            case 5: return qr6::UCR2TBL600O;
            default: return qr6::UCR2TBL600P;
        }
    }
    if (nibble == 6) {
        switch (media) {
            case 2: return qr6::UCR2TBL1200G;
            case 3: return qr6::UCR2TBL1200PG;
            case 4:
            case 5: return qr6::UCR2TBL1200O;
            default: return qr6::UCR2TBL1200C;
        }
    }
    return media == 4 || media == 5 ? qr6::UCR2TBL300O : qr6::UCR2TBL300P;
}

// The inked span cut to what the band, the error rows and the planes hold: its end at most the band width rounded
// up to 16 pixels, at most the planes' 4,800 pixels, and such that entries up to perPixel x end + 7 of the error
// rows exist; both ends stay multiples of 16.
inline void clipSpan(const _DEVDATA* pdev, const _SURFOBJ* pso, int perPixel, LONG& st, LONG& dt) {
    const LONG w16 = (std::max<LONG>(pso->sizlBitmap.cx, 0) + 15) / 16 * 16;
    const LONG rows = std::max<LONG>((pdev->errorRowEntries - 8) / perPixel, 0) / 16 * 16;
    const LONG limit = std::min<LONG>({w16, QR6_PLANE_PIXELS, rows});
    st = std::clamp<LONG>(st / 16 * 16, 0, limit);
    dt = std::clamp<LONG>(dt / 16 * 16, 0, limit - st);
}

// Ink values of band pixels, for one call.
class InkSource {
public:
    InkSource(_DEVDATA* pdev, _SURFOBJ* pso)
        : pdev_(pdev), pso_(pso), mono_(pdev->dm.dmPublic.dmColor != 2), ucr_(ucrTable(pdev)),
          grey_(pdev->RGBadjsut + 6 * 256), rows_(BandRows(pdev, pso)) {
        if (!mono_) {
            MYRGBTRIP black{0, 0, 0, 0};
            CMYKQUAD q{};
            RgbToCmyk(&black, &q, pdev_);
            yCap_ = 255 - q.cmykYellow;
        }
    }
    bool mono() const { return mono_; }

    // Band row `row` of the band; null past the band's last row (read as white).
    const BYTE* row(LONG row) const {
        if (row < 0 || row >= rows_) return nullptr;
        return static_cast<const BYTE*>(pso_->pvScan0) + row * pso_->lDelta;
    }

    // The four ink values (cyan, magenta, yellow, black) of pixel x of a band row; pixels past the band's width
    // are white.
    void at(const BYTE* rowPtr, LONG x, int v[4]) {
        const bool inside = rowPtr != nullptr && x < pso_->sizlBitmap.cx;
        if (mono_) {
            const BYTE g = inside ? rowPtr[x] : 255;
            v[kC] = v[kM] = v[kY] = 0;
            v[kK] = 255 - (g < 255 ? grey_[g] : 255);
            return;
        }
        MYRGBTRIP px{0, 255, 255, 255};
        if (inside) px = reinterpret_cast<const MYRGBTRIP*>(rowPtr)[x];
        const DWORD rgb = (static_cast<DWORD>(px.rgbRed) << 16) | (static_cast<DWORD>(px.rgbGreen) << 8) | px.rgbBlue;
        if (rgb != lastRgb_) {
            qr6conv::Convert(pdev_->RGBadjsut, static_cast<const BYTE*>(pdev_->LUTpointer), px.rgbRed, px.rgbGreen,
                             px.rgbBlue, &quad_);
            lastRgb_ = rgb;
        }
        const int k = 255 - quad_.cmykBlack;
        const short* u = ucr_[k];
        v[kC] = 255 - quad_.cmykCyan - u[0];
        v[kM] = 255 - quad_.cmykMagenta - u[1];
        v[kY] = 255 - quad_.cmykYellow - u[2];
        v[kK] = k - u[3];
        if (v[kY] > yCap_) v[kY] = yCap_;
    }

private:
    _DEVDATA* pdev_;
    _SURFOBJ* pso_;
    bool mono_;
    const short (*ucr_)[4];
    const BYTE* grey_;
    LONG rows_;
    int yCap_ = 255;
    DWORD lastRgb_ = 0xFFFFFF;
    CMYKQUAD quad_{255, 255, 255, 255};
};

inline ED_BUF_T* errorRow(_DEVDATA* pdev, int ink) {
    switch (ink) {
        case kC: return pdev->ErrorBuff0;
        case kM: return pdev->ErrorBuff1;
        case kY: return pdev->ErrorBuff2;
        default: return pdev->ErrorBuff3;
    }
}

// Threshold-perturbation cursor of one call.
struct Perturbation {
    int p;
    // The perturbed threshold when the rule holds (and the cursor moves on), else the matrix entry.
    int threshold(bool rule, int matrix) {
        int t = matrix;
        if (rule) {
            t = (qr6::threP[p] >> 4) + 200;
            ++p;
        }
        if (p >= 1024) p = 0;
        return t;
    }
};

// The rule of the perturbation for an ink value v at threshold column m: `twoMod` says whether this ink's
// column test is m mod 4 = 2 (odd rows of some inks) or m mod 4 = 0.
inline bool perturbs(bool oddRow, bool twoMod, int m, int v) {
    if (!oddRow) return m % 4 == 0 && v > 30 && v < 166;
    return m % 4 == (twoMod ? 2 : 0) && v > 120 && v < 200;
}

// Where the single-drop routine's jitter for ink value v starts in RANDTBL: the full jitter in the middle tones,
// halved and quartered toward the ends.
inline int jitterBase(int v) {
    if (v > 63 && v < 192) return 0;
    if (v > 15 && v < 240) return 256;
    return 512;
}

// Sets the EDLine pairs of a call from its base and errline; returns the slots written (word 0) and read.
inline void setEDLines(_DEVDATA* pdev, LONG b, int& writeSlot, int& readSlot) {
    const LONG w0 = pdev->errline == 1 ? b + 5 : b + 4;
    const LONG w1 = pdev->errline == 1 ? b + 4 : b + 5;
    for (LONG* pair : {pdev->EDLineK, pdev->EDLineC, pdev->EDLineM, pdev->EDLineY}) {
        pair[0] = w0;
        pair[1] = w1;
    }
    writeSlot = pdev->errline == 1 ? 1 : 0;
    readSlot = 1 - writeSlot;
}

// Gather filter of the interleaved routines over entries E[2u + 4 + slot]: R from the read slot, W from the
// write slot; dir +1 forward, -1 reverse. Formed in 16-bit arithmetic.
inline short gather(const ED_BUF_T* E, LONG u, int rs, int ws, int dir) {
    auto R = [&](LONG c) { return static_cast<int>(E[2 * c + 4 + rs]); };
    auto W = [&](LONG c) { return static_cast<int>(E[2 * c + 4 + ws]); };
    const int s = R(u - 2) + R(u + 2) + 2 * (R(u - 1) + R(u + 1) + W(u - 2 * dir)) + 4 * (R(u) + W(u - dir));
    return static_cast<short>(s);
}

}  // namespace qr6diff
