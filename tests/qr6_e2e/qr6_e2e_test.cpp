// QR6 jobs through pmhost and the printmod-qr6 bundle, ordered dither and error diffusion, colour and mono: each
// two-page job is read back whole by streamdump's QR6 decoder (every page, every inked line of the chart once, the
// inks the colour mode asks for), and both pages of the same picture come out alike.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "e2e_run.h"
#include "print_qr6.h"

namespace {

namespace fs = std::filesystem;
namespace q = streamdump::qr6;

struct Job {
    std::string name;
    std::string settings;  // pmhost --set options
    std::string paper;
    bool colour;
};

fs::path workDir() {
    const fs::path d = fs::temp_directory_path() / ("qr6_e2e_" + std::to_string(::getpid()));
    fs::create_directories(d);
    return d;
}

const fs::path& chart() {
    static const fs::path p = [] {
        const fs::path png = workDir() / "chart.png";
        const e2e::Result r = e2e::RunCommand(std::string(NI_TESTPAGE) + " " + e2e::Quote(png.string()) + " 300 400",
                                              workDir() / "tp.out", workDir() / "tp.err");
        EXPECT_EQ(r.exit, 0) << r.err;
        return png;
    }();
    return p;
}

class Qr6Jobs : public ::testing::TestWithParam<Job> {};

TEST_P(Qr6Jobs, PrintAndReadBack) {
    const Job& j = GetParam();
    const fs::path out = workDir() / (j.name + ".bin");
    const std::string bundle = std::string(NI_BUNDLE_DIR) + "/printmod-qr6.plugin";
    const std::string image = e2e::Quote(chart().string());
    const std::string cmd = std::string(NI_PMHOST) + " print " + e2e::Quote(bundle) + " -o " + e2e::Quote(out.string()) +
                            " --paper " + j.paper + " " + j.settings + " " + image + " " + image;
    const e2e::Result r = e2e::RunCommand(cmd, workDir() / (j.name + ".out"), workDir() / (j.name + ".err"));
    ASSERT_EQ(r.exit, 0) << r.err;

    const auto bytes = e2e::ReadFile(out);
    q::Job job;
    std::string why;
    ASSERT_TRUE(q::decode_qr6(bytes, job, &why)) << why;
    ASSERT_EQ(job.pages.size(), 2u);
    EXPECT_TRUE(job.reset_at_end);
    const int pitch = q::line_pitch(job.resolution[1]);
    for (const q::Page& page : job.pages) {
        SCOPED_TRACE("page " + std::to_string(page.number));
        EXPECT_TRUE(page.form_feed);
        ASSERT_FALSE(page.lines.empty());
        // The chart is inked from its first line to its last: every line of the pitch between them is printed, by
        // one record per ink at most.
        const std::int64_t first = page.lines.begin()->first, last = page.lines.rbegin()->first;
        EXPECT_GT((last - first) / pitch, 100);
        std::array<long, 4> inked{};
        for (std::int64_t y = first; y <= last; y += pitch) {
            const auto it = page.lines.find(y);
            if (it == page.lines.end()) {
                ADD_FAILURE() << "line " << y << " missing";
                break;
            }
            for (int k = 0; k < 4; ++k) {
                EXPECT_LE(it->second.writes[k], 1) << "line " << y << " ink " << k;
                inked[k] += it->second.writes[k] > 0;
            }
        }
        EXPECT_EQ(page.lines.size(), static_cast<size_t>((last - first) / pitch + 1)) << "lines off the pitch";
        EXPECT_GT(inked[q::kBlack], 0);
        for (int k : {q::kCyan, q::kMagenta, q::kYellow}) {
            if (j.colour)
                EXPECT_GT(inked[k], 0) << "ink " << k;
            else
                EXPECT_EQ(inked[k], 0) << "ink " << k;
        }
    }
    // The same picture twice: nothing of the first page's halftone state reaches the second.
    const q::Page& a = job.pages[0];
    const q::Page& b = job.pages[1];
    ASSERT_EQ(a.lines.size(), b.lines.size());
    auto ib = b.lines.begin();
    for (const auto& [y, la] : a.lines) {
        EXPECT_EQ(y, ib->first);
        EXPECT_EQ(la.bits1, ib->second.bits1) << "line " << y;
        EXPECT_EQ(la.bits2, ib->second.bits2) << "line " << y;
        ++ib;
    }

    // streamdump itself accepts the job.
    const e2e::Result sd = e2e::RunCommand(std::string(NI_STREAMDUMP) + " " + e2e::Quote(out.string()),
                                           workDir() / (j.name + ".sd"), workDir() / (j.name + ".sderr"));
    EXPECT_EQ(sd.exit, 0) << sd.err;
}

const std::string kDither = "--set Document=2";
const std::string kDiffusion = "--set Document=1";

INSTANTIATE_TEST_SUITE_P(
    DitherAndDiffusion, Qr6Jobs,
    ::testing::Values(Job{"dither_300_colour", kDither + " --set Quality=8", "A4", true},
                      Job{"dither_600_mono", kDither + " --set Quality=13 --set ColorMode=2", "Letter", false},
                      Job{"diffusion_300_colour", kDiffusion + " --set Quality=8", "Letter", true},
                      Job{"diffusion_600_mono", kDiffusion + " --set Quality=13 --set ColorMode=2", "A4", false}),
    [](const ::testing::TestParamInfo<Job>& i) { return i.param.name; });

}  // namespace
