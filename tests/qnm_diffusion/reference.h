// A slow, literal model of the diffusion routines, written dot by dot from the description of the algorithm, to
// compare the routines against on arbitrary content.
#pragma once

#include "rig.h"

namespace difftest {

struct RefState {
    std::array<std::vector<short>, 4> err;
    std::vector<std::uint8_t> cmyk;
    short errline = 0;
    LONG threPcnt = 0;
    LONG edline[4][2] = {};  // C, M, Y, K
};

RefState snapshot(const Rig& rig);
// Runs the rig's member over the rig's band on `st` as the routine would run on the rig.
BOOL reference(const Rig& rig, RefState& st, LONG height, int n, LONG offset, LONG span);

}  // namespace difftest
