// The four-head bundles as whole jobs through pmhost: every quality in colour and mono, the media and document
// types that pick the reduced, 45-nozzle and two-rows-apart pass modes, composite grey. The stream is read back by
// streamdump's print decoder: it parses, its passes are four-head passes, and every row of every printed plane is
// written once.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "e2e_run.h"
#include "print_decode.h"

namespace {

namespace fs = std::filesystem;
namespace sp = streamdump::print;
using e2e::Quote;

struct Mode {
    const char* bundle;
    int quality;     // 12 draft 150 dpi, 8 normal 300, 13 fine 600, 15 and 11 the 1200-dpi classes
    int colorMode;   // 3 colour, 2 mono
    int mediaType;   // 1..6
    int document;    // 1 error diffusion, 2 ordered dither, 3 custom: HalfTone 1 diffusion, 2 ordered dither
    int halfTone;
    const char* paper;
};

bool Diffusion(const Mode& m) { return m.document == 1 || (m.document == 3 && m.halfTone == 1); }
bool Mono(const Mode& m) { return m.colorMode != 3; }
bool Fine(const Mode& m) { return m.quality == 15 || m.quality == 11; }  // two printed lines per page row
int Resolution(const Mode& m) { return m.quality == 8 ? 300 : m.quality == 12 ? 150 : 600; }
// Grey from all four inks: plain paper's medium code on a mono page in the 600-dpi and 1200-dpi classes.
bool CompositeGrey(const Mode& m) { return Mono(m) && m.mediaType == 3 && m.quality != 8 && m.quality != 12; }
// The 45-nozzle mode of the first model set: error diffusion on ink-jet (MediaType 2) or glossy (4) paper in the
// 1200-dpi classes.
bool Narrow(const Mode& m) {
    return std::string(m.bundle) == "printmod-qnm-jp" && Fine(m) && m.document == 1 &&
           (m.mediaType == 2 || m.mediaType == 4);
}
// Multi-level drops: error diffusion at 300 and 600 dpi.
bool MultiLevel(const Mode& m) {
    return (Diffusion(m) || CompositeGrey(m)) && (m.quality == 8 || m.quality == 13);
}
// Composite grey on the four-head machines: the second glossy grade (MediaType 3) from 600 dpi up.

std::string Name(const Mode& m) {
    std::string s = std::string(m.bundle) == "printmod-qnm" ? "qnm" : "qnm_jp";
    s += "_q" + std::to_string(m.quality) + (Mono(m) ? "_mono" : "_colour") + "_media" + std::to_string(m.mediaType) +
         "_doc" + std::to_string(m.document);
    if (m.document == 3) s += "_ht" + std::to_string(m.halfTone);
    return s + "_" + m.paper;
}
void PrintTo(const Mode& m, std::ostream* os) { *os << Name(m); }

// A small picture, fitted by pmhost to the whole page: patches of the primaries, black, secondaries and grey on a
// white frame.
void WritePicture(const fs::path& p) {
    constexpr int kW = 40, kH = 24;
    static const uint8_t kPatch[8][3] = {{0, 255, 255}, {255, 0, 255}, {255, 255, 0}, {0, 0, 0},
                                         {255, 0, 0},   {0, 255, 0},   {0, 0, 255},   {128, 128, 128}};
    std::ofstream o(p, std::ios::binary);
    o << "P6\n" << kW << " " << kH << "\n255\n";
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const bool frame = x < 2 || x >= kW - 2 || y < 2 || y >= kH - 2;
            const uint8_t* c = frame ? kPatch[0] : kPatch[((x - 2) / 9) + 4 * ((y - 2) / 10)];
            const char px[3] = {static_cast<char>(frame ? 255 : c[0]), static_cast<char>(frame ? 255 : c[1]),
                                static_cast<char>(frame ? 255 : c[2])};
            o.write(px, 3);
        }
}

class Job {
public:
    Job() {
        char tmpl[] = "/tmp/ni-e2e-modes-XXXXXX";
        if (mkdtemp(tmpl) == nullptr) std::abort();
        dir_ = tmpl;
        picture_ = dir_ / "picture.ppm";
        WritePicture(picture_);
    }
    ~Job() { fs::remove_all(dir_); }
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;

    // Prints the picture with the mode's settings; returns pmhost's result, the stream in `bytes`.
    e2e::Result Print(const Mode& m, std::vector<uint8_t>* bytes) {
        const fs::path out = dir_ / "job.prn";
        const std::string cmd = Quote(NI_PMHOST) + " print " +
                                Quote(std::string(NI_BUNDLE_DIR) + "/" + m.bundle + ".plugin") + " --paper " +
                                m.paper + " --set Quality=" + std::to_string(m.quality) +
                                " --set ColorMode=" + std::to_string(m.colorMode) +
                                " --set MediaType=" + std::to_string(m.mediaType) +
                                " --set Document=" + std::to_string(m.document) +
                                " --set HalfTone=" + std::to_string(m.halfTone) + " -o " + Quote(out.string()) + " " +
                                Quote(picture_.string());
        const e2e::Result r = e2e::RunCommand(cmd, "/dev/null", dir_ / "stderr.txt");
        *bytes = e2e::ReadFile(out);
        return r;
    }

private:
    fs::path dir_, picture_;
};

std::string Errors(const sp::Job& job) {
    std::string s;
    for (const auto& e : job.errors) s += e + "\n";
    return s;
}

bool HasInk(const sp::Page& page, int plane) {
    for (uint8_t b : page.planes[plane])
        if (b != 0) return true;
    return false;
}

// Page rows in dots: the page rectangle of the module's paper list (A4 818 points high, Letter 768) at the job's
// resolution, twice over in the 1200-dpi classes.
std::size_t PageRows(const Mode& m) {
    const int points = std::string(m.paper) == "A4" ? 818 : 768;
    return static_cast<std::size_t>(points * Resolution(m) / 72) * (Fine(m) ? 2 : 1);
}

class PrintMode : public ::testing::TestWithParam<Mode> {};

TEST_P(PrintMode, StreamParsesAndEveryPlaneRowIsWrittenOnce) {
    const Mode m = GetParam();
    Job job;
    std::vector<uint8_t> bytes;
    const e2e::Result r = job.Print(m, &bytes);
    ASSERT_EQ(r.exit, 0) << r.err;
    ASSERT_TRUE(sp::looks_like_print_stream(bytes));
    const sp::Job decoded = sp::decode_print_stream(bytes);
    ASSERT_TRUE(decoded.ok()) << Errors(decoded);
    EXPECT_EQ(decoded.marker_last, 0x05);
    EXPECT_TRUE(decoded.reset_at_end);
    ASSERT_EQ(decoded.pages.size(), 1u);
    const sp::Page& page = decoded.pages[0];
    EXPECT_TRUE(page.form_feed);
    EXPECT_EQ(page.paper_code, std::string(m.paper) == "A4" ? 1 : 0);
    EXPECT_EQ(page.tray, 0x01);
    EXPECT_EQ(page.bits_per_dot, MultiLevel(m) ? 2 : 1);
    EXPECT_EQ(page.plain_mono, Mono(m) && !CompositeGrey(m));
    ASSERT_TRUE(page.nozzles.has_value());
    if (Narrow(m)) {
        EXPECT_EQ((*page.nozzles)[1], 103);
        EXPECT_EQ((*page.nozzles)[2], 147);
    } else {
        EXPECT_EQ((*page.nozzles)[2], 149);
    }

    // Every row down to the last dot (as streamdump checks a stream). The page-end flush shifts each buffer down
    // the head by the feed it missed; a buffer without a dot goes out as its feed alone, which tells no reader
    // where its blank rows would have lain, so the blank rows below the last dot are not accounted for.
    ASSERT_LE(page.inked_rows(), PageRows(m));
    const std::size_t rows = page.inked_rows();
    const std::vector<int> planes = sp::printed_planes(page);
    ASSERT_FALSE(planes.empty());
    for (int k : planes) {
        const sp::Coverage c = sp::coverage(page, k, rows);
        EXPECT_EQ(c.missing, 0u) << "plane " << k << " of " << rows << " rows, first missing row " << c.first_missing;
        EXPECT_EQ(c.repeated, 0u) << "plane " << k << ", first repeated row " << c.first_repeated;
    }
    if (Mono(m)) {
        bool inked = false;
        for (int k : planes) inked = inked || HasInk(page, k);
        EXPECT_TRUE(inked);
    } else {
        for (int k : {sp::kCyan, sp::kMagenta, sp::kYellow}) EXPECT_TRUE(HasInk(page, k)) << "plane " << k;
    }
}

// Whole pages take seconds each under the sanitizers: every quality in colour and mono once per bundle, the media
// taking turns, with the modes that choose their own pass tables (reduced, 45-nozzle, the media-3-to-5 modes,
// composite grey) among them.
std::vector<Mode> Modes() {
    std::vector<Mode> v;
    for (const char* bundle : {"printmod-qnm-jp", "printmod-qnm"}) {
        v.push_back({bundle, 12, 3, 1, 1, 1, "Letter"});  // 150 dpi, x3 diffusion
        v.push_back({bundle, 12, 2, 2, 2, 1, "Letter"});  // 150 dpi mono, x3 dither
        v.push_back({bundle, 8, 3, 1, 1, 1, "Letter"});   // 300 dpi multi-level, reduced nozzles
        v.push_back({bundle, 8, 2, 5, 2, 1, "A4"});       // 300 dpi mono dither on transparency
        v.push_back({bundle, 13, 3, 4, 3, 2, "A4"});      // 600 dpi custom dither on glossy
        v.push_back({bundle, 13, 2, 3, 2, 1, "A4"});      // composite grey, two rows apart
        v.push_back({bundle, 15, 3, 2, 1, 1, "A4"});      // 1200 dpi on ink-jet paper: 45 nozzles in the first set
        v.push_back({bundle, 11, 3, 3, 2, 1, "A4"});      // 2400 x 1200 on the second glossy grade
    }
    return v;
}

INSTANTIATE_TEST_SUITE_P(Pages, PrintMode, ::testing::ValuesIn(Modes()),
                         [](const ::testing::TestParamInfo<Mode>& i) { return Name(i.param); });

}  // namespace
