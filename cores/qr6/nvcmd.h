// Job and page commands of the QR6 machines.
#pragma once

#include "dummyprint.h"
#include "pdev.h"

// Job header: padding, the escape sequences, resolution, colour mode, compression, direction, thickness, media.
void ColorFirstPageSetQr(_DEVDATA* pdev);
// Page header: tray, paper, origin and, for some papers, an extra feed; then flushes the writer.
void ColorStartPageQr(_DEVDATA* pdev);
// Colour-mode command "I" from the mode byte; records its operand in epCrntMulti.
BOOL SendColorCommand(_DEVDATA* pdev);

// The machine's paper code of a paper size number, -1 when it has none.
int Qr6PaperCode(int dmPaperSize);
