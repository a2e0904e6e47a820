// The writer entry of the rendering cores (HostServices.h): their bytes go to the job's device writer.
#include "HostServices.h"

#include "CoreEntry.h"
#include "DeviceWriter.h"

BOOL pswrite(_DEVDATA* pdev, const void* pbuf, DWORD cbbuf) {
    if (cbbuf == 0) {
        return TRUE;
    }
    if (pdev == nullptr || pdev->ioh == nullptr) {
        return FALSE;
    }
    // The AppleTalk builds' device record names the printer they connect to.
#if defined(NI_TRANSPORT_APPLETALK)
    const char* printerName = pdev->printerName;
#else
    const char* printerName = nullptr;
#endif
    return nvWriterWrite(pdev->ioh, pbuf, cbbuf, printerName) == 0 ? TRUE : FALSE;
}

BOOL psflush(_DEVDATA* pdev) {
    if (pdev == nullptr || pdev->ioh == nullptr) {
        return FALSE;
    }
    return nvWriterFlush(pdev->ioh) == 0 ? TRUE : FALSE;
}
