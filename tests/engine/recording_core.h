// A stand-in for the module's rendering core in the engine tests: it records every call the engine makes, writes a
// few marker bytes so that the order of core output and host commands shows in the captured stream, reads exactly
// the band rows the real band driver would read and touches both ends of every piece of the working memory, so
// that AddressSanitizer sees any short buffer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "CoreEntry.h"

namespace rec {

// Marker bytes of the recording core in the device stream.
enum : uint8_t {
    kJobHeader = 'J',   // ColorFirstPageSetQr
    kPageHeader = 'P',  // ColorStartPageQr
    kBand = 'B',        // Colordump, followed by the band number
    kPageFlush = 'E',   // the passes of a page sent (last band, or at the page close)
};

struct Core {
    std::vector<std::string> calls;  // one entry per call, e.g. "Colordump 3"
    WORD interlace = 0x200;          // what setWinDevmode sets
    short buffnum = 4;               // pass buffers the core sizes its working memory for
    bool bandHasInk = true;          // what the inked-extent scans find
    std::vector<uint8_t> bandStartAtGray;  // first bytes of each band as InitGrayMemory saw them
    std::vector<long> rowsRead;            // rows Colordump read, per band
    std::vector<int> blockSeenWidth;       // error-row size seen by Colordump, in bytes
};

Core& core();
void reset();
// Number of calls whose text starts with prefix.
int count(const std::string& prefix);

}  // namespace rec
