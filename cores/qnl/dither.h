// Ordered dither of the QNL core.
#pragma once

#include "pdev.h"

extern const unsigned char DITHER128[128][128];  // shared with the QNM core

// Rows height .. height + line - 1, pixels st .. st + dt - 1 rounded up to whole groups of eight, of a 32-bit band
// and of an 8-bit grey band; non-zero when any dot was set.
BOOL dithering_portrait128(_DEVDATA* pdev, LONG height, LONG width, _SURFOBJ* pso, int line, LONG st, LONG dt);
BOOL dithermono8_port(_DEVDATA* pdev, LONG height, LONG width, _SURFOBJ* pso, int line, LONG st, LONG dt);
// The same, pixel by pixel: the reference of the forms above, which take these wherever they cannot run.
BOOL dithering_portrait128_plain(_DEVDATA* pdev, LONG height, LONG width, _SURFOBJ* pso, int line, LONG st, LONG dt);
BOOL dithermono8_port_plain(_DEVDATA* pdev, LONG height, LONG width, _SURFOBJ* pso, int line, LONG st, LONG dt);

// The band driver's ordered-dither routines: [0] for 8-bit grey bands, [1] for 32-bit bands.
extern const PHALFTONERUN ditherRoutineTbl[2];
