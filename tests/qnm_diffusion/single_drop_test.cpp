// Worked cases of the single-drop routines and of what every member shares: seeding, relaxation, full ink,
// the gather's arithmetic, threshold rows and columns, packing in both directions, the row parity and the ink flag.
#include <gtest/gtest.h>

#include "rig.h"

namespace difftest {
namespace {

constexpr int kPrev = 1;  // with errline 0 the current row is in the even slots, the previous row in the odd ones
constexpr int kCur = 0;

short noiseOf(long x, int k) { return INITERR[(4 * x + k) & 255]; }

TEST(ErrorDiffusionPageStart, SeedsBothInterleavedRowsAndResetsTheState)
{
    for (const LONG width : {1, 37, 2700}) {
        const std::size_t seeded = 2 * (static_cast<std::size_t>(width) + 4);
        std::array<std::vector<short>, 4> e;
        for (auto& v : e) v.assign(seeded + 6, 0x7777);
        _DEVDATA dev{};
        dev.ErrorBuff0 = e[0].data();
        dev.ErrorBuff1 = e[1].data();
        dev.ErrorBuff2 = e[2].data();
        dev.ErrorBuff3 = e[3].data();
        dev.errline = 1;
        dev.threPcnt = 77;
        ErrorDiffusionPageStart(&dev, 4, width);
        for (int k = 0; k < 4; ++k) {
            for (std::size_t i = 0; i < seeded; ++i) ASSERT_EQ(e[k][i], INITERR[(4 * i) % 256 + k]) << k << " " << i;
            for (std::size_t i = seeded; i < e[k].size(); ++i) ASSERT_EQ(e[k][i], 0x7777) << "beyond the range";
        }
        EXPECT_EQ(dev.errline, 0);
        EXPECT_EQ(dev.threPcnt, 0);
    }
}

class EveryMember : public ::testing::TestWithParam<Member> {};

// An ink value of 0 never prints; the first dot's error (e / 16 = V) moves one step toward the column's noise, and a
// move up never ends above -2.
TEST_P(EveryMember, WhiteRelaxesTowardTheNoise)
{
    const MemberInfo& m = info(GetParam());
    const int step = m.twoLine ? 8 : 16;
    for (const int V : {300, 0, -1, -2, -16, -100, -179, -181, -250}) {
        for (int x = 0; x < 8; ++x) {
            Rig rig(GetParam(), 8, 1);
            const long j = m.N * x;
            for (int k = 0; k < 4; ++k) rig.slot(k, j, kPrev) = static_cast<short>(4 * V);
            ASSERT_EQ(rig.run(0, 1, x, 1), 0);
            for (int k = 0; k < 4; ++k)
                EXPECT_EQ(rig.slot(k, j, kCur), relaxed(V, noiseOf(x, k), step)) << "V " << V << " x " << x << " k " << k;
            EXPECT_TRUE(std::all_of(rig.cmyk.begin(), rig.cmyk.end(), [](auto b) { return b == 0; }));
        }
    }
}

// Odd chunks flip the row parity of the single-line members; the two-line members swap twice per source row.
TEST_P(EveryMember, RowParityAfterACall)
{
    const MemberInfo& m = info(GetParam());
    for (const int n : {1, 2, 3, 4}) {
        for (const short start : {0, 1}) {
            Rig rig(GetParam(), 20, 4);
            rig.seed();
            rig.dev.errline = start;
            rig.run(0, n, 5, 7);
            const short want = m.twoLine ? start : static_cast<short>((start + n) % 2);
            EXPECT_EQ(rig.dev.errline, want) << "n " << n << " start " << start;
            // The start indices of the call follow the parity it started with.
            const LONG c0 = m.N * 5;
            const LONG* pairs[4] = {rig.dev.EDLineC, rig.dev.EDLineM, rig.dev.EDLineY, rig.dev.EDLineK};
            for (const LONG* p : pairs) {
                EXPECT_EQ(p[0], 2 * c0 + 4 + start);
                EXPECT_EQ(p[1], 2 * c0 + 4 + (1 - start));
            }
        }
    }
}

// After an odd chunk the next call writes its first line into the odd slots, again from left to right: the first
// dot of the span is the one with nothing gathered.
TEST_P(EveryMember, NextCallAfterAnOddChunkStartsLeftToRightInTheOtherRow)
{
    const MemberInfo& m = info(GetParam());
    Rig rig(GetParam(), 20, 4);
    rig.zeroErrors();
    rig.run(0, 1, 4, 6);
    if (!m.twoLine) {
        EXPECT_EQ(rig.dev.errline, 1);
    }
    rig.zeroErrors();
    rig.run(1, 1, 4, 6);
    const int cur = m.twoLine ? 0 : 1;
    const long c0 = m.N * 4;
    const int step = m.twoLine ? 8 : 16;
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(rig.slot(k, c0, cur), relaxed(0, noiseOf(4, k), step)) << k;
        if (!m.twoLine) {
            for (long j = 0; j < m.N * 20; ++j) EXPECT_EQ(rig.slot(k, j, 1 - cur), 0) << "previous row is read only";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(All, EveryMember, ::testing::ValuesIn(kAllMembers),
                         [](const ::testing::TestParamInfo<Member>& i) { return difftest::info(i.param).name; });

class SingleLineMember : public ::testing::TestWithParam<Member> {};

// Full ink prints whatever the error; the error then moves 128 toward the noise.
TEST_P(SingleLineMember, FullInkPrintsEveryDot)
{
    const MemberInfo& m = info(GetParam());
    const unsigned full = m.multi ? 3 : 1;
    for (const int V : {900, 300, 0, -500, -2000}) {
        Rig rig(GetParam(), 8, 1);
        rig.fillInks({1023, 1023, 1023, 1023});
        const int x = 3;
        const long j = m.N * x;
        for (int k = 0; k < 4; ++k) rig.slot(k, j, kPrev) = static_cast<short>(4 * V);
        EXPECT_NE(rig.run(0, 1, x, 1), 0);
        for (int k = 0; k < 4; ++k) {
            const int w = V;  // v = 1023 + V, less the dot
            EXPECT_EQ(rig.slot(k, j, kCur), w > noiseOf(x, k) ? w - 128 : w + 128) << V << " " << k;
            EXPECT_EQ(rig.code(0, k, j), full);
        }
    }
    // Over a whole span with arbitrary errors every dot prints.
    Rig rig(GetParam(), 40, 3);
    rig.fillInks({1023, 1023, 1023, 1023});
    unsigned seed = 7;
    for (auto& e : rig.err)
        for (auto& v : e) v = static_cast<short>((seed = seed * 1103515245u + 12345u) % 6001) - 3000;
    rig.run(0, 3, 2, 35);
    for (int line = 0; line < 3; ++line)
        for (int k = 0; k < 4; ++k)
            for (long j = m.N * 2; j < m.N * 37; ++j) ASSERT_EQ(rig.code(line, k, j), full) << line << " " << j;
}

// The dots of one source pixel share its ink value and noise; each has its own error.
TEST_P(SingleLineMember, DotsOfAPixelShareTheNoise)
{
    const MemberInfo& m = info(GetParam());
    for (int x = 0; x < 16; ++x) {
        Rig rig(GetParam(), 16, 1);
        rig.zeroErrors();
        rig.run(0, 1, x, 1);
        for (int k = 0; k < 4; ++k) {
            int s1 = 0, s2 = 0;  // the errors of the two dots before, in line order
            for (int t = 0; t < m.N; ++t) {
                const short e = static_cast<short>(4 * s1 + 2 * s2);
                const short want = relaxed(e / 16, noiseOf(x, k), 16);
                ASSERT_EQ(rig.slot(k, m.N * x + t, kCur), want) << "x " << x << " dot " << t << " ink " << k;
                s2 = s1;
                s1 = want;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(All, SingleLineMember,
                         ::testing::Values(Member::S, Member::S_h2, Member::S_h3, Member::S_h4, Member::M3,
                                           Member::M3_h2, Member::M3b, Member::M3b_h2),
                         [](const ::testing::TestParamInfo<Member>& i) { return difftest::info(i.param).name; });

// The two-line members have no full-ink rule: 1023 prints only where v reaches the threshold.
TEST(TwoLineMembers, FullInkPrintsOnlyFromTheThresholdOn)
{
    for (Member member : {Member::S_v2h2, Member::S_v2h4}) {
        const MemberInfo& m = info(member);
        for (const int V : {-768, -900, -1000, -1015, -1016, -1020}) {
            for (int x = 0; x < 8; ++x) {
                Rig rig(member, 8, 1);
                rig.fillInks({1023, 1023, 1023, 1023});
                const long j = 2 * x;
                for (int k = 0; k < 4; ++k) rig.slot(k, j, kPrev) = static_cast<short>(4 * V);
                rig.run(0, 1, x, 1);
                const int t = std::min(255, 4 * THRE_BN[0][j & 127]);
                const int v = 1023 + V;
                unsigned want = v >= t ? 1 : 0;
                if (m.bits == 2 && v >= t + t / 2) want = 2;
                for (int k = 0; k < 4; ++k) {
                    EXPECT_EQ(rig.code(0, k, j), want) << m.name << " V " << V << " x " << x;
                    EXPECT_EQ(rig.slot(k, j, kCur), want ? v - 1023 : v);
                }
            }
        }
    }
}

// Codes of the two-bit two-line member: [t, t + t/2) gives 01, from t + t/2 on 10, both take 1023 off.
TEST(TwoLineMembers, TwoBitCodesAndTheSingleBitMember)
{
    for (const int entry : {2, 26, 28, 30, 192}) {
        const auto [row, col] = findCell(entry, [](int c) { return c % 2 == 0; });
        ASSERT_GE(row, 0) << entry;
        const int x = col / 2;
        const long j = 2 * x;
        const int t = std::min(255, 4 * entry);
        struct {
            int ink;
            unsigned v2h4, v2h2;
        } cases[] = {{t - 1, 0, 0}, {t, 1, 1}, {t + t / 2 - 1, 1, 1}, {t + t / 2, 2, 1}, {t + t / 2 + 1, 2, 1}};
        for (const auto& c : cases) {
            if (c.ink > 1023 || c.ink < 1) continue;
            for (Member member : {Member::S_v2h4, Member::S_v2h2}) {
                Rig rig(member, 64, 1);
                rig.zeroErrors();
                rig.setPageRow(row);
                rig.setInks(x, 0, {static_cast<short>(c.ink), 0, 0, 0});
                rig.run(0, 1, x, 1);
                const unsigned want = member == Member::S_v2h4 ? c.v2h4 : c.v2h2;
                EXPECT_EQ(rig.code(0, 0, j), want) << info(member).name << " t " << t << " ink " << c.ink;
                EXPECT_EQ(rig.slot(0, j, kCur), want ? c.ink - 1023 : c.ink);
            }
        }
    }
}

// The gather's weights and arithmetic: truncating division, and the sum taken modulo 2^16.
TEST(Gather, TruncatesTowardZeroAndWrapsAt16Bits)
{
    const int x = 6;
    const int row = rowWithEntry(x, 26);  // t = 104
    ASSERT_GE(row, 0);
    struct {
        long col;  // neighbour in the previous row, relative to the dot
        int value;
        int weight;
        bool dot;
        int stored;
    } cases[] = {
        {-2, -17, 1, true, 104 - 1023},  // -17 / 16 is -1: v = 105 - 1 = t sets a dot
        {2, -16, 1, true, 104 - 1023},
        {-2, -15, 1, true, 105 - 1023},
        {2, -33, 1, false, 103},         // -2
        {-1, -9, 2, true, 104 - 1023},   // weight 2: -18 / 16 is -1
        {0, -5, 4, true, 104 - 1023},    // weight 4: -20 / 16 is -1
        {0, 8192, 4, false, 105 - 2048}, // 4 * 8192 = 32768 wraps to -32768
        {0, -8193, 4, true, 105 + 2047 - 1023},  // -32772 wraps to 32764
    };
    for (const auto& c : cases) {
        Rig rig(Member::S, 16, 1);
        rig.zeroErrors();
        rig.setPageRow(row);
        rig.setInks(x, 0, {105, 0, 0, 0});
        rig.slot(0, x + c.col, kPrev) = static_cast<short>(c.value);
        rig.run(0, 1, x, 1);
        EXPECT_EQ(rig.code(0, 0, x), c.dot ? 1u : 0u) << c.col << " " << c.value;
        EXPECT_EQ(rig.slot(0, x, kCur), c.stored) << c.col << " " << c.value;
    }
}

// Column 130 takes threshold column 2 on a left-to-right row and column 3 on the right-to-left row below it.
TEST(ThresholdColumn, Column130BothDirections)
{
    auto cheap = [](int r, int c) { return THRE_BN[r][c] == 2; };
    auto dear = [](int r, int c) { return THRE_BN[r][c] >= 26; };
    const int ltrDot = findRow(0, [&](int r) { return cheap(r, 2) && dear(r, 3); });
    const int ltrNone = findRow(0, [&](int r) { return dear(r, 2) && cheap(r, 3); });
    const int rtlDot = findRow(0, [&](int r) { return r > 0 && cheap(r, 3) && dear(r, 2); });
    const int rtlNone = findRow(0, [&](int r) { return r > 0 && dear(r, 3) && cheap(r, 2); });
    ASSERT_GE(ltrDot, 0);
    ASSERT_GE(ltrNone, 0);
    ASSERT_GE(rtlDot, 0);
    ASSERT_GE(rtlNone, 0);

    auto ltr = [](int row) {
        Rig rig(Member::S, 140, 1);
        rig.zeroErrors();
        rig.setPageRow(row);
        rig.setInks(130, 0, {50, 0, 0, 0});
        rig.run(0, 1, 130, 1);
        return rig.code(0, 0, 130);
    };
    EXPECT_EQ(ltr(ltrDot), 1u);
    EXPECT_EQ(ltr(ltrNone), 0u);

    // A white row first, so that the right-to-left row sees (almost) nothing gathered.
    auto rtl = [](int row) {
        Rig rig(Member::S, 140, 2);
        rig.zeroErrors();
        rig.setPageRow(row - 1);
        rig.setInks(130, 1, {50, 0, 0, 0});
        rig.run(0, 2, 130, 1);
        return rig.code(1, 0, 130);
    };
    EXPECT_EQ(rtl(rtlDot), 1u);
    EXPECT_EQ(rtl(rtlNone), 0u);
}

// The threshold row is the page row modulo 128: band number times band depth plus the row in the band.
TEST(ThresholdRow, PageRowWrapsAt128)
{
    const int x = 4;
    const int row = findRow(0, [&](int r) { return THRE_BN[r][x] == 2 && THRE_BN[(r + 1) % 128][x] >= 26; });
    ASSERT_GE(row, 0);
    const struct {
        WORD nband, depth;
    } bands[] = {{0, 512}, {1, 512}, {7, 512}, {3, 100}, {65535, 65535}};
    for (const auto& b : bands) {
        // The band row h whose page row nband * depth + h falls on `row` modulo 128.
        const unsigned base = static_cast<unsigned>(b.nband) * b.depth;
        const int h = static_cast<int>((static_cast<unsigned>(row) + 128 * 1024 - base % 128) % 128);
        Rig rig(Member::S, 8, 129);
        rig.zeroErrors();
        rig.dev.NBand = b.nband;
        rig.dev.BandDepth = b.depth;
        rig.setInks(x, h, {50, 0, 0, 0});
        rig.run(h, 1, x, 1);
        EXPECT_EQ(rig.code(0, 0, x), 1u) << b.nband << " " << b.depth;
        rig.zeroErrors();
        rig.setInks(x, h + 1, {50, 0, 0, 0});
        rig.run(h + 1, 1, x, 1);
        EXPECT_EQ(rig.code(0, 0, x), 0u) << b.nband << " " << b.depth;
    }
}

// OffsetS 3, loopC 10: byte 0 holds columns 3..7 in bits 4..0, byte 1 columns 8..12 in bits 7..3, on a
// left-to-right row and on the right-to-left row below it; nothing else is written.
TEST(Packing, SingleDropSpanOffsetThreeWidthTen)
{
    Rig rig(Member::S, 32, 2);
    rig.fillInks({1023, 1023, 1023, 1023});
    std::fill(rig.cmyk.begin(), rig.cmyk.end(), 0);
    EXPECT_EQ(rig.run(0, 2, 3, 10), 0x1F);
    for (int line = 0; line < 2; ++line) {
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(rig.planeByte(line, k, 0), 0x1F) << line << " " << k;
            EXPECT_EQ(rig.planeByte(line, k, 1), 0xF8) << line << " " << k;
            for (long b = 2; b < 1350; ++b) ASSERT_EQ(rig.planeByte(line, k, b), 0);
        }
    }
    for (std::size_t i = 2 * 5400; i < rig.cmyk.size(); ++i) ASSERT_EQ(rig.cmyk[i], 0);

    // One dot per plane at a time shows the order within the bytes.
    for (int col = 3; col < 13; ++col) {
        for (int line = 0; line < 2; ++line) {
            Rig one(Member::S, 32, 2);
            one.setInks(col, line, {1023, 0, 0, 0});
            one.run(0, 2, 3, 10);
            EXPECT_EQ(one.planeByte(line, 0, col / 8), 0x80 >> (col % 8)) << col << " " << line;
            EXPECT_EQ(one.planeByte(1 - line, 0, col / 8), 0);
        }
    }
}

// The ink flag is the OR of the four plane bytes of the first byte position stored with a dot.
TEST(InkFlag, FirstStoredBytePositionWithADot)
{
    Rig rig(Member::S, 16, 1);
    rig.setInks(9, 0, {1023, 0, 0, 0});
    rig.setInks(10, 0, {0, 0, 0, 1023});
    rig.setInks(12, 0, {0, 1023, 0, 0});
    EXPECT_EQ(rig.run(0, 1, 0, 16), 0x40 | 0x20 | 0x08);

    // The right-to-left row stores its bytes from the right: the flag comes from the rightmost inked byte.
    Rig rtl(Member::S, 24, 2);
    rtl.setInks(2, 1, {1023, 0, 0, 0});
    rtl.setInks(20, 1, {0, 0, 1023, 0});
    EXPECT_EQ(rtl.run(0, 2, 0, 24), 0x08);
}

// In grey mode only black is diffused: every byte of the span is written in all four planes, cyan, magenta and
// yellow as 0, and the flag is black's.
TEST(GreyMode, OnlyBlackAndItsFlag)
{
    for (Member member : kAllMembers) {
        Rig rig(member, 32, 2, Mode::Grey);
        rig.fillInks({0, 0, 0, 1023});
        std::fill(rig.cmyk.begin(), rig.cmyk.end(), 0xA5);
        rig.seed();
        const MemberInfo& m = rig.mi();
        const BOOL flag = rig.run(0, 1, 3, 10);
        EXPECT_NE(flag, 0) << m.name;
        const int perByte = 8 / m.bits;
        const long b0 = m.N * 3 / perByte, b1 = (m.N * 13 - 1) / perByte;
        for (int line = 0; line < m.linesPerRow(); ++line)
            for (long b = b0; b <= b1; ++b)
                for (int k = 0; k < 3; ++k) ASSERT_EQ(rig.planeByte(line, k, b), 0) << m.name << " " << b;
        EXPECT_EQ(flag, rig.planeByte(0, 3, b0)) << m.name;
        // Cyan, magenta and yellow error rows are not touched.
        for (int k = 0; k < 3; ++k)
            for (std::size_t i = 0; i < rig.err[k].size(); ++i)
                ASSERT_EQ(rig.err[k][i], INITERR[(4 * i) % 256 + k]) << m.name;
    }
}

// A pixel is converted once per new colour, however many dots and lines it makes; white needs no conversion.
TEST(ColourCache, ConvertsOncePerColourRun)
{
    for (Member member : {Member::S, Member::S_h4, Member::S_v2h2, Member::M3_h2}) {
        Rig rig(member, 12, 2);
        rig.seed();
        rig.run(0, 2, 0, 12);
        EXPECT_EQ(colourstub::conversions(), 0) << info(member).name;

        Rig one(member, 12, 2);
        one.fillInks({300, 200, 100, 50});
        one.run(0, 2, 0, 12);
        EXPECT_EQ(colourstub::conversions(), 1) << info(member).name;

        Rig alt(member, 12, 1);
        for (int x = 0; x < 12; ++x) alt.setInks(x, 0, {static_cast<short>(x % 2 ? 300 : 500), 0, 0, 0});
        alt.run(0, 1, 0, 12);
        // The second line of a two-line member takes the ink values the first one converted.
        EXPECT_EQ(colourstub::conversions(), 12) << info(member).name;
    }
}

// Over lines longer than one run of conversions the cache still holds the previous pixel in line order: a colour is
// converted where it differs from the pixel met before it, whichever line and direction that was, and white before
// the first colour never. Composite grey converts each level once per call.
TEST(ColourCache, ConvertsOncePerColourRunAcrossLongLines)
{
    const int width = 700, rows = 3;
    const colourstub::Inks colours[] = {{0, 0, 0, 0}, {300, 200, 100, 50}, {10, 20, 30, 40}, {900, 0, 0, 1023}};
    // Colour index of each pixel: white for the first 260 pixels of row 0, then runs of 97 across the joins.
    const auto colourAt = [](int x, int r) { return r == 0 && x < 260 ? 0 : 1 + ((x + 31 * r) / 97) % 3; };
    for (Member member : kAllMembers)
        for (Mode mode : {Mode::Colour, Mode::Composite}) {
            Rig rig(member, width, rows, mode);
            for (int r = 0; r < rows; ++r)
                for (int x = 0; x < width; ++x) rig.setInks(x, r, colours[colourAt(x, r)]);
            rig.seed();
            rig.run(0, rows, 0, width);
            // A grey band's levels are converted once each per call: the three that are not white.
            int want = mode == Mode::Composite ? -1 : 0, cached = 0;
            for (int r = 0; r < rows && want >= 0; ++r) {
                // Two-line members convert on the first, left-to-right line of a source row only.
                const bool ltr = rig.mi().twoLine || r % 2 == 0;
                for (int i = 0; i < width; ++i) {
                    const int c = colourAt(ltr ? i : width - 1 - i, r);
                    want += c != cached;
                    cached = c;
                }
            }
            EXPECT_EQ(colourstub::conversions(), want < 0 ? 3 : want) << info(member).name << " " << modeName(mode);
        }
}

}  // namespace
}  // namespace difftest
