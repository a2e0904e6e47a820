// The generated pass tables: the columns every table set must have, the entries known of the machine's own
// tables, and, by following the ring from a page start, that every page row is printed once by each head, on its
// own line, and that slots only ever grow within a pass.
#include <gtest/gtest.h>

#include <map>
#include <numeric>
#include <string>
#include <vector>

#include "qnm_pass_tables.h"

namespace {

struct Set {
    std::string name;
    const std::uint8_t* const* pick;  // null: no pick array
    const std::uint16_t* feed;
    const std::uint8_t* prtBuf;
    const std::uint8_t* edgeBuf;
    const std::uint16_t* nzlCount;
    int N, useNzlMax, baseLFPitch, edgeLFPitch;
    // As the machine's documentation gives them.
    int wantN, wantUse, wantPitch, wantEdgePitch, edgeMul, turnRows;
    std::vector<int> wantFeeds;
};

#define SET(mode, pick) \
    #mode, pick, FeedTbl_QN_2H_##mode, PrtBufTbl_QN_2H_##mode, EdgeBufTbl_QN_2H_##mode, NzlCountTbl_QN_2H_##mode, \
        QN_2H_##mode##_PassNum, QN_2H_##mode##_UseNzlMax, QN_2H_##mode##_baseLFPitch, QN_2H_##mode##_edgeLFPitch

std::vector<int> Same(int v, int n) { return std::vector<int>(static_cast<std::size_t>(n), v); }
std::vector<int> FirstThenOnes(int v, int n) {
    auto f = Same(1, n);
    f[0] = v;
    return f;
}

const std::vector<Set>& Sets() {
    static const std::vector<Set> sets = {
        {SET(0150, PickTbl_QN_2H_0150), 2, 75, 8, 1, 1, 150, {149, 1}},
        {SET(0150KC, nullptr), 1, 75, 8, 1, 0, 150, {150}},
        {SET(0300, PickTbl_QN_2H_0300), 4, 75, 4, 1, 3, 300, Same(75, 4)},
        {SET(0300E, PickTbl_QN_2H_0300E), 4, 75, 4, 1, 1, 300, FirstThenOnes(297, 4)},
        {SET(0600, PickTbl_QN_2H_0600), 8, 75, 2, 1, 3, 600, Same(75, 8)},
        {SET(0600E, PickTbl_QN_2H_0600E), 8, 75, 2, 1, 1, 600, FirstThenOnes(593, 8)},
        {SET(0600B, PickTbl_QN_2H_0600B), 16, 66, 2, 1, 1, 528, Same(33, 16)},
        {SET(1200, PickTbl_QN_2H_1200), 16, 73, 1, 1, 9, 1168, Same(73, 16)},
        {SET(1200E, PickTbl_QN_2H_1200E), 16, 75, 1, 1, 1, 1200, FirstThenOnes(1185, 16)},
        {SET(1200S, PickTbl_QN_2H_1200S), 16, 41, 1, 3, 11, 656, Same(41, 16)},
        {SET(1200B, PickTbl_QN_2H_1200B), 32, 66, 1, 3, 3, 1056, Same(33, 32)},
    };
    return sets;
}
#undef SET

TEST(PassTables, ColumnsOfEverySet) {
    for (const Set& s : Sets()) {
        SCOPED_TRACE(s.name);
        EXPECT_EQ(s.N, s.wantN);
        EXPECT_EQ(s.useNzlMax, s.wantUse);
        EXPECT_EQ(s.baseLFPitch, s.wantPitch);
        EXPECT_EQ(s.edgeLFPitch, s.wantEdgePitch);
        int rows = 0;
        for (int k = 0; k < s.N; ++k) {
            EXPECT_EQ(s.feed[k], s.wantFeeds[static_cast<std::size_t>(k)]);
            EXPECT_EQ(s.nzlCount[k], s.feed[k]);
            EXPECT_EQ(s.prtBuf[k], (k + 1) % s.N);
            EXPECT_EQ(s.edgeBuf[k], (s.edgeMul * k) % s.N);
            rows += s.nzlCount[k];
        }
        EXPECT_EQ(rows, s.turnRows);
    }
}

TEST(PassTables, KnownEntries) {
    const std::uint8_t first0600[5][4] = {{0, 0, 4, 37}, {3, 47, 7, 9}, {6, 19, 2, 56}, {1, 66, 5, 28}, {4, 38, 0, 0}};
    for (int r = 0; r < 5; ++r)
        for (int i = 0; i < 4; ++i) EXPECT_EQ(PickQN_2H_0600_0[4 * r + i], first0600[r][i]) << r << "/" << i;
    ASSERT_EQ(sizeof PickQN_2H_0600_1, sizeof PickQN_2H_0600_0);
    for (std::size_t i = 0; i < sizeof PickQN_2H_0600_0; ++i) {
        const int want = i % 2 == 0 ? (PickQN_2H_0600_0[i] + 1) % 8 : PickQN_2H_0600_0[i];
        EXPECT_EQ(PickQN_2H_0600_1[i], want) << i;
    }
    const std::uint8_t first0150[4][4] = {{0, 0, 1, 0}, {1, 1, 0, 0}, {0, 1, 1, 1}, {1, 2, 0, 1}};
    for (int r = 0; r < 4; ++r)
        for (int i = 0; i < 4; ++i) EXPECT_EQ(PickQN_2H_0150_0[4 * r + i], first0150[r][i]) << r << "/" << i;
    ASSERT_EQ(sizeof PickQN_2H_0150_1, 4u);
    const std::uint8_t last0150[4] = {1, 0, 0, 74};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(PickQN_2H_0150_1[i], last0150[i]);
    EXPECT_EQ(PickTbl_QN_2H_0600[0], PickQN_2H_0600_0);
    EXPECT_EQ(PickTbl_QN_2H_0150[1], PickQN_2H_0150_1);
}

TEST(PassTables, EntriesStayInBounds) {
    for (const Set& s : Sets()) {
        if (!s.pick) continue;
        SCOPED_TRACE(s.name);
        for (int k = 0; k < s.N; ++k) {
            for (int r = 0; r < s.nzlCount[k]; ++r) {
                const std::uint8_t* e = s.pick[k] + 4 * r;
                ASSERT_NE(e[0], e[2]) << "step " << k << " row " << r;
                ASSERT_LT(e[0], s.N);
                ASSERT_LT(e[2], s.N);
                ASSERT_LT(e[1], s.useNzlMax);
                ASSERT_LT(e[3], s.useNzlMax);
            }
        }
    }
}

// Follows the ring over several turns from a page start, as the pass builder does. Each pass remembers the rows
// filed into it; when it is sent (after its step's feed) every row must lie where the nozzle prints:
// upper nozzle m on line F + 16m - 1200, lower nozzle m on line F + 16m - 1192, a mode of n nozzles driving
// nozzles 75 - n to 74. Slots must grow within a pass (colour: 2n upper, 2n+1 lower; plain mono: n lower).
TEST(PassTables, EveryRowPrintedOnceOnItsLineByEachHead) {
    for (const Set& s : Sets()) {
        if (!s.pick) continue;
        SCOPED_TRACE(s.name);
        const int turns = 3;
        const long firstNozzle = 75 - s.useNzlMax;
        struct Filed {
            long row;
            int nozzle;
            bool upper;
        };
        std::vector<std::vector<Filed>> pending(static_cast<std::size_t>(s.N));
        std::vector<int> lastColourSlot(static_cast<std::size_t>(s.N), -1), lastMonoSlot(static_cast<std::size_t>(s.N), -1);
        std::map<long, int> upperPrints, lowerPrints;
        long F = 0, row = 0;
        auto send = [&](int k) {
            F += static_cast<long>(s.feed[k]) * s.baseLFPitch;
            const int b = s.prtBuf[k];
            for (const Filed& f : pending[static_cast<std::size_t>(b)]) {
                const long line = F + 16 * (f.nozzle + firstNozzle) - (f.upper ? 1200 : 1192);
                ASSERT_EQ(line, f.row * s.baseLFPitch) << "row " << f.row << (f.upper ? " upper" : " lower");
                (f.upper ? upperPrints : lowerPrints)[f.row]++;
            }
            pending[static_cast<std::size_t>(b)].clear();
            lastColourSlot[static_cast<std::size_t>(b)] = -1;
            lastMonoSlot[static_cast<std::size_t>(b)] = -1;
        };
        for (int t = 0; t < turns; ++t) {
            for (int k = 0; k < s.N; ++k) {
                for (int r = 0; r < s.nzlCount[k]; ++r, ++row) {
                    const std::uint8_t* e = s.pick[k] + 4 * r;
                    const auto ub = static_cast<std::size_t>(e[0]), lb = static_cast<std::size_t>(e[2]);
                    ASSERT_GT(2 * e[1], lastColourSlot[ub]) << "row " << row;
                    lastColourSlot[ub] = 2 * e[1];
                    ASSERT_GT(2 * e[3] + 1, lastColourSlot[lb]) << "row " << row;
                    lastColourSlot[lb] = 2 * e[3] + 1;
                    ASSERT_GT(e[3], lastMonoSlot[lb]) << "row " << row;
                    lastMonoSlot[lb] = e[3];
                    pending[ub].push_back({row, e[1], true});
                    pending[lb].push_back({row, e[3], false});
                }
                send(k);
            }
        }
        for (int k = 0; k < s.N; ++k) send(k);  // the page end sends every pass once
        for (long r = 0; r < row; ++r) {
            ASSERT_EQ(upperPrints[r], 1) << "row " << r;
            ASSERT_EQ(lowerPrints[r], 1) << "row " << r;
        }
        EXPECT_EQ(upperPrints.size(), static_cast<std::size_t>(row));
    }
}

}  // namespace
