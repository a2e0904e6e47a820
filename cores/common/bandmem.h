// The band work area of a core: one locked block per band, from the application heap or from temporary memory as the
// job record's tempOrApple says, reached through its handle in the job record (grayHandle). A core's InitGrayMemory
// makes it with NewBandBlock and carves it; DisposGrayMemory (CoreEntry.h) releases it.
#pragma once

struct _DEVDATA;

// A locked block of `size` bytes; null when it cannot be had.
char** NewBandBlock(unsigned long size, bool appHeap);
// Releases a block made by NewBandBlock with the same appHeap; null does nothing.
void DisposeBandBlock(char** h, bool appHeap);
// The core's side of DisposGrayMemory: clears every pointer of the device record into the band's work area before
// the area is released, so that nothing done after the band (the page-end flush of a page that ended early) can
// reach it. Each core that takes this unit provides it, next to its InitGrayMemory.
void BandMemoryForget(_DEVDATA* pdev);
