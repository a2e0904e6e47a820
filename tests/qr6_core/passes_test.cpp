// Pass building: every layout's rows land exactly once on their own lines (read back by the stream decoder), the
// feeds and flushes the layouts state, and the band shapes of a page.
#include <gtest/gtest.h>

#include <algorithm>

#include "page_rig.h"
#include "qr6_pass_tables.h"

namespace {

using qr6test::Bytes;
using qr6test::PageRig;
using qr6test::PageShape;

struct LayoutCase {
    int mode;
    short colour;
    LONG width;
};

class EveryLayout : public ::testing::TestWithParam<LayoutCase> {};

// Two bands, the last one 97 rows: whole strips, a short last strip, and the end-of-page flush.
TEST_P(EveryLayout, RowsLandOnceOnTheirLines) {
    const LayoutCase c = GetParam();
    PageRig r(static_cast<BYTE>(c.mode), c.colour, c.width);
    r.Print(PageShape{2, 97});
    r.CheckEveryRowOnce();
}

// Inked, blank, blank, inked: the blank band sends the open passes with their normal feeds and the fourth band
// starts a new sequence with a feed down to its top.
TEST_P(EveryLayout, ResumedBand) {
    const LayoutCase c = GetParam();
    PageRig r(static_cast<BYTE>(c.mode), c.colour, c.width);
    r.Print(PageShape{4, 512, [](int b) { return b == 0 || b == 3; }});
    r.CheckEveryRowOnce();
}

INSTANTIATE_TEST_SUITE_P(Modes, EveryLayout,
                         ::testing::Values(LayoutCase{0x01, 2, 1200}, LayoutCase{0x11, 1, 1275},
                                           LayoutCase{0x02, 2, 2400}, LayoutCase{0x22, 2, 2400},
                                           LayoutCase{0x32, 1, 2550}, LayoutCase{0x03, 2, 160},
                                           LayoutCase{0x23, 2, 2400}, LayoutCase{0x04, 2, 4800},
                                           LayoutCase{0x14, 1, 4960}, LayoutCase{0x24, 2, 4800},
                                           LayoutCase{0x05, 2, 4800}, LayoutCase{0x35, 1, 32},
                                           LayoutCase{0x06, 2, 4800}, LayoutCase{0x16, 1, 4800}));

TEST(PassBuilder, ResumingOffAWholeFeedUnitPrintsAtTheNearestUnit) {
    // Band 1's top at 300 dpi is 2048/3 of 1/400 inch: the feed goes to 682 and the band's rows print 2/1200
    // inch high, as the machine's feed unit allows.
    PageRig r(0x02, 2, 320);
    r.Print(PageShape{3, 512, [](int b) { return b != 1; }});
    r.CheckEveryRowOnce();
}

TEST(PassBuilder, InkOnlyInTheLastBand) {
    PageRig r(0x04, 2, 640);
    r.Print(PageShape{3, 200, [](int b) { return b == 2; }});
    // The page starts with the feed down to band 2 (2 x 512 x 2 / 3 = 682) and ends with the shortened flush.
    const Bytes job = r.Job();
    streamdump::qr6::Job j;
    std::string why;
    ASSERT_TRUE(streamdump::qr6::decode_qr6(job, j, &why)) << why;
    ASSERT_FALSE(j.pages[0].feeds.empty());
    EXPECT_EQ(j.pages[0].feeds[0], 682);
    EXPECT_FALSE(j.pages[0].passes.empty());
}

TEST(PassBuilder, FirstStripOfLayoutN) {
    PageRig r(0x02, 2, 2400);  // rows of 300 bytes
    _DEVDATA* d = r.dev();
    r.Print(PageShape{1, 16});  // one strip, then the end of the page
    (void)d;
    // Read the buffers before the flush: replay the strip alone.
    PageRig s(0x02, 2, 2400);
    _DEVDATA* e = s.dev();
    e->firstF = 1;
    e->NBand = 0;
    for (int k = 0; k < 2; ++k) clearBuf(e, k);
    std::memset(e->CMYKbuffer, 0xF0, QR6_CMYKBUF_SIZE);
    makeSendData(e, 16, s.rig().pso(), 1);
    EXPECT_EQ(e->epintBuf[0].writeRasNum, 8);   // positions 0..7
    EXPECT_EQ(e->epintBuf[1].writeRasNum, 61);  // positions 53..60
    const Bytes b1(e->epintBuf[1].sendData1, e->epintBuf[1].saveData1);
    ASSERT_GE(b1.size(), 212u);
    EXPECT_EQ(Bytes(b1.begin(), b1.begin() + 212), Bytes(212, 'Z'));
    EXPECT_NE(b1[212], 'Z');
    EXPECT_EQ(e->pickRasNum, 16);
    EXPECT_TRUE(s.rig().Finish().empty()) << "nothing is sent before 105 rows";
}

TEST(PassBuilder, LayoutNSendsBufferOneAfter105Rows) {
    PageRig s(0x02, 2, 32);
    _DEVDATA* e = s.dev();
    e->firstF = 1;
    for (int k = 0; k < 2; ++k) clearBuf(e, k);
    std::memset(e->CMYKbuffer, 0x0F, QR6_CMYKBUF_SIZE);
    for (int i = 0; i < 6; ++i) {  // 96 rows
        makeSendData(e, 16, s.rig().pso(), 1);
        e->firstF = 0;
    }
    const SENDBUF before = e->epintBuf[1];
    const Bytes pass(before.sendData1, before.saveData1 + 9 * 4 * 0);  // filled so far
    makeSendData(e, 16, s.rig().pso(), 1);  // rows 96..111: the table ends at row 104
    const Bytes out = s.rig().Finish();
    ASSERT_GE(out.size(), 3u);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 3), (Bytes{0x46, 0x8C, 0x00}));
    EXPECT_EQ(e->epIntPtr, 1);
    EXPECT_EQ(e->epheadPosition, 140);
}

TEST(PassBuilder, LayoutSFJFeedsAndLeadingBlanks) {
    PageRig r(0x06, 2, 64);
    r.Print(PageShape{1, 512});
    r.CheckEveryRowOnce();
    const auto& page = r.page_;
    // Every full pass is preceded by F 9; each pass starts with 78 blank rasters (4 x 78 'Z').
    int nines = 0;
    for (auto f : page.feeds) nines += f == 9;
    EXPECT_GE(nines, static_cast<int>(page.passes.size()) - 8);
    PageRig s(0x06, 2, 64);
    _DEVDATA* e = s.dev();
    e->firstF = 1;
    for (int k = 0; k < 8; ++k) clearBuf(e, k);
    std::memset(e->CMYKbuffer, 0x3C, QR6_CMYKBUF_SIZE);
    makeSendData(e, 4, s.rig().pso(), 1);  // 8 output rows
    for (int k = 0; k < 8; ++k) {
        const SENDBUF& b = e->epintBuf[k];
        if (b.writeRasNum == 0) continue;
        ASSERT_GE(b.saveData1 - b.sendData1, 312);
        EXPECT_EQ(Bytes(b.sendData1, b.sendData1 + 312), Bytes(312, 'Z')) << k;
    }
    (void)s.rig().Finish();
}

TEST(PassBuilder, BlankPassSendsItsFeedAlone) {
    // A strip without dots files blank rasters only: the passes go out as their feeds.
    PageRig s(0x02, 2, 2400);
    _DEVDATA* e = s.dev();
    e->firstF = 1;
    for (int k = 0; k < 2; ++k) clearBuf(e, k);
    std::memset(e->CMYKbuffer, 0xFF, QR6_CMYKBUF_SIZE);
    for (int i = 0; i < 7; ++i) {
        makeSendData(e, 16, s.rig().pso(), 0);
        e->firstF = 0;
    }
    EXPECT_EQ(s.rig().Finish(), (Bytes{0x46, 0x8C, 0x00}));
}

TEST(PassBuilder, EndOfPageFlushInLayoutF) {
    // The first flushed buffer holds 40 rasters: m = 63, p = 24, feed 70 - 64 = 6, then 24 blank rasters and the
    // buffer.
    PageRig s(0x04, 2, 32);
    _DEVDATA* e = s.dev();
    for (int k = 0; k < 4; ++k) clearBuf(e, k);
    SENDBUF& b = e->epintBuf[qr6::FNPrtBuf[0]];
    const Bytes content = {'G', 2, 0, 0x80, 0x01};
    std::memcpy(b.saveData1, content.data(), content.size());
    b.saveData1 += content.size();
    b.writeRasNum = 40;
    e->epIntPtr = 0;
    e->firstF = 2;
    e->epChgIntlace = 1;
    makeSendData(e, 0, s.rig().pso(), 1);
    const Bytes out = s.rig().Finish();
    Bytes want = {0x46, 6, 0};
    want.insert(want.end(), 24 * 4, 'Z');
    want.insert(want.end(), content.begin(), content.end());
    ASSERT_GE(out.size(), want.size());
    EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<long>(want.size())), want);
}

TEST(PassBuilder, ResumedBandFeedsToItsTop) {
    // Band 3 at 300 dpi: 3 x 512 x 4 / 3 = 2048, less the position reached.
    PageRig s(0x02, 2, 32);
    _DEVDATA* e = s.dev();
    for (int k = 0; k < 2; ++k) clearBuf(e, k);
    e->epheadPosition = 700;
    e->NBand = 3;
    e->firstF = 1;
    makeSendData(e, 16, s.rig().pso(), 0);
    const Bytes out = s.rig().Finish();
    ASSERT_GE(out.size(), 3u);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 3), (Bytes{0x46, (2048 - 700) & 0xFF, (2048 - 700) >> 8}));
    EXPECT_EQ(e->epheadPosition, 2048);
}

TEST(PassBuilder, LayoutDSendsAShortPageInTheFlush) {
    {
        // 96 rows, whole strips: the end-of-page flush pushes the pass down by p = (105 - 96) / 3 x 3 = 9
        // positions and shortens its feed to 280 - 24.
        PageRig r(0x01, 2, 160);
        r.Print(PageShape{1, 96});
        r.CheckEveryRowOnce();
        EXPECT_EQ(r.page_.passes.size(), 1u);
        EXPECT_EQ(r.page_.feeds, (std::vector<std::int64_t>{256}));
    }
    {
        // 100 rows: the short last strip already flushes with the normal feed, and the end of the page finds
        // nothing left.
        PageRig r(0x01, 2, 160);
        r.Print(PageShape{1, 100});
        r.CheckEveryRowOnce();
        EXPECT_EQ(r.page_.passes.size(), 1u);
        EXPECT_EQ(r.page_.feeds, (std::vector<std::int64_t>{280}));
    }
}

TEST(PassBuilder, ColourCommandFollowsTheMultiLevelBit) {
    struct Case {
        int mode;
        short colour;
        int held;
        Bytes want;
    };
    const Case cases[] = {
        {0x24, 2, 0x10, {0x49, 0x31}},  // multi-level planes need the multi-level operand
        {0x04, 2, 0x31, {0x49, 0x10}},  // single-bit planes need the plain one, whatever the halftone
        {0x14, 1, 0x10, {0x49, 0x00}},
        {0x34, 1, 0x30, {}},            // already in force
    };
    for (const Case& c : cases) {
        PageRig s(static_cast<BYTE>(c.mode), c.colour, 32);
        _DEVDATA* e = s.dev();
        for (int k = 0; k < 4; ++k) clearBuf(e, k);
        e->epCrntMulti = static_cast<short>(c.held);
        e->halftone_auto = 2;
        e->firstF = 1;
        makeSendData(e, 16, s.rig().pso(), 1);
        const Bytes out = s.rig().Finish();
        EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<long>(std::min(out.size(), c.want.size()))), c.want)
            << c.mode;
        EXPECT_EQ(e->epCrntMulti, c.want.empty() ? c.held : c.want[1]);
    }
    // A strip without dots changes nothing.
    PageRig s(0x24, 2, 32);
    s.dev()->epCrntMulti = 0x10;
    s.dev()->firstF = 1;
    makeSendData(s.dev(), 16, s.rig().pso(), 0);
    EXPECT_EQ(s.dev()->epCrntMulti, 0x10);
    EXPECT_TRUE(s.rig().Finish().empty());
}

TEST(PassBuilder, BandWiderThanThePlanesIsCut) {
    // 6,000 pixels: rows are cut to the 600-byte planes (1,200 at the finest step), never read past them.
    EXPECT_EQ(Qr6RowBytes(0x04, 6000), 600);
    EXPECT_EQ(Qr6RowBytes(0x06, 6000), 1200);
    EXPECT_EQ(Qr6RowBytes(0x01, 6000), 360);
    EXPECT_EQ(Qr6RowBytes(0x04, 2401), 302);
    PageRig r(0x24, 2, 6000);
    r.Print(PageShape{1, 64});
    r.CheckEveryRowOnce();
}

TEST(PassBuilder, RowsAreCutToWhatAPassBufferHolds) {
    // Multi-level rows of a 4,800-pixel band that no coder shortens, at the 300-dpi step: cut to 360 bytes, a whole
    // pass of 106 rasters of four 723-byte records fits its 307,200 bytes; every strip is filed and sent.
    EXPECT_EQ(Qr6RowBytes(0x22, 4800), 360);
    EXPECT_EQ(Qr6RowBytes(0x32, 4800), 600);  // mono: one record per raster
    PageRig s(0x22, 2, 4800);
    _DEVDATA* e = s.dev();
    for (int k = 0; k < 2; ++k) clearBuf(e, k);
    std::uint32_t seed = 1;
    for (int i = 0; i < QR6_CMYKBUF_SIZE; ++i) {
        seed = seed * 1103515245 + 12345;
        e->CMYKbuffer[i] = static_cast<std::uint8_t>(seed >> 16);
        e->CMYKbuffer1[i] = static_cast<std::uint8_t>(seed >> 8);
    }
    e->firstF = 1;
    for (int i = 0; i < 14; ++i) {
        makeSendData(e, 16, s.rig().pso(), 1);
        e->firstF = 0;
        for (int k = 0; k < 2; ++k) ASSERT_LE(e->epintBuf[k].saveData1, e->epintBuf[k].sendDataEnd);
    }
    const Bytes out = s.rig().Finish();
    EXPECT_GT(out.size(), 307200u);  // more than a whole buffer of records went out, none lost
}

}  // namespace

namespace {

TEST(Qr6Preview, KeepsThePagesProportionsAndShowsTheInk) {
    // 150-dpi rows of dots doubled to 300 dpi across: every row is drawn twice.
    PageRig r(0x01, 2, 160);
    r.Print(PageShape{1, 32});
    r.CheckEveryRowOnce();
    std::vector<std::uint8_t> rgb;
    std::uint32_t w = 0, h = 0;
    ASSERT_TRUE(streamdump::qr6::render_qr6_page(r.page_, 1, rgb, w, h));
    EXPECT_EQ(w, 320u);  // 20 bytes widened to 40 bytes of dots
    EXPECT_EQ(h, 64u);   // 32 rows of 1/150 inch at 1/300 inch
    // The numbered rows carry ink in every plane: the picture is far from white.
    long sum = 0;
    for (std::uint8_t v : rgb) sum += v;
    EXPECT_LT(sum, static_cast<long>(rgb.size()) * 200);
    // Scaled down 4 x 4.
    ASSERT_TRUE(streamdump::qr6::render_qr6_page(r.page_, 4, rgb, w, h));
    EXPECT_EQ(w, 80u);
    EXPECT_EQ(h, 16u);
}

// A block of 4 x 4 cyan dots of one drop code (second-plane bit times 2 plus first-plane bit) shows as much cyan as
// the drops put down: a small drop is not a full dot. Counting every drop as a full dot made the light composite
// greys of the multi-level modes come out as a dark brown.
struct DropCase {
    const char* name;
    std::uint8_t pitch;  // "R" code, across and down: 1 for 1/300 inch, 2 for 1/600 inch
    bool twoPlanes;
    int code;
    std::uint8_t red;  // what the cyan leaves of the red channel
};

TEST(Qr6Preview, DrawsEachDropByTheInkItPutsDown) {
    const DropCase cases[] = {
        {"300 dpi small", 1, true, 1, 155}, {"300 dpi medium", 1, true, 2, 7},  {"300 dpi large", 1, true, 3, 0},
        {"600 dpi small", 2, true, 1, 43},  {"600 dpi large", 2, true, 2, 0},   {"one plane", 1, false, 1, 0},
    };
    for (const DropCase& c : cases) {
        SCOPED_TRACE(c.name);
        streamdump::qr6::Page page;
        page.resolution = {c.pitch, c.pitch};
        page.colour = c.twoPlanes ? 0x31 : 0x10;
        page.row_bytes = 1;
        const int pitch = streamdump::qr6::line_pitch(c.pitch);
        for (int row = 0; row < 4; ++row) {
            auto& line = page.lines[row * pitch];
            line.bits1[streamdump::qr6::kCyan] = {static_cast<std::uint8_t>(c.code & 1 ? 0xF0 : 0)};
            if (c.twoPlanes) line.bits2[streamdump::qr6::kCyan] = {static_cast<std::uint8_t>(c.code & 2 ? 0xF0 : 0)};
        }
        std::vector<std::uint8_t> rgb;
        std::uint32_t w = 0, h = 0;
        ASSERT_TRUE(streamdump::qr6::render_qr6_page(page, 4, rgb, w, h));
        ASSERT_EQ(w, 2u);
        ASSERT_EQ(h, 1u);
        EXPECT_EQ(rgb[0], c.red);
        EXPECT_EQ(rgb[1], 255);
        EXPECT_EQ(rgb[2], 255);
        // The block beside it has no drop.
        EXPECT_EQ(rgb[3], 255);
    }
}

// A block of 4 x 4 places of one-plane rows with some cyan dots in it shows as much cyan as the dots put down. From
// 1/150 to 1/600 inch a dot is a full one (255); at 1/1200 inch (the finest step, two by two dots a pixel) the
// diffusion sets a dot for every kFinestDot (350) of ink, so a dot puts down 350 / 255 of its cell's ink, and a block
// stops at full. Drawn as full cells, the finest step's greys previewed lighter than they print, a quarter lighter
// at the same ink.
struct DotCase {
    const char* name;
    std::uint8_t pitch;  // "R" code, across and down: 1 1/300, 2 1/600, 3 1/1200 inch
    int dots;            // dots of the block, row by row from its top left
    int scale;           // 4: the block is one pixel; 1: one pixel a dot, the first one shown
    std::uint8_t red;    // what the cyan leaves of the red channel
};

TEST(Qr6Preview, DrawsEachDotOfTheFinestStepByTheInkTheDiffusionCountsIt) {
    EXPECT_EQ(streamdump::qr6::kFinestDot, 350);
    const DotCase cases[] = {
        {"300 dpi, 1 dot of 16", 1, 1, 4, 239},      {"300 dpi, 8 dots of 16", 1, 8, 4, 128},
        {"600 dpi, 8 dots of 16", 2, 8, 4, 128},     {"600 dpi, 16 dots of 16", 2, 16, 4, 0},
        {"1200 dpi, 1 dot of 16", 3, 1, 4, 233},     {"1200 dpi, 4 dots of 16", 3, 4, 4, 168},
        {"1200 dpi, 8 dots of 16", 3, 8, 4, 80},     {"1200 dpi, 11 dots of 16", 3, 11, 4, 14},
        {"1200 dpi, 12 dots of 16: full", 3, 12, 4, 0}, {"1200 dpi, 16 dots of 16: full", 3, 16, 4, 0},
        {"1200 dpi, one pixel a dot: the dot is a full cell", 3, 1, 1, 0},
    };
    for (const DotCase& c : cases) {
        SCOPED_TRACE(c.name);
        streamdump::qr6::Page page;
        page.resolution = {c.pitch, c.pitch};
        page.colour = 0x10;
        page.row_bytes = 1;
        EXPECT_EQ(streamdump::qr6::dot_cover(page), c.pitch == 3 ? 350 : 255);
        const int pitch = streamdump::qr6::line_pitch(c.pitch);
        for (int row = 0; row < 4; ++row) {
            const int n = std::clamp(c.dots - 4 * row, 0, 4);
            page.lines[row * pitch].bits1[streamdump::qr6::kCyan] = {static_cast<std::uint8_t>((0xF0 << (4 - n)) & 0xF0)};
        }
        std::vector<std::uint8_t> rgb;
        std::uint32_t w = 0, h = 0;
        ASSERT_TRUE(streamdump::qr6::render_qr6_page(page, c.scale, rgb, w, h));
        ASSERT_EQ(w, 8u / c.scale);
        ASSERT_EQ(h, 4u / c.scale);
        EXPECT_EQ(rgb[0], c.red);
        EXPECT_EQ(rgb[1], 255);
        EXPECT_EQ(rgb[2], 255);
        // The block (or dot) beside it has no dot.
        EXPECT_EQ(rgb[(8 / c.scale - 1) * 3], 255);
    }
}

}  // namespace
