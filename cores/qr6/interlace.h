// The QR6 pass builder: files the halftoned rows of a strip into the pass buffers and sends each pass, its feed
// first, once it is complete; flushes the open passes at a blank band and at the end of the page.
#pragma once

#include "pdev.h"

// lines: rows of the strip (0 for a flush call); dots: the halftone routine's ink flag (1 for a flush call).
void makeSendData(_DEVDATA* pdev, int lines, _SURFOBJ* pso, int dots);

// Plane-row length in bytes that makeSendData files for a band bandWidth pixels wide under the mode byte: the
// band cut to what the planes and the record scratch hold.
WORD Qr6RowBytes(BYTE interMode, LONG bandWidth);
