/*
 * Keeps the job context, open flag and copy count; OpenJob ignores its arguments, so a derived
 * engine records them itself.
 */
#include "Engine.h"

TEngine::TEngine() = default;

TEngine::~TEngine() = default;

void TEngine::Initialize(void* jobID) { fJobID = jobID; }

void TEngine::OpenJob(uint16_t /*paperType*/, uint16_t /*printQuality*/, const PMIOProcs* /*IOProcs*/) {
    fJobOpen = true;
}

void TEngine::CloseJob() { fJobOpen = false; }

void TEngine::OpenPage(int32_t copies, int16_t /*pageDepth*/) { fCopies = copies; }

void TEngine::ClosePage(uint8_t /*abort*/) {}
