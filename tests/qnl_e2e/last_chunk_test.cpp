// A QNL page whose last chunk of rows is odd, through pmhost and the printmod-qnl bundle, read back with streamdump's
// QNL reader. The band driver halftones a page in chunks of 16 rows (4 or 2 in the finest class); a page's height in
// rows seldom fills its last chunk, which then holds the rows that are left, and the diffusion routines that run rows
// in forward-and-reverse pairs meet an odd row count there. The page is white but for its first and last row, which
// carry a stripe of each pure ink: the last row prints in every ink, on the page's last machine lines, for 1, 3, 11
// or 15 rows left (at 16 rows a chunk; 1 or 3 at four, 1 at two), on a page of one band and on one whose last band
// is short, by ordered dither, by single-drop and multi-level diffusion, and in the finest class.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>

#include "pmhost_jobs.h"
#include "print_decode.h"
#include "qnl_decode.h"

namespace {

namespace fs = std::filesystem;
namespace sp = streamdump::print;

constexpr int kBandRows = 512;  // the band height the module asks for

struct Mode {
    const char* name;
    std::string settings;  // pmhost --set options
    int dpi;               // resolution of the bands
    int chunkRows;         // rows the band driver halftones at a time in this mode
};

struct Shape {
    int rest;   // rows the page leaves past its last whole group of 16
    int bands;  // bands the host hands over
};

void PrintTo(const Mode& m, std::ostream* os) { *os << m.name; }
void PrintTo(const Shape& s, std::ostream* os) { *os << s.rest << " rows left, " << s.bands << " bands"; }

fs::path workDir() { return e2e::WorkDir("qnl_lastchunk_"); }

// The page size in dots as pmhost and the module compute it.
int Dots(int points, int dpi) { return static_cast<int>(static_cast<float>(points) * static_cast<float>(dpi) / 72.0f); }

// A sheet of no listed paper, 100 points wide: pmhost gives it margins of 18 points at the sides and 12 at top and
// bottom. Its height is the lowest (pmhost takes 72 points and more) whose page has the shape's bands and leaves its
// rows.
constexpr int kSheetWidth = 100;
int SheetHeight(const Shape& s, int dpi) {
    for (int h = 72;; ++h) {
        const int rows = Dots(h - 24, dpi);
        if (rows > (s.bands - 1) * kBandRows && rows % 16 == s.rest) return h;
    }
}

// A white page of w x h pixels whose first and last rows hold four stripes: cyan, magenta, yellow, black.
fs::path WritePicture(const std::string& name, int w, int h) {
    const fs::path p = workDir() / (name + ".ppm");
    std::ofstream out(p, std::ios::binary);
    out << "P6\n" << w << " " << h << "\n255\n";
    const std::string white(static_cast<size_t>(w) * 3, '\xFF');
    std::string stripes = white;
    for (int x = 0; x < w; ++x) {
        const int ink = 4 * x / w;  // 0 cyan, 1 magenta, 2 yellow, 3 black
        for (int c = 0; c < 3; ++c)
            if (ink == 3 || ink == c) stripes[3 * x + c] = '\0';
    }
    for (int y = 0; y < h; ++y) out << (y == 0 || y == h - 1 ? stripes : white);
    return p;
}

// Set bits of a plane's machine line: its dots, or with two bits a dot its drops' bits.
int SetBits(const sp::Page& page, int plane, size_t line) {
    const uint8_t* bytes = page.row(plane, line);
    int n = 0;
    for (size_t b = 0; b < page.row_bytes; ++b) n += std::popcount(bytes[b]);
    return n;
}

class QnlLastChunk : public ::testing::TestWithParam<std::tuple<Mode, Shape>> {};

TEST_P(QnlLastChunk, LastRowPrints) {
    const auto& [m, s] = GetParam();
    const std::string job = std::string(m.name) + "_" + std::to_string(s.rest) + "_" + std::to_string(s.bands);
    const int sheetHeight = SheetHeight(s, m.dpi);
    const int w = Dots(kSheetWidth - 36, m.dpi), h = Dots(sheetHeight - 24, m.dpi);
    // The page is what the case says: its last chunk holds an odd number of rows.
    ASSERT_EQ((h + kBandRows - 1) / kBandRows, s.bands);
    ASSERT_EQ(h % m.chunkRows % 2, 1) << h << " rows";
    SCOPED_TRACE(testing::Message() << "page of " << h << " rows, " << h % m.chunkRows << " in its last chunk");

    const e2e::Result r = e2e::PrintJob(
        workDir(), job, "printmod-qnl",
        "--paper " + std::to_string(kSheetWidth) + "x" + std::to_string(sheetHeight) + " " + m.settings + " " +
            e2e::Quote(WritePicture(job, w, h).string()));
    ASSERT_EQ(r.exit, 0) << r.err;
    const sp::Job decoded = streamdump::qnl::decode_qnl_stream(e2e::ReadFile(workDir() / (job + ".bin")));
    for (const auto& e : decoded.errors) ADD_FAILURE() << e;
    ASSERT_EQ(decoded.pages.size(), 1u);
    const sp::Page& page = decoded.pages[0];
    ASSERT_GE(page.v_dpi(), m.dpi);
    // Machine lines per band row.
    const size_t down = static_cast<size_t>(page.v_dpi() / m.dpi);
    // Nothing prints below the page's last row, and that row prints.
    ASSERT_EQ(page.inked_rows(), static_cast<size_t>(h) * down);
    for (int k : sp::printed_planes(page))
        for (size_t line = 0; line < down; ++line) {
            // The first row shows how much of the stripes prints in this mode; the last prints about as much (the
            // halftone differs from row to row, by less than a quarter).
            const int first = SetBits(page, k, line);
            const int last = SetBits(page, k, (static_cast<size_t>(h) - 1) * down + line);
            EXPECT_GT(first, 0) << "plane " << k << ": no dot on the first row, line " << line;
            EXPECT_GE(4 * last, 3 * first) << "plane " << k << ": the last row, line " << line << ", prints " << last
                                           << " bits where the first prints " << first;
        }
    // streamdump itself accepts the job.
    const e2e::Result sd = e2e::Streamdump(workDir(), job);
    EXPECT_EQ(sd.exit, 0) << sd.err;
}

const std::string kDither = "--set Document=2";
const std::string kDiffusion = "--set Document=1";
const std::string kMono = " --set ColorMode=2";

// The halftone routine of each mode is in its name: ordered dither in colour and in grey, single-drop diffusion,
// multi-level diffusion (at 300 dpi with two dots a band pixel, at 600 in colour and in mono), and the doubled
// single-drop routines of the finest class with chunks of 4 and of 2 rows.
INSTANTIATE_TEST_SUITE_P(
    Pages, QnlLastChunk,
    ::testing::Combine(
        ::testing::Values(Mode{"dither150", kDither + " --set Quality=1", 150, 16},
                          Mode{"dither300", kDither + " --set Quality=8", 300, 16},
                          Mode{"dither600", kDither + " --set Quality=13", 600, 16},
                          Mode{"dither600_mono", kDither + " --set Quality=13" + kMono, 600, 16},
                          Mode{"single150", kDiffusion + " --set Quality=12", 150, 16},
                          Mode{"multi300", kDiffusion + " --set Quality=8", 300, 16},
                          Mode{"multi600", kDiffusion + " --set Quality=13", 600, 16},
                          Mode{"multi600_mono", kDiffusion + " --set Quality=13" + kMono, 600, 16},
                          Mode{"finest_0400", kDiffusion + " --set Quality=15", 600, 4},
                          Mode{"finest_0405", kDither + " --set Quality=15 --set MediaType=2", 600, 2}),
        // A one-band page at 600 dpi leaves no 15 rows (its sheet is 72 to 85 points high): 11 there.
        ::testing::Values(Shape{1, 1}, Shape{3, 1}, Shape{11, 1}, Shape{1, 2}, Shape{3, 2}, Shape{15, 2})),
    [](const ::testing::TestParamInfo<std::tuple<Mode, Shape>>& i) {
        const Shape& s = std::get<1>(i.param);
        return std::string(std::get<0>(i.param).name) + "_left" + std::to_string(s.rest) +
               (s.bands == 1 ? "_one_band" : "_two_bands");
    });

}  // namespace
