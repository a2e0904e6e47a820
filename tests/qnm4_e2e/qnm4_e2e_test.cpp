// One four-head bundle as whole jobs through pmhost: every quality, colour mode, medium and document type on a small
// sheet, and the modes with pass tables of their own on real papers. The stream is read back by streamdump's print
// decoder: it parses, its passes are four-head passes, every row of every printed plane is written once, and the
// rebuilt planes are the planes the core halftoned. Those come from the same job run in this process on the same
// module libraries: its stream must be pmhost's byte for byte, and the core's chunk hook records its planes.
#include <gtest/gtest.h>

#include <platform/CoreFoundation.h>
#include <platform/PrintSystem.h>
#include <platform/TestSeams.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Halftone.h"
#include "core_planes.h"
#include "entrypoints.h"
#include "page_image.h"
#include "plane_recorder.h"
#include "print_modes.h"
#include "print_png.h"

namespace {

using namespace e2e::modes;

constexpr const char* kBundle = NI_BUNDLE;
constexpr bool kFirstModelSet = NI_QNM_MODELSET == 1;

// A sheet in points that no paper of the module's list matches: pmhost gives it margins of 12 points at top and
// bottom and 18 at the sides.
struct Sheet {
    int width, height;
    std::string name() const { return std::to_string(width) + "x" + std::to_string(height); }
    PMRect paper() const { return PMRect{-12, -18, height - 12.0, width - 18.0}; }
    PMRect page() const { return PMRect{0, 0, height - 24.0, width - 36.0}; }
};
constexpr Sheet kSmallSheet{120, 110};
constexpr Sheet kChartSheet{180, 170};

// The page size in dots as the module and pmhost compute it: whole points times the resolution over 72.
uint32_t Dots(double points, int resolution) {
    const float v = static_cast<float>(static_cast<int32_t>(points)) * static_cast<float>(resolution) / 72.0f;
    return v > 0 ? static_cast<uint32_t>(v) : 0;
}

// The 45-nozzle mode of the first model set: document type 2 (Document 1) on ink-jet (MediaType 2) or glossy (4)
// paper in the 1200-dpi classes.
bool Narrow(const Mode& m) { return kFirstModelSet && Fine(m) && m.document == 1 && (m.mediaType == 2 || m.mediaType == 4); }

Expect FourHead(const Mode& m) {
    Expect e;
    e.marker = 0x05;
    e.tray = 0x01;
    if (Narrow(m)) e.nozzles = std::array<uint8_t, 2>{103, 147};
    // The second glossy grade may build black from the other inks (see Inks below).
    e.colourPlanes = {sp::kCyan, sp::kMagenta, sp::kYellow};
    if (m.mediaType != 3) e.colourPlanes.push_back(sp::kBlack);
    return e;
}

// ---- The same job in this process ---------------------------------------------------------------------------------

struct CFRelease_ {
    void operator()(const void* p) const {
        if (p) CFRelease(p);
    }
};
using CFHold = std::unique_ptr<const void, CFRelease_>;

struct TicketHold {
    PMTicketRef p = nullptr;
    ~TicketHold() { PMTicketReleaseAndClear(&p); }
};

CFStringRef String(const std::string& s) {
    return CFStringCreateWithCString(kCFAllocatorDefault, s.c_str(), kCFStringEncodingUTF8);
}

std::string Utf8(CFStringRef s) {
    char buffer[256] = {};
    if (!s || !CFStringGetCString(s, buffer, sizeof buffer, kCFStringEncodingUTF8)) return "";
    return buffer;
}

// The device id of the module's first model, as the machine would report it.
std::string DeviceID() {
    CFArrayRef models = nullptr;
    if (CreatePrinterBrowserModuleInfo(CFSTR("USB"), &models) != noErr || models == nullptr) return "";
    CFHold keep(models);
    if (CFArrayGetCount(models) == 0) return "";
    auto dict = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(models, 0));
    const std::string tag = Utf8(static_cast<CFStringRef>(CFDictionaryGetValue(dict, CFSTR("Printer Browser DeviceID"))));
    return "MFG:Norvane;" + tag + "CLS:PRINTER;";
}

// The job ticket pmhost builds for the mode on the sheet.
void BuildTicket(const Mode& m, const Sheet& sheet, TicketHold* job) {
    TicketHold doc, settings, paper;
    CFStringRef client = CFSTR("test");
    ASSERT_EQ(PMTicketCreate(kCFAllocatorDefault, kPMJobTicket, &job->p), noErr);
    ASSERT_EQ(PMTicketCreate(kCFAllocatorDefault, kPMDocumentTicket, &doc.p), noErr);
    ASSERT_EQ(PMTicketCreate(kCFAllocatorDefault, kPMPrintSettingsTicket, &settings.p), noErr);
    ASSERT_EQ(PMTicketCreate(kCFAllocatorDefault, kPMPaperInfoTicket, &paper.p), noErr);
    ASSERT_EQ(PMTicketSetCFString(doc.p, client, CFSTR("com.apple.print.DocumentTicket.PMDocPMInputFormat"),
                                  CFSTR("application/vnd.apple.printing-raster"), false),
              noErr);
    CFHold name(String("custom " + sheet.name()));
    ASSERT_EQ(PMTicketSetCFString(paper.p, client, CFSTR("com.apple.print.PaperInfo.PMPaperName"),
                                  static_cast<CFStringRef>(name.get()), false),
              noErr);
    const PMRect paperRect = sheet.paper(), pageRect = sheet.page();
    ASSERT_EQ(PMTicketSetPMRect(paper.p, client, CFSTR("com.apple.print.PaperInfo.PMUnadjustedPaperRect"), &paperRect,
                                false),
              noErr);
    ASSERT_EQ(PMTicketSetPMRect(paper.p, client, CFSTR("com.apple.print.PaperInfo.PMUnadjustedPageRect"), &pageRect,
                                false),
              noErr);
    ASSERT_EQ(PMTicketSetSInt32(settings.p, client, CFSTR("com.apple.print.PrintSettings.PMCopies"), 1, false), noErr);
    const std::pair<const char*, int> keys[] = {{"Quality", m.quality},     {"ColorMode", m.colorMode},
                                                {"MediaType", m.mediaType}, {"Document", m.document},
                                                {"HalfTone", m.halfTone}};
    for (const auto& [key, value] : keys) {
        CFHold k(String(std::string("Support.Norvane.Color.") + key));
        ASSERT_EQ(PMTicketSetSInt32(settings.p, client, static_cast<CFStringRef>(k.get()), value, false), noErr);
    }
    ASSERT_EQ(PMTicketSetTicket(settings.p, paper.p, kPMTopLevel), noErr);
    ASSERT_EQ(PMTicketSetTicket(job->p, doc.p, kPMTopLevel), noErr);
    ASSERT_EQ(PMTicketSetTicket(job->p, settings.p, kPMTopLevel), noErr);
}

// The band procedure: bands of 512 rows of the fitted image, as pmhost hands them out.
struct Bands {
    pmhost::PageRaster* raster = nullptr;
    uint32_t next = 0;
    std::vector<uint8_t> band;
    static inline Bands* current = nullptr;

    static OSStatus Next(PMJobContext, PMRasterBand* out) {
        Bands& b = *current;
        if (b.next >= b.raster->height()) {
            out->baseAddress = nullptr;
            out->size = 0;
            out->height = 0;
            return kPMEndOfPage;
        }
        const uint32_t rows = std::min<uint32_t>(512, b.raster->height() - b.next);
        b.band.resize(size_t{b.raster->width()} * rows * 4);
        std::string why;
        if (!b.raster->fillRows(b.next, rows, b.band.data(), &why)) return -36;  // an I/O error
        out->baseAddress = b.band.data();
        out->size = static_cast<UInt32>(b.band.size());
        out->yOffset = b.next;
        out->height = rows;
        out->depth = 32;
        out->order = 0;
        b.next += rows;
        return noErr;
    }
};

struct CoreRun {
    std::vector<uint8_t> stream;
    qnmtest::PlaneRecorder planes;
};

CoreRun* gRecording = nullptr;
void RecordChunk(_DEVDATA* pdev, _SURFOBJ* pso, int rows, BOOL ink) { gRecording->planes.Record(pdev, pso, rows, ink); }

// Runs the job through the module's entry points in this process, recording the halftoned planes.
void RunHere(const Mode& m, const Sheet& sheet, const fs::path& image, CoreRun* run) {
    NISetBundleSearchPath(NI_BUNDLE_DIR);
    ni::IOStandIn io;
    io.setDeviceID(DeviceID());
    const PMIOProcs procs = io.procs();
    PMContext context = nullptr;
    ASSERT_EQ(Initialize(nullptr, io.jobContext(), &procs, nullptr, &context), noErr);
    TicketHold ticket, converter;
    BuildTicket(m, sheet, &ticket);
    ASSERT_EQ(BeginJob(context, io.jobContext(), ticket.p, &converter.p), noErr);

    std::string why;
    const std::unique_ptr<pmhost::ImageReader> reader = pmhost::openImage(image.string(), &why);
    ASSERT_TRUE(reader) << why;
    const PMRect page = sheet.page();
    pmhost::PageRaster raster(*reader, Dots(page.right - page.left, Resolution(m)),
                              Dots(page.bottom - page.top, Resolution(m)));
    Bands bands;
    bands.raster = &raster;
    Bands::current = &bands;
    gRecording = run;
    run->planes.mirror = m.mediaType == 6;  // transparency printed mirrored
    ColordumpChunkHook = &RecordChunk;
    const OSStatus printed = PrintPage(context, io.jobContext(), ticket.p, &Bands::Next);
    ColordumpChunkHook = nullptr;
    gRecording = nullptr;
    Bands::current = nullptr;
    EXPECT_EQ(printed, noErr);
    EXPECT_EQ(EndJob(context, io.jobContext()), noErr);
    EXPECT_EQ(Terminate(&context, io.jobContext()), noErr);
    run->stream = io.captured();
}

// ---- Every mode on a small sheet ----------------------------------------------------------------------------------

class EveryMode : public ::testing::TestWithParam<Mode> {};

TEST_P(EveryMode, RebuiltPlanesAreTheCoresOwn) {
    const Mode m = GetParam();
    Job job;
    std::vector<uint8_t> bytes;
    sp::Job decoded;
    ASSERT_NO_FATAL_FAILURE(PrintAndCheck(job, m, FourHead(m), &bytes, &decoded));
    const sp::Page& page = decoded.pages[0];
    ASSERT_TRUE(page.nozzles.has_value());
    if (!Narrow(m)) {
        EXPECT_EQ((*page.nozzles)[2], 149);
    }

    CoreRun here;
    RunHere(m, kSmallSheet, job.picture(), &here);
    ASSERT_EQ(here.stream.size(), bytes.size());
    EXPECT_TRUE(here.stream == bytes) << "the job run here is not pmhost's";
    ASSERT_GT(here.planes.rows, 0u);
    EXPECT_EQ(qnmtest::CompareWithCore(page, here.planes, 0, here.planes.rows), "");
}

std::vector<Mode> AllModes() {
    static const std::string sheet = kSmallSheet.name();
    std::vector<Mode> v;
    for (int quality : {12, 8, 13, 15, 11})
        for (int colorMode : {3, 2})
            for (int media = 1; media <= 6; ++media)
                for (const auto& [document, halfTone] : {std::pair{1, 1}, {2, 1}, {3, 1}, {3, 2}})
                    v.push_back({kBundle, quality, colorMode, media, document, halfTone, sheet.c_str()});
    return v;
}

INSTANTIATE_TEST_SUITE_P(SmallSheet, EveryMode, ::testing::ValuesIn(AllModes()),
                         [](const ::testing::TestParamInfo<Mode>& i) { return Name(i.param); });

// ---- Whole pages of real papers -----------------------------------------------------------------------------------

class PaperMode : public ::testing::TestWithParam<Mode> {};

// Every row down to the last dot (as streamdump checks a stream). The page-end flush shifts each buffer down the head
// by the feed it missed; a buffer without a dot goes out as its feed alone, which tells no reader where its blank
// rows would have lain, so the blank rows below the last dot are not accounted for.
TEST_P(PaperMode, StreamParsesAndEveryPlaneRowIsWrittenOnce) {
    const Mode m = GetParam();
    Job job;
    std::vector<uint8_t> bytes;
    sp::Job decoded;
    ASSERT_NO_FATAL_FAILURE(PrintAndCheck(job, m, FourHead(m), &bytes, &decoded));
    EXPECT_LE(decoded.pages[0].inked_rows(), PageRows(m));
}

// Whole pages take seconds each under the sanitizers: every quality in colour and mono once, the media taking turns,
// with the modes that choose their own pass tables (reduced, 45-nozzle, the media-3-to-5 modes, composite grey)
// among them.
std::vector<Mode> PaperModes() {
    return {
        {kBundle, 12, 3, 1, 1, 1, "Letter"},  // 150 dpi, x3 diffusion
        {kBundle, 12, 2, 2, 2, 1, "Letter"},  // 150 dpi mono, x3 dither
        {kBundle, 8, 3, 1, 1, 1, "Letter"},   // 300 dpi multi-level, reduced nozzles
        {kBundle, 8, 2, 5, 2, 1, "A4"},       // 300 dpi mono dither on transparency
        {kBundle, 13, 3, 4, 3, 2, "A4"},      // 600 dpi custom dither on glossy
        {kBundle, 13, 2, 3, 2, 1, "A4"},      // composite grey, two rows apart
        {kBundle, 15, 3, 2, 1, 1, "A4"},      // 1200 dpi on ink-jet paper: 45 nozzles in the first set
        {kBundle, 11, 3, 3, 2, 1, "A4"},      // 2400 x 1200 on the second glossy grade
    };
}

INSTANTIATE_TEST_SUITE_P(Pages, PaperMode, ::testing::ValuesIn(PaperModes()),
                         [](const ::testing::TestParamInfo<Mode>& i) { return Name(i.param); });

// ---- What the pages look like -------------------------------------------------------------------------------------

// Colour on the second glossy grade in the 1200-dpi classes: black comes from the composite, the black plane stays
// empty; transparency (the same interlace code) gets its black.
TEST(Inks, SecondGlossyGradeBuildsBlackFromTheOtherInks) {
    struct Case {
        int mediaType;
        bool black;
    };
    for (const Case c : {Case{3, false}, Case{5, true}}) {
        for (int quality : {15, 11}) {
            const Mode m{kBundle, quality, 3, c.mediaType, 2, 1, "120x110"};
            SCOPED_TRACE(Name(m));
            Job job;
            std::vector<uint8_t> bytes;
            ASSERT_EQ(job.Print(m, &bytes).exit, 0);
            const sp::Job decoded = sp::decode_print_stream(bytes);
            ASSERT_TRUE(decoded.ok()) << Errors(decoded);
            ASSERT_EQ(decoded.pages.size(), 1u);
            EXPECT_EQ(HasInk(decoded.pages[0], sp::kBlack), c.black);
            for (int k : {sp::kCyan, sp::kMagenta, sp::kYellow}) EXPECT_TRUE(HasInk(decoded.pages[0], k)) << k;
        }
    }
}

// The test chart drawn one pixel per dot: its margin stays white and its primary patches come out in their inks.
TEST(Chart, PreviewResemblesTheChart) {
    const Sheet sheet = kChartSheet;
    for (const auto& [quality, document] : {std::pair{13, 1}, {13, 2}, {11, 1}, {8, 2}}) {
        const Mode m{kBundle, quality, 3, 1, document, 1, "180x170"};
        SCOPED_TRACE(Name(m));
        const int dpi = Resolution(m);
        const PMRect page = sheet.page();
        const int w = static_cast<int>(Dots(page.right - page.left, dpi));
        const int h = static_cast<int>(Dots(page.bottom - page.top, dpi));
        Job job;
        const fs::path chart = job.dir() / "chart.png";
        const e2e::Result made = e2e::RunCommand(std::string(NI_TESTPAGE) + " " + e2e::Quote(chart.string()) + " " +
                                                     std::to_string(w) + " " + std::to_string(h),
                                                 job.dir() / "tp.out", job.dir() / "tp.err");
        ASSERT_EQ(made.exit, 0) << made.err;
        std::vector<uint8_t> bytes;
        ASSERT_EQ(job.Print(m, &bytes, chart).exit, 0);
        const sp::Job decoded = sp::decode_print_stream(bytes);
        ASSERT_TRUE(decoded.ok()) << Errors(decoded);
        ASSERT_EQ(decoded.pages.size(), 1u);
        // A preview of the page's proportions, each pixel the mean of 4 x 4 chart pixels, read back at the chart's
        // coordinates.
        const sp::Page& printed = decoded.pages[0];
        ASSERT_GT(printed.h_dpi(), 0);
        const std::size_t rows = static_cast<std::size_t>(h) * (Fine(m) ? 2 : 1);
        const sp::Preview img = sp::render_preview(printed, 4 * printed.h_dpi() / dpi, rows, true);
        ASSERT_GT(img.width, 0u);
        ASSERT_GT(img.height, 0u);
        auto at = [&](int x, int y) {
            const std::size_t px = std::min(img.width - 1, static_cast<std::size_t>(x) * img.width / static_cast<std::size_t>(w));
            const std::size_t py = std::min(img.height - 1, static_cast<std::size_t>(y) * img.height / static_cast<std::size_t>(h));
            const uint8_t* p = &img.rgb[(py * img.width + px) * 3];
            return std::array<int, 3>{p[0], p[1], p[2]};
        };
        // The chart's layout: margin w/40, patches from 2 margins down, h/10 high, seven across the inner span.
        const int margin = w / 40, x0 = 2 * margin, span = w - 4 * margin, y = 2 * margin + h / 20;
        auto patch = [&](int i) { return at(x0 + span * (2 * i + 1) / 14, y); };
        const auto white = at(margin / 2, h / 2);
        EXPECT_GT(std::min({white[0], white[1], white[2]}), 240);
        // Each primary's own ink takes its complement out; black darkens all three alike. (How dark a patch comes out
        // depends on the mode's drops: the preview counts covered dot positions.)
        const auto cyan = patch(0), magenta = patch(1), yellow = patch(2), black = patch(3);
        EXPECT_LT(cyan[0] + 20, std::min(cyan[1], cyan[2]));
        EXPECT_LT(magenta[1] + 20, std::min(magenta[0], magenta[2]));
        EXPECT_LT(yellow[2] + 20, std::min(yellow[0], yellow[1]));
        EXPECT_LT(std::max({black[0], black[1], black[2]}), 215);
        EXPECT_LT(std::max({black[0], black[1], black[2]}) - std::min({black[0], black[1], black[2]}), 40);
    }
}

}  // namespace
