// The printer module's context: made by Initialize, handed back by the print system on every later call, freed by
// Terminate. It holds the job's engine, the print system's I/O procedures, the cancel flag, the bundle and its
// resource map, the job record and the core's records of the job.
#pragma once

#include <type_traits>

#include "platform/PrintSystem.h"
#include "CoreEntry.h"
#include "sdata.h"

class TEngineNCL;

struct PrivateData {
    TEngineNCL* engineNCL;      // the job's engine; null outside a raster job
    UInt32 bufferSize;          // not used
    PMIOProcs ioProcs;          // the print system's I/O procedures; cleared by a successful EndJob
    PMNotificationProcPtr notifyProc;  // kept, never called
    UInt8 abort;                // 1 once CancelJob was called
    SInt16 resFile;             // the module bundle's resource map while it is open, else 0
    CFBundleRef bundleRef;      // the module's own bundle (borrowed); null until found
    CFMutableArrayRef imageRefArray;  // made by Initialize, released by Terminate; nothing adds to it
    sdata sParam;               // the job record
    _DEVDATA dev_data;          // the core's job record; sParam.pdev points here during a raster job
    _SURFOBJ pso_data;          // the band bitmap descriptor; sParam.pso points here during a raster job
    PMJobContext jobCntxt;      // the job context given to Initialize
    SInt16 supportPCFAX;        // 1 when the last identified model can fax
    UInt8 deviceIdQueryOkay;    // not read
    UInt8 isCoverOpen;          // machine-status flags: cleared, not otherwise used
    UInt8 isPaperJam;
    UInt8 isPaperOut;
    UInt8 isBusy;
    UInt8 isIdle;
#if defined(NI_TRANSPORT_APPLETALK)
    // The build's fixed make-and-model name, stored by the printer-info step; the template step identifies the
    // machine by it.
    CFStringRef makeAndModelName;
#endif
};

// The context is allocated cleared and freed without destructors.
static_assert(std::is_trivially_destructible_v<PrivateData>);

inline PrivateData* nvContext(PMContext pmContext) { return reinterpret_cast<PrivateData*>(pmContext); }
inline PMContext nvPMContext(PrivateData* context) { return reinterpret_cast<PMContext>(context); }
