// Golden stream digests of the four-head machines: one job for each pass mode (and the mono forms) run through the
// four-head core of one model set. Each job is first read back by streamdump's decoder, whose rebuilt planes must be
// the planes the core halftoned; only then is the FNV-1a digest of the whole stream compared with the one recorded
// (run with NI_GOLDEN_PRINT=1 to print them). Speed work must leave every byte as it is.
#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "band_rig.h"
#include "core_planes.h"
#include "print_decode.h"
#include "test_image.h"

using qnmtest::BandRig;
using qnmtest::JobSettings;
namespace sp = streamdump::print;

namespace {

struct GoldenCase {
    const char* name;
    JobSettings job;
    int rows;
    int firstNozzle[2];  // of the "P" command, which names the pass mode: first and second model set
    uint64_t digest[2];
};

void PrintTo(const GoldenCase& c, std::ostream* os) { *os << c.name; }

bool PrintDigests() {
    const char* v = std::getenv("NI_GOLDEN_PRINT");
    return v && *v && *v != '0';
}

}  // namespace

class Golden4 : public testing::TestWithParam<GoldenCase> {};

TEST_P(Golden4, CheckedStreamDigestUnchanged) {
    const GoldenCase& c = GetParam();
    BandRig rig;
    rig.planes().mirror = c.job.media == 5;
    rig.StartJob(c.job);
    const int w = c.job.width;
    rig.Page(c.rows, [w](int x, int y) { return qnmtest::PhotoPixel(x, y, w); });
    const std::size_t firstPageRows = rig.planes().rows;
    // A second, shifted page: the page-to-page state (error rows, pass buffers) is part of the stream too.
    rig.Page(c.rows / 2 + 3, [w](int x, int y) { return qnmtest::PhotoPixel(x + 37, y + 101, w); });
    const std::vector<uint8_t> bytes = rig.EndJob();

    const sp::Job job = sp::decode_print_stream(bytes);
    std::string errors;
    for (const auto& e : job.errors) errors += e + "\n";
    ASSERT_TRUE(job.ok()) << errors;
    ASSERT_EQ(job.pages.size(), 2u);
    ASSERT_TRUE(job.pages[0].nozzles.has_value());
    EXPECT_EQ((*job.pages[0].nozzles)[1], c.firstNozzle[NI_QNM_MODELSET - 1]);
    EXPECT_EQ(qnmtest::CompareWithCore(job.pages[0], rig.planes(), 0, firstPageRows), "");
    EXPECT_EQ(qnmtest::CompareWithCore(job.pages[1], rig.planes(), firstPageRows, rig.planes().rows - firstPageRows), "");

    const uint64_t d = qnmtest::Fnv1a64(bytes.data(), bytes.size());
    if (PrintDigests()) std::printf("GOLDEN %s set %d 0x%016" PRIX64 "ull %zu bytes\n", c.name, NI_QNM_MODELSET, d, bytes.size());
    EXPECT_EQ(d, c.digest[NI_QNM_MODELSET - 1])
        << c.name << ": stream of " << bytes.size() << " bytes now has digest 0x" << std::hex << d;
}

// JobSettings doc: 1 ordered dither, 2 error diffusion, 3 custom (dither unless customDiffusion). The nozzle-limit
// value follows the document type and medium: custom dither 0, dither 1, diffusion 1 (2 on ink-jet paper at 1200 dpi
// in the first model set); film 0.
INSTANTIATE_TEST_SUITE_P(
    Modes, Golden4,
    testing::Values(
        GoldenCase{"p0150_colour", JobSettings{.mode = 0, .width = 233}, 700, {0, 0},
                   {0xF7BE0FA25AB573E0ull, 0xF7BE0FA25AB573E0ull}},
        GoldenCase{"p0150_mono", JobSettings{.mode = 0, .colour = false, .doc = 2, .width = 233}, 700, {0, 0},
                   {0x3BC49D31128FB08Eull, 0x3BC49D31128FB08Eull}},
        GoldenCase{"p0300", JobSettings{.mode = 1, .doc = 3, .width = 233}, 700, {0, 0},
                   {0x8324CDB4D2859269ull, 0x8324CDB4D2859269ull}},
        GoldenCase{"p0300G_multi", JobSettings{.mode = 1, .doc = 2, .width = 233}, 700, {50, 50},
                   {0x00959137EB592C78ull, 0x00959137EB592C78ull}},
        GoldenCase{"p0300G_mono", JobSettings{.mode = 1, .colour = false, .doc = 1, .width = 233}, 700, {50, 50},
                   {0xCCC47BF07847700Aull, 0xCCC47BF07847700Aull}},
        GoldenCase{"p0600", JobSettings{.mode = 2, .doc = 3, .width = 233}, 700, {1, 1},
                   {0x6F96183FC2EA4B21ull, 0x6F96183FC2EA4B21ull}},
        GoldenCase{"p0600G_media1", JobSettings{.mode = 2, .media = 1, .doc = 2, .width = 233}, 700, {53, 53},
                   {0x8689296A3F964889ull, 0x8FBBFAA228B2F4C2ull}},
        GoldenCase{"p0600B_film", JobSettings{.mode = 2, .media = 4, .width = 233}, 700, {1, 1},
                   {0x02157293B20553BCull, 0x02157293B20553BCull}},
        GoldenCase{"p0600B_composite_grey", JobSettings{.mode = 2, .colour = false, .media = 3, .width = 233}, 700, {1, 1},
                   {0x34AFA7A2D1996889ull, 0x34AFA7A2D1996889ull}},
        GoldenCase{"p1200", JobSettings{.mode = 3, .doc = 3, .width = 151}, 400, {1, 1},
                   {0x74E63DEA4AE89A51ull, 0x74E63DEA4AE89A51ull}},
        GoldenCase{"p1200G", JobSettings{.mode = 3, .doc = 1, .width = 151}, 400, {57, 57},
                   {0x47DF5B13690E5616ull, 0x47DF5B13690E5616ull}},
        GoldenCase{"p1200G2_media1", JobSettings{.mode = 3, .media = 1, .doc = 2, .width = 151}, 400, {103, 57},
                   {0x70EBDCE1613B8D24ull, 0x0C84A64BAD930880ull}},
        GoldenCase{"p2400G_mono", JobSettings{.mode = 4, .colour = false, .doc = 1, .width = 151}, 400, {57, 57},
                   {0x0E5E9F62BB09E81Dull, 0x0E5E9F62BB09E81Dull}},
        GoldenCase{"p1200B_film", JobSettings{.mode = 3, .media = 5, .width = 151}, 400, {5, 5},
                   {0x75069A36645F85F0ull, 0x75069A36645F85F0ull}},
        GoldenCase{"p2400BG_glossy3", JobSettings{.mode = 4, .media = 3, .doc = 1, .width = 151}, 400, {69, 69},
                   {0xC34C6BFF0D8A16DFull, 0xC34C6BFF0D8A16DFull}}),
    [](const auto& info) { return std::string(info.param.name); });
