// The diffusion's row conversion against the pixel-by-pixel path (RgbToCmyk and then the diffusion calibration, as
// `InkSource::at` gives it): every built-in colour table, calibration sets of every resolution class and several
// media, identity and other colour adjustments, random rows salted with the pixels that have rules of their own
// (white, the grey axis, the cube's corners and edges, grid nodes), spans of 1 to 40 pixels at every offset within a
// group of eight, long rows, rows that end past the band's width; colour, composite grey and plain mono. Then the
// calibration alone over random curves, separations and ink limits, and the sets the fast form must leave alone.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <sstream>
#include <vector>

#include "cellblend.h"
#include "colour_cases.h"
#include "colorlut.h"
#include "diffusion.h"
#include "diffusion_pixel.h"
#include "inkrow.h"
#include "qnl_calibration_tables.h"
#include "qnl_colour_tables.h"

namespace {

using qnltest::Adjust;
using qnltest::kAdjusts;
using qnltest::kTables;

const struct CalSet {
    WORD code;
    short media;
} kCalSets[] = {{0x103, 0}, {0x201, 1}, {0x201, 3}, {0x300, 0}, {0x300, 1}, {0x300, 2},
                {0x300, 4}, {0x400, 0}, {0x400, 3}, {0x400, 7}};

// Random pixels, about a third of them with rules of their own, with runs of a colour.
std::vector<MYRGBTRIP> pixelRow(std::mt19937& rng, long n) {
    std::vector<MYRGBTRIP> row(static_cast<size_t>(n));
    auto byte = [&] { return static_cast<BYTE>(rng()); };
    auto edge = [&] { return static_cast<BYTE>(rng() & 1 ? 255 : 0); };
    for (size_t i = 0; i < row.size(); ++i) {
        MYRGBTRIP& p = row[i];
        const BYTE g = byte();
        switch (rng() % 14) {
        case 0: p = {byte(), 255, 255, 255}; break;                        // white, whatever the first byte
        case 1: p = {0, g, g, g}; break;                                   // grey axis
        case 2: p = {0, edge(), edge(), edge()}; break;                    // corners
        case 3: p = {0, edge(), edge(), g}; break;                         // edges
        case 4: p = {0, g, edge(), edge()}; break;
        case 5: p = {0, static_cast<BYTE>(rng() % 16 * 16), static_cast<BYTE>(rng() % 16 * 16),
                     static_cast<BYTE>(rng() % 16 * 16)}; break;         // grid nodes
        case 6: p = {0, 255, g, byte()}; break;
        case 7: p = {0, static_cast<BYTE>(g | 1), g, static_cast<BYTE>(g ^ 1)}; break;  // beside the grey axis
        default: p = {byte(), byte(), byte(), byte()}; break;
        }
        if (i > 0 && rng() % 5 == 0) p = row[i - 1];
    }
    return row;
}

// A band of cx pixels by `rows` rows on a device record with a built-in table and adjustments.
struct Band {
    std::unique_ptr<_DEVDATA> dev = std::make_unique<_DEVDATA>();
    std::vector<BYTE> curves = std::vector<BYTE>(1792);
    std::vector<BYTE> pixels;
    _SURFOBJ so{};
    int kind;  // 0 colour, 1 composite grey, 2 plain mono

    Band(int kind_, const CalSet& set, const BYTE* table, const Adjust& a, LONG cx, LONG rows) : kind(kind_) {
        PRIVATEDEVMODE& pd = dev->dm.dmPrivate;
        pd.epInterlace = static_cast<WORD>(kind == 0 ? set.code : kind == 1 ? set.code | QNL_GLOSSY_GREY : set.code);
        pd.epMedia = set.media;
        pd.epBrightness = a.bright;
        pd.epContrast = a.contrast;
        pd.epRed = a.red;
        pd.epGreen = a.green;
        pd.epBlue = a.blue;
        dev->dm.dmPublic.dmColor = kind == 0 ? 2 : 1;
        dev->RGBadjsut = curves.data();
        Contrast_Bright(dev.get());
        dev->LUTpointer = const_cast<BYTE*>(table);
        const LONG bpp = kind == 0 ? 4 : 1;
        pixels.assign(static_cast<size_t>(cx * rows * bpp), 0);
        so.sizlBitmap.cx = cx;
        so.sizlBitmap.cy = rows;
        so.pvScan0 = pixels.data();
        so.lDelta = cx * bpp;
        so.iBitmapFormat = kind == 0 ? 5 : 3;
    }
    void fill(std::mt19937& rng) {
        const LONG cx = so.sizlBitmap.cx;
        for (LONG y = 0; y < so.sizlBitmap.cy; ++y) {
            const auto row = pixelRow(rng, cx);
            BYTE* out = pixels.data() + y * so.lDelta;
            for (LONG x = 0; x < cx; ++x) {
                if (kind == 0) std::memcpy(out + 4 * x, &row[static_cast<size_t>(x)], 4);
                else out[x] = row[static_cast<size_t>(x)].rgbRed;
            }
        }
    }
};

std::string describe(const SHORTCMYK& s) {
    std::ostringstream o;
    o << "(" << s.cyan << ", " << s.magenta << ", " << s.yellow << ", " << s.black << ")";
    return o.str();
}

// Row y, pixels x0 .. x0 + n - 1, through a fresh source's row conversion and a fresh source's pixel-by-pixel path
// (as the routines use them, each once per call); guard values after the span must stay.
void expectSpan(Band& b, LONG y, LONG x0, LONG n) {
    qnldiff::InkSource fast(b.dev.get(), &b.so, true), plain(b.dev.get(), &b.so, false);
    std::vector<SHORTCMYK> got(static_cast<size_t>(n) + 4, SHORTCMYK{-7, -7, -7, -7});
    fast.convert(fast.row(y), x0, n, got.data());
    const BYTE* row = plain.row(y);
    for (LONG i = 0; i < n; ++i) {
        const SHORTCMYK want = plain.at(row, x0 + i);
        const SHORTCMYK& g = got[static_cast<size_t>(i)];
        ASSERT_TRUE(g.cyan == want.cyan && g.magenta == want.magenta && g.yellow == want.yellow &&
                    g.black == want.black)
            << "row " << y << " pixel " << x0 + i << " of span " << x0 << " + " << n << ": " << describe(g)
            << " instead of " << describe(want);
    }
    for (size_t i = static_cast<size_t>(n); i < got.size(); ++i) ASSERT_EQ(got[i].cyan, -7) << "written past the span";
}

TEST(QnlDiffusionInk, RowConversionEqualsThePixelPath) {
    std::mt19937 rng(41);
    const LONG cx = 608, rows = 3;
    for (int kind = 0; kind < 3; ++kind)
        for (const BYTE* table : kTables)
            for (const Adjust& a : kAdjusts)
                for (const CalSet& set : kCalSets) {
                    // Plain mono reads neither table nor colour curves: one table and adjustment are enough.
                    if (kind == 2 && (table != kTables[0] || &a != kAdjusts)) continue;
                    SCOPED_TRACE(testing::Message() << "kind " << kind << " table " << (&table - kTables) << " adjust "
                                                    << (&a - kAdjusts) << " code " << std::hex << set.code << " media "
                                                    << set.media);
                    Band b(kind, set, table, a, cx, rows);
                    b.fill(rng);
                    // Short spans at every offset within a group of eight, and across a group's end.
                    for (LONG n = 1; n <= 40; ++n) expectSpan(b, n % rows, (n * 13) % 48, n);
                    // A whole row, more than one stretch; a span ending past the band; one starting there.
                    expectSpan(b, 0, 0, cx);
                    expectSpan(b, 1, 16, cx - 16);
                    expectSpan(b, 2, cx - 21, 40);
                    expectSpan(b, 2, cx, 16);
                    if (HasFailure()) return;
                }
}

// A long row as wide as a plane line holds, colour, on the finest class.
TEST(QnlDiffusionInk, LongRows) {
    std::mt19937 rng(43);
    for (const Adjust& a : {kAdjusts[0], kAdjusts[2]}) {
        Band b(0, CalSet{0x400, 7}, qnl::cdi1200v, a, 5104, 2);
        b.fill(rng);
        expectSpan(b, 0, 0, 5104);
        expectSpan(b, 1, 8, 5096);
        expectSpan(b, 1, 4000, 1110);
        if (HasFailure()) return;
    }
}

// The blend stage that ordered dither and diffusion share: the amounts RgbToCmyk gives (255 minus its bytes), for
// every pixel of a stretch, those with rules of their own included.
TEST(QnlDiffusionInk, BlendStageGivesWhatRgbToCmykGives) {
    if (!cellblend::HaveAvx2()) GTEST_SKIP() << "no AVX2 on this machine";
    std::mt19937 rng(59);
    for (const BYTE* table : kTables)
        for (const Adjust& a : kAdjusts) {
            Band b(0, CalSet{0x300, 0}, table, a, 16, 1);
            auto blend = std::make_unique<InkBlendRun>();
            ASSERT_TRUE(PrepareInkBlend(b.dev.get(), blend.get()));
            for (long n : {1L, 7L, 8L, 9L, 31L, kInkSegment}) {
                const auto row = pixelRow(rng, n);
                std::vector<BYTE> ink[4];
                for (auto& plane : ink) plane.assign(static_cast<size_t>(n + 7) / 8 * 8, 0);
                BlendInkRow(blend.get(), row.data(), n, ink[0].data(), ink[1].data(), ink[2].data(), ink[3].data());
                for (long i = 0; i < n; ++i) {
                    const MYRGBTRIP& p = row[static_cast<size_t>(i)];
                    CMYKQUAD q;
                    RgbToCmyk(&p, &q, b.dev.get());
                    const int want[4] = {255 - q.cmykCyan, 255 - q.cmykMagenta, 255 - q.cmykYellow, 255 - q.cmykBlack};
                    for (int k = 0; k < 4; ++k)
                        ASSERT_EQ(ink[k][static_cast<size_t>(i)], want[k])
                            << "table " << (&table - kTables) << " adjust " << (&a - kAdjusts) << " pixel " << i
                            << " of " << n << " (" << int(p.rgbRed) << ", " << int(p.rgbGreen) << ", "
                            << int(p.rgbBlue) << ") ink " << k;
                }
            }
        }
}

// The fast form runs with every built-in table and calibration set where the machine has the instructions (the
// equality tests above would otherwise compare the pixel path with itself).
TEST(QnlDiffusionInk, FastFormRunsWithTheBuiltInSets) {
    if (!cellblend::HaveAvx2()) GTEST_SKIP() << "no AVX2 on this machine";
    for (const BYTE* table : kTables)
        for (const CalSet& set : kCalSets)
            for (short media : {set.media, short{5}}) {
                Band b(0, CalSet{set.code, media}, table, kAdjusts[1], 16, 1);
                _CALBDATA cal{};
                SetCalibrationTable(static_cast<short>(set.code), media, &cal);
                auto run = std::make_unique<DiffusionInkRun>();
                EXPECT_TRUE(PrepareDiffusionInk(b.dev.get(), &cal, run.get()))
                    << "table " << (&table - kTables) << " code " << std::hex << set.code << " media " << media;
            }
}

// Random calibration curves and separations, ink limits from none to above any total: the row conversion against
// RgbToCmyk and CalbDiffuseBKS_CAL pixel by pixel.
TEST(QnlDiffusionInk, InkLimitOnRandomCurves) {
    if (!cellblend::HaveAvx2()) GTEST_SKIP() << "no AVX2 on this machine";
    std::mt19937 rng(47);
    std::vector<BYTE> curves(1024);
    std::vector<short> bks(1024);
    for (WORD limit : {0, 1, 60, 200, 256, 340, 412, 520, 765, 1019, 1020, 1100, 40000}) {
        for (auto& v : curves) v = static_cast<BYTE>(rng());
        for (int i = 0; i < 1024; ++i) {
            const int r = static_cast<int>(rng() % 4);
            // Taking off nothing, everything, or anything between; the black row may lie outside 0..255.
            bks[static_cast<size_t>(i)] = static_cast<short>(r == 0 ? 0 : r == 1 ? 255 : rng() % 256);
            if (i >= 768 && r == 1) bks[static_cast<size_t>(i)] = static_cast<short>(rng() & 1 ? -90 : 400);
        }
        curves[0] = curves[256] = curves[512] = curves[768] = 0;  // white comes out without ink
        bks[0] = bks[256] = bks[512] = bks[768] = 0;
        const _CALBDATA cal{bks.data(), curves.data(), qnl::GrayTblA_P, limit};
        for (const Adjust& a : {kAdjusts[0], kAdjusts[3]}) {
            Band b(0, CalSet{0x300, 0}, qnl::cdi1200v, a, 16, 1);
            auto run = std::make_unique<DiffusionInkRun>();
            ASSERT_TRUE(PrepareDiffusionInk(b.dev.get(), &cal, run.get()));
            for (long n : {1L, 17L, 33L, 1100L}) {
                const auto row = pixelRow(rng, n);
                std::vector<SHORTCMYK> got(static_cast<size_t>(n));
                RgbToDiffusionInkRow(run.get(), row.data(), n, got.data());
                for (long i = 0; i < n; ++i) {
                    CMYKQUAD q;
                    RgbToCmyk(&row[static_cast<size_t>(i)], &q, b.dev.get());
                    const SHORTCMYK want = CalbDiffuseBKS_CAL(&q, nullptr, &cal);
                    const SHORTCMYK& g = got[static_cast<size_t>(i)];
                    ASSERT_TRUE(g.cyan == want.cyan && g.magenta == want.magenta && g.yellow == want.yellow &&
                                g.black == want.black)
                        << "limit " << limit << " pixel " << i << " of " << n << ": " << describe(g) << " instead of "
                        << describe(want);
                }
            }
        }
    }
}

// Sets the fast form cannot take exactly: a separation entry outside 0..255, and white that would take ink (the
// pixel path starts a call as if white without ink had just been converted). The source then converts pixel by
// pixel, with the same values.
TEST(QnlDiffusionInk, SetsLeftToThePixelPath) {
    std::vector<BYTE> curves(qnl::CALTBL600PLAIN, qnl::CALTBL600PLAIN + 1024);
    std::vector<short> bks(qnl::BKSTBL600PLAIN, qnl::BKSTBL600PLAIN + 1024);
    Band b(0, CalSet{0x300, 0}, qnl::cdi1200v, kAdjusts[0], 16, 1);
    auto run = std::make_unique<DiffusionInkRun>();
    bks[300] = -5;
    _CALBDATA cal{bks.data(), curves.data(), qnl::GrayTblA_P, 412};
    EXPECT_FALSE(PrepareDiffusionInk(b.dev.get(), &cal, run.get()));
    bks[300] = 256;
    EXPECT_FALSE(PrepareDiffusionInk(b.dev.get(), &cal, run.get()));
    bks[300] = qnl::BKSTBL600PLAIN[300];
    curves[768] = 9;
    EXPECT_FALSE(PrepareDiffusionInk(b.dev.get(), &cal, run.get()));
    // A table that is not built in (its cells are not known): a copy of one.
    curves[768] = 0;
    const std::vector<BYTE> copy(qnl::cdi1200v, qnl::cdi1200v + 17 * 17 * 17 * 4);
    b.dev->LUTpointer = const_cast<BYTE*>(copy.data());
    EXPECT_FALSE(PrepareDiffusionInk(b.dev.get(), &cal, run.get()));

    std::mt19937 rng(53);
    Band c(0, CalSet{0x300, 0}, copy.data(), kAdjusts[2], 100, 2);
    c.fill(rng);
    expectSpan(c, 0, 0, 100);
    expectSpan(c, 1, 90, 20);
}

}  // namespace
