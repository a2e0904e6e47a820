// Ordered dither of the QNL core.
#pragma once

#include "pdev.h"

extern const unsigned char DITHER128[128][128];  // shared with the QNM core

BOOL dithering_portrait128(_DEVDATA* pdev, LONG height, LONG width, _SURFOBJ* pso, int line, LONG st, LONG dt);
BOOL dithermono8_port(_DEVDATA* pdev, LONG height, LONG width, _SURFOBJ* pso, int line, LONG st, LONG dt);

// The band driver's ordered-dither routines: [0] for 8-bit grey bands, [1] for 32-bit bands.
extern const PHALFTONERUN ditherRoutineTbl[2];
