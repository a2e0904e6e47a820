// Ordered dither of the QR6 core: colour bands through the colour conversion, grey bands through the grey curve.
#pragma once

#include "pdev.h"

BOOL dithering_portrait128(_DEVDATA* pdev, LONG firstRow, LONG extent, _SURFOBJ* pso, int nLines, LONG x0, LONG width);
// The same routine pixel by pixel: what the fast form must give (the tests' reference), and its form on processors
// without the vector instructions.
BOOL dithering_portrait128Plain(_DEVDATA* pdev, LONG firstRow, LONG extent, _SURFOBJ* pso, int nLines, LONG x0,
                                LONG width);
BOOL dithermono8_port(_DEVDATA* pdev, LONG firstRow, LONG extent, _SURFOBJ* pso, int nLines, LONG x0, LONG width);

// The part [x0, x0 + width) of the band's columns that lies in the band and in the planes.
void Qr6ClipSpan(const _SURFOBJ* pso, LONG& x0, LONG& width);

// The ordered-dither routine of a band format (8-bit grey, 32-bit colour).
extern const PHALFTONERUN ditherRoutineTbl[2];
