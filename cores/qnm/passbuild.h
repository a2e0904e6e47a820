// What the two-head (interlace.cpp) and four-head (interlace4.cpp) pass engines share. The head layouts differ in
// their tables, in how a row is filed and in how the page end is flushed; the steps around them are one and the
// same: the table set of a pass mode, blank records, the feed to a later band's first row, the chunk's row count
// and the "I" command when a chunk needs another colour mode.
#pragma once

#include "pdev.h"
#include "sendbuf.h"

namespace qnmpass {

// The tables and parameters of one pass mode, as SetInterlaceTable hands them to the chunk record.
struct TableSet {
    const BYTE* const* pick;  // null where every row goes to buffer 0 (the two-head K-only draft)
    const WORD* feed;
    const BYTE* prtBuf;
    const BYTE* edgeBuf;
    const WORD* nzlCount;
    BYTE useNzlMax;
    short baseLFPitch;
    short edgeLFPitch;
};

// The pass mode of an interlace code and nozzle-limit value; false for a code the head layout has no tables for.
// Each head layout defines it with its own tables.
bool tableSetFor(WORD code, BYTE sfQuality, TableSet& t);

// Nozzle rows of a pass when the code has no table set (never made by the settings mapping): a whole head.
#if NI_QNM_HEADS == 2
inline constexpr BYTE kWholeHead = 75;
#else
inline constexpr BYTE kWholeHead = 150;
#endif

// `bytes` blank records "Z" appended to a pass buffer, or written to the job; a count below 1 adds nothing.
void appendBlanks(SENDBUF* buf, long bytes);
void writeBlanks(_DEVDATA* pdev, long bytes);

// The rows a chunk files: two output rows per source row in the 1200-dpi classes, at most a chunk's worth.
int chunkRows(WORD code, int rasterCount);

// The page's first chunk arriving in a later band: brings the paper to that band's first row.
void feedToBandStart(_DEVDATA* pdev, const _SURFOBJ* pso);

// Sends "I" and the chunk's colour-mode byte, with the media sub-commands, when it differs from the last one sent.
void announceColourMode(_DEVDATA* pdev, BYTE crntMulti);

}  // namespace qnmpass
