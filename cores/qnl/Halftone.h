// Band driver of the QNL core: per band, the halftone choice, the chunks through the halftone routine into the
// pass engine, and the flushes.
#pragma once

#include <cstdint>

#include "pdev.h"

void Colordump(_DEVDATA* pdev, _SURFOBJ* pso);
// Sends the passes still open when a page closes before its last band reached the core (a cancelled page, or
// fewer bands than announced), and ends the page's set-up. The engine calls it at every page close.
void ColorEndPageQr(_DEVDATA* pdev, _SURFOBJ* pso);
void sethalftonemode(_DEVDATA* pdev, _SURFOBJ* pso);
void clearCMYKbuffer(_DEVDATA* pdev);
// Source rows per chunk of an interlace code.
int QnlChunkRows(WORD interlace);
// The error-diffusion routine of an interlace code (after the halftone choice has set or cleared its multi-level
// bit).
PHALFTONERUN QnlDiffusionRoutine(WORD interlace);
// Whether the error rows of an interlace code hold two error columns per band pixel.
bool QnlDiffusionDoubles(WORD interlace);

// Test hook: called for every chunk right after halftoning and before pass building, with the chunk's rows and
// ink flag; the plane buffers then hold exactly what pass building files.
typedef void (*QnlChunkHookProc)(_DEVDATA* pdev, _SURFOBJ* pso, int rows, BOOL ink);
extern QnlChunkHookProc QnlChunkHook;
