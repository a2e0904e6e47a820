// Settings mapping of the QNM core: the job record into the device record, once per job and before every band.
#pragma once

#include "pdev.h"

struct sdata;

// Toolbox 16.16 fixed-point numbers.
typedef LONG Fixed;

// Job start: maps the job record into the device mode, the interlace code, the nozzle-limit flags and the form
// geometry of the device record that sParam->pdev points at.
void setWinDevmode(sdata* sParam);
// Page start and every band: copies the band bookkeeping into the device record and the band bitmap descriptor.
void setWinParam(sdata* sParam);

// The interlace code (epInterlace) of the build's head layout.
void Interlaceset(_devicemodeW* pDmPublic, PRIVATEDEVMODE* pDmPrivate);
// The nozzle-limit flags (pdSFQuality) of the build's head layout and model set.
BYTE SetNozzleLimit(_DEVDATA* pdev);

// a * b / c in 32-bit signed arithmetic: the product wraps, the quotient truncates toward zero.
int MULDIV(int a, int b, int c);

Fixed Long2Fix(LONG x);
LONG Fix2Long(Fixed x);
Fixed FixMul(Fixed a, Fixed b);
Fixed FixRatio(short numer, short denom);
