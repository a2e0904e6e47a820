// Until the engine exists: a raster job is refused as not implemented (-4) once BeginJob has opened the job's
// connection, and no page can be printed. Replaced by the engine's own file.
#include "PrivateData.h"
#include "hpEngine.h"

OSStatus hpStartEngine(PMContext context, PMJobContext, SInt32, SInt32) {
    if (context == nullptr) return paramErr;
    return unimpErr;
}

OSStatus hpPrintPageBands(PMContext context, PMJobContext, PMTicketRef, PMJobStreamGetNextBandProcPtr) {
    if (context == nullptr) return paramErr;
    return unimpErr;
}

OSStatus hpStopEngine(PMContext context) {
    if (context == nullptr) return paramErr;
    return noErr;  // never an engine to stop
}

void hpDisposeEngine(PMContext) {}
