// The colour cases the QNL conversion tests run: every built-in colour table and four colour adjustments.
#pragma once

#include "pdev.h"
#include "qnl_colour_tables.h"

namespace qnltest {

inline const BYTE* const kTables[] = {qnl::rgb17,    qnl::cdi1200m, qnl::cdi1200v, qnl::cdi0150m,
                                      qnl::cdi0150v, qnl::cd31200m, qnl::cd31200v};

struct Adjust {
    short bright, contrast, red, green, blue;
};
inline const Adjust kAdjusts[] = {{0, 0, 0, 0, 0}, {12, -20, 0, 0, 0}, {-20, 30, 10, -8, 5}, {20, 20, -20, 20, 0}};

}  // namespace qnltest
