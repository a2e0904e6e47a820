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
