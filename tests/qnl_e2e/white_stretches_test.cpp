// QNL pages with white stretches through pmhost and the printmod-qnl bundle: a white top of 0 to 50 % of the page, and
// a white gap between two inked blocks, at every resolution class, by ordered dither and by error diffusion. The
// module feeds over whole white bands and starts its passes afresh below them; the stream is sound. streamdump must
// accept it, and every row from the first to the last inked row of each block must be printed exactly once in each
// ink.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "pmhost_jobs.h"
#include "print_decode.h"
#include "qnl_decode.h"

namespace {

namespace fs = std::filesystem;
namespace sp = streamdump::print;

fs::path workDir() { return e2e::WorkDir("qnl_white_"); }

// A narrow sheet of Letter's height keeps the jobs small: 2.5 x 11 inches, its page 2 x 10 2/3 inches (144 x 768
// points inside the margins). Its height spans six to seven bands at 300 dpi and twelve to thirteen at 600.
const std::string kPaper = "180x792";
constexpr double kPageInches = 768.0 / 72.0;

struct Picture {
    const char* name;
    double whiteFrom, whiteTo;  // the white stretch, as fractions of the page's height
};

struct Mode {
    const char* name;
    std::string settings;
};

void PrintTo(const Picture& p, std::ostream* os) { *os << p.name; }
void PrintTo(const Mode& m, std::ostream* os) { *os << m.name; }

// The page's picture in its proportions (48 x 256 pixels, scaled up by pmhost): a colour texture of mid tones, which
// puts dots of every ink in nearly every row, white in the stretch.
fs::path writePicture(const Picture& p) {
    const fs::path path = workDir() / (std::string(p.name) + ".ppm");
    if (fs::exists(path)) return path;
    constexpr int w = 48, h = 256;
    std::string px;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double f = (y + 0.5) / h;
            const bool white = f >= p.whiteFrom && f < p.whiteTo;
            px += white ? char(255) : char(60 + (x * 37 + y * 11) % 150);
            px += white ? char(255) : char(60 + (x * 13 + y * 29) % 150);
            px += white ? char(255) : char(60 + (x * 5 + y * 17) % 150);
        }
    std::ofstream(path, std::ios::binary) << "P6\n" << w << " " << h << "\n255\n" << px;
    return path;
}

class QnlWhiteStretches : public ::testing::TestWithParam<std::tuple<Picture, Mode>> {};

TEST_P(QnlWhiteStretches, PrintedOnceAndReadBackSound) {
    const auto& [pic, mode] = GetParam();
    const std::string name = std::string(pic.name) + "_" + mode.name;
    const e2e::Result r = e2e::PrintJob(workDir(), name, "printmod-qnl",
                                        "--paper " + kPaper + " " + mode.settings + " " +
                                            e2e::Quote(writePicture(pic).string()));
    ASSERT_EQ(r.exit, 0) << r.err;

    // streamdump itself calls the stream sound.
    const e2e::Result sd = e2e::Streamdump(workDir(), name);
    EXPECT_EQ(sd.exit, 0) << sd.err;

    const sp::Job job = streamdump::qnl::decode_qnl_stream(e2e::ReadFile(workDir() / (name + ".bin")));
    for (const auto& e : job.errors) ADD_FAILURE() << e;
    ASSERT_EQ(job.pages.size(), 1u);
    const sp::Page& page = job.pages[0];
    for (int k : sp::printed_planes(page)) {
        const sp::Coverage c = streamdump::qnl::coverage(page, k);
        EXPECT_EQ(c.missing, 0u) << "plane " << k << " first " << c.first_missing;
        EXPECT_EQ(c.repeated, 0u) << "plane " << k << " first " << c.first_repeated;
    }

    // The inked blocks, as the rows carrying dots show them: a new block starts after more than a tenth of an inch
    // without a dot. There are as many as the picture has, where the picture has them.
    const std::size_t rows = page.inked_rows();
    const double pageRows = kPageInches * page.v_dpi();
    auto inked = [&](std::size_t r) {
        for (int k = 0; k < sp::kPlanes; ++k)
            if (page.inked[k][r]) return true;
        return false;
    };
    std::vector<std::pair<std::size_t, std::size_t>> blocks;  // first and last inked row
    const std::size_t gap = static_cast<std::size_t>(page.v_dpi() / 10);
    for (std::size_t r = 0; r < rows; ++r) {
        if (!inked(r)) continue;
        if (blocks.empty() || r - blocks.back().second > gap) blocks.push_back({r, r});
        blocks.back().second = r;
    }
    const bool top = pic.whiteFrom == 0;
    ASSERT_EQ(blocks.size(), top ? 1u : 2u);
    const double where = top ? pic.whiteTo : 0;  // the first block's first row, as a fraction of the page
    EXPECT_NEAR(blocks.front().first / pageRows, where, 0.01);
    EXPECT_NEAR(blocks.back().second / pageRows, 1.0, 0.01);
    if (!top) {
        EXPECT_NEAR(blocks[0].second / pageRows, pic.whiteFrom, 0.01);
        EXPECT_NEAR(blocks[1].first / pageRows, pic.whiteTo, 0.01);
    }
    // Within a block every row is printed once in each ink: no row lost between passes.
    for (const auto& [first, last] : blocks)
        for (int k : sp::printed_planes(page))
            for (std::size_t r = first; r <= last; ++r) {
                ASSERT_GT(page.writes[k][r], 0) << "plane " << k << " row " << r << " never printed";
                ASSERT_LE(page.data[k][r], 1) << "plane " << k << " row " << r << " printed twice";
            }
}

INSTANTIATE_TEST_SUITE_P(
    Pages, QnlWhiteStretches,
    ::testing::Combine(
        ::testing::Values(Picture{"top0", 0, 0}, Picture{"top10", 0, 0.1}, Picture{"top20", 0, 0.2},
                          Picture{"top30", 0, 0.3}, Picture{"top50", 0, 0.5}, Picture{"gap", 0.3, 0.6}),
        ::testing::Values(Mode{"dither300", "--set Quality=8 --set Document=2"},
                          Mode{"diffusion300", "--set Quality=8 --set Document=1"},
                          Mode{"dither600", "--set Quality=13 --set Document=2"},
                          Mode{"diffusion600", "--set Quality=13 --set Document=1"},
                          // The finest class diffuses whatever the document mode asks.
                          Mode{"dither1200", "--set Quality=15 --set Document=2"},
                          Mode{"diffusion1200", "--set Quality=15 --set Document=1"})),
    [](const ::testing::TestParamInfo<std::tuple<Picture, Mode>>& i) {
        return std::string(std::get<0>(i.param).name) + "_" + std::get<1>(i.param).name;
    });

}  // namespace
