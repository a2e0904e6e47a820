// The writer entry of the rendering cores (HostServices.h): their bytes go to the job's device writer.
#include "HostServices.h"

#include "CoreEntry.h"
#include "PMIOHelper.h"

BOOL pswrite(_DEVDATA* pdev, const void* pbuf, DWORD cbbuf) {
    if (cbbuf == 0) {
        return TRUE;
    }
    if (pdev == nullptr || pdev->ioh == nullptr) {
        return FALSE;
    }
    return PMIOWrite(pdev->ioh, pbuf, cbbuf) == 0 ? TRUE : FALSE;
}

BOOL psflush(_DEVDATA* pdev) {
    if (pdev == nullptr || pdev->ioh == nullptr) {
        return FALSE;
    }
    return PMIOFlush(pdev->ioh) == 0 ? TRUE : FALSE;
}
