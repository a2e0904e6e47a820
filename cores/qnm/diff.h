// Error-diffusion halftone routines of the QNM core.
//
// Every routine has the PHALFTONERUN signature: it halftones rows height .. height+nRasterSize-1 and columns
// OffsetS .. OffsetS+loopC-1 of the band into CMYKbuffer and returns the ink flag (0 when no dot was set).
// The error rows must have been seeded by ErrorDiffusionPageStart with the output width of the routine in use:
// the band width times its horizontal replication (4 for _h4, 3 for _h3, 2 for _h2, _v2h2, _v2h4 and the M3 _h2
// members, 1 otherwise).
#pragma once

#include "pdev.h"

// Seeds the four error-row arrays from the noise pattern and restarts the page's diffusion state. ncolor is not
// used; width is the output width in dots of the routine in use (band width times its replication).
void ErrorDiffusionPageStart(_DEVDATA* pdev, LONG ncolor, LONG width);

// Single drop, one output line per source row; each source pixel makes 1, 2, 3 or 4 dots.
BOOL diffusion_portraitS(_DEVDATA* pdev, LONG height, LONG width, _SURFOBJ* pso, int nRasterSize, LONG OffsetS,
                         LONG loopC);
BOOL diffusion_portraitS_h2(_DEVDATA* pdev, LONG height, LONG width, _SURFOBJ* pso, int nRasterSize, LONG OffsetS,
                            LONG loopC);
BOOL diffusion_portraitS_h3(_DEVDATA* pdev, LONG height, LONG width, _SURFOBJ* pso, int nRasterSize, LONG OffsetS,
                            LONG loopC);
BOOL diffusion_portraitS_h4(_DEVDATA* pdev, LONG height, LONG width, _SURFOBJ* pso, int nRasterSize, LONG OffsetS,
                            LONG loopC);
// Single drop, two output lines (10800-byte lines) per source row, two dots per source pixel; _v2h4 writes two
// bits per dot.
BOOL diffusion_portraitS_v2h2(_DEVDATA* pdev, LONG height, LONG width, _SURFOBJ* pso, int nRasterSize,
                              LONG OffsetS, LONG loopC);
BOOL diffusion_portraitS_v2h4(_DEVDATA* pdev, LONG height, LONG width, _SURFOBJ* pso, int nRasterSize,
                              LONG OffsetS, LONG loopC);

// Multi drop (two bits per dot: none, small, medium, large); the b members have no small drop, the _h2 members
// make two dots per source pixel.
BOOL diffusion_portraitM3(_DEVDATA* pdev, LONG height, LONG width, _SURFOBJ* pso, int nRasterSize, LONG OffsetS,
                          LONG loopC);
BOOL diffusion_portraitM3_h2(_DEVDATA* pdev, LONG height, LONG width, _SURFOBJ* pso, int nRasterSize, LONG OffsetS,
                             LONG loopC);
BOOL diffusion_portraitM3b(_DEVDATA* pdev, LONG height, LONG width, _SURFOBJ* pso, int nRasterSize, LONG OffsetS,
                           LONG loopC);
BOOL diffusion_portraitM3b_h2(_DEVDATA* pdev, LONG height, LONG width, _SURFOBJ* pso, int nRasterSize,
                              LONG OffsetS, LONG loopC);
