// Ordered dither of the QNM core: a 128 x 128 threshold matrix, one bit per output dot and ink.
#pragma once

#include "pdev.h"

// Threshold matrix, values 2..255: one 64 x 64 block repeated twice in each direction (build data).
extern const unsigned char DITHER128[128][128];

// Layout of one output row of CMYKbuffer: four planes of 1350 bytes (cyan, magenta, yellow, black).
enum : LONG {
    kDitherPlaneBytes = 1350,
    kDitherRowBytes = 4 * kDitherPlaneBytes,
    kDitherMaxRows = 16,
};

// Colour bands (32-bit x, R, G, B): each source pixel 1, 2, 3 or 4 output dots wide. Rows height ..
// height + nRasterSize - 1, columns OffsetS .. OffsetS + loopC - 1 go into CMYKbuffer; non-zero when a dot was set.
BOOL dithering_portrait128(_DEVDATA* pdev, LONG height, LONG width, _SURFOBJ* pso, int nRasterSize, LONG OffsetS,
                           LONG loopC);
BOOL dithering_portrait128_h2(_DEVDATA* pdev, LONG height, LONG width, _SURFOBJ* pso, int nRasterSize,
                              LONG OffsetS, LONG loopC);
BOOL dithering_portrait128_h3(_DEVDATA* pdev, LONG height, LONG width, _SURFOBJ* pso, int nRasterSize,
                              LONG OffsetS, LONG loopC);
BOOL dithering_portrait128_h4(_DEVDATA* pdev, LONG height, LONG width, _SURFOBJ* pso, int nRasterSize,
                              LONG OffsetS, LONG loopC);

// Grey bands (8-bit, 0 black .. 255 white): black plane only.
BOOL dithermono_portrait128(_DEVDATA* pdev, LONG height, LONG width, _SURFOBJ* pso, int nRasterSize, LONG OffsetS,
                            LONG loopC);
BOOL dithermono_portrait128_h2(_DEVDATA* pdev, LONG height, LONG width, _SURFOBJ* pso, int nRasterSize,
                               LONG OffsetS, LONG loopC);
BOOL dithermono_portrait128_h3(_DEVDATA* pdev, LONG height, LONG width, _SURFOBJ* pso, int nRasterSize,
                               LONG OffsetS, LONG loopC);
BOOL dithermono_portrait128_h4(_DEVDATA* pdev, LONG height, LONG width, _SURFOBJ* pso, int nRasterSize,
                               LONG OffsetS, LONG loopC);
