// Golden stream digests: a fixed set of pages in every mode (ordered dither and error diffusion, colour and mono,
// each resolution class, multi-level, custom diffusion, the media with their own tables, the mirrored medium) run
// through the core, and the FNV-1a digest of each whole job stream compared with the one recorded when the output
// was checked by the decoder tests. Speed work must leave every byte as it is; a deliberate change of output
// re-records the digests (run with NI_GOLDEN_PRINT=1 to print them).
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "T4Encoder.h"
#include "band_rig.h"
#include "test_image.h"

using qnmtest::BandRig;
using qnmtest::JobSettings;

namespace {

struct GoldenCase {
    const char* name;
    JobSettings job;
    int rows;
    uint64_t digest;
};

void PrintTo(const GoldenCase& c, std::ostream* os) { *os << c.name; }

bool PrintDigests() {
    const char* v = std::getenv("NI_GOLDEN_PRINT");
    return v && *v && *v != '0';
}

}  // namespace

class Golden : public testing::TestWithParam<GoldenCase> {};

TEST_P(Golden, StreamDigestUnchanged) {
    const GoldenCase& c = GetParam();
    BandRig rig;
    rig.StartJob(c.job);
    const int w = c.job.width;
    rig.Page(c.rows, [w](int x, int y) { return qnmtest::PhotoPixel(x, y, w); });
    // A second, shifted page: the page-to-page state (error rows, pass buffers) is part of the stream too.
    rig.Page(c.rows / 2 + 3, [w](int x, int y) { return qnmtest::PhotoPixel(x + 37, y + 101, w); });
    const std::vector<uint8_t> bytes = rig.EndJob();
    ASSERT_GT(bytes.size(), 100u);
    const uint64_t d = qnmtest::Fnv1a64(bytes.data(), bytes.size());
    if (PrintDigests()) std::printf("GOLDEN %s 0x%016" PRIX64 "ull %zu bytes\n", c.name, d, bytes.size());
    EXPECT_EQ(d, c.digest) << c.name << ": stream of " << bytes.size() << " bytes now has digest 0x" << std::hex << d;
}

// Band widths keep the sanitizer run short while crossing several 512-row bands and the 16-pixel groups' edges.
INSTANTIATE_TEST_SUITE_P(
    Modes, Golden,
    testing::Values(
        GoldenCase{"dither_150_colour", JobSettings{.mode = 0, .width = 333}, 1100, 0x41112EF7EC6F4AE2ull},
        GoldenCase{"dither_150_mono", JobSettings{.mode = 0, .colour = false, .width = 333}, 700, 0xE322FEC3DCB65172ull},
        GoldenCase{"dither_300_colour", JobSettings{.mode = 1, .width = 333}, 1100, 0xF05C824DAE33ECF6ull},
        GoldenCase{"dither_300_mono", JobSettings{.mode = 1, .colour = false, .width = 333}, 700, 0x0F494380472EB55Full},
        GoldenCase{"dither_600_colour", JobSettings{.mode = 2, .width = 333}, 1100, 0x3AAEBBB9D6E04BD2ull},
        GoldenCase{"dither_600_mono", JobSettings{.mode = 2, .colour = false, .width = 333}, 700, 0x102BCF5AE0880F04ull},
        GoldenCase{"dither_600_media1", JobSettings{.mode = 2, .media = 1, .width = 333}, 600, 0x5784F894F5979A2Full},
        GoldenCase{"dither_600_media4", JobSettings{.mode = 2, .media = 4, .width = 333}, 600, 0xE39933A4D52DFD84ull},
        GoldenCase{"dither_600_mirror", JobSettings{.mode = 2, .media = 5, .width = 333}, 600, 0x57F27A688FE4CD81ull},
        GoldenCase{"dither_300_envelope", JobSettings{.mode = 1, .paper = 20, .width = 333}, 600, 0xF067F90BE3F2942Bull},
        GoldenCase{"diffusion_150_colour", JobSettings{.mode = 0, .doc = 2, .width = 333}, 700, 0x5F8200D0E71FFE92ull},
        GoldenCase{"diffusion_300_colour", JobSettings{.mode = 1, .doc = 2, .width = 333}, 1100, 0x50A486139C8AE99Eull},
        GoldenCase{"diffusion_300_mono", JobSettings{.mode = 1, .colour = false, .doc = 2, .width = 333}, 700, 0x8DC1E7986F341161ull},
        GoldenCase{"diffusion_600_colour", JobSettings{.mode = 2, .doc = 2, .width = 333}, 1100, 0xC6791FD48E055A51ull},
        GoldenCase{"diffusion_600_mono", JobSettings{.mode = 2, .colour = false, .doc = 2, .width = 333}, 700, 0xE84803A2275BB454ull},
        GoldenCase{"diffusion_600_custom", JobSettings{.mode = 2, .doc = 3, .customDiffusion = true, .width = 333},
                   600, 0x1F547A6F995EBC0Cull},
        GoldenCase{"diffusion_600_mirror", JobSettings{.mode = 2, .media = 5, .doc = 2, .width = 333}, 600, 0xF94BD3D27279979Cull},
        GoldenCase{"composite_grey", JobSettings{.mode = 2, .colour = false, .media = 3, .width = 333}, 600, 0xDB4BCC65FEE82262ull},
        GoldenCase{"photo_1200", JobSettings{.mode = 3, .width = 201}, 600, 0x09C9FB145245FEAFull},
        GoldenCase{"photo_1200_media4", JobSettings{.mode = 3, .media = 4, .width = 201}, 600, 0x61B247BAB9E0A8A3ull},
        GoldenCase{"photo_1200_mirror", JobSettings{.mode = 3, .media = 5, .width = 201}, 600, 0xFA267F4F52B2CD72ull},
        GoldenCase{"photo_1200_reduced", JobSettings{.mode = 3, .media = 1, .doc = 2, .width = 201}, 600, 0xE87D0B557CFB5F5Cull},
        GoldenCase{"photo_2400", JobSettings{.mode = 4, .width = 201}, 600, 0xD75120A8ECDC37C4ull},
        GoldenCase{"photo_2400_mono", JobSettings{.mode = 4, .colour = false, .width = 201}, 600, 0xC54935C5E54D12BEull}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GoldenFax, TextPageDigestUnchanged) {
    constexpr int kLines = 1100;
    std::vector<uint8_t> page(static_cast<std::size_t>(kLines) * kT4LineBytes);
    qnmtest::FaxTextPage(page.data(), kLines);
    std::vector<uint8_t> out(T4MaxPageBytes(kT4LineDots, kLines));
    int32_t size = 0;
    ASSERT_TRUE(RawToG3(kT4LineDots, kLines, page.data(), out.data(), out.size(), &size, 1));
    const uint64_t d = qnmtest::Fnv1a64(out.data(), static_cast<std::size_t>(size));
    if (PrintDigests()) std::printf("GOLDEN fax 0x%016" PRIX64 "ull %d bytes\n", d, size);
    EXPECT_EQ(d, 0x69A1F8803EC8E813ull) << "fax page of " << size << " bytes now has digest 0x" << std::hex << d;
}
