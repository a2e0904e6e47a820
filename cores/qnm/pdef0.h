// Settings mapping of the QNM core: the job record into the device record, once per job (setWinParam, the
// bookkeeping before every band, and MULDIV are the shared ones of cores/common).
#pragma once

#include "CoreEntry.h"
#include "muldiv.h"
#include "pdev.h"

// Toolbox 16.16 fixed-point numbers.
typedef LONG Fixed;

// Job start: maps the job record into the device mode, the interlace code, the nozzle-limit flags and the form
// geometry of the device record that sParam->pdev points at.
void setWinDevmode(sdata* sParam);

// The interlace code (epInterlace) of the build's head layout.
void Interlaceset(_devicemodeW* pDmPublic, PRIVATEDEVMODE* pDmPrivate);
// The nozzle-limit flags (pdSFQuality) of the build's head layout and model set.
BYTE SetNozzleLimit(_DEVDATA* pdev);

Fixed Long2Fix(LONG x);
LONG Fix2Long(Fixed x);
Fixed FixMul(Fixed a, Fixed b);
Fixed FixRatio(short numer, short denom);
