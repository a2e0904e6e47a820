// Thin black lines through pmhost and the printmod-qnl bundle, read back with streamdump's QNL reader: a vertical
// line 1, 2, 3 or 8 dots wide, at either edge of a byte, inside one, across a group of 16 columns and at the page's
// last columns, prints in its own dots in every row with its full weight, in every resolution class and halftone
// family. One job per mode, one short page per line; each image is exactly the page's size in dots, so pmhost draws
// it one pixel per dot and every pixel of the line is black. The ordered dither and most diffusion modes print black
// as a dot at every position; where black fills fewer (the diffusion's calibration and ink limit leave it below full
// ink, or a mode prints one of two positions a dot), a black area on the job's first page shows how much of it
// prints, and each line must print as much.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "pmhost_jobs.h"
#include "print_decode.h"
#include "qnl_decode.h"

namespace {

namespace fs = std::filesystem;
namespace sp = streamdump::print;

struct Mode {
    std::string name;
    std::string settings;  // pmhost --set options
    int bandDpi;           // resolution of the bands the module asks for
};

void PrintTo(const Mode& m, std::ostream* os) { *os << m.name; }

// A sheet that no paper of the module's list matches: pmhost gives it margins of 18 points at the sides and 12 at
// top and bottom, so the page is 120 x 48 points.
constexpr int kSheetWidth = 156, kSheetHeight = 72;
constexpr int kPageWidth = kSheetWidth - 36, kPageHeight = kSheetHeight - 24;

// The page size in dots as pmhost and the module compute it.
int Dots(int points, int dpi) { return static_cast<int>(static_cast<float>(points) * static_cast<float>(dpi) / 72.0f); }

struct Line {
    int x, w;
};

// The first page a black area 64 dots wide (how much of black the mode prints), then the lines; the last of each
// width ends at the band's last column (the module prints whole groups of 16 columns of the page's width).
std::vector<Line> Lines(int pageDots) {
    std::vector<Line> out{Line{64, 64}};
    for (int w : {1, 2, 3, 8})
        for (int x : {0, 1, 100, 101, 111, 203, 204, (pageDots & ~15) - w}) out.push_back(Line{x, w});
    return out;
}

// A white page of w x h dots with a black line over its whole height, as a binary PPM.
fs::path WritePage(const fs::path& dir, const std::string& name, int w, int h, const Line& l) {
    const fs::path p = dir / (name + ".ppm");
    std::ofstream out(p, std::ios::binary);
    out << "P6\n" << w << " " << h << "\n255\n";
    std::vector<char> row(static_cast<size_t>(w) * 3, static_cast<char>(0xFF));
    std::fill(row.begin() + l.x * 3, row.begin() + (l.x + l.w) * 3, 0);
    for (int y = 0; y < h; ++y) out.write(row.data(), static_cast<std::streamsize>(row.size()));
    return p;
}

// Dots of row r with a drop of any ink.
std::set<size_t> InkedDots(const sp::Page& page, size_t r) {
    std::set<size_t> dots;
    const size_t n = page.dots_per_row();
    for (int k = 0; k < sp::kPlanes; ++k) {
        if (page.planes[k].empty()) continue;
        const uint8_t* row = page.row(k, r);
        const size_t perByte = static_cast<size_t>(8 / page.bits_per_dot);
        for (size_t b = 0; b < page.row_bytes; ++b) {
            if (!row[b]) continue;
            for (size_t d = b * perByte; d < (b + 1) * perByte && d < n; ++d) {
                const size_t bit = d * page.bits_per_dot % 8;
                if ((row[b] >> (8 - page.bits_per_dot - bit)) & ((1u << page.bits_per_dot) - 1)) dots.insert(d);
            }
        }
    }
    return dots;
}

class QnlThinLines : public ::testing::TestWithParam<Mode> {};

TEST_P(QnlThinLines, EveryLinePrintsAtFullWeight) {
    const Mode& m = GetParam();
    const fs::path dir = e2e::WorkDir("qnl_e2e_");
    const int w = Dots(kPageWidth, m.bandDpi), h = Dots(kPageHeight, m.bandDpi);
    const std::vector<Line> lines = Lines(w);
    std::string images;
    for (size_t i = 0; i < lines.size(); ++i)
        images += " " + e2e::Quote(WritePage(dir, m.name + "_" + std::to_string(i), w, h, lines[i]).string());
    const std::string job = "lines_" + m.name;
    const e2e::Result r = e2e::PrintJob(
        dir, job, "printmod-qnl",
        "--paper " + std::to_string(kSheetWidth) + "x" + std::to_string(kSheetHeight) + " " + m.settings + images);
    ASSERT_EQ(r.exit, 0) << r.err;
    const sp::Job decoded = streamdump::qnl::decode_qnl_stream(e2e::ReadFile(dir / (job + ".bin")));
    for (const auto& e : decoded.errors) ADD_FAILURE() << e;
    ASSERT_EQ(decoded.pages.size(), lines.size());
    double blackShare = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        const Line& l = lines[i];
        const sp::Page& page = decoded.pages[i];
        SCOPED_TRACE(testing::Message() << "page " << i + 1 << ": line at " << l.x << ", " << l.w << " wide");
        ASSERT_GT(page.h_dpi(), 0);
        ASSERT_GT(page.v_dpi(), 0);
        // Dots (and rows) of the machine per pixel (and row) of the band.
        const size_t across = static_cast<size_t>(page.h_dpi() / m.bandDpi);
        const size_t down = static_cast<size_t>(page.v_dpi() / m.bandDpi);
        const size_t first = static_cast<size_t>(l.x) * across, end = static_cast<size_t>(l.x + l.w) * across;
        // The line runs down the whole page: every row of the page is under it.
        ASSERT_EQ(page.inked_rows(), static_cast<size_t>(h) * down);
        size_t dots = 0;
        for (size_t row = 0; row < page.inked_rows(); ++row) {
            const std::set<size_t> got = InkedDots(page, row);
            for (size_t d : got) ASSERT_TRUE(d >= first && d < end) << "row " << row << ": a dot at " << d;
            // Where black prints every dot, every row of the line has them all.
            if (blackShare == 1.0) {
                ASSERT_EQ(got.size(), end - first) << "row " << row;
            }
            dots += got.size();
        }
        const double share = static_cast<double>(dots) / static_cast<double>(page.inked_rows() * (end - first));
        if (i == 0) {
            blackShare = share;
            ASSERT_GT(blackShare, 0.25);
        }
        // Where black fills fewer positions, the line prints as much of it as a black area does (within what a line
        // a few dots wide can show); a line at half its weight fails.
        EXPECT_GE(share, 0.75 * blackShare);
    }
    // streamdump itself accepts the job.
    const e2e::Result sd = e2e::Streamdump(dir, job);
    EXPECT_EQ(sd.exit, 0) << sd.err;
}

const std::string kDither = "--set Document=2";
const std::string kDiffusion = "--set Document=1";

// The interlace code each mode prints with is in its name (the finest class diffuses also when dither is asked).
INSTANTIATE_TEST_SUITE_P(
    EveryClass, QnlThinLines,
    ::testing::Values(Mode{"q150_dither_0103", kDither + " --set Quality=1", 150},
                      Mode{"q150_diffusion_0103", kDiffusion + " --set Quality=12", 150},
                      Mode{"q300_dither_0201", kDither + " --set Quality=8", 300},
                      Mode{"q300_diffusion_2205", kDiffusion + " --set Quality=8", 300},
                      Mode{"q300_mono_dither_1201", kDither + " --set Quality=8 --set ColorMode=2", 300},
                      Mode{"q600_dither_0300", kDither + " --set Quality=13", 600},
                      Mode{"q600_diffusion_2300", kDiffusion + " --set Quality=13", 600},
                      Mode{"q600_mono_diffusion_3300", kDiffusion + " --set Quality=13 --set ColorMode=2", 600},
                      Mode{"q1200_0400", kDiffusion + " --set Quality=15", 600},
                      Mode{"q1200_inkjet_0405", kDither + " --set Quality=15 --set MediaType=2", 600}),
    [](const ::testing::TestParamInfo<Mode>& i) { return i.param.name; });

}  // namespace
