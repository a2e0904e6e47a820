// The abstract engine: what every engine of a printer module records about its job, and the operations the page and
// band loop drives. Operations report failures by raising through the exception frames (Exception.h).
#pragma once

#include <cstdint>

#include <platform/PrintSystem.h>

#include "SneakerObject.h"

class TEngine : public TSneakerObject {
public:
    TEngine();
    virtual ~TEngine();

    virtual void Initialize(void* jobID);
    virtual void OpenJob(uint16_t paperType, uint16_t printQuality, const PMIOProcs* IOProcs);
    virtual void CloseJob();
    virtual void OpenPage(int32_t copies, int16_t pageDepth);
    virtual void ClosePage(uint8_t abort);
    virtual void PrintBand(uint8_t* bandBuffer, uint32_t bandBufferSize, uint32_t bandWidth, uint32_t bandHeight,
                           int16_t bandDepth) = 0;
    virtual void AllocateCommonMemory(uint32_t bandWidth) = 0;
    virtual void FreeCommonMemory() = 0;

    // Copy count the last page was opened with (the engine does not use it; kept for the record).
    int32_t lastPageCopies() const { return fCopies; }

    TEngine(const TEngine&) = delete;
    TEngine& operator=(const TEngine&) = delete;

protected:
    uint16_t fPaperType = 0;     // recorded only
    uint16_t fPrintQuality = 0;  // recorded only
    PMIOProcs fIOProcs{};        // the print system's I/O procedures; the write procedure feeds the job's writer
    void* fJobID = nullptr;      // the print system's job context; first argument of the write procedure
    bool fJobOpen = false;
    int32_t fCopies = 0;
};
