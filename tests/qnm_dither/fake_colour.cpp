#include "fake_colour.h"

#include "calbink.h"
#include "colorlut.h"

namespace fake {
Colour& colour() {
    static Colour c;
    return c;
}
}  // namespace fake

// The raw amounts carry the colour through to the calibration stand-in.
MYCMYKQUAD RgbToCmyk(const MYRGBTRIP* lpSrcRgb, LPMYCMYKQUAD lpDstCmyk, _DEVDATA*) {
    fake::Colour& c = fake::colour();
    ++c.conversions;
    if (lpSrcRgb->rgbReserved != 0) c.reservedByteSeen = true;
    *lpDstCmyk = {lpSrcRgb->rgbRed, lpSrcRgb->rgbGreen, lpSrcRgb->rgbBlue, 0};
    return *lpDstCmyk;
}

LPMYCMYKQUAD CalbDitherBKS_CAL(const MYCMYKQUAD* lpSrcCmyk, LPMYCMYKQUAD lpDstCmyk, _DEVDATA*) {
    fake::Colour& c = fake::colour();
    ++c.calibrations;
    const auto it = c.inks.find(fake::rgb(lpSrcCmyk->cmykCyan, lpSrcCmyk->cmykMagenta, lpSrcCmyk->cmykYellow));
    *lpDstCmyk = it == c.inks.end() ? MYCMYKQUAD{0, 0, 0, 0} : it->second;
    return lpDstCmyk;
}

// The run form goes pixel by pixel through the two stand-ins above, sparing runs of one colour and white as the
// core's run form does.
BOOL PrepareDitherInk(_DEVDATA* pdev, DitherInkRun* run) {
    run->pdev = pdev;
    return TRUE;
}

void RgbToDitherInkRow(const DitherInkRun* run, const MYRGBTRIP* src, LONG count, WORD* cyan, WORD* magenta,
                       WORD* yellow, WORD* black) {
    _DEVDATA* const pdev = run->pdev;
    std::uint32_t key = 0xFFFFFF;
    MYCMYKQUAD ink = {0, 0, 0, 0};
    for (LONG i = 0; i < count; ++i) {
        const std::uint32_t k = fake::rgb(src[i].rgbRed, src[i].rgbGreen, src[i].rgbBlue);
        if (k != key) {
            const MYRGBTRIP rgb = {0, src[i].rgbRed, src[i].rgbGreen, src[i].rgbBlue};
            MYCMYKQUAD raw;
            RgbToCmyk(&rgb, &raw, pdev);
            CalbDitherBKS_CAL(&raw, &ink, pdev);
            key = k;
        }
        cyan[i] = ink.cmykCyan;
        magenta[i] = ink.cmykMagenta;
        yellow[i] = ink.cmykYellow;
        black[i] = ink.cmykBlack;
    }
}
