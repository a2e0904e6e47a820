// Calibration, ordered dither and the band driver.
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <memory>
#include <vector>

#include "Halftone.h"
#include "calbink.h"
#include "colorlut.h"
#include "dither.h"
#include "dither_page.h"
#include "page_rig.h"
#include "pdef0.h"
#include "qnl_calibration_tables.h"
#include "print_png.h"
#include "qnl_decode.h"
#include "sdata.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace sp = streamdump::print;

// Looks a table set up by resolution code and media and compares addresses, not contents. The two
// tables are chosen separately: 0x201 with media 2 takes the 600 glossy BKS table but the 300
// inkjet CAL table. Media 6 and 7 show the fallback: 0x400 with media 7 gets the same tables as
// media 0, but a limit of 360 instead of 256.
TEST(QnlCalibration, SetChoice) {
    using namespace qnl;
    struct C {
        WORD code;
        short media;
        const std::int16_t* bks;
        const BYTE* cal;
        WORD limit;
    };
    const C cases[] = {
        {0x400, 0, BKSTBL1200INKJET, CALTBL1200INKJET, 256},  {0x405, 1, BKSTBL1200INKJET, CALTBL1200INKJET, 256},
        {0x405, 2, BKSTBL1200GLOSSY, CALTBL1200GLOSSY, 360},  {0x5400, 3, BKSTBL1200GLOSSY3, CALTBL1200GLOSSY3, 520},
        {0x410, 5, BKSTBL1200OHP, CALTBL1200OHP, 360},        {0x400, 7, BKSTBL1200INKJET, CALTBL1200INKJET, 360},
        {0x300, 1, BKSTBL600INKJET, CALTBL600INKJET, 340},    {0x2300, 0, BKSTBL600PLAIN, CALTBL600PLAIN, 412},
        {0x5300, 3, BKSTBL600GLOSSY3, CALTBL600GLOSSY3, 520}, {0x310, 4, BKSTBL600OHP, CALTBL600OHP, 412},
        {0x201, 2, BKSTBL600GLOSSY, CALTBL300INKJET, 462},    {0x103, 3, BKSTBL600GLOSSY3, CALTBL300INKJET, 436},
        {0x1205, 5, BKSTBL300INKJET, CALTBL300INKJET, 462},   {0x103, 0, BKSTBL300PLAIN, CALTBL300PLAIN, 462},
        {0x201, 1, BKSTBL300INKJET, CALTBL300INKJET, 412},    {0x300, 6, BKSTBL600PLAIN, CALTBL600PLAIN, 412},
    };
    for (const C& c : cases) {
        _CALBDATA cal{};
        SetCalibrationTable(static_cast<short>(c.code), c.media, &cal);
        EXPECT_EQ(cal.lpBksPtr, c.bks) << std::hex << c.code << " " << c.media;
        EXPECT_EQ(cal.lpCalPtr, c.cal);
        EXPECT_EQ(cal.inklimit, c.limit);
        // The grey table must come out the same in every case, whatever the code or media.
        EXPECT_EQ(cal.lpGrayPtr, GrayTblA_P);
    }
}

TEST(QnlCalibration, DitherInkAndLimit) {
    // Colours calibrate to 200 and black to 50 whatever comes in.
    std::array<BYTE, 1024> curves{};
    std::fill(curves.begin(), curves.begin() + 768, 200);
    std::fill(curves.begin() + 768, curves.end(), 50);
    _CALBDATA cal{nullptr, curves.data(), nullptr, 256};
    auto q4 = [](CMYKQUAD q) { return std::array<int, 4>{q.cmykCyan, q.cmykMagenta, q.cmykYellow, q.cmykBlack}; };
    // The three colours differ by one step on purpose, because equal values would take the grey
    // path tested at the end.
    const CMYKQUAD mixed{100, 101, 102, 0};
    CMYKQUAD out{};
    EXPECT_EQ(q4(CalbDitherBKS_CAL(&mixed, &out, &cal)), (std::array<int, 4>{91, 91, 91, 50}));
    // The result is both returned and written through the second argument, and the two must agree.
    EXPECT_EQ(q4(out), (std::array<int, 4>{91, 91, 91, 50}));
    // Within the limit nothing changes.
    cal.inklimit = 500;
    EXPECT_EQ(q4(CalbDitherBKS_CAL(&mixed, &out, &cal)), (std::array<int, 4>{200, 200, 200, 50}));
    // Black at or above the limit: the colours go, black takes the limit's low byte.
    std::fill(curves.begin(), curves.begin() + 768, 255);
    std::fill(curves.begin() + 768, curves.end(), 120);
    cal.inklimit = 100;
    EXPECT_EQ(q4(CalbDitherBKS_CAL(&mixed, &out, &cal)), (std::array<int, 4>{0, 0, 0, 100}));
    // Grey prints black only.
    const CMYKQUAD grey{120, 120, 120, 9};
    // The limit is still 100 here, yet black comes out as 120: the grey path does not apply the
    // ink limit.
    EXPECT_EQ(q4(CalbDitherBKS_CAL(&grey, &out, &cal)), (std::array<int, 4>{0, 0, 0, 120}));
}

// Two rows pin the order of the entries, and the histogram pins the distribution of the whole
// table. 192 entries of 2 plus 253 values with 64 entries each make 16384, which is 128 x 128, so
// a table of that size has no room for a 0 or a 1.
TEST(QnlDither, Matrix) {
    const int row0[] = {66, 159, 47, 100, 196, 52, 228, 4};
    const int row1[] = {175, 95, 255, 127, 132, 212, 20, 180};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(DITHER128[0][i], row0[i]);
        EXPECT_EQ(DITHER128[1][i], row1[i]);
    }
    std::map<int, int> count;
    for (const auto& row : DITHER128)
        for (unsigned char v : row) ++count[v];
    EXPECT_EQ(count[2], 192);
    for (int v = 3; v < 256; ++v) EXPECT_EQ(count[v], 64) << v;
}

// A band of xRGB pixels with the rig's device record and plane buffers.
struct Band {
    qnltest::PageRig rig;
    std::vector<BYTE> curves = std::vector<BYTE>(1792);
    std::vector<BYTE> pixels;
    // The rig has already pointed the record at curves in its own pool and set a height of 512;
    // both are replaced here. ColorSetup runs last because the curve buffer, the private settings
    // and the surface must be in place first. Pixels start as 0xFF, so a fresh band is white until
    // set() is called.
    Band(WORD code, LONG cx, LONG cy, BYTE docmode = 1) : rig(code, cx, 2), pixels(static_cast<size_t>(cx * cy * 4), 0xFF) {
        _DEVDATA& d = *rig.dev;
        d.RGBadjsut = curves.data();
        d.dm.dmPrivate.epDocmodeType = docmode;
        d.dm.dmPrivate.epCustom_Dither = 1;
        d.dm.dmPrivate.epColorMatch = 1;
        d.dm.dmPrivate.epMultibit = 1;
        d.BandDepth = static_cast<WORD>(cy);
        rig.so.sizlBitmap.cy = cy;
        rig.so.pvScan0 = pixels.data();
        rig.so.lDelta = cx * 4;
        rig.so.iBitmapFormat = 5;
        ColorSetup(&d, 256);
    }
    // Byte 0 of each pixel is the unused x and keeps its 0xFF. Coordinates are not checked, so
    // callers must stay inside the band.
    void set(LONG x, LONG y, BYTE r, BYTE g, BYTE b) {
        BYTE* p = pixels.data() + (y * rig.so.sizlBitmap.cx + x) * 4;
        p[1] = r;
        p[2] = g;
        p[3] = b;
    }
    // A row holds four planes of 638 bytes, 4 x 638 = 2552, with one bit per pixel. Planes 0 to 2
    // are the colours and 3 is black.
    BYTE plane(int row, int k, int byte) { return rig.dev->CMYKbuffer[row * 2552 + k * 638 + byte]; }
};

TEST(QnlDither, WhiteGreyAndBlack) {
    Band b(0x300, 64, 16);
    // The pattern tells bytes the dither cleared from bytes it never touched; 40832 is 16 rows of
    // 2552 bytes.
    std::fill(b.rig.dev->CMYKbuffer, b.rig.dev->CMYKbuffer + 40832, 0xAA);
    // The last two arguments are the first column and the width. Columns 16 to 47 are bytes 2 to 5
    // of each plane row, so those must become 0 while byte 1 keeps the pattern. A return of 0
    // reports that no dot was set; the grey call below returns 1.
    EXPECT_EQ(dithering_portrait128(b.rig.dev.get(), 0, 64, &b.rig.so, 16, 16, 32), 0);
    for (int r = 0; r < 16; ++r)
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(b.plane(r, k, 1), 0xAA);
            for (int byte = 2; byte < 6; ++byte) EXPECT_EQ(b.plane(r, k, byte), 0);
        }
    // Grey: black dots only.
    for (LONG y = 0; y < 16; ++y)
        for (LONG x = 0; x < 64; ++x) b.set(x, y, 90, 90, 90);
    EXPECT_EQ(dithering_portrait128(b.rig.dev.get(), 0, 64, &b.rig.so, 16, 0, 64), 1);
    int black = 0;
    for (int r = 0; r < 16; ++r)
        for (int byte = 0; byte < 8; ++byte) {
            for (int k = 0; k < 3; ++k) EXPECT_EQ(b.plane(r, k, byte), 0);
            black += __builtin_popcount(b.plane(r, 3, byte));
        }
    EXPECT_GT(black, 0);
    // Full black: every black bit set, every colour bit cleared by it.
    for (LONG y = 0; y < 16; ++y)
        for (LONG x = 0; x < 64; ++x) b.set(x, y, 0, 0, 40);
    dithering_portrait128(b.rig.dev.get(), 0, 64, &b.rig.so, 16, 0, 64);
    for (int r = 0; r < 16; ++r)
        for (int byte = 0; byte < 8; ++byte) {
            // Only bytes with black at all eight pixels are compared, since a colour dot may stand
            // wherever black has none.
            if (b.plane(r, 3, byte) != 0xFF) continue;
            for (int k = 0; k < 3; ++k) EXPECT_EQ(b.plane(r, k, byte), 0);
        }
}

// Only red falls, so only cyan ink should rise. Each level gets a new band, and its dots in plane
// 0 are counted over 16 rows of 16 bytes, or 128 pixels. The count must grow strictly from level
// to level; starting at -1 lets the lightest level have no dots at all.
TEST(QnlDither, CoverageRisesWithInk) {
    int last = -1;
    for (int level : {250, 200, 150, 100, 50, 0}) {
        Band b(0x300, 128, 16);
        for (LONG y = 0; y < 16; ++y)
            for (LONG x = 0; x < 128; ++x) b.set(x, y, static_cast<BYTE>(level), 255, 255);
        dithering_portrait128(b.rig.dev.get(), 0, 128, &b.rig.so, 16, 0, 128);
        int dots = 0;
        for (int r = 0; r < 16; ++r)
            for (int byte = 0; byte < 16; ++byte) dots += __builtin_popcount(b.plane(r, 0, byte));
        EXPECT_GT(dots, last) << level;
        last = dots;
    }
}

// Checks that the halftone choice also rewrites the resolution code. Under mode 1, 0x205 and
// 0x2205 both become 0x201; under mode 2, 0x300 gains the multi-level bit and becomes 0x2300,
// while 0x405 and 0x103 stay as they are.
TEST(QnlBandDriver, HalftoneChoice) {
    struct C {
        WORD code;
        BYTE doc, custom;
        BYTE wantMode;
        WORD wantCode;
    };
    const C cases[] = {
        {0x205, 1, 1, 1, 0x201},   {0x2205, 1, 1, 1, 0x201}, {0x405, 1, 1, 2, 0x405}, {0x5300, 1, 1, 2, 0x7300},
        {0x201, 2, 1, 2, 0x2201}, {0x300, 3, 2, 2, 0x2300}, {0x103, 2, 1, 2, 0x103}, {0x300, 3, 1, 1, 0x300},
    };
    for (const C& c : cases) {
        Band b(c.code, 64, 16, c.doc);
        // Must follow the constructor, which sets this field to 1.
        b.rig.dev->dm.dmPrivate.epCustom_Dither = c.custom;
        sethalftonemode(b.rig.dev.get(), &b.rig.so);
        EXPECT_EQ(b.rig.dev->halftone_auto, c.wantMode) << std::hex << c.code;
        EXPECT_EQ(b.rig.dev->dm.dmPrivate.epInterlace, c.wantCode) << std::hex << c.code;
        // The diffusion routine is looked up with the rewritten code, not the one the case started
        // with.
        EXPECT_EQ(b.rig.dev->dm.dmPrivate.phalftonerun,
                  c.wantMode == 1 ? ditherRoutineTbl[1] : QnlDiffusionRoutine(c.wantCode));
    }
}

// Chunk heights the driver hands on, collected by the hook.
std::vector<int> chunks;
void collect(_DEVDATA*, _SURFOBJ*, int rows, BOOL) { chunks.push_back(rows); }

// The surface has 512 rows, but as the only band is also the last one, LastBandSz decides. Rows 0
// to 16 are 17 rows, handed on as a full chunk of 16 and a rest of 1.
TEST(QnlBandDriver, ChunksOfAShortLastBand) {
    Band b(0x300, 64, 512);
    b.set(5, 5, 0, 0, 0);
    _DEVDATA& d = *b.rig.dev;
    d.numBands = 1;
    d.LastBandSz = 17;
    d.epMode = 1;
    d.epRasMini = 0;
    d.epRasMax = 16;
    chunks.clear();
    QnlChunkHook = collect;
    Colordump(&d, &b.rig.so);
    // The hook is global, so it must be removed or later tests would go on collecting.
    QnlChunkHook = nullptr;
    EXPECT_EQ(chunks, (std::vector<int>{16, 1}));
    // After the last band the record is back at 1, the value PageRig::page also sets before a
    // page's first chunk.
    EXPECT_EQ(d.firstF, 1);
    EXPECT_EQ(d.eptermFlag, 0);
}

// ---- whole pages: job record, headers, bands through the driver, read back by streamdump ----

using qnltest::chart;
using qnltest::Filed;
using qnltest::PageImage;
using qnltest::printPage;
using qnltest::Settings;

class QnlDitherPages : public ::testing::TestWithParam<Settings> {};

TEST_P(QnlDitherPages, StreamCarriesTheHalftonedPlanes) {
    const Settings s = GetParam();
    const LONG cx = s.quality == 0 ? 320 : 640;
    const PageImage img = chart(cx, 150);
    Filed f;
    WORD code = 0;
    const sp::Job job = printPage(s, img, f, code);
    // The helper returns a count, and requiring more than 0 keeps the test from passing when
    // nothing was compared.
    EXPECT_GT(qnltest::expectFiledPlanes(job, f, img, s, code), 0);
    ASSERT_EQ(job.pages.size(), 1u);
    const sp::Page& page = job.pages[0];
    // White stays white: the margins carry no dot.
    for (int k = 0; k < 4; ++k)
        for (size_t r = 0; r < std::min<size_t>(8, page.rows); ++r)
            if (r < page.data[k].size() && page.data[k][r]) {
                // A row with no record is blank already, so only rows that were sent are searched
                // for dots.
                for (size_t i = 0; i < page.row_bytes; ++i) EXPECT_EQ(page.row(k, r)[i], 0) << r;
            }
}

INSTANTIATE_TEST_SUITE_P(OrderedDither, QnlDitherPages,
                         ::testing::Values(Settings{0, true, 0}, Settings{1, true, 0}, Settings{1, true, 4},
                                           Settings{2, true, 0}, Settings{2, true, 1}, Settings{2, true, 4},
                                           Settings{2, true, 5}, Settings{0, false, 0}, Settings{1, false, 2},
                                           Settings{2, false, 0}, Settings{2, false, 4}));

}  // namespace

namespace {

// The preview of a chart page looks like the chart: solid patches in their inks, white margins, a ramp that
// darkens from left to right.
TEST(QnlPreview, ChartResemblesItsPicture) {
    const PageImage img = chart(640, 160);
    Filed f;
    WORD code = 0;
    const sp::Job job = printPage(Settings{2, true, 0}, img, f, code);
    ASSERT_TRUE(job.ok());
    ASSERT_EQ(job.pages.size(), 1u);
    // Each preview pixel averages an 8 x 8 block, so 640 x 160 becomes 80 x 20.
    const sp::Preview pv = sp::render_preview(job.pages[0], 8, 160, false);
    ASSERT_EQ(pv.width, 80u);
    ASSERT_EQ(pv.height, 20u);
    auto px = [&](size_t x, size_t y) {
        const BYTE* p = &pv.rgb[(y * pv.width + x) * 3];
        return std::array<int, 3>{p[0], p[1], p[2]};
    };
    // Patch k covers columns 16 + 121.6 k .. : preview column (16 + 121.6 (k + 0.5)) / 8, rows 8..79: row 5.
    const size_t y = 5;
    // Patch 0 gives (16 + 60.8) / 8 = 9.6, so column 9, and patch 4 gives 70.4, so column 70.
    // Sampling at the centre keeps clear of the patch edges.
    auto patch = [&](int k) { return px(static_cast<size_t>((16 + 121.6 * (k + 0.5)) / 8), y); };
    const auto cyan = patch(0), magenta = patch(1), yellow = patch(2), black = patch(3), red = patch(4);
    // Each ink darkens its complementary channel: cyan lowers red, magenta green and yellow blue.
    // The bounds are loose because halftoned dots are averaged.
    EXPECT_LT(cyan[0], 150);
    EXPECT_GT(cyan[1], 200);
    EXPECT_GT(cyan[2], 200);
    EXPECT_GT(magenta[0], 200);
    EXPECT_LT(magenta[1], 150);
    EXPECT_GT(magenta[2], 200);
    EXPECT_GT(yellow[0], 200);
    EXPECT_GT(yellow[1], 200);
    EXPECT_LT(yellow[2], 150);
    for (int v : black) EXPECT_LT(v, 60);
    EXPECT_GT(red[0], 200);
    EXPECT_LT(red[1], 150);
    EXPECT_LT(red[2], 150);
    for (int v : px(0, y)) EXPECT_EQ(v, 255);      // left margin
    for (int v : px(79, 15)) EXPECT_EQ(v, 255);    // right margin
    // One step above the highest possible sum, 765, so the first sample always passes. Later
    // samples may be equal to the one before but never lighter.
    int last = 256 * 3;
    for (size_t x = 3; x < 77; x += 8) {
        const auto p = px(x, 15);
        const int sum = p[0] + p[1] + p[2];
        EXPECT_LE(sum, last) << x;
        last = sum;
    }
}

}  // namespace
