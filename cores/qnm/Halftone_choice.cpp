// Choice of the halftone routine per band.
#include "Halftone.h"
#include "nvcmd.h"

#include "diff.h"
#include "dither.h"

namespace {

// Error diffusion without the multi-level bit.
PHALFTONERUN DiffusionSingle(WORD mode) {
    switch (mode) {
    case 0x107: case 0x137: return &diffusion_portraitS_h4;
#if NI_QNM_HEADS == 4
    case 0x106: return &diffusion_portraitS_h3;
#endif
    case 0x205: case 0x215: return &diffusion_portraitS_h2;
    case 0x400: case 0x410: case 0x420: return &diffusion_portraitS_v2h2;
    case 0x405: case 0x415: case 0x425: return &diffusion_portraitS_v2h4;
    default: return &diffusion_portraitS;
    }
}

// Error diffusion with multi-level drops; on the two-head machines the b members (no small drop) serve mono jobs
// printed with black alone, the four-head machines print every job with all three drops.
PHALFTONERUN DiffusionMulti(WORD mode, bool blackOnly) {
    const bool twice = mode == 0x205 || mode == 0x215;
#if NI_QNM_HEADS == 4
    blackOnly = false;
#endif
    if (blackOnly) return twice ? &diffusion_portraitM3b_h2 : &diffusion_portraitM3b;
    return twice ? &diffusion_portraitM3_h2 : &diffusion_portraitM3;
}

PHALFTONERUN OrderedDither(WORD mode, bool colourBand) {
    switch (mode) {
    case 0x107: case 0x137: return colourBand ? &dithering_portrait128_h4 : &dithermono_portrait128_h4;
#if NI_QNM_HEADS == 4
    case 0x106: return colourBand ? &dithering_portrait128_h3 : &dithermono_portrait128_h3;
#endif
    case 0x205: case 0x215: return colourBand ? &dithering_portrait128_h2 : &dithermono_portrait128_h2;
    default: return colourBand ? &dithering_portrait128 : &dithermono_portrait128;
    }
}

// Output dots per source pixel of the routine chosen for a code (the error rows are indexed by output column).
LONG SeedFactor(WORD mode) {
    switch (mode) {
    case 0x107: case 0x137: return 4;
#if NI_QNM_HEADS == 4
    // The x3 routines index the error rows by output column like every other widening routine: seeding only the
    // band width would leave two thirds of each row with the previous page's errors.
    case 0x106: return 3;
#endif
    case 0x205: case 0x215: case 0x400: case 0x405: case 0x410: case 0x415: case 0x420: case 0x425: return 2;
    default: return 1;
    }
}

}  // namespace

void sethalftonemode(_DEVDATA* pdev, _SURFOBJ* pso) {
    PRIVATEDEVMODE& pd = pdev->dm.dmPrivate;

    // 1. The page's method.
    switch (pd.epDocmodeType) {
    case 1: pdev->halftone_auto = 1; break;
    case 2: pdev->halftone_auto = 2; break;
    case 3: pdev->halftone_auto = pd.epCustom_Dither == 1 ? 1 : 2; break;
    default:
        if (pdev->halftone_auto == 0) pdev->halftone_auto = pdev->DIBinPage ? 2 : 1;
        else if (pdev->halftone_auto != 2) pdev->halftone_auto = 1;
        break;
    }
    // 2. The 1200-dpi classes and composite grey exist only as error diffusion.
    if ((pd.epInterlace & QNM_MODE_MASK) >= 0x400 || (pd.epInterlace & QNM_COMPOSITE_GREY) == QNM_COMPOSITE_GREY)
        pdev->halftone_auto = 2;
    // 3. Multi-level drops.
    const WORD reso = pd.epInterlace & QNM_RESO_MASK;
    if (pdev->halftone_auto == 2 && pd.epMultibit == 1 && (reso == 0x200 || reso == 0x300))
        pd.epInterlace |= QNM_MULTILEVEL;
    else
        pd.epInterlace &= static_cast<WORD>(~QNM_MULTILEVEL);
    // 4. Announce the colour mode for this band.
    SendColorCommand(pdev);
    // 5. The routine.
    const WORD code = pd.epInterlace;
    const WORD mode = code & QNM_MODE_MASK;
    PHALFTONERUN run;
    if (pdev->halftone_auto == 1) {
        run = OrderedDither(mode, pso->iBitmapFormat == 5);
    } else if (code & QNM_MULTILEVEL) {
        const bool blackOnly = pdev->dm.dmPublic.dmColor != 2 && (code & QNM_COMPOSITE_GREY) != QNM_COMPOSITE_GREY;
        run = DiffusionMulti(mode, blackOnly);
    } else {
        run = DiffusionSingle(mode);
    }
    pd.phalftonerun = run;
    // 6. Seed the error rows until the page has its first dot.
    if (pdev->epd_exist == 0 && pdev->halftone_auto == 2) {
        ErrorDiffusionPageStart(pdev, 4, pso->sizlBitmap.cx * SeedFactor(mode));
    }
}
