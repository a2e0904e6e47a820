// The four-head pass tables: the rows and parameters stated for each mode, and the page-end shift they imply.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "qnm_pass_tables4.h"

namespace {

// One mode's tables beside the pattern they are checked against. In step 0, source row i goes to
// buffer b0[i % passes] at nozzle row s0[i % passes] + d * (i / passes), and each later step moves
// the buffer on by one. So b0 and s0 hold one entry per pass, and d is the distance between
// neighbouring rows of one buffer.
struct Mode {
    std::string name;
    const std::uint8_t* const* pick;
    const std::uint16_t* feed;
    const std::uint8_t* prtBuf;
    const std::uint8_t* edgeBuf;
    const std::uint16_t* count;
    int passes, steps, useNzl, base, edge;
    std::vector<int> b0, s0;
    int d;
};

// Fills a Mode by position, so the order here must match the fields of the struct. The mode is
// pasted as a token, which keeps its leading zero in both the table names and the string. The
// braced lists contain commas, and __VA_ARGS__ puts them back together.
#define MODE(m, ...)                                                                                          \
    Mode {                                                                                                    \
        #m, PickTbl_QN_4H_##m, FeedTbl_QN_4H_##m, PrtBufTbl_QN_4H_##m, EdgeBufTbl_QN_4H_##m,                  \
            NzlCountTbl_QN_4H_##m, QN_4H_##m##_PassNum, QN_4H_##m##_StepNum, QN_4H_##m##_UseNzlMax,           \
            QN_4H_##m##_baseLFPitch, QN_4H_##m##_edgeLFPitch, __VA_ARGS__                                     \
    }

const std::vector<int> k1200B = {9, 2, 11, 4, 13, 6, 15, 8, 1, 10, 3, 12, 5, 14, 7, 0};
const std::vector<int> k1200 = {5, 2, 7, 4, 1, 6, 3, 0};

// The rotating modes: pattern of step 0, rows per step, parameters.
std::vector<Mode> Rotating() {
    return {
        MODE(0150, {0}, {0}, 1),
        MODE(0600, {1, 2, 3, 0}, {111, 74, 37, 0}, 1),
        MODE(0600G, {1, 2, 3, 0}, {72, 48, 24, 0}, 1),
        MODE(0600B, {3, 6, 1, 4, 7, 2, 5, 0}, {92, 36, 130, 74, 18, 112, 56, 0}, 2),
        MODE(1200, k1200, {55, 111, 18, 74, 130, 37, 93, 0}, 1),
        MODE(1200G, k1200, {34, 69, 11, 46, 81, 23, 58, 0}, 1),
        MODE(1200G2, k1200, {16, 33, 5, 22, 39, 11, 28, 0}, 1),
        MODE(1200B, k1200B, {62, 126, 44, 108, 26, 90, 8, 72, 136, 54, 118, 36, 100, 18, 82, 0}, 2),
        MODE(1200BG, k1200B, {34, 70, 24, 60, 14, 50, 4, 40, 76, 30, 66, 20, 56, 10, 46, 0}, 2),
    };
}

TEST(PassTables, RotatingModesFollowTheirPattern) {
    const std::map<std::string, std::vector<int>> params = {
        // rows per step, UseNzlMax, baseLFPitch, edgeLFPitch
        {"0150", {150, 150, 8, 1}},  {"0600", {149, 149, 2, 1}},  {"0600G", {97, 97, 2, 1}},
        {"0600B", {75, 149, 2, 1}},  {"1200", {149, 149, 1, 3}},  {"1200G", {93, 93, 1, 3}},
        {"1200G2", {45, 45, 1, 3}},  {"1200B", {73, 145, 1, 3}}, {"1200BG", {41, 81, 1, 3}},
    };
    for (const Mode& m : Rotating()) {
        SCOPED_TRACE(m.name);
        // at() throws for a mode without an entry, so a row added to Rotating() needs one here as
        // well.
        const auto& p = params.at(m.name);
        EXPECT_EQ(m.passes, static_cast<int>(m.b0.size()));
        EXPECT_EQ(m.steps, m.passes);
        // Where d is 1 this equals the rows per step. In the B modes it is the span of rows set
        // two apart: 73 rows in 1200B span 2 * 73 - 1 = 145.
        EXPECT_EQ(m.useNzl, p[1]);
        EXPECT_EQ(m.base, p[2]);
        EXPECT_EQ(m.edge, p[3]);
        for (int k = 0; k < m.steps; ++k) {
            EXPECT_EQ(m.count[k], p[0]);
            EXPECT_EQ(m.feed[k], p[0]);
            // The buffer named for step k is the one that step completes. In 0600, buffer 1 gets
            // nozzle rows 0..36 in step 1, 37..73 in step 2, 74..110 in step 3 and 111..148 in the
            // next step 0, where prtBuf[0] is 1.
            EXPECT_EQ(m.prtBuf[k], (k + 1) % m.passes);
            for (int i = 0; i < p[0]; ++i) {
                const int j = i % m.passes;
                // Table entries are pairs, buffer first and nozzle row second. ASSERT stops at the
                // first wrong pair instead of reporting the whole table.
                ASSERT_EQ(m.pick[k][2 * i], (m.b0[static_cast<size_t>(j)] + k) % m.passes) << k << "/" << i;
                ASSERT_EQ(m.pick[k][2 * i + 1], m.s0[static_cast<size_t>(j)] + m.d * (i / m.passes)) << k << "/" << i;
            }
        }
    }
    // Each list steps by a constant modulo the pass count: 11 modulo 16 here, 3 modulo 8 for 0600B
    // and 7 modulo 8 for 1200.
    EXPECT_EQ(std::vector<int>(EdgeBufTbl_QN_4H_1200B, EdgeBufTbl_QN_4H_1200B + 16),
              (std::vector<int>{0, 11, 6, 1, 12, 7, 2, 13, 8, 3, 14, 9, 4, 15, 10, 5}));
    EXPECT_EQ(std::vector<int>(EdgeBufTbl_QN_4H_0600B, EdgeBufTbl_QN_4H_0600B + 8),
              (std::vector<int>{0, 3, 6, 1, 4, 7, 2, 5}));
    EXPECT_EQ(std::vector<int>(EdgeBufTbl_QN_4H_1200, EdgeBufTbl_QN_4H_1200 + 8),
              (std::vector<int>{0, 7, 6, 5, 4, 3, 2, 1}));
}

// The stated example: in mode 0600 step 0 files rows 0..4 at (1,111) (2,74) (3,37) (0,0) (1,112).
TEST(PassTables, StatedRowsOf0600) {
    // Row 4 is the second visit to buffer 1, hence 112 after 111. Step 1 keeps the nozzle rows and
    // moves only the buffers.
    const int want[5][2] = {{1, 111}, {2, 74}, {3, 37}, {0, 0}, {1, 112}};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(PickQN_4H_0600_0[2 * i], want[i][0]);
        EXPECT_EQ(PickQN_4H_0600_1[2 * i], (want[i][0] + 1) % 4);
        EXPECT_EQ(PickQN_4H_0600_0[2 * i + 1], want[i][1]);
    }
}

// The 300-dpi modes: four explicit steps over two buffers.
TEST(PassTables, ThreeHundredDpiSteps) {
    // Rows alternate between the two buffers: row i goes to b[i % 2] at nozzle row s[i % 2] + i /
    // 2.
    struct Step {
        int rows, b[2], s[2];
    };
    // The steps take unequal row counts but the feed is constant, so the counts must add up to
    // four feeds: 151 + 147 + 149 + 149 = 4 * 149, and 396 = 4 * 99 in the reduced set. Row 150 of
    // the first step lands on 74 + 75 = 149, the last of 150 nozzle rows.
    const Step full[4] = {{151, {1, 0}, {74, 0}}, {147, {0, 1}, {75, 1}}, {149, {1, 0}, {74, 0}}, {149, {0, 1}, {74, 0}}};
    const Step reduced[4] = {{101, {1, 0}, {49, 0}}, {97, {0, 1}, {50, 1}}, {99, {1, 0}, {49, 0}}, {99, {0, 1}, {49, 0}}};
    struct Set {
        const Step* steps;
        const std::uint8_t* const* pick;
        const std::uint16_t* count;
        const std::uint16_t* feed;
        int feedRows, useNzl;
    };
    const Set sets[] = {{full, PickTbl_QN_4H_0300, NzlCountTbl_QN_4H_0300, FeedTbl_QN_4H_0300, 149, 150},
                        {reduced, PickTbl_QN_4H_0300G, NzlCountTbl_QN_4H_0300G, FeedTbl_QN_4H_0300G, 99, 100}};
    for (const Set& s : sets) {
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(s.count[k], s.steps[k].rows);
            EXPECT_EQ(s.feed[k], s.feedRows);
            for (int i = 0; i < s.steps[k].rows; ++i) {
                ASSERT_EQ(s.pick[k][2 * i], s.steps[k].b[i % 2]);
                ASSERT_EQ(s.pick[k][2 * i + 1], s.steps[k].s[i % 2] + i / 2);
            }
        }
    }
    EXPECT_EQ(QN_4H_0300_StepNum, 4);
    EXPECT_EQ(QN_4H_0300_PassNum, 2);
    EXPECT_EQ(QN_4H_0300_UseNzlMax, 150);
    EXPECT_EQ(QN_4H_0300G_UseNzlMax, 100);
    EXPECT_EQ(QN_4H_0300_baseLFPitch, 4);
    EXPECT_EQ((std::vector<int>(PrtBufTbl_QN_4H_0300, PrtBufTbl_QN_4H_0300 + 4)), (std::vector<int>{1, 0, 1, 0}));
}

// The page-end shift computed from the feed a buffer misses equals UseNzlMax * EdgeBufTbl[i] - edgeLFPitch * i,
// over the pass count, in every mode but the B modes; there, where two rows of a buffer lie two nozzle rows apart,
// that form falls one nozzle row short.
TEST(PassTables, FlushShiftFromTheFeedMissed) {
    std::vector<Mode> all = Rotating();
    for (const Mode& m : all) {
        SCOPED_TRACE(m.name);
        const bool b = m.d == 2;
        // Starts at 1, so mode 0150 with its single pass has nothing to compare.
        for (int i = 1; i < m.passes; ++i) {
            const int e = m.edgeBuf[i];
            const long missed = static_cast<long>(m.feed[0]) * m.base * e - static_cast<long>(m.edge) * m.base * i;
            // The division by 8 below must be exact, or the comparison would hide a remainder.
            ASSERT_EQ(missed % 8, 0);
            // For 1200 at i = 1, e is 7: (149 * 7 - 3) / 8 = 130 both ways. For 1200B e is 11: the
            // feed gives (73 * 11 - 3) / 8 = 100, while this gives (145 * 11 - 6) / 16 = 99 after
            // truncation.
            const long fromUse = (static_cast<long>(m.useNzl) * e - static_cast<long>(m.edge) * i * (b ? 2 : 1)) / m.passes;
            if (b)
                EXPECT_EQ(missed / 8, fromUse + 1) << i;
            else
                EXPECT_EQ(missed / 8, fromUse) << i;
        }
    }
}

}  // namespace
