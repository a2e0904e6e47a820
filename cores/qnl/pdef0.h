// Settings mapping of the QNL core: the job record into the device mode and the interlace code, once per job.
#pragma once

#include "pdev.h"

struct sdata;

void setWinDevmode(sdata* sParam);
void Interlaceset(_devicemodeW* pDmPublic, PRIVATEDEVMODE* pDmPrivate);
