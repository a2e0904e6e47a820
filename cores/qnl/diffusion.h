// Error diffusion of the QNL core: the page start of the error rows, the calibration of a diffused pixel, and the
// halftone routines (single drop, single drop doubled, multi-level drops).
#pragma once

#include "calbink.h"
#include "pdev.h"

// Seeds the four error rows for `width` error columns and restarts the row slot and the raised-threshold cursor.
void ErrorDiffusionPageStart(_DEVDATA* pdev, int ncolor, LONG width);

// Black separation, calibration and ink limit of one converted pixel (255-is-no-ink form in): ink values 0..255,
// written to *pdst and returned.
SHORTCMYK CalbDiffuseBKS_CAL(const CMYKQUAD* lpSrcCmyk, SHORTCMYK* pdst, const _CALBDATA* pCalb);

// One dot size: one dot a pixel; each pixel as 2 x 2 dots; each pixel as 2 x 2 positions of two dots each.
BOOL diffusion_portraitS(_DEVDATA* pdev, LONG height, LONG width, _SURFOBJ* pso, int line, LONG st, LONG dt);
BOOL diffusion_portraitS_vh2(_DEVDATA* pdev, LONG height, LONG width, _SURFOBJ* pso, int line, LONG st, LONG dt);
BOOL diffusion_portraitS_v2h4(_DEVDATA* pdev, LONG height, LONG width, _SURFOBJ* pso, int line, LONG st, LONG dt);
// Small, medium and large drops (M2 and M3 are the same routine); M3_h2 prints each pixel as two side by side.
BOOL diffusion_portraitM2(_DEVDATA* pdev, LONG height, LONG width, _SURFOBJ* pso, int line, LONG st, LONG dt);
BOOL diffusion_portraitM3(_DEVDATA* pdev, LONG height, LONG width, _SURFOBJ* pso, int line, LONG st, LONG dt);
BOOL diffusion_portraitM3_h2(_DEVDATA* pdev, LONG height, LONG width, _SURFOBJ* pso, int line, LONG st, LONG dt);

// The plain forms of the doubled and multi-level routines, kept as the reference of the faster forms above (which
// must give the same bytes); the band driver runs the faster ones.
namespace qnlplain {
BOOL diffusion_portraitS_vh2(_DEVDATA* pdev, LONG height, LONG width, _SURFOBJ* pso, int line, LONG st, LONG dt);
BOOL diffusion_portraitS_v2h4(_DEVDATA* pdev, LONG height, LONG width, _SURFOBJ* pso, int line, LONG st, LONG dt);
BOOL diffusion_portraitM3(_DEVDATA* pdev, LONG height, LONG width, _SURFOBJ* pso, int line, LONG st, LONG dt);
BOOL diffusion_portraitM3_h2(_DEVDATA* pdev, LONG height, LONG width, _SURFOBJ* pso, int line, LONG st, LONG dt);
}  // namespace qnlplain
