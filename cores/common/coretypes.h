// Types every rendering core shares: the records a halftone routine is called with, and the pixel and ink value
// types whose layout is the same in each core. Each core's pdev.h includes this and adds its own records.
#pragma once

#include "WINDEF.h"

struct _DEVDATA;
struct _SURFOBJ;
struct PMIOHelper;  // the job's device writer (host side)

// The halftone routine of a band part: band rows height .. height+rows-1, columns start .. start+count-1, into the
// core's plane buffers; the result is non-zero when any dot was set.
typedef BOOL (*PHALFTONERUN)(_DEVDATA* pdev, LONG height, LONG width, _SURFOBJ* pso, int rows, LONG start,
                             LONG count);

// One 32-bit band pixel as it lies in memory: x, R, G, B.
typedef struct tagMYRGBTRIP {
    BYTE rgbReserved;
    BYTE rgbRed;
    BYTE rgbGreen;
    BYTE rgbBlue;
} MYRGBTRIP, *LPMYRGBTRIP;

// Ink values of error diffusion, on the core's own scale.
typedef struct _SHORTCMYK {
    short cyan;
    short magenta;
    short yellow;
    short black;
} SHORTCMYK, *LPSHORTCMYK;

// One entry of an error row.
typedef short ED_BUF_T;
