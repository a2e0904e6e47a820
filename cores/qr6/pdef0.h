// Settings mapping of the QR6 core: the job record into the device mode and the mode byte, once per job.
#pragma once

#include "pdev.h"

struct sdata;

// Job start: maps the job record into the device mode of sParam->pdev, derives the mode byte and resets the
// per-job state.
void setWinDevmode(sdata* sParam);

// The mode byte (epInterlace) from the already mapped device mode.
void Interlaceset(_devicemodeW* pDmPublic, PRIVATEDEVMODE* pDmPrivate);
