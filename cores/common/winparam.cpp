// The band bookkeeping of the job record into a core's device record and band bitmap, the same on every core's
// layout.
#include "CoreEntry.h"
#include "HostServices.h"

void setWinParam(sdata* sParam) {
    if (sParam == nullptr || sParam->pdev == nullptr || sParam->pso == nullptr) return;
    _DEVDATA* pdev = sParam->pdev;
    _SURFOBJ* pso = sParam->pso;
    pdev->realorient = 0;
    pdev->numBands = static_cast<WORD>(sParam->bandTotal);
    pdev->NBand = static_cast<WORD>(sParam->bandNum);
    pdev->BandDepth = static_cast<WORD>(sParam->bandHeight);
    pdev->LastBandSz = static_cast<WORD>(sParam->lastBandH);
    pso->sizlBitmap.cx = sParam->grayBitWidth;
    pso->sizlBitmap.cy = sParam->bandHeight;
    pso->lDelta = sParam->graySLen;
    pso->cjBits = static_cast<ULONG>(pso->sizlBitmap.cx) * static_cast<ULONG>(pso->sizlBitmap.cy);
    pso->pvBits = sParam->graySAddress;
    pso->pvScan0 = sParam->graySAddress;
    pso->iType = 0;
    pso->iBitmapFormat = sParam->colorOrMono != 0 ? 5 : 3;
    pdev->DIBinPage = 1;
}
