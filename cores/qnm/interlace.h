// Interlaced pass building of the two-head print heads.
//
// The halftoned rows of a page are filed into a ring of pass buffers as the mode's pick tables direct; each time a
// ring step has received its rows, that step's pass goes out: a paper feed, then, when the pass holds any dot, the
// pass header "i" B1 and the pass's raster records, filled with blank records to the pass's slot count.
//
// Pass geometry (how a reader rebuilds the page from the stream): with F the sum of every feed "F" sent since the
// page header up to and including the one before a pass, and f the first nozzle of the page's "P" command,
//   colour / composite grey: slot 2n holds the upper head's cyan and magenta records, printed on page line
//     F + 16(n + f) - 1200; slot 2n+1 the lower head's black and yellow records, on line F + 16(n + f) - 1192;
//   plain mono: slot n holds the black record on line F + 16(n + f) - 1192;
// lines in 1/1200 inch; page row r of a mode with vertical resolution v lies on line r * 1200 / v.
#pragma once

#include "pdev.h"
#include "sendbuf.h"

// Files the rows of the current chunk (halftoned into CMYKbuffer) and sends every pass that becomes complete;
// Skip is the chunk's ink flag. With rasterCount 0 and firstF 2 it flushes every pass of the page; that call
// reads no band buffer, so it may also run at a page's close, after the last band's buffers are gone (pso may then
// be null).
void makeSendData(_DEVDATA* pdev, int rasterCount, _SURFOBJ* pso, int Skip);

void InitializeInterInfo(_DEVDATA* pdev, _SURFOBJ* pso, int Skip, INTERINFO* iiptr);
// Chooses the pass tables of the interlace code; returns the number of pass buffers in the ring. A code without
// tables leaves the table pointers null.
short SetInterlaceTable(_DEVDATA* pdev, INTERINFO* iiptr);
// Pass buffers of the ring for an interlace code (low 12 bits); 0 for a code the core does not know.
short GetBuffnum(WORD interMode);

#if NI_QNM_HEADS == 2
void savePassData2Head(_DEVDATA* pdev, INTERINFO* iiptr);
void savePassData2HeadKC(_DEVDATA* pdev, INTERINFO* iiptr);
void sendPassData2Head(_DEVDATA* pdev, INTERINFO* iiptr);
void sendBottomData2HeadEnvelope(_DEVDATA* pdev, INTERINFO* iiptr);
#else
// Four-head: files one row where the step's pick row says; sends the step's pass and moves the cycle on; sends
// every buffer still open at the page end, each shifted down the head by the feed it did not get.
void savePassData4Head(_DEVDATA* pdev, INTERINFO* iiptr);
void sendPassData4Head(_DEVDATA* pdev, INTERINFO* iiptr);
void sendBottomData4Head(_DEVDATA* pdev, INTERINFO* iiptr);
#endif

// Nozzle rows that the passes of the device record's code drive (two-head: 75, 73, 66 or 41 per head; four-head:
// the pass mode's UseNzlMax).
BYTE UseNozzleCount(const _DEVDATA* pdev);
// "P" 80 first last: two-head, nozzles first .. 74 of each head; four-head, nozzle rows first .. last of 150.
void SendUseNozzleCommand(_DEVDATA* pdev);
