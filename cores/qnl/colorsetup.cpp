// Page set-up of the colour conversion.
#include "colorlut.h"
#include "qnl_colour_tables.h"

// Readies the colour table and curves for a page; the 8-bit variant builds curves only. In
// document mode 0, level decides which table is requested, and Colordump's 256 asks for 1.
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
    const BYTE* grey = pdev->RGBadjsut + 256 * kCurveGray;
    BYTE* grey8 = pdev->RGBadjsut + 256 * kCurveGray8;
    // Goes from palette index straight to adjusted grey, so Contrast_Bright must run first.
    for (int i = 0; i < 256; ++i) grey8[i] = grey[qnl::aulPalette256gray[i]];
}
