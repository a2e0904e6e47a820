// Whole pages through the QNM core for every quality, colour mode, medium and document type, read back with the
// independent print-stream decoder: where the settings select error diffusion the band driver runs one of the
// diffusion routines, the stream parses, every plane row is printed once and the rebuilt planes are the core's.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "band_rig.h"
#include "diff.h"
#include "print_decode.h"

namespace sp = streamdump::print;
using qnmtest::BandRig;
using qnmtest::JobSettings;

namespace {

constexpr int kWidth = 160;
// A blank first band (the error rows are seeded again for the next band), then patches and a ramp.
constexpr int kRows = 512 + 120;

uint32_t Picture(int x, int y)
{
    if (y < 512 || x < 8) return 0x00FFFFFF;
    y -= 512;
    if (y < 50) {
        static const uint32_t patch[8] = {0x0000FFFF, 0x00FF00FF, 0x00FFFF00, 0x00000000,
                                          0x00F0F0F0, 0x00C06020, 0x00404040, 0x00808080};
        return patch[((x - 8) / 19) % 8];
    }
    const uint32_t v = static_cast<uint32_t>((x * 255) / kWidth) & 0xFF;
    return (v << 16) | (((v + 60) & 0xFF) << 8) | (255 - v);
}

struct Settings {
    int mode;
    bool colour;
    int media;
    int doc;  // 0 automatic, 1 ordered dither, 2 error diffusion, 4: custom document type with error diffusion
};

std::string Name(const Settings& s)
{
    return "q" + std::to_string(s.mode) + (s.colour ? "_colour" : "_mono") + "_media" + std::to_string(s.media) +
           (s.doc == 4 ? std::string("_custom") : "_doc" + std::to_string(s.doc));
}

bool IsDiffusion(PHALFTONERUN routine)
{
    const PHALFTONERUN all[] = {diffusion_portraitS,      diffusion_portraitS_h2,   diffusion_portraitS_h3,
                                diffusion_portraitS_h4,   diffusion_portraitS_v2h2, diffusion_portraitS_v2h4,
                                diffusion_portraitM3,     diffusion_portraitM3_h2,  diffusion_portraitM3b,
                                diffusion_portraitM3b_h2};
    return std::any_of(std::begin(all), std::end(all),
                       [&](PHALFTONERUN r) { return r == routine; });
}

// A row as mirrored printing stores it: bytes last first, the dots within each byte reversed, one bit or two bits
// at a time.
std::vector<uint8_t> Mirrored(const uint8_t* row, std::size_t n, int bits)
{
    std::vector<uint8_t> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        const uint8_t b = row[n - 1 - i];
        uint8_t m = 0;
        for (int d = 0; d < 8; d += bits) m = static_cast<uint8_t>(m | ((b >> d) & ((1 << bits) - 1)) << (8 - bits - d));
        out[i] = m;
    }
    return out;
}

class DiffusionPage : public ::testing::TestWithParam<Settings> {};

TEST_P(DiffusionPage, StreamCarriesTheHalftonedPlanes)
{
    const Settings s = GetParam();
    BandRig rig;
    JobSettings job;
    job.mode = s.mode;
    job.colour = s.colour;
    job.media = s.media;
    job.doc = s.doc == 4 ? 3 : s.doc;
    job.customDiffusion = s.doc == 4;
    job.width = kWidth;
    rig.StartJob(job);
    rig.Page(kRows, &Picture);

    const WORD code = rig.dev()->dm.dmPrivate.epInterlace;
    const bool forced = (code & 0xFFF) >= 0x400 || (code & 0x5000) == 0x5000;
    const bool diffusion = s.doc != 1 || forced;
    ASSERT_EQ(IsDiffusion(rig.dev()->dm.dmPrivate.phalftonerun), diffusion)
        << std::hex << "code " << code;
    ASSERT_NE(rig.dev()->epd_exist, 0) << "the page printed nothing";

    const sp::Job decoded = sp::decode_print_stream(rig.EndJob());
    std::string errors;
    for (const auto& e : decoded.errors) errors += e + "\n";
    ASSERT_TRUE(decoded.ok()) << errors;
    ASSERT_EQ(decoded.pages.size(), 1u);
    const sp::Page& page = decoded.pages[0];
    const qnmtest::PlaneRecorder& rec = rig.planes();
    const std::size_t lines = static_cast<std::size_t>(kRows) * ((code & 0xF00) >= 0x400 ? 2 : 1);
    ASSERT_EQ(rec.rows, lines);
    ASSERT_EQ(page.row_bytes, rec.row_bytes);
    for (int k : sp::printed_planes(page)) {
        const sp::Coverage c = sp::coverage(page, k, rec.rows);
        EXPECT_EQ(c.missing, 0u) << "plane " << k << ", first missing row " << c.first_missing;
        EXPECT_EQ(c.repeated, 0u) << "plane " << k << ", first repeated row " << c.first_repeated;
        std::size_t differ = 0, first = SIZE_MAX;
        const bool mirror = s.media == 5;
        for (std::size_t r = 0; r < rec.rows; ++r) {
            const std::vector<uint8_t> got = r < page.rows && !page.planes[k].empty()
                                                 ? std::vector<uint8_t>(page.row(k, r), page.row(k, r) + rec.row_bytes)
                                                 : std::vector<uint8_t>(rec.row_bytes, 0);
            const uint8_t* core = rec.Row(k, r);
            const bool same = mirror ? got == Mirrored(core, rec.row_bytes, 1) || got == Mirrored(core, rec.row_bytes, 2)
                                     : std::equal(got.begin(), got.end(), core);
            if (!same) {
                ++differ;
                first = std::min(first, r);
            }
        }
        EXPECT_EQ(differ, 0u) << "plane " << k << ": rows differ, the first is " << first;
    }
    // The blank first band prints nothing.
    for (int k : sp::printed_planes(page))
        for (std::size_t r = 0; r < std::min<std::size_t>(page.rows, lines * 512 / kRows); ++r)
            for (std::size_t b = 0; b < page.row_bytes; ++b) ASSERT_EQ(page.row(k, r)[b], 0) << k << " " << r;
}

std::vector<Settings> AllSettings()
{
    std::vector<Settings> v;
    for (int mode = 0; mode <= 4; ++mode)
        for (bool colour : {true, false})
            for (int media = 0; media <= 5; ++media)
                for (int doc : {0, 1, 2, 4}) v.push_back({mode, colour, media, doc});
    return v;
}

INSTANTIATE_TEST_SUITE_P(Settings, DiffusionPage, ::testing::ValuesIn(AllSettings()),
                         [](const ::testing::TestParamInfo<Settings>& i) { return Name(i.param); });

}  // namespace
