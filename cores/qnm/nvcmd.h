// Device command set of the QNM core: the job header, the page header and every small command the core writes.
// Commands are one ASCII letter with byte operands; 16-bit operands go out low byte first. The feed, thickness,
// media and resolution commands are the shared ones of cores/common (modecmd.h); the resolution operands are this
// core's (ResolutionOperands).
#pragma once

#include "modecmd.h"
#include "pdev.h"

// Job header: 2560 filler bytes, the header marker and the initialise command; flushes the writer.
void ColorFirstPageSetQr(_DEVDATA* pdev);
// Page header: marker, resolution, colour, compression, direction, thickness, medium, nozzles, tray, paper size,
// margins and the page origin; flushes the writer.
void ColorStartPageQr(_DEVDATA* pdev);

// "I" n for the interlace code as it stands, then the media sub-command "J" m when one applies; n is kept in
// epCrntMulti.
void SendColorCommand(_DEVDATA* pdev);
// The media sub-command alone ("J" m, or nothing), as it follows every colour-mode command.
void SendMediaSubCommand(_DEVDATA* pdev);
// The colour-mode operand of the interlace code (00, 10, 30 or 31).
BYTE ColorModeByte(WORD interlace);

void SendCompCommand(_DEVDATA* pdev);
void SendDirCommand(_DEVDATA* pdev);
void SendTraySelectCommand(_DEVDATA* pdev);
void SendPaperSizeCommand(_DEVDATA* pdev);
void SendMarginCommand(_DEVDATA* pdev);
// 256 NUL bytes.
void DummyPrint(_DEVDATA* pdev);

// Nozzle command of the page header; part of pass building.
void SendUseNozzleCommand(_DEVDATA* pdev);
