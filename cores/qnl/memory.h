// Memory of the QNL core: the job pool (pass buffers, adjustment curves, error rows) that the host allocates for
// the core, and the band work area (compression and stretch buffers, the two plane buffers) made around each band.
#pragma once

#include <cstdint>

#include "pdev.h"

struct sdata;

enum : unsigned long {
    kQnlCompBufSize = 2552,
    kQnlStretBuffSize = 2552,  // two halves of 1276 bytes
    kQnlStretHalf = 1276,
    kQnlCurvesSize = 1792,     // seven curves of 256 bytes
    kQnlPassBufSize = 382800,
    kQnlPassBufSizeWide = 765600,  // the finest class on ink-jet and glossy media
};

// Passes (pass buffers in the ring) of an interlace code; every code gives a count from 1 to 32.
WORD GetBuffnum(WORD interMode);

// Bytes of one plane buffer (four inks of a chunk) for an interlace code.
unsigned long QnlPlaneBufferSize(WORD interlace);
// Bytes of the band work area: the compression and stretch buffers and both plane buffers.
unsigned long QnlBandAreaSize(WORD interlace);

// Widest band (pixels, a multiple of 16) whose rows fit every buffer of the interlace code: the plane rows, the
// stretch halves after widening or merging, and a pass buffer full of raw records.
unsigned long QnlWidthLimit(WORD interlace);

// The job pool of an interlace code and band width.
struct QnlPoolLayout {
    std::uint64_t passCount;
    std::uint64_t passSize;
    std::uint64_t errorRow;  // bytes of each of the four error rows
    std::uint64_t total;
};
QnlPoolLayout QnlPoolSizing(WORD interlace, std::uint64_t bandWidth);
// Lays the pool out: pass buffers (empty), curves, error rows.
void QnlCarvePool(_DEVDATA* pdev, LPBYTE block, const QnlPoolLayout& layout);

// The band work area: 1 when ready, 0 when it cannot be had. Records the band's row length, its width (rounded
// down to 16 pixels and limited to QnlWidthLimit) and its address in the job record.
short InitGrayMemory(sdata* sParam, char* bandBuffer, unsigned long bandWidth, unsigned long bandHeight);

// Empties the pass buffers of the current interlace code; returns their count.
short clearBuf(_DEVDATA* pdev);

// The host's view of the job pool: its size for bands bandWidth pixels wide, its carving, and forgetting every
// pointer into it before the host frees it.
std::uint64_t CoreMemorySize(const _DEVDATA* pdev, std::uint32_t bandWidth);
void CoreMemoryCarve(_DEVDATA* pdev, char* block, std::uint32_t bandWidth);
void CoreMemoryForget(_DEVDATA* pdev);
