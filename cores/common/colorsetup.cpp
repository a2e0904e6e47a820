// Page set-up of the colour conversion.
#include "colorsetup.h"

#include "colorlut.h"

// Each core brings its own generated tables; only the grey palette is read here.
#if defined(NI_CORE_QR6)
#include "qr6_colour_tables.h"
namespace coretables = qr6;
#elif defined(NI_CORE_QNL)
#include "qnl_colour_tables.h"
namespace coretables = qnl;
#else
#error "colorsetup is built for the QNL and QR6 cores only"
#endif

namespace {

// Both cores lay their curves out alike: curve 5 the grey curve, curve 6 the grey of 8-bit bands.
constexpr int kCurveGrey = 5;
constexpr int kCurveGrey8 = 6;

}  // namespace

void ColorSetup(_DEVDATA* pdev, WORD level) {
    const PRIVATEDEVMODE& pd = pdev->dm.dmPrivate;
    WORD which;
    switch (pd.epDocmodeType) {
    case 1: which = 2; break;
    case 2: which = 1; break;
    case 0: which = level < 128 ? 2 : 1; break;
    default: which = pd.epColorMatch ? 1 : 2; break;
    }
    pdev->LUTpointer = const_cast<BYTE*>(LoadColorTbl(pdev, which));
    Contrast_Bright(pdev);
}

void ColorSetup_8bits(_DEVDATA* pdev, WORD /*level*/) {
    Contrast_Bright(pdev);
    const BYTE* grey = pdev->RGBadjsut + 256 * kCurveGrey;
    BYTE* grey8 = pdev->RGBadjsut + 256 * kCurveGrey8;
    for (int i = 0; i < 256; ++i) grey8[i] = grey[coretables::aulPalette256gray[i]];
}
