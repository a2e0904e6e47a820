// Command set of the QNL core: the job header, the page header and the small mode commands they are built from.
// Multi-byte operands go out low byte first.
#pragma once

#include "dummyprint.h"
#include "pdev.h"

void ColorFirstPageSetQr(_DEVDATA* pdev);
// Ends with a flush of the writer.
void ColorStartPageQr(_DEVDATA* pdev);

// The resolution command comes with the shared mode commands (modecmd.h), from ResolutionOperands.
// "I" n for the interlace code as it stands; n is kept in epCrntMulti.
BOOL SendColorCommand(_DEVDATA* pdev);
BOOL SendCompCommand(_DEVDATA* pdev);
BOOL SendDirCommand(_DEVDATA* pdev);
BOOL SendUseNozzleCommand(_DEVDATA* pdev);

// Operands.
BYTE ColorModeByte(WORD interlace);
// First nozzle of the passes (the last is always 74).
BYTE FirstNozzle(WORD interlace);
// Machine paper code of a host paper code; 0xFF for the user width form.
BYTE PaperCode(short dmPaperSize);
