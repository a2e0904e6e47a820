#include "colour_stub.h"

#include <algorithm>
#include <unordered_map>

#include "calbink.h"
#include "colorlut.h"

namespace colourstub {
namespace {
std::unordered_map<std::uint32_t, Inks>& table()
{
    static std::unordered_map<std::uint32_t, Inks> t;
    return t;
}
int g_conversions = 0;
std::uint32_t key(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return (r << 16) | (g << 8) | b; }
short scale(std::uint8_t v) { return static_cast<short>((255 - v) * 1023 / 255); }
}  // namespace

void set(std::uint8_t r, std::uint8_t g, std::uint8_t b, Inks inks) { table()[key(r, g, b)] = inks; }

void reset()
{
    table().clear();
    g_conversions = 0;
}

Inks lookup(std::uint8_t r, std::uint8_t g, std::uint8_t b)
{
    const auto it = table().find(key(r, g, b));
    if (it != table().end()) return it->second;
    Inks i;
    i.c = scale(r);
    i.m = scale(g);
    i.y = scale(b);
    i.k = static_cast<short>(std::min(std::min(i.c, i.m), i.y) / 2);
    return i;
}

int conversions() { return g_conversions; }

}  // namespace colourstub

// The colour conversion hands the ink values through unchanged; the calibration copies them into the diffusion
// form.
MYCMYKQUAD RgbToCmyk(const MYRGBTRIP* lpSrcRgb, LPMYCMYKQUAD lpDstCmyk, _DEVDATA* /*pdev*/)
{
    ++colourstub::g_conversions;
    const colourstub::Inks i = colourstub::lookup(lpSrcRgb->rgbRed, lpSrcRgb->rgbGreen, lpSrcRgb->rgbBlue);
    lpDstCmyk->cmykCyan = static_cast<WORD>(i.c);
    lpDstCmyk->cmykMagenta = static_cast<WORD>(i.m);
    lpDstCmyk->cmykYellow = static_cast<WORD>(i.y);
    lpDstCmyk->cmykBlack = static_cast<WORD>(i.k);
    return *lpDstCmyk;
}

LPSHORTCMYK CalbDiffuseBKS_CAL(const MYCMYKQUAD* lpSrcCmyk, LPSHORTCMYK pdst, _DEVDATA* /*pdev*/)
{
    pdst->cyan = static_cast<short>(lpSrcCmyk->cmykCyan);
    pdst->magenta = static_cast<short>(lpSrcCmyk->cmykMagenta);
    pdst->yellow = static_cast<short>(lpSrcCmyk->cmykYellow);
    pdst->black = static_cast<short>(lpSrcCmyk->cmykBlack);
    return pdst;
}

// The row form: each pixel as the two calls above give it, a pixel of the previous pixel's colour reusing its result
// (so a run of one colour counts one conversion).
void RgbToDiffuseInkRow(_DEVDATA* pdev, const MYRGBTRIP* src, LONG count, LPSHORTCMYK dst)
{
    for (LONG i = 0; i < count; ++i) {
        const MYRGBTRIP& p = src[i];
        if (i > 0 && p.rgbRed == src[i - 1].rgbRed && p.rgbGreen == src[i - 1].rgbGreen &&
            p.rgbBlue == src[i - 1].rgbBlue) {
            dst[i] = dst[i - 1];
            continue;
        }
        MYCMYKQUAD cmyk;
        RgbToCmyk(&p, &cmyk, pdev);
        CalbDiffuseBKS_CAL(&cmyk, &dst[i], pdev);
    }
}
