// Whole pages through the core, read back with streamdump's print decoder: the stream parses, every row of every
// plane is printed exactly once, and the rebuilt planes are the halftoned planes the core produced.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "band_rig.h"
#include "print_decode.h"
#include "print_png.h"

namespace sp = streamdump::print;
using qnmtest::BandRig;
using qnmtest::JobSettings;

namespace {

// A test chart: white left margin; a black bar in the first rows (the page top is printed by the first passes
// only); then solid cyan, magenta, yellow, black, red, green, blue and grey patches in a row of 8 columns, then a
// horizontal ramp.
uint32_t Chart(int x, int y) {
    if (x < 16) return 0x00FFFFFF;
    if (y < 20) return x < 100 ? 0x00000000 : 0x0000FFFF;
    if (y < 120) {
        static const uint32_t patch[8] = {0x0000FFFF, 0x00FF00FF, 0x00FFFF00, 0x00000000,
                                          0x00FF0000, 0x0000FF00, 0x000000FF, 0x00808080};
        return patch[((x - 16) / 48) % 8];
    }
    const uint32_t v = static_cast<uint32_t>((x * 255) / 400) & 0xFF;
    return (v << 16) | (v << 8) | v;
}

struct PageCase {
    const char* name;
    JobSettings job;
    int rows;
};

std::string Errors(const sp::Job& job) {
    std::string s;
    for (const auto& e : job.errors) s += e + "\n";
    return s;
}

void CheckPage(BandRig& rig, const sp::Job& job, int page_index, std::size_t expect_rows) {
    ASSERT_TRUE(job.ok()) << Errors(job);
    const sp::Page& page = job.pages.at(static_cast<std::size_t>(page_index));
    const qnmtest::PlaneRecorder& rec = rig.planes();
    ASSERT_EQ(rec.rows, expect_rows);
    ASSERT_EQ(page.row_bytes, rec.row_bytes);
    const bool mono = (rig.dev()->dm.dmPrivate.epInterlace & 0x5000) == 0x1000;
    EXPECT_EQ(page.plain_mono, mono);
    for (int k : sp::printed_planes(page)) {
        const sp::Coverage c = sp::coverage(page, k, rec.rows);
        EXPECT_EQ(c.missing, 0u) << "plane " << k << " first missing row " << c.first_missing;
        EXPECT_EQ(c.repeated, 0u) << "plane " << k << " first repeated row " << c.first_repeated;
        std::size_t differ = 0, first = SIZE_MAX;
        for (std::size_t r = 0; r < rec.rows; ++r) {
            const uint8_t* want = rec.Row(k, r);
            const bool have = r < page.rows && !page.planes[k].empty();
            for (std::size_t b = 0; b < rec.row_bytes; ++b)
                if ((have ? page.row(k, r)[b] : 0) != want[b]) {
                    ++differ;
                    first = std::min(first, r);
                    break;
                }
        }
        EXPECT_EQ(differ, 0u) << "plane " << k << " rows differ, the first is " << first;
    }
    // Nothing printed below the page.
    EXPECT_LE(page.inked_rows(), rec.rows);
}

}  // namespace

class WholePage : public testing::TestWithParam<PageCase> {};

TEST_P(WholePage, RebuiltPlanesAreTheHalftonedPlanes) {
    BandRig rig;
    rig.StartJob(GetParam().job);
    rig.Page(GetParam().rows, &Chart);
    const auto bytes = rig.EndJob();
    const sp::Job job = sp::decode_print_stream(bytes);
    const bool fine = (rig.dev()->dm.dmPrivate.epInterlace & 0xF00) >= 0x400;
    CheckPage(rig, job, 0, static_cast<std::size_t>(GetParam().rows) * (fine ? 2 : 1));
    EXPECT_TRUE(job.reset_at_end);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, WholePage,
    testing::Values(
        PageCase{"draft_colour", JobSettings{.mode = 0}, 1100},
        PageCase{"draft_mono", JobSettings{.mode = 0, .colour = false}, 700},
        PageCase{"normal_colour", JobSettings{.mode = 1}, 1100},
        PageCase{"normal_mono", JobSettings{.mode = 1, .colour = false}, 700},
        PageCase{"fine_colour", JobSettings{.mode = 2}, 1100},
        PageCase{"fine_mono", JobSettings{.mode = 2, .colour = false}, 1100},
        PageCase{"fine_colour_media4", JobSettings{.mode = 2, .media = 4}, 1100},
        PageCase{"fine_colour_media1", JobSettings{.mode = 2, .media = 1}, 600},
        PageCase{"envelope_600", JobSettings{.mode = 2, .paper = 20}, 900},
        PageCase{"envelope_300", JobSettings{.mode = 1, .paper = 20}, 900},
        PageCase{"envelope_150", JobSettings{.mode = 0, .paper = 20}, 400},
        PageCase{"diffusion_multi_600", JobSettings{.mode = 2, .doc = 2}, 600},
        PageCase{"diffusion_multi_300_mono", JobSettings{.mode = 1, .colour = false, .doc = 2}, 600},
        PageCase{"composite_grey", JobSettings{.mode = 2, .colour = false, .media = 3}, 600},
        PageCase{"photo_1200", JobSettings{.mode = 3, .width = 200}, 300},
        PageCase{"photo_1200_media4", JobSettings{.mode = 3, .media = 4, .width = 200}, 300},
        PageCase{"photo_1200_reduced", JobSettings{.mode = 3, .media = 1, .doc = 2, .width = 200}, 300},
        PageCase{"photo_2400", JobSettings{.mode = 4, .width = 200}, 300}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WholePageTest, ChartResemblesTheInput) {
    BandRig rig;
    rig.StartJob(JobSettings{.mode = 2});
    rig.Page(600, &Chart);
    const sp::Job job = sp::decode_print_stream(rig.EndJob());
    ASSERT_TRUE(job.ok()) << Errors(job);
    const sp::Preview img = sp::render_preview(job.pages[0], 8);
    auto at = [&](int x, int y) {
        const uint8_t* p = &img.rgb[(static_cast<std::size_t>(y / 8) * img.width + x / 8) * 3];
        return std::array<int, 3>{p[0], p[1], p[2]};
    };
    // White margin stays white.
    EXPECT_EQ(at(4, 300), (std::array<int, 3>{255, 255, 255}));
    // Patch centres (page row 70): cyan, magenta, yellow, black come out in their inks.
    const auto cyan = at(16 + 24, 70), magenta = at(16 + 72, 70), yellow = at(16 + 120, 70), black = at(16 + 168, 70);
    EXPECT_LT(cyan[0], 100);
    EXPECT_GT(cyan[2], 150);
    EXPECT_LT(magenta[1], 100);
    EXPECT_GT(magenta[0], 150);
    EXPECT_LT(yellow[2], 100);
    EXPECT_GT(yellow[1], 150);
    EXPECT_LT(black[0] + black[1] + black[2], 150);
}

TEST(WholePageTest, PageEndingEarlyStillSendsItsPasses) {
    // A page announced with three bands whose last band never comes: the page close flushes what was filed.
    BandRig rig;
    rig.StartJob(JobSettings{.mode = 2});
    rig.Page(1100, &Chart, 2);
    const sp::Job job = sp::decode_print_stream(rig.EndJob());
    CheckPage(rig, job, 0, 1024);
}

TEST(WholePageTest, SeveralPagesEachComplete) {
    BandRig rig;
    rig.StartJob(JobSettings{.mode = 1});
    rig.Page(300, &Chart);
    rig.Page(300, [](int x, int y) { return Chart(x + 40, y); });
    const sp::Job job = sp::decode_print_stream(rig.EndJob());
    ASSERT_TRUE(job.ok()) << Errors(job);
    ASSERT_EQ(job.pages.size(), 2u);
    for (const auto& p : job.pages) {
        for (int k : sp::printed_planes(p)) {
            const sp::Coverage c = sp::coverage(p, k, 300);
            EXPECT_EQ(c.missing + c.repeated, 0u);
        }
    }
}

TEST(WholePageTest, BandWiderThanThePlanesIsCut) {
    // At 150 dpi four dots per pixel: the 1350-byte planes take 2688 pixels (whole bytes of source pixels, whole
    // 16-pixel groups). A wider band is cut at that edge.
    BandRig rig;
    rig.StartJob(JobSettings{.mode = 0, .width = 2720});
    rig.Page(40, [](int, int) { return 0x00000000u; });
    // The band is wider than any paper the page header can name: only the cut at the planes' edge is checked.
    sp::DecodeOptions options;
    options.bound_by_paper = false;
    const sp::Job job = sp::decode_print_stream(rig.EndJob(), options);
    ASSERT_TRUE(job.ok()) << Errors(job);
    EXPECT_EQ(job.pages[0].row_bytes, 1344u);
    EXPECT_EQ(rig.planes().row_bytes, 1344u);
}

// The engine counts a band that came without rows but the core never sees it. A page whose first band is such an
// empty band must print as if that band had been white: its later bands may not run on tables never made (first
// page) or on the previous page's head state (later pages).
TEST(WholePageTest, EmptyFirstBandPrintsAsAWhiteBand) {
    const JobSettings cases[] = {JobSettings{.mode = 2, .doc = 1}, JobSettings{.mode = 1, .doc = 2},
                                 JobSettings{.mode = 1, .colour = false, .doc = 1}};
    const auto image = [](int x, int y) { return y < 512 ? 0x00FFFFFFu : Chart(x, y - 512); };
    for (const JobSettings& s : cases) {
        const auto job = [&](bool skipFirst) {
            BandRig rig;
            rig.StartJob(s);
            for (int page = 0; page < 2; ++page) {
                sdata& j = *rig.sp();
                j.bandTotal = 3;
                j.lastBandH = 76;
                j.bandNum = 0;
                setWinParam(rig.sp());
                ColorStartPageQr(rig.dev());
                for (int b = 0; b < j.bandTotal; ++b) {
                    j.bandNum = static_cast<int16_t>(b);
                    if (b == 0 && skipFirst) continue;
                    rig.Band(b * 512, b == j.bandTotal - 1 ? j.lastBandH : 512, image);
                }
                ColorEndPageQr(rig.dev(), rig.so());
                const uint8_t ff = 0x0C;
                pswrite(rig.dev(), &ff, 1);
                psflush(rig.dev());
            }
            return rig.EndJob();
        };
        // The streams may place their feeds differently; the dots they print must be the same.
        const sp::Job white = sp::decode_print_stream(job(false));
        const sp::Job skipped = sp::decode_print_stream(job(true));
        ASSERT_TRUE(white.ok()) << Errors(white);
        ASSERT_TRUE(skipped.ok()) << Errors(skipped);
        ASSERT_EQ(skipped.pages.size(), 2u);
        ASSERT_EQ(white.pages.size(), 2u);
        for (std::size_t p = 0; p < 2; ++p) {
            const sp::Page& a = white.pages[p];
            const sp::Page& b = skipped.pages[p];
            ASSERT_EQ(a.row_bytes, b.row_bytes);
            ASSERT_GT(a.inked_rows(), 512u);
            EXPECT_EQ(a.inked_rows(), b.inked_rows());
            const std::size_t rows = std::min(a.inked_rows(), b.inked_rows());
            for (int k = 0; k < sp::kPlanes; ++k) {
                const bool sameSize = a.planes[k].size() >= rows * a.row_bytes && b.planes[k].size() >= rows * b.row_bytes;
                if (!sameSize) {
                    EXPECT_EQ(a.planes[k].empty(), b.planes[k].empty()) << "plane " << k;
                    continue;
                }
                EXPECT_TRUE(std::equal(a.planes[k].begin(), a.planes[k].begin() + rows * a.row_bytes, b.planes[k].begin()))
                    << "mode " << s.mode << " doc " << s.doc << " colour " << s.colour << " page " << p << " plane " << k;
            }
        }
    }
}
