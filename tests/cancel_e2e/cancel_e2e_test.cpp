// A job cancelled after every band count of its two pages, for every core's bundle and halftone family, through
// pmhost: the host's own page and band loop, with the band work area made and released around each band as a real
// job has it. pmhost and the modules are built with the sanitizers, so a cancelled page whose close reaches released
// memory ends pmhost with a report (or a signal) and a non-zero exit.
//
// Each cancelled job is read back with streamdump's decoders and held against the same job run to its end: a page
// the cancel cut short prints exactly the rows of the bands it was handed before the cancel, as the whole job prints
// them, and nothing below; a page that starts after the cancel is opened and closed empty; every page ends with its
// form feed and the job with its reset.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "pmhost_jobs.h"
#include "print_decode.h"
#include "print_qr6.h"
#include "qnl_decode.h"
#include "test_image.h"

namespace {

namespace fs = std::filesystem;
namespace sp = streamdump::print;
namespace q6 = streamdump::qr6;

constexpr int kBandRows = 512;  // the band height every module asks for

enum class Reader { Qnm, Qnl, Qr6 };

struct Case {
    const char* name;
    const char* bundle;
    Reader reader;
    int quality;   // pmhost's Quality key: 12 gives 150 dpi, 8 300, 13 600, 15 the finest step (bands at 600 dpi)
    int document;  // 2 ordered dither, 1 error diffusion
    bool mono;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

int BandDpi(int quality) { return quality == 15 || quality == 13 ? 600 : quality == 8 ? 300 : 150; }

// The page size in dots as the host computes it: whole points times the resolution over 72, in single precision.
uint32_t Dots(int points, int dpi) {
    return static_cast<uint32_t>(static_cast<float>(points) * static_cast<float>(dpi) / 72.0f);
}

// A sheet of no listed paper, 100 points wide (a page 64 points wide), whose page is 860, 430 or 215 points high at
// 150, 300 or 600 dpi: 1791 rows, handed over as bands of 512, 512, 512 and 255 rows.
struct Sheet {
    int width, height;  // points
    uint32_t pageWidth(int dpi) const { return Dots(width - 36, dpi); }
    uint32_t pageHeight(int dpi) const { return Dots(height - 24, dpi); }
};
Sheet SheetFor(int dpi) { return Sheet{100, 24 + 860 * 150 / dpi}; }

fs::path WorkDir() { return e2e::WorkDir("cancel_e2e_"); }

// The photographic test picture toned down so that every pixel carries some ink: every row of the page has dots, in
// every halftone, so the page's first printed line is its first row.
void WritePicture(const fs::path& path, uint32_t w, uint32_t h) {
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << w << " " << h << "\n255\n";
    std::string row(std::size_t{w} * 3, '\0');
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            const uint32_t px = qnmtest::PhotoPixel(static_cast<int>(x), static_cast<int>(y), static_cast<int>(w));
            for (int c = 0; c < 3; ++c) row[3 * x + c] = static_cast<char>(((px >> (16 - 8 * c)) & 0xFF) * 3 / 4);
        }
        out.write(row.data(), static_cast<std::streamsize>(row.size()));
    }
}

// What landed on one line of the paper: each ink's bits (the second bit plane where the stream has one) and the data
// records that carried them.
struct PrintedLine {
    std::array<std::vector<uint8_t>, 4> bits1, bits2;
    std::array<int, 4> records{};
    bool operator==(const PrintedLine&) const = default;
};

// A page by paper line in 1/1200 inch; lines that no data record reached and that hold no dot are left out.
struct PrintedPage {
    bool formFeed = false;
    std::map<int64_t, PrintedLine> lines;
};

struct PrintedJob {
    std::string errors;  // empty when the decoder accepted the stream
    std::vector<PrintedPage> pages;
    bool resetAtEnd = false;
};

bool Carries(const PrintedLine& l) {
    for (int k = 0; k < 4; ++k) {
        if (l.records[k] > 0) return true;
        for (const auto* bits : {&l.bits1[k], &l.bits2[k]})
            for (uint8_t b : *bits)
                if (b != 0) return true;
    }
    return false;
}

PrintedJob ReadPlanes(const sp::Job& job) {
    PrintedJob out;
    for (const std::string& e : job.errors) out.errors += e + "\n";
    out.resetAtEnd = job.reset_at_end;
    for (const sp::Page& page : job.pages) {
        PrintedPage p;
        p.formFeed = page.form_feed;
        const int pitch = page.v_dpi() > 0 ? 1200 / page.v_dpi() : 0;
        for (std::size_t r = 0; r < page.rows && pitch > 0; ++r) {
            PrintedLine l;
            for (int k = 0; k < sp::kPlanes; ++k) {
                l.records[k] = page.data[k][r];
                if (page.row_bytes) l.bits1[k].assign(page.row(k, r), page.row(k, r) + page.row_bytes);
            }
            if (Carries(l)) p.lines.emplace(static_cast<int64_t>(r) * pitch, std::move(l));
        }
        out.pages.push_back(std::move(p));
    }
    return out;
}

PrintedJob Read(Reader reader, const std::vector<uint8_t>& bytes) {
    if (reader == Reader::Qnm) return ReadPlanes(sp::decode_print_stream(bytes));
    if (reader == Reader::Qnl) return ReadPlanes(streamdump::qnl::decode_qnl_stream(bytes));
    PrintedJob out;
    q6::Job job;
    std::string why;
    if (!q6::decode_qr6(bytes, job, &why)) out.errors = why.empty() ? "not a sound stream" : why;
    out.resetAtEnd = job.reset_at_end;
    for (const q6::Page& page : job.pages) {
        PrintedPage p;
        p.formFeed = page.form_feed;
        for (const auto& [y, line] : page.lines) {
            PrintedLine l;
            l.bits1 = line.bits1;
            l.bits2 = line.bits2;
            l.records = line.writes;
            if (Carries(l)) p.lines.emplace(y, std::move(l));
        }
        out.pages.push_back(std::move(p));
    }
    return out;
}

// Where `got` first departs from `want`, or empty when they are alike.
std::string FirstDifference(const std::map<int64_t, PrintedLine>& want, const std::map<int64_t, PrintedLine>& got) {
    auto w = want.begin();
    auto g = got.begin();
    for (; w != want.end() && g != got.end(); ++w, ++g) {
        if (w->first != g->first) {
            std::ostringstream os;
            os << "line " << std::min(w->first, g->first) << " is "
               << (w->first < g->first ? "missing" : "printed but should not be");
            return os.str();
        }
        if (!(w->second == g->second)) return "line " + std::to_string(w->first) + " is printed otherwise";
    }
    if (w != want.end()) return "line " + std::to_string(w->first) + " and " + std::to_string(std::distance(w, want.end()) - 1) + " more are missing";
    if (g != got.end()) return "line " + std::to_string(g->first) + " is printed but should not be";
    return "";
}

class CancelAtEveryBand : public testing::TestWithParam<Case> {};

TEST_P(CancelAtEveryBand, PagePrintsTheBandsItWasHandedAndTheJobEnds) {
    const Case& c = GetParam();
    const int dpi = BandDpi(c.quality);
    const Sheet sheet = SheetFor(dpi);
    const uint32_t height = sheet.pageHeight(dpi);
    const int bands = static_cast<int>((height + kBandRows - 1) / kBandRows);
    ASSERT_GE(bands, 3);  // a first band, bands in the middle and a short last one

    const fs::path picture = WorkDir() / (std::string(c.name) + ".ppm");
    WritePicture(picture, sheet.pageWidth(dpi), height);
    const std::string image = e2e::Quote(picture.string());
    const std::string args = "--paper " + std::to_string(sheet.width) + "x" + std::to_string(sheet.height) +
                             " --set Quality=" + std::to_string(c.quality) + " --set Document=" +
                             std::to_string(c.document) + (c.mono ? " --set ColorMode=2" : "") + " " + image + " " +
                             image;

    // The whole job: two pages alike, each inked from its first row.
    const std::string cleanName = std::string(c.name) + "_whole";
    const e2e::Result whole = e2e::PrintJob(WorkDir(), cleanName, c.bundle, args);
    ASSERT_EQ(whole.exit, 0) << whole.err;
    ASSERT_TRUE(whole.err.empty()) << whole.err;
    const PrintedJob clean = Read(c.reader, e2e::ReadFile(WorkDir() / (cleanName + ".bin")));
    ASSERT_TRUE(clean.errors.empty()) << clean.errors;
    ASSERT_EQ(clean.pages.size(), 2u);
    ASSERT_FALSE(clean.pages[0].lines.empty());
    const int64_t top = clean.pages[0].lines.begin()->first;
    const int64_t bandLines = int64_t{kBandRows} * 1200 / dpi;  // paper lines (1/1200 inch) of a whole band
    EXPECT_GT(clean.pages[0].lines.rbegin()->first - top, (bands - 1) * bandLines) << "the page is not inked down to its last band";
    const e2e::Result verdict = e2e::Streamdump(WorkDir(), cleanName);
    EXPECT_EQ(verdict.exit, 0) << verdict.err;

    // Cancelled once k bands were handed out (0: before the first page). The band that brought the count to k is not
    // printed: the host sees the cancel before it hands that band on.
    for (int k = 0; k <= 2 * bands; ++k) {
        const std::string name = std::string(c.name) + "_cancel" + std::to_string(k);
        SCOPED_TRACE("cancel after " + std::to_string(k) + " of " + std::to_string(2 * bands) + " bands");
        const e2e::Result r = e2e::PrintJob(WorkDir(), name, c.bundle, args + " --cancel-after-band " + std::to_string(k));
        EXPECT_EQ(r.exit, 0) << r.err;
        EXPECT_TRUE(r.err.empty()) << r.err;
        const PrintedJob job = Read(c.reader, e2e::ReadFile(WorkDir() / (name + ".bin")));
        EXPECT_TRUE(job.errors.empty()) << job.errors;
        EXPECT_TRUE(job.resetAtEnd);
        ASSERT_EQ(job.pages.size(), 2u);
        const std::array<int, 2> printed = {k == 0 ? 0 : std::min(k - 1, bands), k <= bands ? 0 : k - bands - 1};
        for (int p = 0; p < 2; ++p) {
            SCOPED_TRACE("page " + std::to_string(p + 1) + ", " + std::to_string(printed[p]) + " bands printed");
            EXPECT_TRUE(job.pages[p].formFeed);
            std::map<int64_t, PrintedLine> want = clean.pages[p].lines;
            if (printed[p] < bands) want.erase(want.lower_bound(top + printed[p] * bandLines), want.end());
            const std::string diff = FirstDifference(want, job.pages[p].lines);
            EXPECT_TRUE(diff.empty()) << diff;
        }
        if (testing::Test::HasFailure()) break;  // the first cancel count that fails tells the story
    }
}

INSTANTIATE_TEST_SUITE_P(
    CoresAndHalftones, CancelAtEveryBand,
    testing::Values(
        // The two-head QNM core: ordered dither at 300 dpi (and mono), error diffusion in the 1200-dpi class.
        Case{"qnm2_dither_300", "printmod-qnmini", Reader::Qnm, 8, 2, false},
        Case{"qnm2_dither_300_mono", "printmod-qnmini", Reader::Qnm, 8, 2, true},
        Case{"qnm2_diffusion_1200", "printmod-qnmini", Reader::Qnm, 15, 1, false},
        // The four-head QNM core, both model sets.
        Case{"qnm4_set1_dither_600", "printmod-qnm-jp", Reader::Qnm, 13, 2, false},
        Case{"qnm4_set1_diffusion_150", "printmod-qnm-jp", Reader::Qnm, 12, 1, false},
        Case{"qnm4_set2_dither_150", "printmod-qnm", Reader::Qnm, 12, 2, false},
        Case{"qnm4_set2_diffusion_300", "printmod-qnm", Reader::Qnm, 8, 1, false},
        // The QNL core.
        Case{"qnl_dither_600", "printmod-qnl", Reader::Qnl, 13, 2, false},
        Case{"qnl_diffusion_300", "printmod-qnl", Reader::Qnl, 8, 1, false},
        Case{"qnl_diffusion_1200", "printmod-qnl", Reader::Qnl, 15, 1, false},
        // The QR6 core at each resolution, both halftones, and mono.
        Case{"qr6_dither_150", "printmod-qr6", Reader::Qr6, 12, 2, false},
        Case{"qr6_dither_300", "printmod-qr6", Reader::Qr6, 8, 2, false},
        Case{"qr6_dither_600", "printmod-qr6", Reader::Qr6, 13, 2, false},
        Case{"qr6_dither_1200", "printmod-qr6", Reader::Qr6, 15, 2, false},
        Case{"qr6_diffusion_150", "printmod-qr6", Reader::Qr6, 12, 1, false},
        Case{"qr6_diffusion_300", "printmod-qr6", Reader::Qr6, 8, 1, false},
        Case{"qr6_diffusion_600", "printmod-qr6", Reader::Qr6, 13, 1, false},
        Case{"qr6_diffusion_1200", "printmod-qr6", Reader::Qr6, 15, 1, false},
        Case{"qr6_diffusion_300_mono", "printmod-qr6", Reader::Qr6, 8, 1, true}),
    [](const testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace
