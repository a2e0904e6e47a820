// Worked cases of the quantisers: the stored errors for given ink values in every member, the multi-drop levels,
// the perturbed cells with their cursor, the low threshold of the two-dot members and the two-bit packing.
#include <gtest/gtest.h>

#include "rig.h"

namespace difftest {
namespace {

constexpr int kPrev = 1;
constexpr int kCur = 0;

struct Outcome {
    unsigned code;
    int stored;
};

struct InkCase {
    Member member;
    int ink;
    Outcome want;
};

class FirstDotAtThresholdEight : public ::testing::TestWithParam<InkCase> {};

// With nothing gathered (e = 0) and a THRE_BN entry of 2 (t = 8) on a cell that is not perturbed.
TEST_P(FirstDotAtThresholdEight, CodeAndStoredError)
{
    const InkCase c = GetParam();
    const MemberInfo& m = info(c.member);
    const auto [row, col] = findCell(2, [&](int cc) { return cc % m.N == 0 && (!m.multi || cc % 4 != 0); });
    ASSERT_GE(row, 0);
    const int x = col / m.N;
    const long j = m.N * x;
    for (const Mode mode : {Mode::Colour, Mode::Grey}) {
        Rig rig(c.member, 64, 1, mode);
        rig.zeroErrors();
        rig.setPageRow(row);
        const short ink = static_cast<short>(c.ink);
        rig.setInks(x, 0, {ink, ink, ink, ink});
        EXPECT_NE(rig.run(0, 1, x, 1), 0);
        const int inks = mode == Mode::Grey ? 1 : 4;
        for (int i = 0; i < inks; ++i) {
            const int k = mode == Mode::Grey ? 3 : i;
            EXPECT_EQ(rig.code(0, k, j), c.want.code) << m.name << " ink " << c.ink << " k " << k;
            EXPECT_EQ(rig.slot(k, j, kCur), c.want.stored) << m.name << " ink " << c.ink << " k " << k;
        }
    }
}

std::vector<InkCase> inkCases()
{
    std::vector<InkCase> v;
    const int inks[] = {400, 420, 530, 50};
    for (Member s : {Member::S, Member::S_h2, Member::S_h3, Member::S_h4, Member::S_v2h2})
        for (int ink : inks) v.push_back({s, ink, {1, ink - 1023}});
    for (int ink : inks) v.push_back({Member::S_v2h4, ink, {2, ink - 1023}});  // t + t/2 = 12: all give 10
    // Small / medium / large drops of 398 / 518 / 1023.
    v.push_back({Member::M3, 400, {1, 2}});
    v.push_back({Member::M3, 420, {2, -98}});
    v.push_back({Member::M3, 530, {3, -493}});
    v.push_back({Member::M3, 50, {1, -348}});
    // 320 / 456 / 1023.
    v.push_back({Member::M3_h2, 400, {2, -56}});
    v.push_back({Member::M3_h2, 420, {2, -36}});
    v.push_back({Member::M3_h2, 530, {3, -493}});
    v.push_back({Member::M3_h2, 50, {1, -270}});
    // No small drop: the medium one starts at t.
    v.push_back({Member::M3b, 400, {2, -118}});
    v.push_back({Member::M3b, 420, {2, -98}});
    v.push_back({Member::M3b, 530, {3, -493}});
    v.push_back({Member::M3b, 50, {2, -468}});
    v.push_back({Member::M3b_h2, 400, {2, -56}});
    v.push_back({Member::M3b_h2, 420, {2, -36}});
    v.push_back({Member::M3b_h2, 530, {3, -493}});
    v.push_back({Member::M3b_h2, 50, {2, -406}});
    return v;
}

INSTANTIATE_TEST_SUITE_P(Inks, FirstDotAtThresholdEight, ::testing::ValuesIn(inkCases()),
                         [](const ::testing::TestParamInfo<InkCase>& i) {
                             return std::string(difftest::info(i.param.member).name) + "_" + std::to_string(i.param.ink);
                         });

// The second dot of a pixel in the two-dot members has the threshold 40. To see it with nothing gathered, the
// previous row holds -45 under it: the first dot (50 - 5, no drop on its perturbed cell) then cancels it.
TEST(LowThreshold, SecondDotOfAPixelLeftToRight)
{
    const struct {
        Member member;
        Outcome want;
    } cases[] = {{Member::M3_h2, {1, 50 - 320}}, {Member::M3b_h2, {2, 50 - 456}}};
    for (const auto& c : cases) {
        const int x = 6;  // 2x is a multiple of 4: the first dot is on a perturbed cell (t = 255)
        Rig rig(c.member, 16, 1);
        rig.zeroErrors();
        rig.setInks(x, 0, {50, 50, 50, 50});
        for (int k = 0; k < 4; ++k) rig.slot(k, 2 * x + 1, kPrev) = -45;
        rig.run(0, 1, x, 1);
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(rig.slot(k, 2 * x, kCur), 45) << info(c.member).name;
            EXPECT_EQ(rig.code(0, k, 2 * x), 0u);
            EXPECT_EQ(rig.code(0, k, 2 * x + 1), c.want.code) << info(c.member).name;
            EXPECT_EQ(rig.slot(k, 2 * x + 1, kCur), c.want.stored) << info(c.member).name;
        }
        EXPECT_EQ(rig.dev.threPcnt, 4) << "one perturbed cell per ink, none for the low-threshold dot";
    }
}

// Right to left the second dot of a pixel is the even column. Row 0 is white over a column whose cyan noise is 0
// (its errors end at -2); row 1 runs right to left: dot 2x+1 gathers -12 (v = 50, no drop on an entry of 26 or
// more), dot 2x gathers 188 (v = 61) and meets the threshold 40.
TEST(LowThreshold, SecondDotOfAPixelRightToLeft)
{
    const int x = 2;
    ASSERT_EQ(INITERR[4 * x], 0);
    const int row = findRow(0, [&](int r) { return r > 0 && THRE_BN[r][2 * x + 1] >= 26; });
    ASSERT_GE(row, 1);
    const struct {
        Member member;
        Outcome want;
    } cases[] = {{Member::M3_h2, {1, 61 - 320}}, {Member::M3b_h2, {2, 61 - 456}}};
    for (const auto& c : cases) {
        Rig rig(c.member, 8, 2);
        rig.zeroErrors();
        rig.setPageRow(row - 1);
        rig.setInks(x, 1, {50, 0, 0, 0});
        rig.run(0, 2, x, 1);
        EXPECT_EQ(rig.slot(0, 2 * x, 0), -2);
        EXPECT_EQ(rig.slot(0, 2 * x + 1, 0), -2);
        EXPECT_EQ(rig.code(1, 0, 2 * x + 1), 0u) << info(c.member).name;
        EXPECT_EQ(rig.slot(0, 2 * x + 1, 1), 50);
        EXPECT_EQ(rig.code(1, 0, 2 * x), c.want.code) << info(c.member).name;
        EXPECT_EQ(rig.slot(0, 2 * x, 1), c.want.stored) << info(c.member).name;
        EXPECT_EQ(rig.dev.threPcnt, 0);
    }
}

// The first dot of a two-dot pixel on a cell whose entry is 26 (t = 104), not perturbed: 50 gives no drop.
TEST(LowThreshold, FirstDotUsesTheMatrix)
{
    for (Member member : {Member::M3_h2, Member::M3b_h2}) {
        const auto [row, col] = findCell(26, [](int c) { return c % 4 == 2; });
        ASSERT_GE(row, 0);
        const int x = col / 2;
        Rig rig(member, 64, 1);
        rig.zeroErrors();
        rig.setPageRow(row);
        rig.setInks(x, 0, {50, 0, 0, 0});
        rig.run(0, 1, x, 1);
        EXPECT_EQ(rig.code(0, 0, 2 * x), 0u);
        EXPECT_EQ(rig.slot(0, 2 * x, kCur), 50);
        EXPECT_EQ(rig.dev.threPcnt, 0);
    }
}

// A perturbed cell (left to right, threshold column a multiple of 4, ink 31..165) has the threshold 255 whatever
// the table entry, and moves the cursor on, wrapping at 1024.
TEST(PerturbedCells, ThresholdAndCursor)
{
    const auto [row, col] = findCell(2, [](int c) { return c % 4 == 0; });
    ASSERT_GE(row, 0);
    for (const LONG cursor : {0, 5, 511, 1023}) {
        Rig rig(Member::M3, 140, 1);
        rig.zeroErrors();
        rig.setPageRow(row);
        rig.dev.threPcnt = cursor;
        rig.setInks(col, 0, {100, 0, 0, 0});
        EXPECT_EQ(rig.run(0, 1, col, 1), 0);
        EXPECT_EQ(rig.code(0, 0, col), 0u);
        EXPECT_EQ(rig.slot(0, col, kCur), 100);
        EXPECT_EQ(rig.dev.threPcnt, (cursor + 1) % 1024);
    }
    // The bounds of the ink range.
    for (const int ink : {30, 31, 165, 166}) {
        Rig rig(Member::M3, 140, 1);
        rig.zeroErrors();
        rig.setPageRow(row);
        rig.setInks(col, 0, {static_cast<short>(ink), 0, 0, 0});
        rig.run(0, 1, col, 1);
        const bool perturbed = ink >= 31 && ink <= 165;
        EXPECT_EQ(rig.code(0, 0, col), perturbed ? 0u : 1u) << ink;
        EXPECT_EQ(rig.dev.threPcnt, perturbed ? 1 : 0) << ink;
    }
    // Not a multiple of 4, entry 2: a small drop storing 100 - 398.
    const auto [row2, col2] = findCell(2, [](int c) { return c % 4 != 0; });
    Rig rig(Member::M3, 140, 1);
    rig.zeroErrors();
    rig.setPageRow(row2);
    rig.setInks(col2, 0, {100, 0, 0, 0});
    EXPECT_NE(rig.run(0, 1, col2, 1), 0);
    EXPECT_EQ(rig.code(0, 0, col2), 1u);
    EXPECT_EQ(rig.slot(0, col2, kCur), -298);
    EXPECT_EQ(rig.dev.threPcnt, 0);
}

// Right-to-left lines have no perturbed cells: their threshold column is one further on, and a multiple of 4 there
// takes the matrix.
TEST(PerturbedCells, NoneOnRightToLeftLines)
{
    // Right to left, pixel x uses column x + 1: find x with x + 1 a multiple of 4 and entry 2 in the second row.
    const auto [row, col] = findCell(2, [](int c) { return c % 4 == 0 && c > 0; });
    ASSERT_GE(row, 1);
    const int x = col - 1;
    Rig rig(Member::M3, 140, 2);
    rig.zeroErrors();
    rig.setPageRow(row - 1);
    rig.setInks(x, 1, {100, 0, 0, 0});
    rig.run(0, 2, x, 1);
    EXPECT_EQ(rig.code(1, 0, x), 1u);
    EXPECT_EQ(rig.dev.threPcnt, 0);
}

// The members without the small drop never write level 1; full ink is always level 3.
TEST(Levels, NoSmallDropInTheBMembers)
{
    for (Member member : {Member::M3b, Member::M3b_h2, Member::M3, Member::M3_h2}) {
        Rig rig(member, 200, 16);
        unsigned seed = 99;
        for (int r = 0; r < 16; ++r)
            for (int x = 0; x < 200; ++x) {
                seed = seed * 1103515245u + 12345u;
                const short v = static_cast<short>((seed >> 8) % 1024);
                rig.setInks(x, r, {v, static_cast<short>(1023 - v), static_cast<short>(v / 2), 1023});
            }
        rig.seed();
        rig.run(0, 16, 0, 200);
        std::array<int, 4> seen{};
        const MemberInfo& m = rig.mi();
        for (int line = 0; line < 16; ++line)
            for (int k = 0; k < 4; ++k)
                for (long j = 0; j < m.N * 200; ++j) {
                    const unsigned code = rig.code(line, k, j);
                    ++seen[code];
                    if (k == 3) {
                        ASSERT_EQ(code, 3u);
                    }
                }
        const bool small = member == Member::M3 || member == Member::M3_h2;
        EXPECT_EQ(seen[1] > 0, small) << m.name;
        EXPECT_GT(seen[2], 0) << m.name;
    }
}

// OffsetS 2, loopC 4: columns 2 and 3 in bits 3-0 of byte 0, columns 4 and 5 in bits 7-4 of byte 1, on both lines.
TEST(Packing, MultiDropSpanOffsetTwoWidthFour)
{
    Rig rig(Member::M3, 16, 2);
    rig.fillInks({1023, 1023, 1023, 1023});
    EXPECT_EQ(rig.run(0, 2, 2, 4), 0x0F);
    for (int line = 0; line < 2; ++line)
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(rig.planeByte(line, k, 0), 0x0F);
            EXPECT_EQ(rig.planeByte(line, k, 1), 0xF0);
            for (long b = 2; b < 1350; ++b) ASSERT_EQ(rig.planeByte(line, k, b), 0);
        }
    for (int col = 2; col < 6; ++col)
        for (int line = 0; line < 2; ++line) {
            Rig one(Member::M3, 16, 2);
            one.setInks(col, line, {0, 0, 1023, 0});
            one.run(0, 2, 2, 4);
            EXPECT_EQ(one.planeByte(line, 2, col / 4), 0xC0 >> (2 * (col % 4))) << col << " " << line;
            EXPECT_EQ(one.planeByte(1 - line, 2, col / 4), 0);
        }
}

// The single-drop members hand the cursor back as they found it; the two-line members turn 1024 into 0.
TEST(Cursor, SingleDropMembersKeepIt)
{
    for (Member member : {Member::S, Member::S_h4, Member::S_v2h2, Member::S_v2h4}) {
        for (const LONG cursor : {5, 1024}) {
            Rig rig(member, 16, 2);
            rig.fillInks({100, 100, 100, 100});
            rig.seed();
            rig.dev.threPcnt = cursor;
            rig.run(0, 2, 0, 16);
            const LONG want = info(member).twoLine && cursor == 1024 ? 0 : cursor;
            EXPECT_EQ(rig.dev.threPcnt, want) << info(member).name;
        }
    }
}

}  // namespace
}  // namespace difftest
