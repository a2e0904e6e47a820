// The three steps that connect the entry points with the engine: start it when BeginJob accepts a raster job,
// print one page for PrintPage, stop it at EndJob. They raise through the exception frames; the calling entry point
// holds the outermost frame.
#pragma once

#include "platform/PrintSystem.h"

// Creates the job's engine, stores it in the context's engineNCL, points the job record's pdev and pso at the
// context's dev_data and pso_data and opens the job (writer, settings mapping, job header).
// -50 without a context, -108 when the engine cannot be made.
OSStatus nvStartEngine(PMContext context, PMJobContext jobContext, SInt32 paperType, SInt32 quality);

// Prints one page: page geometry from the job ticket, then the bands the print system's band procedure hands out.
// -50 without a context.
OSStatus nvPrintPageBands(PMContext context, PMJobContext jobContext, PMTicketRef jobTicket,
                          PMJobStreamGetNextBandProcPtr pmJobStreamGetNextBandProc);

// Closes the job, deletes the engine and clears engineNCL; nothing to do without an engine. -50 without a context.
OSStatus nvStopEngine(PMContext context);

// Frees an engine that a raise left behind (from OpenJob or CloseJob), without sending anything and without
// raising; clears engineNCL. Terminate calls it before it frees the context.
void nvDisposeEngine(PMContext context);

// The operations the entry points call, so that tests of the entry points' own logic can stand in for the engine.
struct nvEngineProcs {
    OSStatus (*startEngine)(PMContext, PMJobContext, SInt32, SInt32);
    OSStatus (*printPageBands)(PMContext, PMJobContext, PMTicketRef, PMJobStreamGetNextBandProcPtr);
    OSStatus (*stopEngine)(PMContext);
    void (*disposeEngine)(PMContext);
};
// The procedures in use (the four functions above unless a test installed others).
const nvEngineProcs& nvEngine();
// Test seam: installs procs (null: the real ones again).
void nvSetEngineProcsForTesting(const nvEngineProcs* procs);
