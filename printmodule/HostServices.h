// The seam between a rendering core and the host side of its printer module: what the host offers the cores.
//
// A core includes this header and no other host header (see CoreEntry.h for the other direction). It offers:
//   - the job record `sdata` (sdata.h): the settings words, the band bookkeeping, the job's device record and band
//     bitmap; the core's settings mapping reads it, InitGrayMemory records each band in it;
//   - the writer entry pswrite/psflush: the cores' only byte output, into the job's device writer (`pdev->ioh`);
//   - the host's own command records and their writes (NCLCmd.h), which raise through the exception frames.
#pragma once

#include <cstdint>

#include "NCLCmd.h"
#include "sdata.h"

struct _DEVDATA;

// In the cores' short type names (WINDEF.h): BOOL pswrite(_DEVDATA*, const void*, DWORD), BOOL psflush(_DEVDATA*).
//
// Appends cbbuf bytes to the job's writer. True when cbbuf is 0 (nothing is written) or the write succeeded; false
// when the writer reported a failure (the failure stays stored in the writer, which the host reports with the page
// or at the end of the job). Never raises.
int32_t pswrite(_DEVDATA* pdev, const void* pbuf, uint32_t cbbuf);

// Sends the bytes collected so far on their way (to the writer thread, or over the AppleTalk builds' connection).
// True on success.
int32_t psflush(_DEVDATA* pdev);
