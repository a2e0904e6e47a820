// Band driver of the QNM core: band work memory, inked extent, and the per-band run of halftoning and pass
// building; and the choice of the halftone routine.
#pragma once

#include "pdev.h"

struct sdata;

// Size of the band work area and its pieces.
enum : unsigned long {
    kCompBufSize = 5400,
    kStretBuffSize = 10800,
    kCMYKbufferSize = 86400,
    kGrayMemorySize = kCompBufSize + kStretBuffSize + kCMYKbufferSize,  // 102600
};

// Widest band, in pixels, whose rows the job record's 16-bit row length can hold: four bytes a pixel in colour, one
// in mono. The host refuses a page wider than this before anything of it is written.
unsigned long BandWidthLimit(const sdata* sParam);

// Allocates the band's work area and records the band geometry in the job record. 1 when ready, 0 when the area
// cannot be had (or the band's rows are too long for the record's 16-bit row length).
short InitGrayMemory(sdata* sParam, char* bandBuffer, unsigned long bandWidth, unsigned long bandHeight);
// Releases the work area of the current band.
void DisposGrayMemory(sdata* sParam);

// First inked column of the band, or the band width when it is blank; bit 0 of epMode tells which.
LONG Cutspc_left24(_DEVDATA* pdev, _SURFOBJ* pso);
LONG Cutspc_left8(_DEVDATA* pdev, _SURFOBJ* pso);
// One past the last inked column, or 0 when blank; bit 0 of epMode likewise.
LONG Cutspc_right24(_DEVDATA* pdev, _SURFOBJ* pso);
LONG Cutspc_right8(_DEVDATA* pdev, _SURFOBJ* pso);

// Processes one band: page set-up on its first band, halftone choice, chunks into pass building, page flush on its
// last band.
void Colordump(_DEVDATA* pdev, _SURFOBJ* pso);
// Sends the passes still held when a page closes before its last band reached the band driver (a cancelled page,
// or fewer bands than announced); does nothing after a page whose last band was processed. The engine calls it at
// every page close, before the form feed.
void ColorEndPageQr(_DEVDATA* pdev, _SURFOBJ* pso);

// Empties the pass buffers of the current interlace code.
void clearBuf(_DEVDATA* pdev);
// Zeroes the halftoned planes.
void clearCMYKbuffer(_DEVDATA* pdev);

// Per band: decides the page's halftone method and the multi-level bit, announces the colour mode, stores the
// halftone routine in phalftonerun and seeds the error rows while the page is blank.
void sethalftonemode(_DEVDATA* pdev, _SURFOBJ* pso);

// Rows the band driver processes in this band: the band height, or the page's last rows on its last band.
LONG BandRows(const _DEVDATA* pdev, const _SURFOBJ* pso);
// Widest band (pixels) whose halftoned rows fit the planes for an interlace code.
LONG PlaneWidthLimit(WORD interlace);

// Test hook: when set, called for every chunk right after halftoning and before pass building, with the chunk's
// rows and ink flag; CMYKbuffer then holds exactly what pass building is about to file.
typedef void (*ColordumpChunkHookProc)(_DEVDATA* pdev, _SURFOBJ* pso, int rows, BOOL ink);
extern ColordumpChunkHookProc ColordumpChunkHook;

