// Sizing of the QNM core's working memory: one zero-filled block per job holding the pass buffers, the
// colour-adjustment curves, the four error rows of error diffusion and the enlarged calibration curves, in that
// order. The host allocates and frees the block (CoreEntry.h); the module build's head layout (NI_QNM_HEADS) picks
// the sizing. The functions here take the layout as an argument so that both can be checked anywhere.
#pragma once

#include <cstdint>

enum : uint32_t {
    kCommonPassSize2Head = 831600,
    kCommonPassSize4Head = 1641600,
    kCommonCurvesSize = 1792,        // colour-adjustment curves
    kCommonCalibrationSize = 18432,  // enlarged calibration curves
    kCommonErrorPad2Head = 8,
    kCommonErrorPad4Head = 24,
};

struct CommonMemoryLayout {
    uint64_t passCount;  // pass buffers
    uint64_t passSize;   // bytes of each
    uint64_t errorRow;   // bytes of one error row
    uint64_t total;      // bytes of the whole block
};

// Horizontal replication of the halftone routine that the interlace code selects (low 12 bits only): 4, 3, 2 or 1.
int CommonMemoryFactor(int heads, uint16_t interlace);

// The block for a band bandWidth pixels wide, with passCount pass buffers.
CommonMemoryLayout CommonMemorySizing(int heads, uint16_t interlace, uint32_t passCount, uint32_t bandWidth);

struct _DEVDATA;

// Points the core's pass buffers, adjustment curves, error rows and calibration buffer into `block`, laid out as
// `layout` says (its pass count no larger than the device record holds).
void CarveCommonMemory(_DEVDATA* pdev, uint8_t* block, const CommonMemoryLayout& layout);
