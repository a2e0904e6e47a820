// The concrete engine of a printer module: one per raster job, from BeginJob to EndJob.
//
// Two paths, chosen per job by the job record's language: the print path (language other than 10) drives the
// module's rendering core; the fax path (language 10) drives the fax page path. The core is fixed per module build
// and called directly through the seam of CoreEntry.h (no indirection per band); the engine allocates and frees
// the core's working memory, the core sizes and carves it.
//
// Every operation raises through the exception frames on failure. The engine owns the job's writer from OpenJob to
// CloseJob, the core's working memory from the first band to CloseJob, and the fax page buffer from OpenPage to
// ClosePage; its destructor releases whatever a raise left behind (the writer's thread is joined).
#pragma once

#include <cstdint>

#include "Engine.h"
#include "FaxPage.h"
#include "PMIOHelper.h"
#include "sdata.h"

// Language of a fax job in the job record.
enum : int16_t { kEngineFaxLanguage = 10 };

class TEngineNCL : public TEngine {
public:
    TEngineNCL();
    ~TEngineNCL() override;

    using TEngine::OpenJob;
    using TEngine::OpenPage;

    // Creates the writer, maps the settings into the core's device record and writes the job header (or the fax
    // job header and dial commands). Raises -108 when the writer cannot be made.
    void OpenJob(uint16_t paperType, uint16_t printQuality, const PMIOProcs* IOProcs, sdata* Context_sParam);
    // Writes the page header (or sets up the fax page) and starts the page's band count.
    void OpenPage(int32_t copies, int16_t pageDepth, sdata* Context_sParam);

    void CloseJob() override;
    void ClosePage(uint8_t abort) override;
    // bandBuffer holds bandHeight rows of bandWidth 32-bit xRGB pixels; bandBufferSize bytes of it may be read. A
    // band whose buffer is shorter than what would be read is refused with -50 before anything is read.
    void PrintBand(uint8_t* bandBuffer, uint32_t bandBufferSize, uint32_t bandWidth, uint32_t bandHeight,
                   int16_t bandDepth) override;
    void AllocateCommonMemory(uint32_t bandWidth) override;
    void FreeCommonMemory() override;

    // Gives up the job without closing it: bytes not yet handed to the writer's thread are dropped, so that the
    // destructor sends nothing more. For an engine whose OpenJob or CloseJob raised, or that is left at Terminate.
    void Abandon();

    // For tests and the loop: the job's writer (null outside OpenJob..CloseJob) and the working-memory block.
    PMIOHelperRef writer() const { return ioh; }
    const void* commonMemory() const { return intbufPtr; }

private:
    bool IsFax() const { return sParam != nullptr && sParam->language == kEngineFaxLanguage; }
    // Ends the writer: hands over what is left, joins its thread and frees it. The status of the job's last
    // writes (0 when they all went through).
    OSStatus DeleteWriter();

    PMIOHelperRef ioh = nullptr;
    int32_t fLastBandDepth = 0;
    sdata* sParam = nullptr;
    char* intbufPtr = nullptr;  // print path: the core's working-memory block
    FaxPageState fax;           // fax path: page buffer, skip counts, dither row
};
