// QNL jobs through pmhost and the printmod-qnl bundle: every ordered-dither mode prints a page that streamdump
// reads back whole (every plane row once, the chart's white margins blank); the modes that need error diffusion,
// not part of the core yet, fail with their status and leave nothing behind.
#include <gtest/gtest.h>

#include <filesystem>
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
    bool prints;
};

fs::path workDir() { return e2e::WorkDir("qnl_e2e_"); }

class QnlJobs : public ::testing::TestWithParam<Job> {};

TEST_P(QnlJobs, PrintAndReadBack) {
    const Job& j = GetParam();
    const e2e::Result r = e2e::PrintJob(workDir(), j.name, "printmod-qnl",
                                        "--paper " + j.paper + " " + j.settings + " " +
                                            e2e::Quote(e2e::TestChart(workDir()).string()));
    if (!j.prints) {
        EXPECT_EQ(r.exit, 1);
        EXPECT_NE(r.err.find("status -4"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("LeakSanitizer"), std::string::npos) << r.err;
        return;
    }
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

INSTANTIATE_TEST_SUITE_P(
    OrderedDither, QnlJobs,
    ::testing::Values(
        Job{"q150_a4", kDither + " --set Quality=1", "A4", true},
        Job{"q150_letter_mono", kDither + " --set Quality=1 --set ColorMode=2", "Letter", true},
        Job{"q300_a4", kCustomDither + " --set Quality=8", "A4", true},
        Job{"q300_glossy", kDither + " --set Quality=8 --set MediaType=4", "Letter", true},
        Job{"q300_mirror", kDither + " --set Quality=8 --set MediaType=6", "A4", true},
        Job{"q600_a4", kDither + " --set Quality=13", "A4", true},
        Job{"q600_letter_inkjet", kDither + " --set Quality=13 --set MediaType=2", "Letter", true},
        Job{"q600_transparency", kDither + " --set Quality=13 --set MediaType=5", "A4", true},
        Job{"q600_mono", kDither + " --set Quality=13 --set ColorMode=2", "Letter", true},
        Job{"q1200_refused", kDither + " --set Quality=15", "A4", false},
        Job{"diffusion_refused", "--set Document=1 --set Quality=13", "A4", false}),
    [](const ::testing::TestParamInfo<Job>& i) { return i.param.name; });

}  // namespace
