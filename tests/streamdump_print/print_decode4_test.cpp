// The decoder's four-head reading: marker 05, the "P" range of the 150 nozzle rows, "i'" passes of K C Y M
// records (one black record in plain mono), and the rows they land on, from streams written by hand.
#include <gtest/gtest.h>

#include "print_decode.h"
#include "stream_builder.h"

namespace {

namespace sp = streamdump::print;
using sdtest::StreamBuilder;

StreamBuilder FourHeadJob(uint8_t h, uint8_t v, uint8_t colour, uint8_t first, uint8_t last) {
    StreamBuilder s;
    s.b.insert(s.b.end(), 2560, 0);
    s.bytes({0x1B, 0x7C, 0x01, 0x00, 0x05, 0x1B, 0x40});
    s.bytes({0x1B, 0x7C, 0x01, 0x00, 0x05, 'R', h, v, 'I', colour, 'M', 0x06, 'D', 0xFF, 'N', 0x04, 0x00, 'N', 0x05,
             0x00, 'P', 0x80, first, last, 'T', 0x01, 's', 0x01, 'S', 11, 0, 11, 0, 11, 0, 11, 0, 'Y', 0, 0, 'X', 0, 0});
    return s;
}

// 150 dpi, all 150 nozzle rows: after one inch of feed nozzle row n prints row n; records K C Y M.
TEST(FourHeadDecode, RowsAndPlanesOfAPass) {
    StreamBuilder s = FourHeadJob(1, 0, 0x10, 0, 149);
    s.feed(1200).bytes({'i', 0x27});
    for (int n = 0; n < 150; ++n) {
        if (n == 5) {
            s.raw({0xB0}).raw({0xC0}).raw({0xD0}).raw({0xE0});  // black, cyan, yellow, magenta
        } else {
            s.blank(4);
        }
    }
    s.form_feed().reset();
    const sp::Job job = sp::decode_print_stream(s.b);
    ASSERT_TRUE(job.ok()) << job.errors[0];
    const sp::Page& p = job.pages[0];
    EXPECT_EQ(p.marker_last, 0x05);
    EXPECT_EQ(p.h_dpi(), 450);
    ASSERT_EQ(p.passes.size(), 1u);
    EXPECT_EQ(p.passes[0].records, 600);
    EXPECT_EQ(*p.row(sp::kBlack, 5), 0xB0);
    EXPECT_EQ(*p.row(sp::kCyan, 5), 0xC0);
    EXPECT_EQ(*p.row(sp::kYellow, 5), 0xD0);
    EXPECT_EQ(*p.row(sp::kMagenta, 5), 0xE0);
    EXPECT_EQ(p.inked_rows(), 6u);
}

// 600 dpi rows are two units apart; the page's first row lies 6 units below the head's top. Plain mono passes
// carry one record per nozzle row; a pass of the wrong length is an error.
TEST(FourHeadDecode, MonoAt600) {
    StreamBuilder s = FourHeadJob(2, 2, 0x00, 1, 149);
    // Nozzle row 1 + p prints line F + 8(1 + p) - 1194; with F = 298 row p = 111 lands on line 0.
    s.feed(298).bytes({'i', 0x27});
    for (int p = 0; p < 149; ++p) {
        if (p == 111) s.raw({0x81});
        else if (p == 112) s.raw({0x82});
        else s.blank();
    }
    s.form_feed().reset();
    const sp::Job job = sp::decode_print_stream(s.b);
    ASSERT_TRUE(job.ok()) << job.errors[0];
    const sp::Page& p = job.pages[0];
    EXPECT_TRUE(p.plain_mono);
    EXPECT_EQ(*p.row(sp::kBlack, 0), 0x81);
    EXPECT_EQ(*p.row(sp::kBlack, 4), 0x82);  // one nozzle row lower is 8 units, four rows at 600 dpi
}

TEST(FourHeadDecode, Errors) {
    {
        StreamBuilder s = FourHeadJob(2, 2, 0x00, 1, 149);
        s.feed(298).bytes({'i', 0x27}).blank(148).form_feed().reset();  // one nozzle row short
        EXPECT_FALSE(sp::decode_print_stream(s.b).ok());
    }
    {
        StreamBuilder s = FourHeadJob(2, 2, 0x00, 1, 149);
        s.feed(298).bytes({'i', 0xB1}).blank(149).form_feed().reset();  // the two-head pass header
        EXPECT_FALSE(sp::decode_print_stream(s.b).ok());
    }
    {
        StreamBuilder s = FourHeadJob(2, 2, 0x00, 1, 150);  // past the last nozzle row
        s.form_feed().reset();
        EXPECT_FALSE(sp::decode_print_stream(s.b).ok());
    }
    {
        // Dots above the page: a feed too short for the row.
        StreamBuilder s = FourHeadJob(2, 2, 0x00, 1, 149);
        s.feed(200).bytes({'i', 0x27}).raw({0xFF}).blank(148).form_feed().reset();
        EXPECT_FALSE(sp::decode_print_stream(s.b).ok());
    }
}

}  // namespace
