// The finest mode of every printer module, on A4 and on Legal, printed through pmhost and previewed by streamdump as
// `streamdump --png OUT FILE` does, without --scale. One pixel a dot, such a page's preview does not fit the
// 512 MB budget beside the page's rebuilt rows (an A4 page at 2400 x 1200 dpi would take 1.5 GB): each page is
// rendered at the smallest whole scale that fits what the budget has left, a line on the standard error stream says
// which and why, and the exit status is the stream's, 0. The whole reading stays within the budget, as the budget's
// own high-water mark shows: the reading is done in this process through the tool's own entry (dump_stream, what
// streamdump runs on the file it read) on a budget the test holds. The two-page jobs are read once more by the tool
// itself.
//
// The finest modes, from the modules' option templates (Quality 8, 13, 15, 11 and MediaType 1 to 6 for every model):
// the QNM modules, two-head and four-head, print 2400 x 1200 dpi at Quality 11; the QNL module at Quality 15 on
// MediaType 2 to 4 (2, ink-jet paper, here); the QR6 module's finest step, its 1200-dpi class, is Quality 15 (its
// Quality 11 prints at 600 dpi). The AppleTalk modules carry the four-head core of their USB twins (printmod-qnmat-jp
// printmod-qnm-jp's model set, printmod-qnmat printmod-qnm's): through atpeer they send their twin's stream byte for
// byte in the finest mode too, so the preview of their pages is the one checked here for the twin.
//
// Each job has one page, but for a Legal job of two pages for each of the tool's readers (the QNM modules', QNL's
// and QR6's): every page has its preview, each at its own scale.
//
// The picture is small and pmhost fits it to the page: its top and bottom rows and a mid-grey stripe between them
// are inked, so the preview spans the page from top to bottom while the module has little to halftone. The stripe
// joins the two, so that every module prints the page as one run of passes. (With a white stretch between the
// faint lower edge of a grey block and the bottom row, streamdump's QNL coverage check called one row of that edge
// lost on the A4 page at 2400 x 1200 dpi: its test of a run's end looks at the last pass on a row's lines anywhere
// below, also in a later run. That is the QNL reader's check, not the preview's, and is left to it.)
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "dump_stream.h"
#include "e2e_run.h"
#include "peer.h"
#include "pmhost_jobs.h"
#include "stream_limits.h"

namespace {

namespace fs = std::filesystem;

fs::path workDir() { return e2e::WorkDir("preview_e2e_"); }

// 24 x 60 pixels, taller than either paper, so pmhost fits it to the page's height: patches of the four inks along
// the top, black along the bottom, and a mid-grey stripe down the middle that joins them.
const fs::path& picture() {
    static const fs::path p = [] {
        const fs::path path = workDir() / "finest.ppm";
        constexpr int kW = 24, kH = 60;
        static const unsigned char kPatch[4][3] = {{0, 255, 255}, {255, 0, 255}, {255, 255, 0}, {0, 0, 0}};
        std::string px;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                const unsigned char* c = kPatch[3];
                unsigned char grey[3] = {128, 128, 128}, white[3] = {255, 255, 255};
                if (y < 2) c = kPatch[x * 4 / kW];
                else if (y < kH - 2) c = x >= 10 && x < 14 ? grey : white;
                px.append(reinterpret_cast<const char*>(c), 3);
            }
        std::ofstream(path, std::ios::binary) << "P6\n" << kW << " " << kH << "\n255\n" << px;
        return path;
    }();
    return p;
}

struct Finest {
    const char* bundle;
    std::string settings;  // pmhost --set options of the finest mode
    const char* resolution;  // how the listing names it
    bool twoPages = false;   // the Legal job has two pages, also read by the tool itself
};

struct Paper {
    const char* name;
    double width, height;  // points
};

void PrintTo(const Finest& f, std::ostream* os) { *os << f.bundle << " " << f.settings; }
void PrintTo(const Paper& p, std::ostream* os) { *os << p.name; }

const Finest kFinest[] = {
    {"printmod-qnmini", "--set Quality=11", "2400x1200 dpi", true},
    {"printmod-qnmini-jp", "--set Quality=11", "2400x1200 dpi"},
    {"printmod-qnm-jp", "--set Quality=11", "2400x1200 dpi"},
    {"printmod-qnm", "--set Quality=11", "2400x1200 dpi"},
    {"printmod-qnl", "--set Quality=15 --set MediaType=2", "2400x1200 dpi", true},
    {"printmod-qr6", "--set Quality=15", "R 03 03  resolution", true},
};
const Paper kPapers[] = {{"A4", 595, 842}, {"Legal", 612, 1008}};

std::string Settings(const Finest& f) { return f.settings + " --set ColorMode=3 --set Document=1"; }

std::string Name(const Finest& f, const Paper& p) {
    std::string s = std::string(f.bundle).substr(9) + "_" + p.name;
    for (char& c : s)
        if (c == '-') c = '_';
    return s;
}

std::string ReadText(std::FILE* f) {
    std::string s;
    std::rewind(f);
    for (int c; (c = std::fgetc(f)) != EOF;) s.push_back(static_cast<char>(c));
    return s;
}

// Width and height from a PNG file's header, 0 x 0 when it is no PNG.
std::pair<uint32_t, uint32_t> PngSize(const fs::path& p) {
    const std::vector<uint8_t> b = e2e::ReadFile(p);
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (b.size() < 24 || !std::equal(kSignature, kSignature + 8, b.begin())) return {0, 0};
    auto be32 = [&](std::size_t i) {
        return (uint32_t{b[i]} << 24) | (uint32_t{b[i + 1]} << 16) | (uint32_t{b[i + 2]} << 8) | b[i + 3];
    };
    return {be32(16), be32(20)};
}

// What streamdump says of a page previewed at a scale of its choosing.
struct Note {
    int scale = 1;
    std::size_t width = 0, height = 0;
    int finer = 0;
    std::size_t finerWidth = 0, finerHeight = 0, more = 0, left = 0;
};

// The lines on standard error, one for each page previewed at a scale above 1 (the others keep scale 1); false when
// there is anything else.
bool ParseNotes(const std::string& err, std::vector<Note>* notes) {
    std::size_t at = 0;
    while (at < err.size()) {
        const std::size_t end = err.find('\n', at);
        if (end == std::string::npos) return false;
        const std::string line = err.substr(at, end - at);
        at = end + 1;
        int page = 0, n = 0;
        Note note;
        if (std::sscanf(line.c_str(),
                        "streamdump: page %d: previewed at --scale %d, %zu x %zu pixels, the smallest scale that fits: "
                        "at --scale %d a preview of %zu x %zu pixels would take %zu MB more, but only %zu MB of "
                        "streamdump's 512 MB budget are left%n",
                        &page, &note.scale, &note.width, &note.height, &note.finer, &note.finerWidth,
                        &note.finerHeight, &note.more, &note.left, &n) != 9 ||
            static_cast<std::size_t>(n) != line.size() || page < 1 ||
            static_cast<std::size_t>(page) > notes->size())
            return false;
        (*notes)[static_cast<std::size_t>(page) - 1] = note;
    }
    return true;
}

// Once for each of the tool's readers the Legal job has two pages: each gets its preview, at a scale of its own.
int Pages(const Finest& f, const Paper& p) { return f.twoPages && std::string(p.name) == "Legal" ? 2 : 1; }

fs::path PagePng(const std::string& name, int page, int pages) {
    return workDir() / (pages == 1 ? name + ".png" : name + "-" + std::to_string(page) + ".png");
}

class FinestPreview : public ::testing::TestWithParam<std::tuple<Finest, Paper>> {};

TEST_P(FinestPreview, RendersEachPageAtTheSmallestScaleThatFitsTheBudget) {
    const auto& [finest, paper] = GetParam();
    const std::string name = Name(finest, paper);
    const int pages = Pages(finest, paper);
    std::string images;
    for (int i = 0; i < pages; ++i) images += " " + e2e::Quote(picture().string());
    const e2e::Result printed =
        e2e::PrintJob(workDir(), name, finest.bundle, std::string("--paper ") + paper.name + " " + Settings(finest) + images);
    ASSERT_EQ(printed.exit, 0) << printed.err;
    const std::vector<uint8_t> bytes = e2e::ReadFile(workDir() / (name + ".bin"));

    // Read as the tool reads it (no --scale), on a budget of the tool's size held here.
    streamdump::Budget budget(streamdump::kBudgetBytes);
    StreamdumpOptions opts;
    opts.png_out = (workDir() / (name + ".png")).string();
    opts.budget = &budget;
    std::FILE* listing = std::tmpfile();
    ASSERT_NE(listing, nullptr);
    testing::internal::CaptureStderr();
    const int status = streamdump::dump_stream(bytes, opts, listing, stderr);
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string text = ReadText(listing);
    std::fclose(listing);

    EXPECT_EQ(status, 0) << err;
    EXPECT_NE(text.find(finest.resolution), std::string::npos) << "not the finest mode";
    std::vector<Note> notes(static_cast<std::size_t>(pages));
    ASSERT_TRUE(ParseNotes(err, &notes)) << err;
    std::size_t largest = 0;
    for (int page = 1; page <= pages; ++page) {
        SCOPED_TRACE("page " + std::to_string(page));
        const auto [width, height] = PngSize(PagePng(name, page, pages));
        ASSERT_GT(width, 0u) << "no preview";
        largest = std::max(largest, std::size_t{width} * height * 3);
        const Note& note = notes[static_cast<std::size_t>(page) - 1];
        if (note.scale > 1) {
            // The scale said, the preview written, and the finer scale beyond what was left.
            EXPECT_EQ(note.width, width);
            EXPECT_EQ(note.height, height);
            EXPECT_EQ(note.finer, note.scale - 1);
            EXPECT_GT(note.more, note.left);
            EXPECT_GT(note.finerWidth, width);
        }
        // The preview keeps the page's proportions and spans the paper from top to bottom: its height over its
        // width is that of the paper less at most an inch of margins.
        const double aspect = static_cast<double>(height) / width;
        EXPECT_GE(aspect, (paper.height - 72) / paper.width) << width << " x " << height;
        EXPECT_LE(aspect, paper.height / (paper.width - 72)) << width << " x " << height;
    }
    // Within the budget, and every preview paid for out of it (3 bytes a pixel while it was written).
    EXPECT_LE(budget.peak(), budget.limit());
    EXPECT_GE(budget.peak(), largest);

    // The tool itself, once for each of its readers (the QNM modules', QNL's and QR6's), on the two-page Legal job:
    // the same previews, the same lines.
    if (pages > 1) {
        const std::string tool = name + "-tool";
        const e2e::Result run =
            e2e::RunCommand(e2e::Quote(NI_STREAMDUMP) + " --png " + e2e::Quote((workDir() / (tool + ".png")).string()) +
                                " " + e2e::Quote((workDir() / (name + ".bin")).string()),
                            workDir() / (name + ".sd"), workDir() / (name + ".sderr"));
        EXPECT_EQ(run.exit, 0) << run.err;
        EXPECT_EQ(run.err, err);
        for (int page = 1; page <= pages; ++page)
            EXPECT_EQ(e2e::ReadFile(PagePng(tool, page, pages)), e2e::ReadFile(PagePng(name, page, pages)))
                << "page " << page;
    }
}

INSTANTIATE_TEST_SUITE_P(Modules, FinestPreview, ::testing::Combine(::testing::ValuesIn(kFinest), ::testing::ValuesIn(kPapers)),
                         [](const ::testing::TestParamInfo<std::tuple<Finest, Paper>>& i) {
                             return Name(std::get<0>(i.param), std::get<1>(i.param));
                         });

// ---- The AppleTalk modules ------------------------------------------------------------------------------------------

struct Twin {
    const char* appletalk;
    const char* usb;
};

void PrintTo(const Twin& t, std::ostream* os) { *os << t.appletalk; }

class AppleTalkFinest : public ::testing::TestWithParam<std::tuple<Twin, Paper>> {};

TEST_P(AppleTalkFinest, SendsItsUSBTwinsStream) {
    const auto& [twin, paper] = GetParam();
    const Finest finest = kFinest[2];  // the four-head modules' finest mode
    const std::string options = std::string("--paper ") + paper.name + " " + Settings(finest) + " ";
    ::setenv("NI_ATALK_NAMES", (workDir() / "names").c_str(), 1);
    const fs::path recorded = workDir() / (std::string(twin.appletalk) + "_" + paper.name + ".prn");
    {
        attest::Peer peer(NI_ATPEER, {"--name", "Office:Norvane_Ink@*", "--out", recorded.string()});
        ASSERT_TRUE(peer.ready());
        const std::string cmd = e2e::Quote(NI_PMHOST) + " print " +
                                e2e::Quote(std::string(NI_BUNDLE_DIR) + "/" + twin.appletalk + ".plugin") +
                                " --connection AppleTalk --address 'pap://Office@Main Hall' " + options + " -o /dev/null " +
                                e2e::Quote(picture().string());
        const e2e::Result r = e2e::RunCommand(cmd, workDir() / "at.out", workDir() / "at.err");
        ASSERT_EQ(r.exit, 0) << r.err;
        EXPECT_EQ(peer.wait(), 0) << "atpeer took no job";
    }
    const std::string usb = std::string(twin.usb) + "_" + paper.name;
    const e2e::Result u = e2e::PrintJob(workDir(), usb, twin.usb, options + e2e::Quote(picture().string()));
    ASSERT_EQ(u.exit, 0) << u.err;
    const std::vector<uint8_t> bytes = e2e::ReadFile(recorded);
    ASSERT_FALSE(bytes.empty());
    EXPECT_TRUE(bytes == e2e::ReadFile(workDir() / (usb + ".bin"))) << "the AppleTalk stream differs from the USB twin's";
}

INSTANTIATE_TEST_SUITE_P(Modules, AppleTalkFinest,
                         ::testing::Combine(::testing::Values(Twin{"printmod-qnmat-jp", "printmod-qnm-jp"},
                                                              Twin{"printmod-qnmat", "printmod-qnm"}),
                                            ::testing::ValuesIn(kPapers)),
                         [](const ::testing::TestParamInfo<std::tuple<Twin, Paper>>& i) {
                             std::string s = std::string(std::get<0>(i.param).appletalk).substr(9) + "_" +
                                             std::get<1>(i.param).name;
                             for (char& c : s)
                                 if (c == '-') c = '_';
                             return s;
                         });

}  // namespace
