// What sets the two four-head model sets apart, as data: the rest of the four-head core is one and the same.
#pragma once

#include "pdev.h"

struct FourHeadModelSet {
    // The 45-nozzle 1200-dpi pass mode (nozzle-limit value 2, for document type 2 on ink-jet and glossy paper),
    // its nozzle range two rows up the head and the feed of one nozzle pitch pair after the page header.
    bool narrowNozzleMode;
    // Ink-jet paper gets a "J" sub-command after every "I" command.
    bool inkjetMediaSub;
};

inline constexpr FourHeadModelSet kFourHeadModelSets[2] = {
    {true, true},    // first model set
    {false, false},  // second model set
};

inline constexpr const FourHeadModelSet& kFourHeadModelSet = kFourHeadModelSets[NI_QNM_MODELSET - 1];
