// Print modes of the QNM bundles as whole jobs through pmhost, shared by the two-head and four-head end-to-end
// tests: the settings of a mode, what they imply for the stream, a picture, the pmhost run and the checks every
// decoded page must pass. What sets the head layouts apart is handed in as data (Expect).
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "e2e_run.h"
#include "print_decode.h"

namespace e2e::modes {

namespace fs = std::filesystem;
namespace sp = streamdump::print;

struct Mode {
    const char* bundle;
    int quality;     // 12 draft 150 dpi, 8 normal 300, 13 fine 600, 15 and 11 the 1200-dpi classes
    int colorMode;   // 3 colour, 2 mono
    int mediaType;   // 1..6
    int document;    // 1 error diffusion, 2 ordered dither, 3 custom: HalfTone 1 diffusion, 2 ordered dither
    int halfTone;
    const char* paper;  // a paper name of pmhost, or WIDTHxHEIGHT in points
};

inline bool Diffusion(const Mode& m) { return m.document == 1 || (m.document == 3 && m.halfTone == 1); }
inline bool Mono(const Mode& m) { return m.colorMode != 3; }
inline bool Fine(const Mode& m) { return m.quality == 15 || m.quality == 11; }  // two printed lines per page row
inline int Resolution(const Mode& m) { return m.quality == 8 ? 300 : m.quality == 12 ? 150 : 600; }
// Grey from all four inks: a mono page on the second glossy grade (MediaType 3) in the 600-dpi and 1200-dpi classes.
inline bool CompositeGrey(const Mode& m) { return Mono(m) && m.mediaType == 3 && m.quality != 8 && m.quality != 12; }
// Multi-level drops: error diffusion (composite grey always diffuses) at 300 and 600 dpi.
inline bool MultiLevel(const Mode& m) { return (Diffusion(m) || CompositeGrey(m)) && (m.quality == 8 || m.quality == 13); }

// "printmod-qnm-jp" gives "qnm_jp".
inline std::string ShortName(const std::string& bundle) {
    std::string s = bundle.rfind("printmod-", 0) == 0 ? bundle.substr(9) : bundle;
    for (char& c : s)
        if (c == '-') c = '_';
    return s;
}

inline std::string Name(const Mode& m) {
    std::string s = ShortName(m.bundle);
    s += "_q" + std::to_string(m.quality) + (Mono(m) ? "_mono" : "_colour") + "_media" + std::to_string(m.mediaType) +
         "_doc" + std::to_string(m.document);
    if (m.document == 3) s += "_ht" + std::to_string(m.halfTone);
    std::string paper = m.paper;
    for (char& c : paper)
        if (c == 'x') c = '_';
    return s + "_" + paper;
}
inline void PrintTo(const Mode& m, std::ostream* os) { *os << Name(m); }

// A small picture, fitted by pmhost to the whole page: patches of the primaries, black, secondaries and grey on a
// white frame.
inline void WritePicture(const fs::path& p) {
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

// The pmhost options of a mode's settings.
inline std::string SettingsOptions(const Mode& m) {
    return " --set Quality=" + std::to_string(m.quality) + " --set ColorMode=" + std::to_string(m.colorMode) +
           " --set MediaType=" + std::to_string(m.mediaType) + " --set Document=" + std::to_string(m.document) +
           " --set HalfTone=" + std::to_string(m.halfTone);
}

// A working folder with the picture in it, removed with everything in it.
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

    const fs::path& dir() const { return dir_; }
    const fs::path& picture() const { return picture_; }

    // Prints `image` (the picture when empty) with the mode's settings; returns pmhost's result, the stream in
    // `bytes`.
    e2e::Result Print(const Mode& m, std::vector<uint8_t>* bytes, const fs::path& image = {}) {
        const fs::path out = dir_ / "job.prn";
        const std::string cmd = Quote(NI_PMHOST) + " print " +
                                Quote(std::string(NI_BUNDLE_DIR) + "/" + m.bundle + ".plugin") + " --paper " +
                                m.paper + SettingsOptions(m) + " -o " + Quote(out.string()) + " " +
                                Quote((image.empty() ? picture_ : image).string());
        const e2e::Result r = e2e::RunCommand(cmd, "/dev/null", dir_ / "stderr.txt");
        *bytes = e2e::ReadFile(out);
        return r;
    }

private:
    fs::path dir_, picture_;
};

inline std::string Errors(const sp::Job& job) {
    std::string s;
    for (const auto& e : job.errors) s += e + "\n";
    return s;
}

inline bool HasInk(const sp::Page& page, int plane) {
    for (uint8_t b : page.planes[plane])
        if (b != 0) return true;
    return false;
}

// Page rows in dots: the page rectangle of the module's paper list (A4 818 points high, Letter 768) at the job's
// resolution, twice over in the 1200-dpi classes.
inline std::size_t PageRows(const Mode& m) {
    const int points = std::string(m.paper) == "A4" ? 818 : 768;
    return static_cast<std::size_t>(points * Resolution(m) / 72) * (Fine(m) ? 2 : 1);
}

// What a page of a head layout must show beyond what every QNM page shows.
struct Expect {
    std::optional<uint8_t> marker;  // last byte of the job and page header marker
    std::optional<uint8_t> tray;    // "T" operand
    std::optional<std::array<uint8_t, 2>> nozzles;  // first and last nozzle of "P"
    // Rows to account for: the page's rows, or (0) down to the last dot, for layouts whose page-end flush sends a
    // blank buffer as its feed alone.
    std::size_t rows = 0;
    // The colour planes the picture must ink in colour (black may be left to the composite of the others).
    std::vector<int> colourPlanes = {sp::kCyan, sp::kMagenta, sp::kYellow, sp::kBlack};
};

// Decodes a whole job of one page of the mode and checks it: it parses, its header says the mode, every row of
// every printed plane is written once, nothing lies below the page and the picture's inks are there. Returns the
// decoded job for further checks.
inline sp::Job CheckModeJob(const Mode& m, const std::vector<uint8_t>& bytes, const Expect& e) {
    EXPECT_TRUE(sp::looks_like_print_stream(bytes));
    sp::Job decoded = sp::decode_print_stream(bytes);
    EXPECT_TRUE(decoded.ok()) << Errors(decoded);
    EXPECT_TRUE(decoded.reset_at_end);
    if (e.marker) {
        EXPECT_EQ(decoded.marker_last, *e.marker);
    }
    EXPECT_EQ(decoded.pages.size(), 1u);
    if (decoded.pages.size() != 1) return decoded;
    const sp::Page& page = decoded.pages[0];
    EXPECT_TRUE(page.form_feed);
    if (std::string(m.paper) == "A4" || std::string(m.paper) == "Letter") {
        EXPECT_EQ(page.paper_code, std::string(m.paper) == "A4" ? 1 : 0);
    }
    if (e.tray) {
        EXPECT_EQ(page.tray, *e.tray);
    }
    EXPECT_EQ(page.bits_per_dot, MultiLevel(m) ? 2 : 1);
    EXPECT_EQ(page.plain_mono, Mono(m) && !CompositeGrey(m));
    if (e.nozzles) {
        EXPECT_TRUE(page.nozzles.has_value());
        if (page.nozzles) {
            EXPECT_EQ((*page.nozzles)[1], (*e.nozzles)[0]);
            EXPECT_EQ((*page.nozzles)[2], (*e.nozzles)[1]);
        }
    }

    const std::size_t rows = e.rows ? e.rows : page.inked_rows();
    if (e.rows) {
        EXPECT_LE(page.inked_rows(), rows);
    }
    const std::vector<int> planes = sp::printed_planes(page);
    EXPECT_FALSE(planes.empty());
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
        for (int k : e.colourPlanes) EXPECT_TRUE(HasInk(page, k)) << "plane " << k;
    }
    return decoded;
}

// Prints the picture in the mode and checks the job (CheckModeJob); the stream and its decoded job for further
// checks, which need a page: ends the test when pmhost failed or the job has no single page.
inline void PrintAndCheck(Job& job, const Mode& m, const Expect& e, std::vector<uint8_t>* bytes, sp::Job* decoded) {
    const e2e::Result r = job.Print(m, bytes);
    ASSERT_EQ(r.exit, 0) << r.err;
    *decoded = CheckModeJob(m, *bytes, e);
    ASSERT_EQ(decoded->pages.size(), 1u);
}

}  // namespace e2e::modes
