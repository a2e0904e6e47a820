// The threshold matrix: its stated entries, value counts and tiling, and that its order is dispersed.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "dither.h"

namespace {

struct Cell {
    int y, x;
};

// Smallest distance between two of the cells on the 64 x 64 torus.
double minDistance(const std::vector<Cell>& cells) {
    double best = 1e9;
    for (std::size_t i = 0; i < cells.size(); ++i)
        for (std::size_t j = i + 1; j < cells.size(); ++j) {
            int dy = std::abs(cells[i].y - cells[j].y), dx = std::abs(cells[i].x - cells[j].x);
            dy = std::min(dy, 64 - dy);
            dx = std::min(dx, 64 - dx);
            best = std::min(best, std::sqrt(double(dx * dx + dy * dy)));
        }
    return best;
}

std::vector<Cell> cellsWhere(bool (*test)(int)) {
    std::vector<Cell> cells;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            if (test(DITHER128[y][x])) cells.push_back({y, x});
    return cells;
}

}  // namespace

TEST(Dither128, StatedRows) {
    const std::array<int, 8> row0 = {66, 159, 47, 100, 196, 52, 228, 4};
    const std::array<int, 8> row1 = {175, 95, 255, 127, 132, 212, 20, 180};
    const std::array<int, 8> row127 = {210, 18, 178, 164, 84, 244, 116, 140};
    for (int x = 0; x < 8; ++x) {
        EXPECT_EQ(DITHER128[0][x], row0[x]) << x;
        EXPECT_EQ(DITHER128[1][x], row1[x]) << x;
        EXPECT_EQ(DITHER128[127][x], row127[x]) << x;
    }
}

TEST(Dither128, OneBlockTiledTwiceEachWay) {
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; ++x) ASSERT_EQ(DITHER128[y][x], DITHER128[y % 64][x % 64]) << y << "," << x;
}

TEST(Dither128, ValueCounts) {
    std::array<int, 256> count{};
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) ++count[DITHER128[y][x]];
    EXPECT_EQ(count[0], 0);
    EXPECT_EQ(count[1], 0);
    EXPECT_EQ(count[2], 48);
    for (int v = 3; v < 256; ++v) EXPECT_EQ(count[v], 16) << v;
}

TEST(Dither128, OrderIsDispersed) {
    // The first dots to print (lowest thresholds) and the last holes to fill lie far apart: a random order of 48
    // cells would put two within a few cells of each other.
    EXPECT_GE(minDistance(cellsWhere([](int v) { return v == 2; })), 6.0);
    EXPECT_GE(minDistance(cellsWhere([](int v) { return v <= 4; })), 4.0);
    EXPECT_GE(minDistance(cellsWhere([](int v) { return v >= 253; })), 6.0);
    // At every tone each 8 x 8 tile holds close to its share of dots.
    for (int level : {32, 64, 128, 192, 224}) {
        for (int ty = 0; ty < 64; ty += 8)
            for (int tx = 0; tx < 64; tx += 8) {
                int on = 0;
                for (int y = ty; y < ty + 8; ++y)
                    for (int x = tx; x < tx + 8; ++x) on += DITHER128[y][x] < level;
                const double share = 64.0 * (level - 2) / 254.0;
                ASSERT_NEAR(on, share, 5.0) << "level " << level << " tile " << ty << "," << tx;
            }
    }
}
