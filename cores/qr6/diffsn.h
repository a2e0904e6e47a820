// The error-diffusion routines of the QR6 core and their page start.
#pragma once

#include "pdev.h"

// Seeds the four error rows for a page (width: the band width, doubled at the finest step) and resets errline and
// threPcnt.
void ErrorDiffusionPageStart(_DEVDATA* pdev, int ncolor, LONG width);

// Single drop: one output pixel per band pixel, and two by two at the finest step.
BOOL diffusion_portraitS(_DEVDATA* pdev, LONG height, LONG width, _SURFOBJ* pso, int line, LONG st, LONG dt);
BOOL diffusion_portraitS_vh2(_DEVDATA* pdev, LONG height, LONG width, _SURFOBJ* pso, int line, LONG st, LONG dt);
// Multi drop: small, medium and large drops; small and large drops.
BOOL diffusion_portraitM3(_DEVDATA* pdev, LONG height, LONG width, _SURFOBJ* pso, int line, LONG st, LONG dt);
BOOL diffusion_portraitM2(_DEVDATA* pdev, LONG height, LONG width, _SURFOBJ* pso, int line, LONG st, LONG dt);

// The routines dot by dot: what the fast forms must give (the tests' reference), and their form
// where the fast forms do not serve.
BOOL diffusion_portraitSPlain(_DEVDATA* pdev, LONG height, LONG width, _SURFOBJ* pso, int line, LONG st, LONG dt);
BOOL diffusion_portraitS_vh2Plain(_DEVDATA* pdev, LONG height, LONG width, _SURFOBJ* pso, int line, LONG st,
                                  LONG dt);
BOOL diffusion_portraitM3Plain(_DEVDATA* pdev, LONG height, LONG width, _SURFOBJ* pso, int line, LONG st, LONG dt);
BOOL diffusion_portraitM2Plain(_DEVDATA* pdev, LONG height, LONG width, _SURFOBJ* pso, int line, LONG st, LONG dt);
