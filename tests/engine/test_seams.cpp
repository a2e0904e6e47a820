/*
 * Counts calls to two fault hooks and makes one chosen call report a failure; arming a hook again
 * restarts its count.
 */
#include "test_seams.h"

namespace {
int gEngineFailAt = 0;
int gEngineSeen = 0;
std::string gWriterStep;
int gWriterFailAt = 0;
int gWriterSeen = 0;
}  // namespace

// With a target of 0 the count stands still, so nothing is refused.
bool ni_engine_alloc_fault() { return gEngineFailAt != 0 && ++gEngineSeen == gEngineFailAt; }

bool ni_pmio_fault(const char* step) {
    if (gWriterStep.empty() || gWriterStep != step) return false;
    return ++gWriterSeen == gWriterFailAt;
}

namespace seams {

void failEngineAllocation(int nth) {
    gEngineFailAt = nth;
    gEngineSeen = 0;
}

void failWriterStep(const std::string& step, int nth) {
    gWriterStep = step;
    gWriterFailAt = nth;
    gWriterSeen = 0;
}

void reset() {
    failEngineAllocation(0);
    failWriterStep("", 0);
}

}  // namespace seams
