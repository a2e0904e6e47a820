// The rendering core's byte output: everything the core sends goes through the job's device writer, reached
// through the `ioh` field of the device record.
#pragma once

#include "WINDEF.h"

struct _DEVDATA;

// Appends cbbuf bytes. True when cbbuf is 0 (nothing is written) or the write succeeded; false when the writer
// reported a failure (the failure stays stored in the writer, which the host reports at the end of the job).
BOOL pswrite(_DEVDATA* pdev, const void* pbuf, DWORD cbbuf);

// Hands the bytes collected so far to the writer thread. True on success.
BOOL psflush(_DEVDATA* pdev);
