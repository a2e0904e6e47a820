// Whole pages through pass building, for every interlace code the settings produce (and the K-only draft): the
// stream is read back by an independent decoder, the planes are rebuilt from the feeds and the head geometry, and
// every non-blank row of every plane must arrive exactly once with its own data. Pages end at every step of the
// ring, so the page-end flush (normal and envelope) is covered from every position.
#include <gtest/gtest.h>

#include <random>

#include "stream_decoder.h"

namespace {

using qnmtest::Bytes;
using qnmtest::Layout;
using qnmtest::Page;
using qnmtest::PassRig;

struct Mode {
    const char* name;
    WORD code;
    BYTE sf;
    short colour;
    Layout layout;
    int useNzlMax;  // nozzles per head, as the machine's table gives it
    int pitch;      // feed units per row
    int factor;     // horizontal replication of the code
    std::vector<int> feeds;
};

std::vector<int> Same(int v, int n) { return std::vector<int>(static_cast<std::size_t>(n), v); }
std::vector<int> FirstThenOnes(int v, int n) {
    auto f = Same(1, n);
    f[0] = v;
    return f;
}

const Mode kModes[] = {
    {"c0107", 0x107, 0, 2, Layout::Colour, 75, 8, 4, {149, 1}},
    {"m1107", 0x1107, 0, 1, Layout::Mono, 75, 8, 4, {149, 1}},
    {"m1107env", 0x1107, 16, 1, Layout::Mono, 75, 8, 4, {149, 1}},
    {"k1137", 0x1137, 0, 1, Layout::KOnly, 75, 8, 4, {150}},
    {"k1137env", 0x1137, 16, 1, Layout::KOnly, 75, 8, 4, {150}},
    {"c0205", 0x205, 0, 2, Layout::Colour, 75, 4, 2, Same(75, 4)},
    {"c0205env", 0x205, 16, 2, Layout::Colour, 75, 4, 2, FirstThenOnes(297, 4)},
    {"c2205", 0x2205, 0, 2, Layout::Colour, 75, 4, 2, Same(75, 4)},
    {"m1205", 0x1205, 0, 1, Layout::Mono, 75, 4, 2, Same(75, 4)},
    {"m1205env", 0x1205, 16, 1, Layout::Mono, 75, 4, 2, FirstThenOnes(297, 4)},
    {"c0300", 0x300, 0, 2, Layout::Colour, 75, 2, 1, Same(75, 8)},
    {"c0300env", 0x300, 16, 2, Layout::Colour, 75, 2, 1, FirstThenOnes(593, 8)},
    {"c2300", 0x2300, 0, 2, Layout::Colour, 75, 2, 1, Same(75, 8)},
    {"c0310", 0x310, 0, 2, Layout::Colour, 66, 2, 1, Same(33, 16)},
    {"g5300", 0x5300, 0, 1, Layout::Colour, 75, 2, 1, Same(75, 8)},
    {"g7300env", 0x7300, 16, 1, Layout::Colour, 75, 2, 1, FirstThenOnes(593, 8)},
    {"m1300", 0x1300, 0, 1, Layout::Mono, 75, 2, 1, Same(75, 8)},
    {"m3300", 0x3300, 0, 1, Layout::Mono, 75, 2, 1, Same(75, 8)},
    {"m1310", 0x1310, 0, 1, Layout::Mono, 66, 2, 1, Same(33, 16)},
    {"c0400", 0x400, 0, 2, Layout::Colour, 73, 1, 2, Same(73, 16)},
    {"c0400s", 0x400, 1, 2, Layout::Colour, 41, 1, 2, Same(41, 16)},
    {"c0400env", 0x400, 16, 2, Layout::Colour, 75, 1, 2, FirstThenOnes(1185, 16)},
    {"c0405", 0x405, 0, 2, Layout::Colour, 73, 1, 4, Same(73, 16)},
    {"c0405s", 0x405, 1, 2, Layout::Colour, 41, 1, 4, Same(41, 16)},
    {"c0405env", 0x405, 16, 2, Layout::Colour, 75, 1, 4, FirstThenOnes(1185, 16)},
    {"c0410", 0x410, 0, 2, Layout::Colour, 66, 1, 2, Same(33, 32)},
    {"m1400", 0x1400, 0, 1, Layout::Mono, 73, 1, 2, Same(73, 16)},
    {"m1405env", 0x1405, 16, 1, Layout::Mono, 75, 1, 4, FirstThenOnes(1185, 16)},
    {"g5405", 0x5405, 0, 1, Layout::Colour, 73, 1, 4, Same(73, 16)},
    {"m1410", 0x1410, 0, 1, Layout::Mono, 66, 1, 2, Same(33, 32)},
};

void PrintTo(const Mode& m, std::ostream* os) { *os << m.name; }

// Halftoned rows: mostly random dots, some blank rows and blank planes.
Page MakePage(int rows, int width, unsigned seed) {
    Page page(rows, width);
    std::mt19937 rng(seed);
    for (int r = 0; r < rows; ++r)
        for (int p = 0; p < 4; ++p) {
            if (rng() % 9 == 0) continue;
            Bytes& row = page.row(p, r);
            const int kind = static_cast<int>(rng() % 3);
            for (auto& b : row) b = kind == 0 ? static_cast<std::uint8_t>(rng()) : (rng() % 4 == 0 ? 0xFF : 0);
        }
    return page;
}

class PageThroughPasses : public ::testing::TestWithParam<Mode> {};

TEST_P(PageThroughPasses, EveryRowOnceWhereverThePageEnds) {
    const Mode& m = GetParam();
    const LONG cx = 40;
    const int width = (cx + 7) / 8 * m.factor * ((m.code & QNM_MULTILEVEL) ? 2 : 1);
    const bool fine = (m.code & 0xF00) >= 0x400;
    int turn = 0;
    for (int f : m.feeds) turn += f;

    // Page lengths ending in every ring step of the third turn, plus a few short pages.
    std::vector<int> lengths = {2, 40};
    int cum = 2 * turn;
    for (int f : m.feeds) {
        lengths.push_back(cum + 2);
        cum += f;
    }
    unsigned seed = 7;
    for (int rows : lengths) {
        if (fine && rows % 2) ++rows;  // 1200-dpi chunks carry output rows in pairs
        SCOPED_TRACE(::testing::Message() << m.name << ", " << rows << " rows");
        const Page page = MakePage(rows, width, seed++);
        PassRig rig(m.code, m.sf, m.colour, cx);
        rig.PrintPage(page);
        const Bytes stream = rig.Finish();
        const auto d = qnmtest::DecodePasses(stream, m.layout, m.useNzlMax, m.pitch, rows, width);
        ASSERT_EQ(qnmtest::CheckRebuilt(d, page, m.layout), "");
        EXPECT_TRUE(d.colourModes.empty()) << "the colour mode was already announced";
        // Every pass of the page is fed: one feed per completed step and one per pass of the final flush.
        int steps = 0;
        for (int filed = 0, k = 0;; k = (k + 1) % static_cast<int>(m.feeds.size())) {
            if (filed + m.feeds[static_cast<std::size_t>(k)] > rows) break;
            filed += m.feeds[static_cast<std::size_t>(k)];
            ++steps;
        }
        EXPECT_EQ(static_cast<int>(d.feeds.size()), steps + static_cast<int>(m.feeds.size()));
    }
}

INSTANTIATE_TEST_SUITE_P(AllModes, PageThroughPasses, ::testing::ValuesIn(kModes),
                         [](const ::testing::TestParamInfo<Mode>& i) { return std::string(i.param.name); });

// A page whose chunks carry no ink still advances the ring: feeds only, no pass data.
TEST(PageThroughPasses, ChunksWithoutInkSendFeedsOnly) {
    PassRig rig(0x300, 0, 2, 64);
    const Page page = MakePage(200, 8, 3);
    rig.PrintPage(page, /*ink*/ 0);
    const Bytes stream = rig.Finish();
    Bytes want;
    for (int i = 0; i < 2 + 8; ++i) want.insert(want.end(), {'F', 0x96, 0x00});
    EXPECT_EQ(stream, want);
}

}  // namespace
