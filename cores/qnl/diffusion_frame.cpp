// Page start of the error rows and the calibration of a diffused pixel.
#include <algorithm>

#include "diffusion_pixel.h"

using namespace qnldiff;

void ErrorDiffusionPageStart(_DEVDATA* pdev, int /*ncolor*/, LONG width) {
    const WORD code = pdev->dm.dmPrivate.epInterlace;
    const LONG rows = (code >= 0x2000 || (code & QNL_RESO_MASK) >= 0x400) ? 2 : 1;
    // Never past the rows the job pool holds.
    const LONG n = std::clamp<LONG>((std::max<LONG>(width, 0) + 4) * rows, 0, pdev->errorRowEntries);
    for (int ink = 0; ink < 4; ++ink) {
        ED_BUF_T* e = errorRow(pdev, ink);
        for (LONG i = 0; i < n; ++i) e[i] = qnl::INITERR[((4 * i) & 255) + ink];
    }
    pdev->errline = 0;
    pdev->threPcnt = 0;
}

SHORTCMYK CalbDiffuseBKS_CAL(const CMYKQUAD* lpSrcCmyk, SHORTCMYK* pdst, const _CALBDATA* pCalb) {
    short cyan = static_cast<short>(255 - lpSrcCmyk->cmykCyan);
    short magenta = static_cast<short>(255 - lpSrcCmyk->cmykMagenta);
    short yellow = static_cast<short>(255 - lpSrcCmyk->cmykYellow);
    short black = static_cast<short>(255 - lpSrcCmyk->cmykBlack);
    const short* bks = pCalb->lpBksPtr;
    const int b = black;
    // A negative separation entry adds to the colour; either way the colour stays within the curve's index range.
    cyan = static_cast<short>(std::clamp(cyan - bks[b], 0, 255));
    magenta = static_cast<short>(std::clamp(magenta - bks[256 + b], 0, 255));
    yellow = static_cast<short>(std::clamp(yellow - bks[512 + b], 0, 255));
    // Every separation table's black row lies in 0..255 (the generator checks it); the clamp only keeps a
    // malformed table inside the curve.
    black = static_cast<short>(std::clamp<int>(bks[768 + b], 0, 255));
    const BYTE* cal = pCalb->lpCalPtr;
    cyan = cal[cyan];
    magenta = cal[256 + magenta];
    yellow = cal[512 + yellow];
    black = cal[768 + black];
    const int total = cyan + magenta + yellow + black;
    if (total > pCalb->inklimit) {
        const int rest = pCalb->inklimit * 256 / total;
        cyan = static_cast<short>((cyan * rest) >> 8);
        magenta = static_cast<short>((magenta * rest) >> 8);
        yellow = static_cast<short>((yellow * rest) >> 8);
        black = static_cast<short>((black * rest) >> 8);
    }
    const SHORTCMYK out{cyan, magenta, yellow, black};
    if (pdst) *pdst = out;
    return out;
}
