// QNL jobs through pmhost and the printmod-qnl bundle: every interlace code the print settings can give prints a
// page that streamdump reads back whole (every plane row once, the chart's white margins blank), by ordered dither
// or by error diffusion; a line narrower than a group of 16 columns prints wherever it lies.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "pmhost_jobs.h"
#include "print_decode.h"
#include "qnl_decode.h"

namespace {

namespace fs = std::filesystem;
namespace sp = streamdump::print;

struct Job {
    std::string name;
    std::string settings;  // pmhost --set options
    std::string paper;
};

void PrintTo(const Job& j, std::ostream* os) { *os << j.name; }

fs::path workDir() { return e2e::WorkDir("qnl_e2e_"); }

class QnlJobs : public ::testing::TestWithParam<Job> {};

TEST_P(QnlJobs, PrintAndReadBack) {
    const Job& j = GetParam();
    const e2e::Result r = e2e::PrintJob(workDir(), j.name, "printmod-qnl",
                                        "--paper " + j.paper + " " + j.settings + " " +
                                            e2e::Quote(e2e::TestChart(workDir()).string()));
    ASSERT_EQ(r.exit, 0) << r.err;
    const auto bytes = e2e::ReadFile(workDir() / (j.name + ".bin"));
    const sp::Job job = streamdump::qnl::decode_qnl_stream(bytes);
    for (const auto& e : job.errors) ADD_FAILURE() << e;
    ASSERT_EQ(job.pages.size(), 1u);
    const sp::Page& page = job.pages[0];
    const size_t rows = page.inked_rows();
    EXPECT_GT(rows, 100u);
    for (int k : sp::printed_planes(page)) {
        const sp::Coverage c = sp::coverage(page, k, rows);
        EXPECT_EQ(c.missing, 0u) << "plane " << k << " first " << c.first_missing;
        EXPECT_EQ(c.repeated, 0u) << "plane " << k << " first " << c.first_repeated;
    }
    EXPECT_TRUE(job.reset_at_end);
    EXPECT_TRUE(page.form_feed);
    // streamdump itself accepts the job.
    const e2e::Result sd = e2e::Streamdump(workDir(), j.name);
    EXPECT_EQ(sd.exit, 0) << sd.err;
}

const std::string kDither = "--set Document=2";
const std::string kCustomDither = "--set Document=3 --set HalfTone=2";
const std::string kDiffusion = "--set Document=1";
const std::string kCustomDiffusion = "--set Document=3 --set HalfTone=1";
const std::string kMono = " --set ColorMode=2";

// The code each job's settings give is in its name; the diffusion codes print with multi-level dots where the class
// allows them (0x205 as 0x2205, 0x5300 as 0x7300).
INSTANTIATE_TEST_SUITE_P(
    OrderedDither, QnlJobs,
    ::testing::Values(
        Job{"q150_a4", kDither + " --set Quality=1", "A4"},
        Job{"q150_letter_mono", kDither + " --set Quality=1 --set ColorMode=2", "Letter"},
        Job{"q300_a4", kCustomDither + " --set Quality=8", "A4"},
        Job{"q300_glossy", kDither + " --set Quality=8 --set MediaType=4", "Letter"},
        Job{"q300_mirror", kDither + " --set Quality=8 --set MediaType=6", "A4"},
        Job{"q300_mono_1201", kDither + " --set Quality=8" + kMono, "A5"},
        Job{"q600_a4", kDither + " --set Quality=13", "A4"},
        Job{"q600_letter_inkjet", kDither + " --set Quality=13 --set MediaType=2", "Letter"},
        Job{"q600_transparency", kDither + " --set Quality=13 --set MediaType=5", "A4"},
        Job{"q600_mono", kDither + " --set Quality=13 --set ColorMode=2", "Letter"},
        Job{"q600_mono_transparency_1310", kDither + " --set Quality=13 --set MediaType=5" + kMono, "A5"}),
    [](const ::testing::TestParamInfo<Job>& i) { return i.param.name; });

INSTANTIATE_TEST_SUITE_P(
    ErrorDiffusion, QnlJobs,
    ::testing::Values(
        Job{"c0103", kDiffusion + " --set Quality=12", "A5"},
        Job{"c1103", kDiffusion + " --set Quality=12" + kMono, "A5"},
        Job{"c2205", kDiffusion + " --set Quality=8", "A4"},
        Job{"c3205", kCustomDiffusion + " --set Quality=8" + kMono, "A5"},
        Job{"c2300", kDiffusion + " --set Quality=13 --set MediaType=2", "A4"},
        Job{"c3300", kDiffusion + " --set Quality=13" + kMono, "A5"},
        Job{"c2310_mirror", kDiffusion + " --set Quality=13 --set MediaType=6", "postcard"},
        Job{"c3310", kDiffusion + " --set Quality=13 --set MediaType=5" + kMono, "postcard"},
        Job{"c0400_glossy600", kDiffusion + " --set Quality=13 --set MediaType=4", "postcard"},
        Job{"c5300_dither_forced", kDither + " --set Quality=13 --set MediaType=3" + kMono, "postcard"},
        Job{"c7300", kDiffusion + " --set Quality=13 --set MediaType=3" + kMono, "postcard"},
        Job{"c0400", kDiffusion + " --set Quality=15", "postcard"},
        Job{"c0405_dither_forced", kDither + " --set Quality=15 --set MediaType=2", "A5"},
        Job{"c0410_mirror", kDiffusion + " --set Quality=15 --set MediaType=6", "postcard"},
        Job{"c1400", kDiffusion + " --set Quality=15" + kMono, "postcard"},
        Job{"c1410", kDiffusion + " --set Quality=15 --set MediaType=5" + kMono, "postcard"},
        Job{"c5400", kDiffusion + " --set Quality=15 --set MediaType=3" + kMono, "postcard"}),
    [](const ::testing::TestParamInfo<Job>& i) { return i.param.name; });

// A black line one pixel wide, the full height of a picture a little taller than a postcard's printable area (so it
// fills the page from its top row), in the picture's first, middle or last column. On the page it is a few dots
// wide: its inked span is narrower than the group of 16 columns the halftone routines work in.
enum class Where { Left, Middle, Right };

struct LineJob {
    std::string name;
    std::string settings;
    Where where;
};
void PrintTo(const LineJob& j, std::ostream* os) { *os << j.name; }

fs::path linePicture(Where where) {
    constexpr int kW = 600, kH = 1000;
    const int column = where == Where::Left ? 0 : where == Where::Middle ? kW / 2 : kW - 1;
    const fs::path p = workDir() / ("line" + std::to_string(column) + ".ppm");
    if (!fs::exists(p)) {
        std::string row(3 * kW, '\xFF');
        row.replace(3 * column, 3, 3, '\0');
        std::ofstream o(p, std::ios::binary);
        o << "P6\n" << kW << " " << kH << "\n255\n";
        for (int y = 0; y < kH; ++y) o << row;
    }
    return p;
}

class QnlNarrowLine : public ::testing::TestWithParam<LineJob> {};

TEST_P(QnlNarrowLine, Prints) {
    const LineJob& j = GetParam();
    const e2e::Result r = e2e::PrintJob(workDir(), j.name, "printmod-qnl",
                                        "--paper postcard " + j.settings + " " + e2e::Quote(linePicture(j.where).string()));
    ASSERT_EQ(r.exit, 0) << r.err;
    const sp::Job job = streamdump::qnl::decode_qnl_stream(e2e::ReadFile(workDir() / (j.name + ".bin")));
    for (const auto& e : job.errors) ADD_FAILURE() << e;
    ASSERT_EQ(job.pages.size(), 1u);
    const sp::Page& page = job.pages[0];
    ASSERT_GT(page.inked_rows(), 0u) << "the line left no dot";
    // The ink lies where the line is: in the left, middle or right third of the plane rows.
    size_t first = page.row_bytes, last = 0;
    for (int k = 0; k < sp::kPlanes; ++k)
        for (size_t y = 0; y < page.rows; ++y) {
            const uint8_t* row = page.row(k, y);
            for (size_t b = 0; b < page.row_bytes; ++b)
                if (row[b]) {
                    first = std::min(first, b);
                    last = std::max(last, b);
                }
        }
    const size_t third = page.row_bytes / 3;
    switch (j.where) {
        case Where::Left: EXPECT_LT(last, third); break;
        case Where::Middle: EXPECT_GT(first, third); EXPECT_LT(last, 2 * third); break;
        case Where::Right: EXPECT_GT(first, 2 * third); break;
    }
}

// Each halftone routine: ordered dither, single drops, multi-level drops (at 300 dpi, where a band pixel gives two
// dots, and at 600), the doubled routine of the 1200-dpi class, and plain mono.
INSTANTIATE_TEST_SUITE_P(
    EveryRoutine, QnlNarrowLine,
    ::testing::Values(LineJob{"dither_left", kDither + " --set Quality=8", Where::Left},
                      LineJob{"dither_right", kDither + " --set Quality=8", Where::Right},
                      LineJob{"single_middle", kDiffusion + " --set Quality=12", Where::Middle},
                      LineJob{"single_right", kDiffusion + " --set Quality=12", Where::Right},
                      LineJob{"multi300_left", kDiffusion + " --set Quality=8", Where::Left},
                      LineJob{"multi300_middle", kDiffusion + " --set Quality=8", Where::Middle},
                      LineJob{"multi300_right", kDiffusion + " --set Quality=8", Where::Right},
                      LineJob{"multi600_middle", kDiffusion + " --set Quality=13", Where::Middle},
                      LineJob{"multi600_right", kDiffusion + " --set Quality=13", Where::Right},
                      LineJob{"doubled_middle", kDiffusion + " --set Quality=15", Where::Middle},
                      LineJob{"doubled_right", kDiffusion + " --set Quality=15", Where::Right},
                      LineJob{"mono_middle", kDiffusion + " --set Quality=13" + kMono, Where::Middle}),
    [](const ::testing::TestParamInfo<LineJob>& i) { return i.param.name; });

}  // namespace
