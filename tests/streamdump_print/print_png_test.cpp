#include "print_png.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <string>

#include "stream_builder.h"

namespace sp = streamdump::print;
using sdtest::StreamBuilder;

namespace {

sp::Page decode_one(const StreamBuilder& s) {
    sp::Job job = sp::decode_print_stream(s.b);
    EXPECT_TRUE(job.ok());
    EXPECT_EQ(job.pages.size(), 1u);
    return job.pages.empty() ? sp::Page{} : job.pages[0];
}

const uint8_t* px(const sp::Preview& img, std::size_t x, std::size_t y) { return &img.rgb[(y * img.width + x) * 3]; }

}  // namespace

TEST(PrintPreview, InksOnWhite) {
    // 150 dpi colour: row 0 cyan and magenta dots, row 1 black and yellow dots.
    StreamBuilder s;
    s.job_header().page_header(2, 0, 0x10).feed(1200).pass();
    s.raw({0xF0}).raw({0x0F}).raw({0x80}).raw({0x40}).blank(296).form_feed().reset();
    const sp::Page p = decode_one(s);
    const sp::Preview img = sp::render_preview(p);
    ASSERT_EQ(img.width, 8u);
    ASSERT_EQ(img.height, 2u);
    EXPECT_EQ(std::vector<uint8_t>(px(img, 0, 0), px(img, 0, 0) + 3), (std::vector<uint8_t>{0, 255, 255}));  // cyan
    EXPECT_EQ(std::vector<uint8_t>(px(img, 4, 0), px(img, 4, 0) + 3), (std::vector<uint8_t>{255, 0, 255}));  // magenta
    EXPECT_EQ(std::vector<uint8_t>(px(img, 0, 1), px(img, 0, 1) + 3), (std::vector<uint8_t>{0, 0, 0}));      // black
    EXPECT_EQ(std::vector<uint8_t>(px(img, 1, 1), px(img, 1, 1) + 3), (std::vector<uint8_t>{255, 255, 0}));  // yellow
    EXPECT_EQ(std::vector<uint8_t>(px(img, 7, 1), px(img, 7, 1) + 3), (std::vector<uint8_t>{255, 255, 255}));
}

TEST(PrintPreview, ScaleAveragesBlocksAndLevels) {
    // Multi-level mono: one row of 4 dots at levels 3, 3, 0, 0 (bits 11 11 00 00).
    StreamBuilder s;
    s.job_header().page_header(2, 2, 0x30).feed(1200).pass().raw({0xF0}).blank(74).form_feed().reset();
    const sp::Page p = decode_one(s);
    ASSERT_EQ(p.dots_per_row(), 4u);
    const sp::Preview img = sp::render_preview(p, 2);
    ASSERT_EQ(img.width, 2u);
    // Inked rows end at row 4 (lower nozzle 0 at 600 dpi): 5 rows, so 3 output rows; the last holds row 4 alone.
    ASSERT_EQ(img.height, 3u);
    EXPECT_EQ(px(img, 0, 2)[0], 0);    // both dots full black
    EXPECT_EQ(px(img, 1, 2)[0], 255);  // no ink
    EXPECT_EQ(px(img, 0, 0)[0], 255);  // rows 0-1 white
}

TEST(PrintPreview, WritesAReadablePng) {
    StreamBuilder s;
    s.job_header().page_header(2, 0, 0x10).feed(1200).pass().raw({0xFF, 0x00}).blank(299).form_feed().reset();
    const sp::Page p = decode_one(s);
    const std::string path = testing::TempDir() + "preview_test.png";
    std::string why;
    ASSERT_TRUE(sp::write_png(sp::render_preview(p), path, &why)) << why;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, path.c_str()));
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr));
    EXPECT_EQ(image.width, 16u);
    EXPECT_EQ(image.height, 1u);
    EXPECT_EQ(rgb[0], 0);      // cyan: no red
    EXPECT_EQ(rgb[1], 255);
    EXPECT_EQ(rgb[8 * 3], 255);  // white after the 8 cyan dots
    std::remove(path.c_str());
}

TEST(PrintPreview, EmptyPageHasNothingToWrite) {
    StreamBuilder s;
    s.job_header().page_header(2, 2, 0x10).form_feed().reset();
    const sp::Page p = decode_one(s);
    std::string why;
    EXPECT_FALSE(sp::write_png(sp::render_preview(p), testing::TempDir() + "none.png", &why));
    EXPECT_FALSE(why.empty());
}

TEST(PrintPreview, KeepAspectKeepsThePageProportions) {
    // 600 x 150 dpi: eight dots across cover the width of two dots down.
    StreamBuilder s;
    s.job_header().page_header(2, 0, 0x10).feed(1200).pass();
    s.raw({0xF0}).raw({0x0F}).raw({0x80}).raw({0x40}).blank(296).form_feed().reset();
    const sp::Page p = decode_one(s);
    const sp::Preview plain = sp::render_preview(p, 1);
    EXPECT_EQ(plain.width, 8u);
    // Scale 4: a pixel is four dots across and one down.
    const sp::Preview folded = sp::render_preview(p, 4, 0, true);
    ASSERT_EQ(folded.width, 2u);
    EXPECT_EQ(folded.height, plain.height);
    // Row 0: cyan on dots 0-3, magenta on 4-7: each output pixel is one of them alone.
    EXPECT_EQ(std::vector<uint8_t>(px(folded, 0, 0), px(folded, 0, 0) + 3), (std::vector<uint8_t>{0, 255, 255}));
    EXPECT_EQ(std::vector<uint8_t>(px(folded, 1, 0), px(folded, 1, 0) + 3), (std::vector<uint8_t>{255, 0, 255}));
    // Scale 1: one pixel per dot across, each row four pixels high.
    const sp::Preview stretched = sp::render_preview(p, 1, 0, true);
    ASSERT_EQ(stretched.width, 8u);
    ASSERT_EQ(stretched.height, plain.height * 4);
    for (std::size_t y = 0; y < 4; ++y)
        EXPECT_EQ(std::vector<uint8_t>(px(stretched, 0, y), px(stretched, 0, y) + 3),
                  (std::vector<uint8_t>{0, 255, 255}));
    EXPECT_EQ(std::vector<uint8_t>(px(stretched, 0, 4), px(stretched, 0, 4) + 3), (std::vector<uint8_t>{0, 0, 0}));
    // Scale 3 pairs with no whole number of coarse dots: the finer direction is folded by the ratio too.
    const sp::Preview odd = sp::render_preview(p, 3, 0, true);
    EXPECT_EQ(odd.width, 1u);
    EXPECT_EQ(odd.height, (plain.height + 2) / 3);
}
