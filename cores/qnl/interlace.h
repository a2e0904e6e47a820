// Pass engine of the QNL core: interlaced passes of the two print heads.
//
// The halftoned rows of a page are filed into a ring of pass buffers as the mode's pick tables direct; each time a
// ring step has received its rows, that step's pass goes out: a paper feed, then, when the pass holds any dot, the
// pass command 69 B1 and the pass's raster records, filled with blank records to the full head.
//
// Pass geometry (how a reader rebuilds the page): with F the sum of the feeds sent since the page header up to and
// including the one before a pass, f the first nozzle of the nozzle command and s the line offset (7 when the
// vertical resolution operand is 03, else 0), in lines of 1/1200 inch:
//   two-head form (colour byte 10 or 31): slot 2n holds the first head's cyan and magenta records, printed on line
//     F + 16(n + f) - 1200 + s; slot 2n+1 the second head's black and yellow records, on line F + 16(n + f) - 1192
//     + s; the black-only draft fills every slot with a black record and a blank one;
//   black-only form (colour byte 00 or 30): slot n holds the black record, on line F + 16(n + f) - 1192 + s;
// page row r of a mode with vertical resolution v lies on line r * 1200 / v.
#pragma once

#include "pdev.h"

// Files the rows of the current chunk and sends every pass that becomes complete; inkflag is the chunk's ink
// flag. With rows 0 and firstF 2 it sends every pass still open (the bottom flush); that call reads no band
// buffer, so pso may be null.
void makeSendData(_DEVDATA* dev, int rows, _SURFOBJ* pso, int inkflag);

// The pass tables of the interlace code; returns the number of passes. A code without tables of its own runs with
// the 600-dpi set.
WORD SetInterlaceTable(_DEVDATA* dev, INTERINFO* info);

void savePassData2Head(_DEVDATA* dev, INTERINFO* info);
void savePassData2HeadKC(_DEVDATA* dev, INTERINFO* info);
void sendPassData2Head(_DEVDATA* dev, INTERINFO* info);
void sendBottomData2Head(_DEVDATA* dev, INTERINFO* info);

// Bytes of one plane row in the plane buffers, and bytes of it that are recorded, for a band cx pixels wide.
WORD QnlWidthPlane(WORD interlace);
WORD QnlSrcWidth(WORD interlace, LONG cx);
