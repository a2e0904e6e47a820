// Test rig of the QNL core: what the core writes is collected here instead of going to a device writer.
#pragma once

#include <cstdint>
#include <vector>

#include "pdev.h"

namespace qnltest {

// Every byte the core wrote through pswrite since the last clear; flushes are counted.
std::vector<std::uint8_t>& written();
int& flushes();
void clearWritten();

// What the host's exception frames would catch.
struct Raised {
    std::int32_t code;
};

}  // namespace qnltest
