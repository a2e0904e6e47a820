// Fault seams compiled into the engine tests: refuse the engine object or a step of the writer.
#pragma once

#include <string>

namespace seams {

// Refuses the nth allocation of an engine object from now (0: none).
void failEngineAllocation(int nth);
// Refuses the nth time the writer reaches step ("helper", "buffer", "record", "thread"); "" turns it off.
void failWriterStep(const std::string& step, int nth);
void reset();

}  // namespace seams
