// Working memory of the QR6 core: the job pool (pass buffers, adjustment curves, error rows), which the host
// allocates from the core's sizing and the core carves, and the band work area around each band.
#pragma once

#include <cstdint>

#include "CoreEntry.h"
#include "colorsetup.h"
#include "pdev.h"

struct sdata;

// Band work area: record scratch, stretch scratch and the two plane buffers.
#define QR6_COMPBUF_SIZE 2400
#define QR6_STRETBUF_SIZE 1800
#define QR6_CMYKBUF_SIZE 76800
#define QR6_GRAYMEM_SIZE (QR6_COMPBUF_SIZE + QR6_STRETBUF_SIZE + 2 * QR6_CMYKBUF_SIZE)

// One plane of a plane-buffer row: 4,800 dots, or 9,600 at the finest step.
#define QR6_PLANE_BYTES 600
#define QR6_PLANE_BYTES_FINE 1200
// Band pixels the planes hold in every mode.
#define QR6_PLANE_PIXELS 4800

#define QR6_PASS_SIZE_SMALL 307200u
#define QR6_PASS_SIZE_LARGE 614400u
#define QR6_CURVES_SIZE 1792u

// Pass buffers of the mode byte's layout: 2, 4 or 8.
short GetBuffnum(BYTE interMode);

struct Qr6PoolLayout {
    std::uint64_t passCount;  // pass buffers
    std::uint64_t passSize;   // bytes of each
    std::uint64_t errorRow;   // bytes of each of the four error rows
    std::uint64_t total;      // bytes of the whole block
};

// The job pool for bands bandWidth pixels wide under the given mode byte.
Qr6PoolLayout Qr6PoolSizing(BYTE interMode, std::uint32_t bandWidth);

// Points the pass buffers, the adjustment curves and the error rows of pdev into block (cleared, of layout.total
// bytes).
void Qr6CarvePool(_DEVDATA* pdev, std::uint8_t* block, const Qr6PoolLayout& layout);

// Empties pass buffer i.
void clearBuf(_DEVDATA* pdev, int i);

// The band work area (InitGrayMemory, CoreEntry.h): record scratch, stretch scratch and the two plane buffers; 0
// when it cannot be had or the band's row length does not fit the job record. The band driver (Colordump) sets the
// page up on its first band, chooses the halftone for every band with ink, halftones strips, files them into passes,
// and flushes the passes at a blank band and at the end of the page.
// The page's halftone (ordered dither or error diffusion) and its routine, for a band with ink.
void sethalftonemode(_DEVDATA* pdev, _SURFOBJ* pso);

// The routine sethalftonemode chose.
extern PHALFTONERUN phalftonerun;

// Test hook: called for every strip right after halftoning and before pass building, with the rows filed and the
// ink flag; the plane buffers then hold exactly what pass building files.
typedef void (*Qr6StripHookProc)(_DEVDATA* pdev, _SURFOBJ* pso, int rows, BOOL ink);
extern Qr6StripHookProc Qr6StripHook;
