// Band driver of the QNM core: band work memory and the per-band run of halftoning and pass building; and the choice
// of the halftone routine. InitGrayMemory, Colordump and ColorEndPageQr are the core's entries (CoreEntry.h); the
// inked extent, BandRows and DisposGrayMemory are the shared ones of cores/common.
#pragma once

#include "CoreEntry.h"
#include "pdev.h"

// Size of the band work area and its pieces.
enum : unsigned long {
    kCompBufSize = 5400,
    kStretBuffSize = 10800,
    kCMYKbufferSize = 86400,
    kGrayMemorySize = kCompBufSize + kStretBuffSize + kCMYKbufferSize,  // 102600
};

// Empties the pass buffers of the current interlace code.
void clearBuf(_DEVDATA* pdev);
// Zeroes the halftoned planes.
void clearCMYKbuffer(_DEVDATA* pdev);

// Per band: decides the page's halftone method and the multi-level bit, announces the colour mode, stores the
// halftone routine in phalftonerun and seeds the error rows while the page is blank.
void sethalftonemode(_DEVDATA* pdev, _SURFOBJ* pso);

// Widest band (pixels) whose halftoned rows fit the planes for an interlace code.
LONG PlaneWidthLimit(WORD interlace);

// Test hook: when set, called for every chunk right after halftoning and before pass building, with the chunk's
// rows and ink flag; CMYKbuffer then holds exactly what pass building is about to file.
typedef void (*ColordumpChunkHookProc)(_DEVDATA* pdev, _SURFOBJ* pso, int rows, BOOL ink);
extern ColordumpChunkHookProc ColordumpChunkHook;

