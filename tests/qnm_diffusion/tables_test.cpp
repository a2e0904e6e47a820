// The generated tables: the stated head values, ranges and value counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "errdiff_tables.h"

TEST(ErrDiffTables, NoisePatternHeadAndRange)
{
    // Read in fours, one entry per ink: noiseOf in the single-drop tests takes entry 4 * x + k, so
    // column 0 has 0, 0, -12, -40 and column 1 starts at -60.
    const short head[16] = {0, 0, -12, -40, -60, -144, -60, -104, 0, 0, 0, -48, -100, -100, -100, -52};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(INITERR[i], head[i]) << i;
    for (int i = 0; i < 256; ++i) {
        EXPECT_GE(INITERR[i], -180) << i;
        EXPECT_LE(INITERR[i], 0) << i;
        EXPECT_EQ(INITERR2[i], INITERR[i]) << i;
    }
    // A pattern, not a constant.
    EXPECT_GT(std::count(INITERR, INITERR + 256, 0), 0);
    EXPECT_LT(std::count(INITERR, INITERR + 256, 0), 256);
}

TEST(ErrDiffTables, ThresholdMatrixCountsAndRows)
{
    std::map<int, int> counts;
    for (const auto& row : THRE_BN)
        for (unsigned char v : row) ++counts[v];
    // The counts add up to 16384 = 128 * 128, and comparing whole maps also rejects a sixth value.
    // With the threshold min(255, 4 * entry), 30 gives 120 and only 192 meets the cap.
    const std::map<int, int> expected{{2, 12200}, {26, 2136}, {28, 1792}, {30, 192}, {192, 64}};
    EXPECT_EQ(counts, expected);

    // Counts ignore position, so these row heads pin where the entries sit.
    const unsigned char row0[16] = {28, 2, 2, 2, 26, 26, 2, 2, 2, 2, 2, 2, 2, 28, 2, 2};
    const unsigned char row1[16] = {2, 26, 26, 2, 2, 2, 2, 2, 28, 2, 2, 30, 2, 2, 26, 26};
    for (int c = 0; c < 16; ++c) {
        EXPECT_EQ(THRE_BN[0][c], row0[c]) << c;
        EXPECT_EQ(THRE_BN[1][c], row1[c]) << c;
    }
}

TEST(ErrDiffTables, PerturbationRange)
{
    for (int i = 0; i < 1024; ++i) {
        EXPECT_GE(threP[i], -255) << i;
        EXPECT_LE(threP[i], 255) << i;
    }
    // A table of one repeated value could pass the range check, so the extremes must differ.
    EXPECT_NE(*std::min_element(threP, threP + 1024), *std::max_element(threP, threP + 1024));
}
