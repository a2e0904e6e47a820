/*
 * Hands out and takes back a band's work block as a locked handle, using the Toolbox memory calls
 * where their header exists and plain new elsewhere. The lock lasts until release, so pointers
 * into the block stay valid meanwhile.
 */
#include "bandmem.h"

#include <new>

#include "CoreEntry.h"
#include "HostServices.h"

#if __has_include(<platform/Toolbox.h>)
#include <platform/Toolbox.h>
#define NI_CORE_TOOLBOX_MEMORY 1
#else
#define NI_CORE_TOOLBOX_MEMORY 0
#endif

char** NewBandBlock(unsigned long size, bool appHeap) {
#if NI_CORE_TOOLBOX_MEMORY
    if (appHeap) {
        Handle h = NewHandle(static_cast<Size>(size));
        if (!h) return nullptr;
        HLock(h);
        return h;
    }
    OSErr err = 0;
    Handle h = TempNewHandle(static_cast<Size>(size), &err);
    if (!h || err != 0) return nullptr;
    TempHLock(h, &err);
    // An unlocked block could move under the caller's pointers, so a failed lock counts as a
    // failed allocation.
    if (err != 0) {
        TempDisposeHandle(h, &err);
        return nullptr;
    }
    return h;
#else
    (void)appHeap;
    // A one-element array plays the master pointer, so callers dereference twice in either build.
    char** h = new (std::nothrow) char*[1];
    if (!h) return nullptr;
    h[0] = new (std::nothrow) char[size];
    if (!h[0]) {
        delete[] h;
        return nullptr;
    }
    return h;
#endif
}

void DisposeBandBlock(char** h, bool appHeap) {
    if (!h) return;
#if NI_CORE_TOOLBOX_MEMORY
    if (appHeap) {
        HUnlock(h);
        DisposeHandle(h);
    } else {
        OSErr err = 0;
        TempHUnlock(h, &err);
        TempDisposeHandle(h, &err);
    }
#else
    (void)appHeap;
    delete[] h[0];
    delete[] h;
#endif
}

void DisposGrayMemory(sdata* sParam) {
    if (sParam->pdev != nullptr) BandMemoryForget(sParam->pdev);
    // Any nonzero tempOrApple means the application heap.
    DisposeBandBlock(sParam->grayHandle, sParam->tempOrApple != 0);
    // With the handle null, a repeated call releases nothing.
    sParam->grayHandle = nullptr;
    // The band's pixels are the print system's, lent for this band only.
    sParam->graySAddress = nullptr;
    if (sParam->pso != nullptr) {
        sParam->pso->pvBits = nullptr;
        sParam->pso->pvScan0 = nullptr;
    }
}
