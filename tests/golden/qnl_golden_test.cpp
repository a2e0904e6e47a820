// Golden stream digests of QNL ordered-dither pages: a photographic page in each resolution class, colour and
// mono, on the media with tables of their own, mirrored, with colour adjustments, with the plain RGB table, and
// with an inked span that starts off the left edge. Each stream is first read back by streamdump's QNL decoder and
// must carry exactly the planes the core halftoned; its FNV-1a digest then guards every byte against speed work.
// Run with NI_GOLDEN_PRINT=1 to print the digests after a deliberate change of output.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>

#include "dither_page.h"
#include "test_image.h"

namespace {

using qnltest::Settings;

struct QnlGoldenCase {
    const char* name;
    Settings settings;
    uint64_t digest;
};

void PrintTo(const QnlGoldenCase& c, std::ostream* os) { *os << c.name; }

bool PrintDigests() {
    const char* v = std::getenv("NI_GOLDEN_PRINT");
    return v && *v && *v != '0';
}

qnltest::PageImage photo(LONG cx, LONG rows) {
    qnltest::PageImage img{cx, rows, std::vector<BYTE>(static_cast<size_t>(cx * rows * 4))};
    for (LONG y = 0; y < rows; ++y)
        for (LONG x = 0; x < cx; ++x) {
            const uint32_t v = qnmtest::PhotoPixel(static_cast<int>(x), static_cast<int>(y), static_cast<int>(cx));
            BYTE* p = img.px.data() + (y * cx + x) * 4;
            p[0] = 0;
            p[1] = static_cast<BYTE>(v >> 16);
            p[2] = static_cast<BYTE>(v >> 8);
            p[3] = static_cast<BYTE>(v);
        }
    return img;
}

class QnlGolden : public testing::TestWithParam<QnlGoldenCase> {};

TEST_P(QnlGolden, StreamDigestUnchanged) {
    const QnlGoldenCase& c = GetParam();
    const Settings& s = c.settings;
    // 150 rows cross two 64-row bands and end on a short one.
    const qnltest::PageImage img = photo(s.quality == 0 ? 328 : 664, 150);
    qnltest::Filed f;
    WORD code = 0;
    const auto job = qnltest::printPage(s, img, f, code);
    EXPECT_GT(qnltest::expectFiledPlanes(job, f, img, s, code), 0);
    const std::vector<uint8_t>& bytes = qnltest::written();
    ASSERT_GT(bytes.size(), 100u);
    const uint64_t d = qnmtest::Fnv1a64(bytes.data(), bytes.size());
    if (PrintDigests()) std::printf("GOLDEN %s 0x%016" PRIX64 "ull %zu bytes\n", c.name, d, bytes.size());
    EXPECT_EQ(d, c.digest) << c.name << ": stream of " << bytes.size() << " bytes now has digest 0x" << std::hex << d;
}

INSTANTIATE_TEST_SUITE_P(
    OrderedDither, QnlGolden,
    testing::Values(
        QnlGoldenCase{"q150_colour", Settings{0, true, 0}, 0xF5F696AB5F16A23Bull},
        QnlGoldenCase{"q300_colour", Settings{1, true, 0}, 0xCD8B0A73D75C6068ull},
        QnlGoldenCase{"q300_glossy", Settings{1, true, 3}, 0x9748EAC02608656Full},
        QnlGoldenCase{"q300_mono", Settings{1, false, 0}, 0x7E82D794B29742DBull},
        QnlGoldenCase{"q600_colour", Settings{2, true, 0}, 0xCD634ACB5A40E4E7ull},
        QnlGoldenCase{"q600_inkjet", Settings{2, true, 1}, 0xE1F092008669C036ull},
        QnlGoldenCase{"q600_transparency", Settings{2, true, 4}, 0x23B1971225A94644ull},
        QnlGoldenCase{"q600_mirror", Settings{2, true, 5}, 0x98689B02686C7E8Eull},
        QnlGoldenCase{"q600_mono", Settings{2, false, 0}, 0xA8D43474E1F509A6ull},
        QnlGoldenCase{"q600_adjusted", Settings{2, true, 0, 0xF40C, 0x0AF8}, 0xFE0E65AB6767C7C1ull},
        QnlGoldenCase{"q600_rgb_table", Settings{2, true, 0, 0, 0, 0x100}, 0x65F6D40DBE45B12Cull},
        QnlGoldenCase{"q600_span", Settings{2, true, 0, 0, 0, 0, 40}, 0x6E697C5184FD74D0ull}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
