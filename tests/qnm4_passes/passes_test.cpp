// Four-head pass building: every row of a page, self-numbered, must come back once on its own line when the
// stream is read with the decoder, for every pass mode and for page ends at every point of the cycle.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "interlace.h"
#include "modelset4.h"
#include "print_decode.h"
#include "rig4.h"
#include "sendbuf.h"

namespace {

using namespace qnm4test;
namespace sp = streamdump::print;

struct ModeCase {
    WORD code;
    BYTE sf;
    int useNzl;
};

std::string Name(const ModeCase& c) {
    char b[32];
    std::snprintf(b, sizeof b, "%04X_sf%d", c.code, c.sf);
    return b;
}

std::vector<ModeCase> Modes() {
    std::vector<ModeCase> m = {
        {0x106, 0, 150},   {0x205, 0, 150},  {0x205, 1, 100},  {0x2205, 1, 100}, {0x300, 0, 149},
        {0x300, 1, 97},    {0x310, 0, 149},  {0x400, 0, 149},  {0x400, 1, 93},   {0x405, 0, 149},
        {0x410, 0, 145},   {0x410, 1, 81},   {0x415, 1, 81},   {0x1300, 0, 149}, {0x5310, 1, 149},
        {0x1106, 0, 150},  {0x3205, 1, 100}, {0x5415, 0, 145},
    };
    if (kFourHeadModelSet.narrowNozzleMode) {
        m.push_back({0x400, 2, 45});
        m.push_back({0x405, 3, 45});
    }
    return m;
}

// Page lengths that end the page at every step of the cycle: on a step's last row, just before and after it, and
// half a buffer round into the next step; short pages, and pages just over one whole cycle.
std::vector<int> PageLengths(Rig& rig) {
    INTERINFO ii;
    InitializeInterInfo(rig.dev(), rig.pso(), 1, &ii);
    const int passes = SetInterlaceTable(rig.dev(), &ii);
    const int steps = (rig.code() & 0xFFF) == 0x205 ? 2 * passes : passes;
    int cycle = 0;
    for (int k = 0; k < steps; ++k) cycle += ii.NzlCountTbl[k];
    std::set<int> lengths = {1, 2, 7, 33, cycle - 1, cycle, cycle + 1, cycle + passes / 2 + 1};
    int edge = 0;
    for (int k = 0; k < steps; ++k) {
        edge += ii.NzlCountTbl[k];
        for (int d : {-1, 0, 1, passes / 2 + 1}) lengths.insert(edge + d);
    }
    std::vector<int> out;
    for (int l : lengths) {
        if (Fine(rig.code())) l += l & 1;  // the 1200-dpi modes file output rows in pairs
        if (l > 0 && (out.empty() || out.back() != l)) out.push_back(l);
    }
    return out;
}

class Geometry : public ::testing::TestWithParam<ModeCase> {};

// One job of pages of every length, each read back from the stream.
TEST_P(Geometry, EveryRowLandsOnceOnItsLine) {
    const ModeCase c = GetParam();
    Rig rig(c.code, c.sf);
    const std::vector<int> lengths = PageLengths(rig);
    std::vector<Page> pages;
    for (int rows : lengths) {
        pages.push_back(NumberedPage(rows, rig.rowBytes()));
        rig.PrintPage(pages.back());
    }
    const sp::Job job = sp::decode_print_stream(rig.Finish());
    ASSERT_EQ(job.pages.size(), pages.size());
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const std::string why = ComparePage(job, i, pages[i], PlainMono(c.code));
        ASSERT_TRUE(why.empty()) << "page of " << pages[i].rows << " rows: " << why;
        ASSERT_TRUE(job.pages[i].nozzles.has_value());
        EXPECT_EQ((*job.pages[i].nozzles)[2] - (*job.pages[i].nozzles)[1] + 1, c.useNzl);
    }
}

INSTANTIATE_TEST_SUITE_P(AllModes, Geometry, ::testing::ValuesIn(Modes()),
                         [](const auto& info) { return Name(info.param); });

// Two pages in one job: the second starts its cycle afresh, and a page ending right after a step's pass still
// flushes every buffer.
TEST(Passes, SecondPageStartsAfresh) {
    Rig rig(0x300, 0);
    const Page page = NumberedPage(149 * 4, rig.rowBytes());
    rig.PrintPage(page);
    rig.PrintPage(page);
    const sp::Job job = sp::decode_print_stream(rig.Finish());
    ASSERT_EQ(job.pages.size(), 2u);
    for (const sp::Page& p : job.pages) {
        sp::Job one = job;
        one.pages = {p};
        EXPECT_EQ(CompareFirstPage(one, page, false), "");
    }
}

// The first pass of a 600-dpi page: buffer 1 after 149 rows, 111 blank nozzle rows, then rows at 111 to 148.
TEST(Passes, FirstPassOf600IsMostlyBlank) {
    Rig rig(0x300, 0);
    const Page page = NumberedPage(149, rig.rowBytes());
    rig.StartPage();
    for (int r = 0; r < 149; r += 16) rig.Chunk(page, r, std::min(16, 149 - r));
    const Bytes s = rig.Finish();
    const std::vector<std::uint8_t> feedAndPass = {'F', 0x2A, 0x01, 0x69, 0x27};  // 149 rows of 2 units
    auto it = std::search(s.begin(), s.end(), feedAndPass.begin(), feedAndPass.end());
    ASSERT_NE(it, s.end());
    it += static_cast<std::ptrdiff_t>(feedAndPass.size());
    const std::string blanks(111 * 4, 'Z');
    EXPECT_TRUE(std::equal(blanks.begin(), blanks.end(), it));
    EXPECT_EQ(*(it + 111 * 4), 'G');
}

// A blank pass sends its feed alone; the cycle goes on.
TEST(Passes, BlankPassSendsItsFeedOnly) {
    Rig rig(0x106, 0);
    const Page page = NumberedPage(300, rig.rowBytes());
    rig.StartPage();
    for (int r = 0; r < 300; r += 16) rig.Chunk(page, r, std::min(16, 300 - r), 0);
    rig.EndPage();
    const Bytes s = rig.Finish();
    const sp::Job job = sp::decode_print_stream(s);
    ASSERT_TRUE(job.ok());
    ASSERT_EQ(job.pages.size(), 1u);
    EXPECT_TRUE(job.pages[0].passes.empty());
    // Two passes of one inch each; the flush finds the buffer empty and shifts it by all its rows, feeding 0.
    EXPECT_EQ(job.pages[0].feeds, 3);
    EXPECT_EQ(job.pages[0].feed_total, 2 * 1200);
}

// Mode 0150: every pass is fed one inch; plain mono passes carry one record per nozzle row, composite grey four.
TEST(Passes, RecordsPerNozzleRow) {
    for (WORD code : {WORD{0x1106}, WORD{0x106}}) {
        Rig rig(code, 0);
        const Page page = NumberedPage(150, rig.rowBytes());
        rig.PrintPage(page);
        const sp::Job job = sp::decode_print_stream(rig.Finish());
        ASSERT_TRUE(job.ok());
        ASSERT_EQ(job.pages[0].passes.size(), 1u);
        EXPECT_EQ(job.pages[0].passes[0].feed, 1200);
        EXPECT_EQ(job.pages[0].passes[0].records, code == 0x1106 ? 150 : 600);
    }
}

// The band-start feed brings the paper down to a page whose first chunk arrives in a later band.
TEST(Passes, PageStartingInALaterBand) {
    Rig rig(0x300, 0);
    const Page page = NumberedPage(40, rig.rowBytes());
    rig.StartPage();
    rig.dev()->NBand = 2;
    for (int r = 0; r < 40; r += 16) rig.Chunk(page, r, std::min(16, 40 - r));
    rig.EndPage();
    const sp::Job job = sp::decode_print_stream(rig.Finish());
    ASSERT_TRUE(job.ok()) << job.errors[0];
    const sp::Page& p = job.pages[0];
    // Two bands of 512 rows at 600 dpi above the page's rows.
    for (int r = 0; r < 40; ++r)
        ASSERT_TRUE(std::equal(page.row(0, r).begin(), page.row(0, r).end(), p.row(0, static_cast<std::size_t>(1024 + r))))
            << r;
}

// A code the four-head builds never make has no buffers and no tables: rows are dropped, nothing is filed or sent.
TEST(Passes, UnknownCodeFilesNothing) {
    Rig rig(0x107, 0);
    EXPECT_EQ(GetBuffnum(0x107), 0);
    const Page page = NumberedPage(40, 8);
    rig.PrintPage(page);
    const sp::Job job = sp::decode_print_stream(rig.Finish());
    ASSERT_EQ(job.pages.size(), 1u);
    EXPECT_EQ(job.pages[0].feeds, 0);
    EXPECT_TRUE(job.pages[0].passes.empty());
}

// The three widening stretches: each nibble of four pixels becomes twelve.
TEST(Stretch, X3Patterns) {
    struct Case {
        BYTE in;
        std::uint32_t out;  // 24 bits, first output byte highest
    };
    const Case cases[] = {
        {0x00, 0x000000}, {0xFF, 0xFFFFFF},
        {0x40, 0x1C0000},  // pixels 01 of the first half: output pixels 3, 4, 5
        {0x80, 0xD00000},  // 10: output pixels 0, 1, 3
        {0x10, 0x003000},  // second-half 01: output pixels 4, 5 of the second six
        {0x20, 0x038000},  // second-half 10: output pixels 0, 1, 2 of the second six
        {0x0F, 0x000FFF},
    };
    for (const Case& c : cases) {
        BYTE src[1] = {c.in};
        BYTE stretch[10800] = {};
        INTERINFO ii{};
        ii.stretBuf0 = stretch;
        LPBYTE row = src;
        WORD len = 1;
        stretchDataX3(&ii, &row, &len);
        EXPECT_EQ(len, 3);
        EXPECT_EQ(row, stretch);
        const std::uint32_t got = (std::uint32_t{stretch[0]} << 16) | (std::uint32_t{stretch[1]} << 8) | stretch[2];
        EXPECT_EQ(got, c.out) << std::hex << int{c.in};
    }
}

}  // namespace
