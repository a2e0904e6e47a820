// pmhost's input pages: every PNG colour type and depth and both PPM depths read row by row to 8-bit RGB, and the
// fitting of an image to the page checked against the plain bilinear formula, whatever the band height.
#include "page_image.h"

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

fs::path Temp(const std::string& name) { return fs::path(testing::TempDir()) / ("page_image_" + name); }

// A PNG written with libpng's row API; `rows` holds height rows of packed samples.
bool WritePng(const fs::path& path, uint32_t w, uint32_t h, int depth, int colour, bool interlace,
              const std::vector<png_byte>& rows, const std::vector<png_color>& palette = {}) {
    // Returns true only if libpng reported no error and the file closed properly.
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    bool ok = true;
    // libpng leaves a failed call by longjmp, which lands here with a non-zero value and takes the
    // else branch. The cleanup below runs on both paths.
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, f);
        png_set_IHDR(png, info, w, h, depth, colour, interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        if (!palette.empty()) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
        png_write_info(png, info);
        // Seven passes for Adam7, otherwise one. In every pass libpng wants all rows and picks the
        // pixels it needs itself.
        const int passes = png_set_interlace_handling(png);
        // Taken from the data, so it fits any depth: eight 1-bit pixels make a stride of one byte.
        // The height must not be zero.
        const size_t stride = rows.size() / h;
        for (int p = 0; p < passes; ++p)
            for (uint32_t y = 0; y < h; ++y) png_write_row(png, rows.data() + y * stride);
        png_write_end(png, info);
    } else {
        ok = false;
    }
    png_destroy_write_struct(&png, &info);
    // fclose stands first in the condition so that the file is closed even when ok is already
    // false.
    return std::fclose(f) == 0 && ok;
}

// Reads a whole image through the row interface, which has no row number and so delivers rows
// strictly from the top. An empty result means failure, with the reason in why.
std::vector<uint8_t> ReadAll(const fs::path& path, std::string* why) {
    std::unique_ptr<pmhost::ImageReader> image = pmhost::openImage(path.string(), why);
    if (!image) return {};
    std::vector<uint8_t> rgb(size_t{image->width()} * image->height() * 3);
    for (uint32_t y = 0; y < image->height(); ++y)
        if (!image->nextRow(rgb.data() + size_t{y} * image->width() * 3, why)) return {};
    return rgb;
}

TEST(PageImage, PngOfEveryKindReadsAsRgb) {
    struct Case {
        const char* name;
        uint32_t w, h;
        int depth, colour;
        bool interlace;
        std::vector<png_byte> rows;
        std::vector<uint8_t> rgb;
        // Has a default so that only the palette case needs to give one.
        std::vector<png_color> palette = {};
    };
    // Some expected values worked out: black at alpha 128 over white leaves 255 - 128 = 127; 0xA0
    // is 10100000 in binary, so only the first and third of the eight pixels are white; the 16-bit
    // sample 0x8000 becomes 128; palette indices 1, 0 give blue, then red. The interlaced image
    // must come out in plain row order.
    const Case cases[] = {
        {"rgb8", 2, 1, 8, PNG_COLOR_TYPE_RGB, false, {10, 20, 30, 200, 100, 50}, {10, 20, 30, 200, 100, 50}},
        // Transparency over the white paper.
        {"rgba8", 3, 1, 8, PNG_COLOR_TYPE_RGBA, false, {255, 0, 0, 0, 0, 0, 255, 255, 0, 0, 0, 128},
         {255, 255, 255, 0, 0, 255, 127, 127, 127}},
        {"grey8", 1, 2, 8, PNG_COLOR_TYPE_GRAY, false, {77, 200}, {77, 77, 77, 200, 200, 200}},
        {"grey alpha", 1, 1, 8, PNG_COLOR_TYPE_GRAY_ALPHA, false, {0, 255}, {0, 0, 0}},
        {"grey1", 8, 1, 1, PNG_COLOR_TYPE_GRAY, false, {0xA0},
         {255, 255, 255, 0, 0, 0, 255, 255, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"rgb16", 1, 1, 16, PNG_COLOR_TYPE_RGB, false, {0xFF, 0xFF, 0x80, 0x00, 0x00, 0x00}, {255, 128, 0}},
        {"palette", 2, 1, 8, PNG_COLOR_TYPE_PALETTE, false, {1, 0}, {0, 0, 255, 255, 0, 0},
         {png_color{255, 0, 0}, png_color{0, 0, 255}}},
        {"interlaced", 3, 3, 8, PNG_COLOR_TYPE_GRAY, true, {1, 2, 3, 4, 5, 6, 7, 8, 9},
         {1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5, 5, 5, 6, 6, 6, 7, 7, 7, 8, 8, 8, 9, 9, 9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path p = Temp(std::string(c.name) + ".png");
        ASSERT_TRUE(WritePng(p, c.w, c.h, c.depth, c.colour, c.interlace, c.rows, c.palette));
        std::string why;
        EXPECT_EQ(ReadAll(p, &why), c.rgb) << why;
        fs::remove(p);
    }
}

TEST(PageImage, BudgetsAndDamagedFiles) {
    // An interlaced image is decoded whole: over its own, lower budget it is refused from its header.
    const uint32_t w = 8000, h = 6000;
    const fs::path big = Temp("big_interlaced.png");
    // 8000 x 6000 is 48 million pixels, over the 40 million allowed. At one bit per pixel the
    // test's own buffer needs only 6 million bytes.
    ASSERT_TRUE(WritePng(big, w, h, 1, PNG_COLOR_TYPE_GRAY, true, std::vector<png_byte>(size_t{w / 8} * h, 0xFF)));
    std::string why;
    EXPECT_EQ(pmhost::openImage(big.string(), &why), nullptr);
    EXPECT_NE(why.find("8000 x 6000 pixels is larger than the pixel budget (40 million"), std::string::npos) << why;
    EXPECT_NE(why.find("interlaced images are decoded whole"), std::string::npos) << why;
    fs::remove(big);

    // A PNG cut short opens (its header is whole) and fails at the rows it lacks.
    const fs::path full = Temp("full.png"), cut = Temp("cut.png");
    // Noise hardly compresses, so half of the file really lacks many rows; a flat image could
    // shrink to almost nothing. The fixed seed gives the same file on every run.
    std::vector<png_byte> noise(300 * 200 * 3);
    std::mt19937 rng(7);
    for (auto& b : noise) b = static_cast<png_byte>(rng());
    ASSERT_TRUE(WritePng(full, 300, 200, 8, PNG_COLOR_TYPE_RGB, false, noise));
    fs::copy_file(full, cut, fs::copy_options::overwrite_existing);
    fs::resize_file(cut, fs::file_size(full) / 2);
    std::unique_ptr<pmhost::ImageReader> image = pmhost::openImage(cut.string(), &why);
    ASSERT_NE(image, nullptr) << why;
    std::vector<uint8_t> row(300 * 3);
    bool failed = false;
    // Stops at the first refused row. Which row that is stays open, because it depends on where
    // the compressed data breaks off.
    for (uint32_t y = 0; y < 200 && !failed; ++y) failed = !image->nextRow(row.data(), &why);
    EXPECT_TRUE(failed);
    EXPECT_NE(why.find("PNG"), std::string::npos) << why;
    fs::remove(full);
    fs::remove(cut);
}

TEST(PageImage, PpmSamplesScaleToEightBits) {
    const fs::path p = Temp("deep.ppm");
    {
        // The inner block closes the stream, so the data is on disk before ReadAll opens the file.
        std::ofstream o(p, std::ios::binary);
        // A maximum above 255 means two bytes per sample, high byte first. The comment line in the
        // header has to be skipped.
        o << "P6\n# two pixels\n2 1\n65535\n";
        const uint8_t samples[] = {0xFF, 0xFF, 0x80, 0x00, 0x00, 0x00, 0x00, 0x80, 0x7F, 0xFF, 0x01, 0x00};
        o.write(reinterpret_cast<const char*>(samples), sizeof samples);
    }
    std::string why;
    // Samples scale by 255/65535 to the nearest value: 0x8000 gives 127.502 and so 128, 0x7FFF
    // gives 127.498 and so 127, and 0x0080 gives 0.498 and so 0.
    EXPECT_EQ(ReadAll(p, &why), (std::vector<uint8_t>{255, 128, 0, 0, 127, 1})) << why;
    {
        std::ofstream o(p, std::ios::binary);
        o << "P6 1 1 100\n" << char(50) << char(100) << char(0);
    }
    // With a maximum of 100, the sample 50 scales to 127.5 and must round up to 128.
    EXPECT_EQ(ReadAll(p, &why), (std::vector<uint8_t>{128, 255, 0})) << why;
    EXPECT_TRUE(pmhost::checkImage(p.string(), &why)) << why;
    fs::remove(p);
}

// An image in memory, read row by row.
class MemoryImage : public pmhost::ImageReader {
public:
    // The stated height is not checked against the data, so an image can promise more rows than it
    // holds; the last test relies on that. The size fields belong to the base class and so are set
    // in the body.
    MemoryImage(uint32_t w, uint32_t h, std::vector<uint8_t> rgb) : rgb_(std::move(rgb)) {
        width_ = w;
        height_ = h;
    }
    bool nextRow(uint8_t* out, std::string* why) override {
        // Checks that the next row lies wholly within the data. A refused call does not advance
        // next_, so repeated calls keep failing in the same way.
        if (size_t{next_ + 1} * width_ * 3 > rgb_.size()) {
            *why = "read past the last row";
            return false;
        }
        std::copy_n(rgb_.begin() + size_t{next_++} * width_ * 3, size_t{width_} * 3, out);
        return true;
    }
    uint32_t rowsRead() const { return next_; }

private:
    std::vector<uint8_t> rgb_;
    uint32_t next_ = 0;
};

// The page pixel of the plain bilinear fit: the image scaled by the smaller of the two ratios, centred on white.
std::array<uint8_t, 4> Reference(const std::vector<uint8_t>& rgb, uint32_t iw, uint32_t ih, uint32_t pw, uint32_t ph,
                                 uint32_t x, uint32_t y) {
    const double scale = std::min(double(pw) / iw, double(ph) / ih);
    // For 37 x 23 on 50 x 80 the scale is 50/37, which gives 50 x 31 dots. The clamp keeps a very
    // thin image at least one dot wide and stops rounding from passing the page edge.
    const uint32_t dw = std::clamp<uint32_t>(static_cast<uint32_t>(std::lround(iw * scale)), 1, pw);
    const uint32_t dh = std::clamp<uint32_t>(static_cast<uint32_t>(std::lround(ih * scale)), 1, ph);
    // Integer division puts an odd spare row below: of the 49 spare rows in that example, 24 lie
    // above the image and 25 below.
    const uint32_t left = (pw - dw) / 2, top = (ph - dh) / 2;
    // The first of the four bytes is 0 both here and inside the image; the colours follow it.
    if (x < left || x >= left + dw || y < top || y >= top + dh) return {0, 255, 255, 255};
    // Maps the centre of the dot, not its corner, into the image, hence the half added and taken
    // away. At equal sizes this gives sx = x - left exactly. The clamp repeats the border pixels
    // at the edges.
    const double sx = std::clamp((x - left + 0.5) * iw / dw - 0.5, 0.0, double(iw - 1));
    const double sy = std::clamp((y - top + 0.5) * ih / dh - 0.5, 0.0, double(ih - 1));
    const uint32_t i0 = static_cast<uint32_t>(sx), i1 = std::min(i0 + 1, iw - 1);
    const uint32_t j0 = static_cast<uint32_t>(sy), j1 = std::min(j0 + 1, ih - 1);
    // Weights are whole 256ths, cut off and not rounded. The test compares for equality, so
    // PageRaster has to arrive at the same bytes as this arithmetic.
    const uint32_t wx = static_cast<uint32_t>((sx - i0) * 256), wy = static_cast<uint32_t>((sy - j0) * 256);
    std::array<uint8_t, 4> px{0, 0, 0, 0};
    for (int c = 0; c < 3; ++c) {
        auto at = [&](uint32_t i, uint32_t j) { return uint32_t{rgb[(size_t{j} * iw + i) * 3 + c]}; };
        const uint32_t a = at(i0, j0) * (256 - wx) + at(i1, j0) * wx;
        const uint32_t b = at(i0, j1) * (256 - wx) + at(i1, j1) * wx;
        // The two blends each multiply by 256, so the sum is shifted by 16 after adding half for
        // rounding. A flat area of 200 gives 200 * 65536 and comes back as 200; the largest sum,
        // from 255, fits in 32 bits.
        px[1 + c] = static_cast<uint8_t>((a * (256 - wy) + b * wy + (1u << 15)) >> 16);
    }
    return px;
}

// Compares every dot of the page with Reference, filling the page in bands of differing heights. A
// band boundary must leave no trace, since Reference knows nothing of bands.
TEST(PageRaster, FitsTheImageAsTheBilinearFormulaDoes) {
    struct Case {
        uint32_t iw, ih, pw, ph, band;
    };
    const Case cases[] = {
        {37, 23, 50, 80, 7},    // enlarged, white above and below
        {300, 90, 41, 60, 16},  // reduced: source rows skipped
        {40, 30, 40, 30, 512},  // one pixel per dot
        {1, 1, 9, 5, 2},        // a single pixel fills the page's height
    };
    std::mt19937 rng(3);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.iw) + "x" + std::to_string(c.ih) + " on " + std::to_string(c.pw) + "x" +
                     std::to_string(c.ph));
        std::vector<uint8_t> rgb(size_t{c.iw} * c.ih * 3);
        for (auto& b : rgb) b = static_cast<uint8_t>(rng());
        // Gets its own copy of the pixels, because Reference reads the original afterwards. The
        // image can be read only once, so each case makes a new one.
        MemoryImage image(c.iw, c.ih, rgb);
        pmhost::PageRaster raster(image, c.pw, c.ph);
        std::vector<uint8_t> band(size_t{c.pw} * c.band * 4);
        std::string why;
        for (uint32_t y = 0; y < c.ph; y += c.band) {
            // The last band may be shorter: 80 rows in bands of 7 end with one of 3, and a band of
            // 512 takes a 30-row page at once.
            const uint32_t rows = std::min(c.band, c.ph - y);
            ASSERT_TRUE(raster.fillRows(y, rows, band.data(), &why)) << why;
            for (uint32_t r = 0; r < rows; ++r)
                for (uint32_t x = 0; x < c.pw; ++x) {
                    const uint8_t* got = &band[(size_t{r} * c.pw + x) * 4];
                    const auto want = Reference(rgb, c.iw, c.ih, c.pw, c.ph, x, y + r);
                    ASSERT_EQ(std::vector<uint8_t>(got, got + 4), std::vector<uint8_t>(want.begin(), want.end()))
                        << "dot " << x << ", row " << y + r;
                }
        }
        // When reducing, the raster may leave the last rows unread, but it must not ask for more
        // rows than the image has.
        EXPECT_LE(image.rowsRead(), c.ih);
    }
}

TEST(PageRaster, SourceThatFailsEndsTheFillWithItsReason) {
    // Twenty rows, of which the image brings ten.
    MemoryImage image(4, 20, std::vector<uint8_t>(4 * 10 * 3, 9));
    pmhost::PageRaster raster(image, 4, 20);
    // Four dots by eight rows, at four bytes a dot.
    std::vector<uint8_t> band(4 * 8 * 4);
    std::string why;
    ASSERT_TRUE(raster.fillRows(0, 8, band.data(), &why)) << why;
    // Image and page are the same size, so page rows 8 to 15 need image rows 8 to 15, and the data
    // ends after row 9.
    EXPECT_FALSE(raster.fillRows(8, 8, band.data(), &why));
    // The image's own message has to reach the caller unchanged.
    EXPECT_EQ(why, "read past the last row");
}

}  // namespace
