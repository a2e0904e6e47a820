// QR6 jobs through pmhost and the printmod-qr6 bundle, read back by streamdump's QR6 decoder.
//
// Every print mode: a chart and a photographic page drawn one pixel per dot, whose stream is the one the same job
// makes in process, and whose decoded rows are, plane row by plane row, the rows the core halftoned (each printed
// once, on its own line, mirrored on the mirroring medium); the chart's preview looks like the chart. The band
// shapes of a page: a short last band, a blank band between inked ones, ink only in the last band. And two-page jobs
// of testpage's chart on real papers, ordered dither and error diffusion, colour and mono: every page, every inked
// line once, the inks the colour mode asks for, and the same picture twice comes out alike.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "mode_jobs.h"
#include "pmhost_jobs.h"
#include "print_qr6.h"
#include "qr6_colour_tables.h"

namespace {

namespace fs = std::filesystem;
namespace q = streamdump::qr6;

struct Job {
    std::string name;
    std::string settings;  // pmhost --set options
    std::string paper;
    bool colour;
};

fs::path workDir() { return e2e::WorkDir("qr6_e2e_"); }

class Qr6Jobs : public ::testing::TestWithParam<Job> {};

TEST_P(Qr6Jobs, PrintAndReadBack) {
    const Job& j = GetParam();
    const std::string image = e2e::Quote(e2e::TestChart(workDir()).string());
    const e2e::Result r =
        e2e::PrintJob(workDir(), j.name, "printmod-qr6", "--paper " + j.paper + " " + j.settings + " " + image + " " + image);
    ASSERT_EQ(r.exit, 0) << r.err;

    const auto bytes = e2e::ReadFile(workDir() / (j.name + ".bin"));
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
    const e2e::Result sd = e2e::Streamdump(workDir(), j.name);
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

// ---- Every mode, held against the core's own rows ----------------------------------------------------------------

using Picture = std::function<uint32_t(uint32_t, uint32_t)>;

// A picture as a binary PPM of w x h pixels.
fs::path writePpm(const std::string& name, uint32_t w, uint32_t h, const Picture& px) {
    const fs::path p = workDir() / (name + ".ppm");
    std::ofstream o(p, std::ios::binary);
    o << "P6\n" << w << " " << h << "\n255\n";
    std::string row(std::size_t{w} * 3, '\0');
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            const uint32_t v = px(x, y);
            row[3 * x] = static_cast<char>(v >> 16);
            row[3 * x + 1] = static_cast<char>(v >> 8);
            row[3 * x + 2] = static_cast<char>(v);
        }
        o.write(row.data(), static_cast<std::streamsize>(row.size()));
    }
    return p;
}

// Prints the pages through pmhost on the job's sheet and expects exactly the stream the same job makes in process;
// returns it decoded.
q::Job printLikeTheRig(const std::string& name, const qr6test::JobSetup& setup, int sheetW, int sheetH,
                       const std::vector<fs::path>& pages, const qr6test::Bytes& inProcess) {
    std::string images;
    for (const fs::path& p : pages) images += " " + e2e::Quote(p.string());
    const e2e::Result r = e2e::PrintJob(workDir(), name, "printmod-qr6",
                                        "--paper " + std::to_string(sheetW) + "x" + std::to_string(sheetH) +
                                            setup.PmhostOptions() + images);
    EXPECT_EQ(r.exit, 0) << r.err;
    const auto bytes = e2e::ReadFile(workDir() / (name + ".bin"));
    EXPECT_EQ(bytes.size(), inProcess.size());
    const auto diff = std::mismatch(bytes.begin(), bytes.end(), inProcess.begin(), inProcess.end());
    EXPECT_TRUE(diff.first == bytes.end() && diff.second == inProcess.end())
        << "pmhost's stream differs from the in-process job at byte " << (diff.first - bytes.begin());
    q::Job job;
    std::string why;
    EXPECT_TRUE(q::decode_qr6(bytes, job, &why)) << why;
    const e2e::Result sd = e2e::Streamdump(workDir(), name);
    EXPECT_EQ(sd.exit, 0) << sd.err;
    return job;
}

// The chart's preview looks like the chart: the patches solid in their inks (grey on a mono page), the frame white,
// the ramp darkening from left to right.
void expectChartPreview(const q::Page& page, const qr6test::Chart& chart, bool colour, bool mirror) {
    constexpr int kScale = 4;
    std::vector<uint8_t> rgb;
    uint32_t pw = 0, ph = 0;
    ASSERT_TRUE(q::render_qr6_page(page, kScale, rgb, pw, ph));
    // Dots per page pixel across: the rows are sent 16-dot groups wide, widened at the 150-dpi and finest steps.
    const double across = static_cast<double>(page.row_bytes * 8) / ((chart.w + 15) / 16 * 16);
    const double inkedRows = chart.h - 2 * chart.top();  // the preview starts at the first inked line
    // Preview pixel of page pixel (x, y).
    auto pixel = [&](uint32_t x, uint32_t y) {
        double dot = (x + 0.5) * across;
        if (mirror) dot = page.row_bytes * 8 - dot;
        const auto px = static_cast<uint32_t>(dot / kScale);
        const auto py = static_cast<uint32_t>((y - chart.top() + 0.5) / inkedRows * ph);
        EXPECT_LT(px, pw);
        EXPECT_LT(py, ph);
        return &rgb[(std::size_t{std::min(py, ph - 1)} * pw + std::min(px, pw - 1)) * 3];
    };
    // Mean colour of the page pixels [x0, x1) x [y0, y1): the halftone's grain averages out.
    auto mean = [&](uint32_t x0, uint32_t x1, uint32_t y0, uint32_t y1) {
        std::array<long, 3> sum{};
        long n = 0;
        for (uint32_t y = y0; y < y1; ++y)
            for (uint32_t x = x0; x < x1; ++x, ++n)
                for (int i = 0; i < 3; ++i) sum[static_cast<std::size_t>(i)] += pixel(x, y)[i];
        std::array<int, 3> m{};
        for (int i = 0; i < 3; ++i) m[static_cast<std::size_t>(i)] = static_cast<int>(sum[static_cast<std::size_t>(i)] / n);
        return m;
    };
    const uint32_t patchW = chart.inner() / 7, patchTop = chart.top(), patchBottom = chart.h / 2;
    auto patch = [&](uint32_t k) {
        const uint32_t x0 = chart.left() + k * chart.inner() / 7;
        return mean(x0 + patchW / 4, x0 + 3 * patchW / 4, patchTop + (patchBottom - patchTop) / 4,
                    patchBottom - (patchBottom - patchTop) / 4);
    };
    // Solid inks: which of red, green and blue each patch leaves (1) or takes away (0).
    const int want[7][3] = {{0, 1, 1}, {1, 0, 1}, {1, 1, 0}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (uint32_t k = 0; k < 7; ++k) {
        const auto c = patch(k);
        SCOPED_TRACE("patch " + std::to_string(k));
        if (!colour) {
            EXPECT_TRUE(c[0] == c[1] && c[1] == c[2]) << "ink other than black on a mono page";
            if (k == 3) {
                EXPECT_LT(c[0], 130);
            }
            continue;
        }
        for (int i = 0; i < 3; ++i) {
            if (want[k][i])
                EXPECT_GT(c[i], 170) << "channel " << i;
            else
                EXPECT_LT(c[i], 130) << "channel " << i;
        }
    }
    // The frame's left and right strips stay white all the way down.
    const uint32_t frame = chart.left() - 4;
    for (const auto& strip : {std::pair{0u, frame}, std::pair{chart.w - frame, chart.w}}) {
        const auto c = mean(strip.first, strip.second, chart.top(), chart.h - chart.top());
        EXPECT_TRUE(c[0] == 255 && c[1] == 255 && c[2] == 255) << "ink in the frame from " << strip.first;
    }
    // The ramp: darker from left to right, in eight steps (within the grain where it has reached solid black), its
    // dark end far darker than its light end.
    const uint32_t rampTop = chart.h / 2 + 2, rampBottom = chart.h - chart.top() - 2;
    int first = 0, last = 3 * 255;
    for (uint32_t i = 0; i < 8; ++i) {
        const auto c = mean(chart.left() + i * chart.inner() / 8, chart.left() + (i + 1) * chart.inner() / 8, rampTop,
                            rampBottom);
        const int sum = c[0] + c[1] + c[2];
        EXPECT_LE(sum, last + 24) << "ramp step " << i;
        if (i == 0) first = sum;
        last = sum;
    }
    EXPECT_LT(last, first - 250) << "the ramp's dark end";
}

class Qr6Modes : public ::testing::TestWithParam<qr6test::ModeJob> {};

TEST_P(Qr6Modes, StreamCarriesTheCoresRows) {
    const qr6test::ModeJob& m = GetParam();
    const qr6test::JobSetup setup = qr6test::JobSetup::Custom(m.settings, m.sheetW, m.sheetH);
    qr6test::JobRig rig(setup);
    const qr6test::Bytes inProcess = qr6test::RunModeJob(rig);
    const uint32_t w = rig.width(), h = rig.height();
    const qr6test::Chart chart{w, h};
    const fs::path chartPpm = writePpm(m.name + "_chart", w, h, chart);
    const fs::path photoPpm =
        writePpm(m.name + "_photo", w, h, [w](uint32_t x, uint32_t y) { return qr6test::PhotoPage(x, y, w); });
    const q::Job job = printLikeTheRig(m.name, setup, m.sheetW, m.sheetH, {chartPpm, photoPpm}, inProcess);
    ASSERT_EQ(job.pages.size(), 2u);
    ASSERT_EQ(rig.pages().size(), 2u);
    EXPECT_TRUE(job.reset_at_end);
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE("page " + std::to_string(i + 1));
        EXPECT_TRUE(job.pages[i].form_feed);
        qr6test::ExpectPageCarriesRows(job.pages[i], rig.pages()[i], m.mirror);
    }
    // White stays white: the chart's frame is halftoned without a dot.
    for (const auto& [R, planes] : rig.pages()[0].rows) {
        const int out = (rig.pages()[0].mode & QR6_NIBBLE_MASK) == 6 ? 2 : 1;
        if (static_cast<uint32_t>(R / out) >= chart.top() && static_cast<uint32_t>(R / out) < h - chart.top()) continue;
        for (int k = 0; k < 4; ++k) EXPECT_TRUE(qr6test::Blank(planes.bits1[k])) << "row " << R << " ink " << k;
    }
    expectChartPreview(job.pages[0], chart, rig.colour(), m.mirror);
}

INSTANTIATE_TEST_SUITE_P(EveryMode, Qr6Modes, ::testing::ValuesIn(qr6test::ModeJobs()),
                         [](const ::testing::TestParamInfo<qr6test::ModeJob>& i) { return i.param.name; });

// ---- Band shapes of a page -------------------------------------------------------------------------------------------

struct Shape {
    std::string name;
    int document;                     // 2 ordered dither, 1 error diffusion
    std::function<bool(int)> inked;   // which bands carry the picture (the others are white)
};

class Qr6BandShapes : public ::testing::TestWithParam<Shape> {};

// A sheet whose page is 200 x 1633 dots at 300 dpi: three full bands and a last band of 97 rows, halftoned as seven
// strips of 16 rows and filed as six of 16 and one of 1.
TEST_P(Qr6BandShapes, RowsOfEveryInkedBandOnce) {
    const Shape& s = GetParam();
    constexpr int kSheetW = 84, kSheetH = 416;
    const qr6test::JobSetup setup =
        qr6test::JobSetup::Custom({{"Quality", 8}, {"Document", s.document}}, kSheetW, kSheetH);
    qr6test::JobRig rig(setup);
    ASSERT_EQ(rig.width(), 200u);
    ASSERT_EQ(rig.height(), 3u * 512 + 97);
    const uint32_t w = rig.width();
    const Picture picture = [&](uint32_t x, uint32_t y) {
        return s.inked(static_cast<int>(y / 512)) ? qnmtest::PhotoPixel(static_cast<int>(x), static_cast<int>(y), 200)
                                                   : 0x00FFFFFFu;
    };
    rig.Page(picture);
    const qr6test::Bytes inProcess = rig.End();
    const fs::path ppm = writePpm(s.name, w, rig.height(), picture);
    const q::Job job = printLikeTheRig(s.name, setup, kSheetW, kSheetH, {ppm}, inProcess);
    ASSERT_EQ(job.pages.size(), 1u);
    EXPECT_TRUE(job.pages[0].form_feed);
    const qr6test::PageRows& rows = rig.pages()[0];
    qr6test::ExpectPageCarriesRows(job.pages[0], rows, false);
    // Exactly the rows of the inked bands were filed, the last band's 97 and no more.
    std::size_t want = 0;
    for (int b = 0; b < 4; ++b)
        if (s.inked(b)) want += b == 3 ? 97 : 512;
    EXPECT_EQ(rows.rows.size(), want);
    if (s.inked(3)) {
        EXPECT_EQ(rows.rows.rbegin()->first, 1632);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Pages, Qr6BandShapes,
    ::testing::Values(Shape{"dither_short_last_band", 2, [](int) { return true; }},
                      Shape{"dither_inked_blank_inked", 2, [](int b) { return b != 1; }},
                      Shape{"dither_ink_in_last_band_only", 2, [](int b) { return b == 3; }},
                      Shape{"diffusion_short_last_band", 1, [](int) { return true; }},
                      Shape{"diffusion_inked_blank_inked", 1, [](int b) { return b != 1; }},
                      Shape{"diffusion_ink_in_last_band_only", 1, [](int b) { return b == 3; }}),
    [](const ::testing::TestParamInfo<Shape>& i) { return i.param.name; });

// ---- How dark a grey previews ------------------------------------------------------------------------------------

// A mid grey (128) in mono by error diffusion at every quality step: its preview shows as much black as the step's
// grey curve asks the halftone for, 255 - curve[128] on the scale where a full dot is 255 (at 150 and 300 dpi
// GrayTbl300's 59, at 600 dpi GrayTbl600's 50, at 1200 dpi GrayTbl1200GL's 25). At 1200 dpi the diffusion sets a dot
// for every 350 of that ink: drawn as full cells, those dots previewed the grey a quarter lighter (0.073 for 0.098).
// So against the 600-dpi preview the finest step's grey shows as dark as the two curves' inks say: half as dark,
// for the 1200-dpi curve asks for half the ink.
TEST(Qr6GreyPreview, AMidGreyShowsTheInkItsCurveAsksFor) {
    struct Step {
        const char* name;
        int quality;
        const unsigned char* curve;
        int scale;  // a preview pixel of 1/150 inch
    };
    const Step steps[] = {{"150 dpi, single drop", 12, qr6::GrayTbl300, 1},
                          {"300 dpi, three drop sizes", 8, qr6::GrayTbl300, 2},
                          {"600 dpi, two drop sizes", 13, qr6::GrayTbl600, 4},
                          {"1200 dpi, two by two dots a pixel", 15, qr6::GrayTbl1200GL, 8}};
    const fs::path grey = writePpm("grey128", 8, 8, [](uint32_t, uint32_t) { return 0x808080u; });
    std::array<double, 4> shown{}, asked{};
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        const Step& st = steps[i];
        SCOPED_TRACE(st.name);
        const std::string name = "grey_q" + std::to_string(st.quality);
        const e2e::Result r = e2e::PrintJob(workDir(), name, "printmod-qr6",
                                            "--paper 144x144 --set ColorMode=2 --set Document=1 --set Quality=" +
                                                std::to_string(st.quality) + " " + e2e::Quote(grey.string()));
        ASSERT_EQ(r.exit, 0) << r.err;
        q::Job job;
        std::string why;
        ASSERT_TRUE(q::decode_qr6(e2e::ReadFile(workDir() / (name + ".bin")), job, &why)) << why;
        ASSERT_EQ(job.pages.size(), 1u);
        std::vector<uint8_t> rgb;
        uint32_t w = 0, h = 0;
        ASSERT_TRUE(q::render_qr6_page(job.pages[0], st.scale, rgb, w, h));
        // The black of the page's middle half, where the grey is far from the page's edges.
        double sum = 0;
        long n = 0;
        for (uint32_t y = h / 4; y < 3 * h / 4; ++y)
            for (uint32_t x = w / 4; x < 3 * w / 4; ++x, ++n) {
                const uint8_t* px = &rgb[(std::size_t{y} * w + x) * 3];
                ASSERT_TRUE(px[0] == px[1] && px[1] == px[2]) << "ink other than black at " << x << ", " << y;
                sum += 1.0 - px[0] / 255.0;
            }
        ASSERT_GT(n, 1000);
        shown[i] = sum / static_cast<double>(n);
        asked[i] = (255 - st.curve[128]) / 255.0;
        EXPECT_NEAR(shown[i], asked[i], 0.08 * asked[i]) << "black shown " << shown[i] << ", asked " << asked[i];
    }
    // The finest step against 600 dpi.
    EXPECT_NEAR(shown[3] / shown[2], asked[3] / asked[2], 0.08 * asked[3] / asked[2]);
}

}  // namespace
