// The diffusion tables, the page start of the error rows, the calibration of a diffused pixel, the routine choice,
// and each routine on small cases worked by hand from its rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <numeric>
#include <set>
#include <vector>

#include "Halftone.h"
#include "colorlut.h"
#include "diffusion.h"
#include "page_rig.h"
#include "qnl_calibration_tables.h"
#include "qnl_errdiff_tables.h"

namespace {

TEST(QnlDiffusionTables, StatedEntries) {
    const int noise[] = {1, 4, -3, -10, -15, -36, -15, -26};
    const int jitter[] = {1, 0, 30, 9, 25, 8, 26, 13};
    const int raised[] = {-115, 253, -252, 215};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(qnl::INITERR[i], noise[i]);
        EXPECT_EQ(qnl::RANDTBL[i], jitter[i]);
    }
    for (int i = 0; i < 4; ++i) EXPECT_EQ(qnl::threP[i], raised[i]);
    const std::set<int> values(qnl::INITERR, qnl::INITERR + 256);
    EXPECT_EQ(values.size(), 44u);
    EXPECT_GE(*values.begin(), -45);
    EXPECT_LE(*values.rbegin(), 6);
    for (int i = 0; i < 256; ++i) {
        EXPECT_LE(qnl::RANDTBL[i], 31);
        EXPECT_EQ(qnl::RANDTBL[256 + i], qnl::RANDTBL[i] >> 1);
        EXPECT_EQ(qnl::RANDTBL[512 + i], qnl::RANDTBL[i] >> 2);
        EXPECT_EQ(qnl::RANDTBL[768 + i], 0);
    }
    for (short v : qnl::threP) {
        EXPECT_GE((v >> 4) + 200, 184);
        EXPECT_LE((v >> 4) + 200, 215);
    }
    std::map<int, int> count;
    for (int r = 0; r < 128; ++r)
        for (int c = 0; c < 128; ++c) {
            ++count[qnl::THRE_BN[r][c]];
            EXPECT_EQ(qnl::THRE_BN[r][c], qnl::THRE_BN[(r + 64) % 128][(c + 32) % 128]);
            if (qnl::THRE_BN[r][c] == 192) {
                EXPECT_EQ(r % 8, 5);
            }
        }
    EXPECT_EQ(count, (std::map<int, int>{{2, 12200}, {26, 2136}, {28, 1792}, {30, 192}, {192, 64}}));
    const int row0[] = {28, 2, 2, 2, 26, 26, 2, 2};
    for (int c = 0; c < 8; ++c) EXPECT_EQ(qnl::THRE_BN[0][c], row0[c]);
}

// A mono or colour band of grey pixels on the rig's pool and planes; the grey curve is the identity, so a plain
// mono pixel g has the ink of the first calibration curve at 255 - g.
struct Fixture {
    qnltest::PageRig rig;
    std::vector<BYTE> curves = std::vector<BYTE>(1792, 0);
    std::vector<BYTE> pixels;
    LONG cx;

    Fixture(WORD code, LONG width, LONG rows, bool colour = false, short media = 0)
        : rig(code, width, 2), pixels(static_cast<size_t>(width * rows * (colour ? 4 : 1)), 0xFF), cx(width) {
        _DEVDATA& d = *rig.dev;
        for (int i = 0; i < 256; ++i) curves[256 * kCurveGray + i] = static_cast<BYTE>(i);
        d.RGBadjsut = curves.data();
        d.dm.dmPublic.dmColor = colour ? 2 : 1;
        d.dm.dmPrivate.epMedia = media;
        d.dm.dmPrivate.epColorMatch = 1;
        d.dm.dmPrivate.epDocmodeType = 2;
        d.BandDepth = static_cast<WORD>(rows);
        rig.so.sizlBitmap.cy = rows;
        rig.so.pvScan0 = pixels.data();
        rig.so.lDelta = colour ? width * 4 : width;
        rig.so.iBitmapFormat = colour ? 5 : 3;
        if (colour || (code & QNL_GLOSSY_GREY) == QNL_GLOSSY_GREY) ColorSetup(&d, 256);
    }
    _DEVDATA* dev() { return rig.dev.get(); }
    void fillGrey(BYTE g) {
        if (rig.so.iBitmapFormat == 5) {
            for (size_t i = 0; i < pixels.size(); i += 4) pixels[i + 1] = pixels[i + 2] = pixels[i + 3] = g;
        } else {
            std::fill(pixels.begin(), pixels.end(), g);
        }
    }
    void fillErrors(short v) {
        for (ED_BUF_T* e : {dev()->ErrorBuff0, dev()->ErrorBuff1, dev()->ErrorBuff2, dev()->ErrorBuff3})
            std::fill(e, e + dev()->errorRowEntries, v);
    }
    // Ink of a plain mono pixel g for the calibration of the code.
    int monoInk(BYTE g) {
        _CALBDATA cal{};
        SetCalibrationTable(static_cast<short>(dev()->dm.dmPrivate.epInterlace), dev()->dm.dmPrivate.epMedia, &cal);
        return g == 255 ? 0 : cal.lpCalPtr[255 - g];
    }
    // The grey value whose plain mono ink is s (the first one found).
    BYTE greyFor(int s) {
        for (int g = 255; g >= 0; --g)
            if (monoInk(static_cast<BYTE>(g)) == s) return static_cast<BYTE>(g);
        ADD_FAILURE() << "no grey prints ink " << s;
        return 255;
    }
    BYTE& plane(int row, int ink, LONG byte, bool high = false, LONG lineBytes = 638) {
        return (high ? dev()->CMYKbuffer1 : dev()->CMYKbuffer)[row * 4 * lineBytes + ink * lineBytes + byte];
    }
};

TEST(QnlDiffusionPageStart, SeedsTheStatedCount) {
    struct C {
        WORD code;
        LONG width;  // as the band driver passes it
        LONG seeded;
    };
    const C cases[] = {{0x300, 4800, 4804}, {0x400, 9600, 19208}, {0x5300, 4800, 9608}, {0x103, 64, 68}};
    for (const C& c : cases) {
        qnltest::PageRig rig(c.code, (c.code & 0x0F00) == 0x400 ? c.width / 2 : c.width);
        _DEVDATA& d = *rig.dev;
        for (ED_BUF_T* e : {d.ErrorBuff0, d.ErrorBuff1, d.ErrorBuff2, d.ErrorBuff3})
            std::fill(e, e + d.errorRowEntries, 0x7777);
        d.errline = 1;
        d.threPcnt = 99;
        ErrorDiffusionPageStart(&d, 4, c.width);
        EXPECT_EQ(d.errline, 0);
        EXPECT_EQ(d.threPcnt, 0);
        for (LONG i = 0; i < c.seeded; ++i) {
            ASSERT_EQ(d.ErrorBuff0[i], qnl::INITERR[(4 * i) % 256]) << std::hex << c.code << " " << i;
            ASSERT_EQ(d.ErrorBuff3[i], qnl::INITERR[(4 * i) % 256 + 3]);
        }
        EXPECT_EQ(d.ErrorBuff0[c.seeded], 0x7777) << std::hex << c.code;
        EXPECT_EQ(d.ErrorBuff0[64], d.ErrorBuff0[0]);
    }
}

TEST(QnlDiffusionCalibration, WhiteLimitAndSeparation) {
    // White gives no ink with every table of the build.
    for (WORD code : {0x103, 0x201, 0x300, 0x400})
        for (short media = 0; media < 8; ++media) {
            _CALBDATA cal{};
            SetCalibrationTable(static_cast<short>(code), media, &cal);
            const CMYKQUAD white{255, 255, 255, 255};
            SHORTCMYK out{1, 1, 1, 1};
            const SHORTCMYK r = CalbDiffuseBKS_CAL(&white, &out, &cal);
            EXPECT_EQ(r.cyan + r.magenta + r.yellow + r.black, 0);
            EXPECT_EQ(out.cyan + out.magenta + out.yellow + out.black, 0);
        }
    // Identity curves and no separation: the limit example, and a total at the limit left as it is.
    std::vector<BYTE> curves(1024);
    for (int i = 0; i < 1024; ++i) curves[static_cast<size_t>(i)] = static_cast<BYTE>(i & 255);
    std::vector<short> bks(1024, 0);
    for (int i = 0; i < 256; ++i) bks[static_cast<size_t>(768 + i)] = static_cast<short>(i);
    _CALBDATA cal{bks.data(), curves.data(), qnl::GrayTblA_P, 412};
    auto ink = [&](BYTE c, BYTE m, BYTE y, BYTE k) {
        const CMYKQUAD q{static_cast<BYTE>(255 - c), static_cast<BYTE>(255 - m), static_cast<BYTE>(255 - y),
                         static_cast<BYTE>(255 - k)};
        SHORTCMYK out{};
        CalbDiffuseBKS_CAL(&q, &out, &cal);
        return std::array<int, 4>{out.cyan, out.magenta, out.yellow, out.black};
    };
    EXPECT_EQ(ink(200, 200, 200, 0), (std::array<int, 4>{136, 136, 136, 0}));
    EXPECT_EQ(ink(200, 200, 12, 0), (std::array<int, 4>{200, 200, 12, 0}));
    // Separation: a positive entry takes off the colour, a negative one adds, both clamped to 0..255.
    bks[50] = 30;           // cyan at black 50
    bks[256 + 50] = -40;    // magenta
    bks[512 + 50] = 250;    // yellow
    cal.inklimit = 1020;
    EXPECT_EQ(ink(100, 240, 100, 50), (std::array<int, 4>{70, 255, 0, 50}));
}

TEST(QnlDiffusionChoice, EveryCodeItsRoutine) {
    struct C {
        WORD code;
        PHALFTONERUN run;
    };
    const C cases[] = {
        {0x103, diffusion_portraitS},      {0x1103, diffusion_portraitS},      {0x1133, diffusion_portraitS},
        {0x201, diffusion_portraitS},      {0x1201, diffusion_portraitS},      {0x300, diffusion_portraitS},
        {0x310, diffusion_portraitS},      {0x1300, diffusion_portraitS},      {0x1310, diffusion_portraitS},
        {0x5300, diffusion_portraitS},     {0x2205, diffusion_portraitM3_h2},  {0x3205, diffusion_portraitM3_h2},
        {0x2300, diffusion_portraitM2},    {0x2310, diffusion_portraitM2},     {0x3300, diffusion_portraitM2},
        {0x3310, diffusion_portraitM2},    {0x7300, diffusion_portraitM2},     {0x400, diffusion_portraitS_vh2},
        {0x410, diffusion_portraitS_vh2},  {0x1400, diffusion_portraitS_vh2},  {0x1410, diffusion_portraitS_vh2},
        {0x5400, diffusion_portraitS_vh2}, {0x405, diffusion_portraitS_v2h4},  {0x2102, diffusion_portraitS},
        {0x2425, diffusion_portraitS_v2h4}, {0x2320, diffusion_portraitM2},    {0x2215, diffusion_portraitM3_h2},
        {0x2201, diffusion_portraitM3},    {0x420, diffusion_portraitS_vh2},   {0x215, diffusion_portraitS},
    };
    for (const C& c : cases) EXPECT_EQ(QnlDiffusionRoutine(c.code), c.run) << std::hex << c.code;
    // Through the halftone choice: multi-level where allowed, and the seeding of the doubled codes.
    struct H {
        WORD code;
        BYTE docmode;
        BOOL multibit;
        WORD after;
        LONG seeded;  // entries seeded for a band 64 wide
    };
    const H choice[] = {{0x205, 0, 1, 0x2205, 2 * 132}, {0x201, 2, 0, 0x201, 68}, {0x300, 2, 1, 0x2300, 2 * 68},
                        {0x1103, 2, 1, 0x1103, 68},     {0x405, 1, 1, 0x405, 2 * 132}, {0x5300, 1, 0, 0x5300, 2 * 68}};
    for (const H& h : choice) {
        Fixture f(h.code, 64, 16, (h.code & QNL_MONO) == 0);
        _DEVDATA& d = *f.dev();
        d.dm.dmPrivate.epDocmodeType = h.docmode;
        d.dm.dmPrivate.epMultibit = h.multibit;
        d.DIBinPage = 1;
        d.halftone_auto = 0;
        f.fillErrors(0x7777);
        sethalftonemode(&d, &f.rig.so);
        EXPECT_EQ(d.halftone_auto, 2) << std::hex << h.code;
        EXPECT_EQ(d.dm.dmPrivate.epInterlace, h.after) << std::hex << h.code;
        EXPECT_EQ(d.dm.dmPrivate.phalftonerun, QnlDiffusionRoutine(h.after));
        EXPECT_NE(d.ErrorBuff2[h.seeded - 1], 0x7777) << std::hex << h.code;
        EXPECT_EQ(d.ErrorBuff2[h.seeded], 0x7777) << std::hex << h.code;
    }
    // Once the page has a dot, the error rows run on.
    Fixture f(0x300, 64, 16, true);
    f.dev()->dm.dmPrivate.epDocmodeType = 2;
    f.dev()->epd_exist = 1;
    f.fillErrors(0x7777);
    sethalftonemode(f.dev(), &f.rig.so);
    EXPECT_EQ(f.dev()->ErrorBuff0[0], 0x7777);
}

struct Routine {
    const char* name;
    PHALFTONERUN run;
    WORD code;
    int outRows;   // output rows per band row
    LONG lineBytes;
    bool twoPlanes;
    bool fullAtFull;  // ink 255 always prints (its largest drop)
    int bitsPerPixel;  // bits of a line per band pixel
};
const Routine kRoutines[] = {
    {"S", diffusion_portraitS, 0x1300, 1, 638, false, true, 1},
    {"vh2", diffusion_portraitS_vh2, 0x1400, 2, 1276, false, false, 2},
    {"v2h4", diffusion_portraitS_v2h4, 0x1405, 2, 2552, false, false, 4},
    {"M3", diffusion_portraitM3, 0x3300, 1, 638, true, true, 1},
    {"M2", diffusion_portraitM2, 0x3310, 1, 638, true, true, 1},
    {"M3_h2", diffusion_portraitM3_h2, 0x3205, 1, 638, true, true, 2},
};

// Full ink prints everywhere whatever the error; no ink never prints; the other inks' lines stay empty in plain
// mono; a white chunk reports no ink.
TEST(QnlDiffusionRoutines, FullAndNoInk) {
    for (const Routine& r : kRoutines) {
        SCOPED_TRACE(r.name);
        const LONG st = 16, dt = 32;
        const int lines = 4;
        const int rows = lines * r.outRows;
        // Bytes of a line the span covers, in both planes.
        const LONG perPixelBits = r.bitsPerPixel;
        const LONG b0 = st * perPixelBits / 8, b1 = (st + dt) * perPixelBits / 8;
        for (BYTE g : {BYTE{0}, BYTE{255}}) {
            Fixture f(r.code, 64, lines);
            f.fillGrey(g);
            f.fillErrors(g == 0 ? -250 : 250);
            const unsigned long planeSize = QnlPlaneBufferSize(r.code);
            std::fill(f.dev()->CMYKbuffer, f.dev()->CMYKbuffer + planeSize, 0xAA);
            std::fill(f.dev()->CMYKbuffer1, f.dev()->CMYKbuffer1 + planeSize, 0xAA);
            const BOOL ink = r.run(f.dev(), 0, 64, &f.rig.so, lines, st, dt);
            if (g == 255 || r.fullAtFull) {
                EXPECT_EQ(ink != 0, g == 0) << int{g};
            }
            for (int row = 0; row < rows; ++row)
                for (int k = 0; k < 4; ++k)
                    for (LONG b = 0; b < b1 + 1; ++b) {
                        const bool inSpan = b >= b0 && b < b1;
                        for (bool high : {false, true}) {
                            if (high && !r.twoPlanes) continue;
                            const BYTE got = f.plane(row, k, b, high, r.lineBytes);
                            BYTE want = 0xAA;
                            if (inSpan) want = (k == 3 && g == 0 && r.fullAtFull) ? 0xFF : 0;
                            if (inSpan && k == 3 && g == 0 && !r.fullAtFull) continue;
                            ASSERT_EQ(got, want) << "row " << row << " ink " << k << " byte " << b << " high " << high;
                        }
                    }
        }
    }
}

// The entries a call writes: exactly the span's error columns in the slot written, whatever the span's left edge;
// a width of 0 writes nothing. The error columns are page columns, output columns for the doubled single-drop
// routines; the doubled multi-drop routine takes its 2 x 32 output columns from error column st on.
TEST(QnlDiffusionRoutines, ErrorColumnsFollowThePage) {
    for (const Routine& r : kRoutines) {
        if (r.run == diffusion_portraitS) continue;  // the single-row layout
        SCOPED_TRACE(r.name);
        const bool multi = r.twoPlanes;
        const bool doubles = r.run != diffusion_portraitM3 && r.run != diffusion_portraitM2;
        for (LONG st : {0, 16, 48}) {
            Fixture f(r.code, 128, 2);
            f.fillGrey(120);
            f.fillErrors(1911);
            f.dev()->errline = 0;
            // One band row: one output row for the multi-drop routines, two (forward and back) for the others.
            r.run(f.dev(), 0, 128, &f.rig.so, 1, st, 32);
            const LONG c0 = doubles && !multi ? 2 * st : st, c1 = c0 + (doubles ? 64 : 32);
            const bool bothSlots = r.outRows == 2;
            for (LONG i = 0; i < f.dev()->errorRowEntries; ++i) {
                const LONG c = (i - 4) / 2, slot = (i - 4) % 2;
                const bool written = i >= 4 && c >= c0 && c < c1 && (slot == 0 || bothSlots);
                ASSERT_EQ(f.dev()->ErrorBuff3[i] != 1911, written) << "st " << st << " entry " << i;
            }
            EXPECT_EQ(f.dev()->EDLineK[0], 2 * c0 + 4);
            EXPECT_EQ(f.dev()->EDLineK[1], 2 * c0 + 5);
            EXPECT_EQ(f.dev()->errline, bothSlots ? 0 : 1);
        }
        Fixture f(r.code, 64, 2);
        f.fillGrey(0);
        f.fillErrors(1911);
        EXPECT_EQ(r.run(f.dev(), 0, 64, &f.rig.so, 2, 16, 0), 0);
        for (LONG i = 0; i < f.dev()->errorRowEntries; ++i) ASSERT_EQ(f.dev()->ErrorBuff3[i], 1911);
    }
}

// An odd number of rows: the last row is halftoned too (forward), the rows past it are left alone.
TEST(QnlDiffusionRoutines, OddLastRowIsHalftoned) {
    for (const Routine& r : kRoutines) {
        if (r.outRows == 2) continue;  // every band row already makes a row pair
        SCOPED_TRACE(r.name);
        Fixture f(r.code, 64, 3);
        f.fillGrey(255);
        std::fill(f.dev()->CMYKbuffer, f.dev()->CMYKbuffer + 40832, 0xAA);
        std::fill(f.dev()->CMYKbuffer1, f.dev()->CMYKbuffer1 + 40832, 0xAA);
        r.run(f.dev(), 0, 64, &f.rig.so, 3, 0, 64);
        for (int k = 0; k < 4; ++k) {
            const LONG bytes = r.run == diffusion_portraitM3_h2 ? 16 : 8;
            for (LONG b = 0; b < bytes; ++b) {
                EXPECT_EQ(f.plane(2, k, b), 0) << k << " " << b;
                EXPECT_EQ(f.plane(3, k, b), 0xAA);
            }
        }
    }
}

// The pixel at the start of a forward row of a chunk, with every error entry around it at v: its diffused value
// is s + v.
struct FirstPixel {
    Fixture f;
    FirstPixel(WORD code, LONG rows = 2) : f(code, 64, rows) {}
    void run(PHALFTONERUN r, BYTE g, short v, int line = 2) {
        f.fillGrey(g);
        f.fillErrors(v);
        f.dev()->errline = 0;
        const unsigned long planeSize = QnlPlaneBufferSize(f.dev()->dm.dmPrivate.epInterlace);
        std::fill(f.dev()->CMYKbuffer, f.dev()->CMYKbuffer + planeSize, 0);
        std::fill(f.dev()->CMYKbuffer1, f.dev()->CMYKbuffer1 + planeSize, 0);
        r(f.dev(), 0, 64, &f.rig.so, line, 0, 64);
    }
    // Level code of the first pixel of row 0, black.
    int level() { return ((f.plane(0, 3, 0, true) >> 7) << 1) | (f.plane(0, 3, 0) >> 7); }
};

TEST(QnlDiffusionRoutines, MultiDropLevels) {
    // Row 0, column 0 has the matrix threshold 28; an ink value of 1 takes no raised threshold.
    ASSERT_EQ(qnl::THRE_BN[0][0], 28);
    FirstPixel p(0x3300);
    const BYTE g1 = p.f.greyFor(1);
    const int t = 28;
    struct C {
        short v;  // e = 1 + v
        int level;
        short residual;
    };
    const C cases[] = {{t - 2, 0, t - 1}, {t - 1, 1, t - 80}, {t + 118, 1, t + 119 - 80}, {t + 119, 2, t + 120 - 160},
                       {t + 208, 2, t + 209 - 160}, {t + 209, 3, t + 210 - 255}};
    for (const C& c : cases) {
        p.run(diffusion_portraitM3, g1, c.v, 1);
        EXPECT_EQ(p.level(), c.level) << c.v;
        EXPECT_EQ(p.f.dev()->ErrorBuff3[4], c.residual) << c.v;
    }
    // Full ink: a large drop whatever the error, the residual moved 32 toward the noise; no ink moves it by 4.
    const int n = qnl::INITERR[3];
    p.run(diffusion_portraitM3, 0, -100, 1);
    EXPECT_EQ(p.level(), 3);
    EXPECT_EQ(p.f.dev()->ErrorBuff3[4], 155 - 255 > n ? 155 - 255 - 32 : 155 - 255 + 32);
    p.run(diffusion_portraitM3, 255, 100, 1);
    EXPECT_EQ(p.level(), 0);
    EXPECT_EQ(p.f.dev()->ErrorBuff3[4], 96);
    p.run(diffusion_portraitM3, 255, -100, 1);
    EXPECT_EQ(p.f.dev()->ErrorBuff3[4], -96);
    // An ink value of 100 at a column divisible by 4 of a forward row takes the first raised threshold:
    // (-115 >> 4) + 200 = 192.
    const BYTE g100 = p.f.greyFor(100);
    p.run(diffusion_portraitM3, g100, 91, 1);
    EXPECT_EQ(p.level(), 0);
    p.run(diffusion_portraitM3, g100, 92, 1);
    EXPECT_EQ(p.level(), 1);
}

TEST(QnlDiffusionRoutines, SecondPixelOfAPairTakesTen) {
    // M3_h2: output pixel 1 of band pixel 0 (forward) is tested against 10.
    FirstPixel p(0x3205);
    const BYTE g1 = p.f.greyFor(1);
    auto second = [&] { return ((p.f.plane(0, 3, 0, true) >> 6) & 1) << 1 | ((p.f.plane(0, 3, 0) >> 6) & 1); };
    // The first output pixel takes the matrix's 28 (no drop below it) and leaves its e behind, which the second
    // reads with weight 4 of 16: all entries 8 give it 1 + (12 x 8 + 4 x 9) / 16 = 9, below 10 (where the matrix's
    // 2 at column 1 would have printed); all entries 9 give 10, a small drop (where 28 would not).
    p.run(diffusion_portraitM3_h2, g1, 8, 1);
    EXPECT_EQ(p.level(), 0);
    EXPECT_EQ(second(), 0);
    p.run(diffusion_portraitM3_h2, g1, 9, 1);
    EXPECT_EQ(p.level(), 0);
    EXPECT_EQ(second(), 1);
}

TEST(QnlDiffusionRoutines, DoubledThresholds) {
    ASSERT_EQ(qnl::THRE_BN[0][0], 28);
    // v2h4 at matrix threshold 28: the second level is 42.
    FirstPixel p(0x1405);
    const BYTE g1 = p.f.greyFor(1);
    auto pos = [&] { return p.f.plane(0, 3, 0, false, 2552) >> 6; };
    p.run(diffusion_portraitS_v2h4, g1, 41, 1);
    EXPECT_EQ(pos(), 2);  // the first position: the left one in a forward row
    EXPECT_EQ(p.f.dev()->ErrorBuff3[4], 42 - 255);
    p.run(diffusion_portraitS_v2h4, g1, 29, 1);
    EXPECT_EQ(pos(), 1);
    EXPECT_EQ(p.f.dev()->ErrorBuff3[4], 30 - 255);
    p.run(diffusion_portraitS_v2h4, g1, 26, 1);
    EXPECT_EQ(pos(), 0);
    // vh2: no ink moves the error 2 toward the noise; 100 at column 0 takes the raised threshold 192.
    FirstPixel q(0x1400);
    q.run(diffusion_portraitS_vh2, 255, 50, 1);
    EXPECT_EQ(q.f.dev()->ErrorBuff3[4], 48);
    const BYTE g100 = q.f.greyFor(100);
    q.run(diffusion_portraitS_vh2, g100, 91, 1);
    EXPECT_EQ(q.f.plane(0, 3, 0, false, 1276) >> 7, 0);
    q.run(diffusion_portraitS_vh2, g100, 92, 1);
    EXPECT_EQ(q.f.plane(0, 3, 0, false, 1276) >> 7, 1);
}

TEST(QnlDiffusionRoutines, SingleDropEighths) {
    // The first pixel's error a lands on column -2 of the span (entry 0 for a span at 0) in a lone forward row:
    // with every entry at v, a = s + trunc(v / 8), then the rule for s.
    FirstPixel p(0x1300);
    const int n = qnl::INITERR[3];
    struct C {
        BYTE g;
        short v;
        short a;
    };
    const C cases[] = {
        {255, 800, 84},                                 // no ink, above the noise: down by 16
        {255, -800, -84},                               // below it: up by 16
        {255, -80, 0},                                  // up by 16, but not above 0
        {0, 800, static_cast<short>(100 > n ? 84 : 116)},  // full ink: a dot, 255 off, 16 toward the noise
        {0, -800, static_cast<short>(-100 > n ? -116 : -84)},
    };
    for (const C& c : cases) {
        p.run(diffusion_portraitS, c.g, c.v, 1);
        EXPECT_EQ(p.f.dev()->ErrorBuff3[0], c.a) << int{c.g} << " " << c.v;
        EXPECT_EQ(p.f.plane(0, 3, 0) >> 7, c.g == 0 ? 1 : 0);
    }
    // The first draw of the jitter: 1 from part 0 for the middle tones (threshold 28 + 1), 0 from part 1 for the
    // lighter ones (threshold 28).
    ASSERT_EQ(qnl::THRE_BN[0][0], 28);
    struct J {
        int s;
        short v;  // a = s + v / 8
        int dot;
    };
    const J jitter[] = {{100, -8 * 72, 0}, {100, -8 * 71, 1}, {20, 8 * 7, 0}, {20, 8 * 8, 1}};
    for (const J& j : jitter) {
        p.run(diffusion_portraitS, p.f.greyFor(j.s), j.v, 1);
        EXPECT_EQ(p.f.plane(0, 3, 0) >> 7, j.dot) << j.s << " " << j.v;
    }
}

}  // namespace

namespace {

// The faster forms give the plain forms' bytes: planes, error rows, row slot and ink flag, over chunk after chunk
// of random pictures (runs of one colour and single pixels), with spans that move, in colour, plain mono and
// composite grey, with errors carried from call to call; a narrow band, and a wide one whose error rows start
// with values near the 16-bit limits so that the filter's sums wrap.
TEST(QnlDiffusionFastForms, SameBytesAsThePlainForms) {
    struct Pair {
        const char* name;
        PHALFTONERUN fast, plain;
        WORD code;
    };
    const Pair pairs[] = {
        {"vh2", diffusion_portraitS_vh2, qnlplain::diffusion_portraitS_vh2, 0x400},
        {"v2h4", diffusion_portraitS_v2h4, qnlplain::diffusion_portraitS_v2h4, 0x405},
        {"M3", diffusion_portraitM3, qnlplain::diffusion_portraitM3, 0x2300},
        {"M2", diffusion_portraitM2, qnlplain::diffusion_portraitM3, 0x2310},
        {"M3_h2", diffusion_portraitM3_h2, qnlplain::diffusion_portraitM3_h2, 0x2205},
    };
    std::uint32_t seed = 12345;
    auto rnd = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    struct Shape {
        LONG cx;
        bool extremeErrors;
    };
    for (const Shape shape : {Shape{160, false}, Shape{1200, true}})
    for (const Pair& pr : pairs)
        for (int kind = 0; kind < 3; ++kind) {  // colour, plain mono, composite grey
            SCOPED_TRACE(testing::Message() << pr.name << " kind " << kind << " width " << shape.cx);
            const WORD code = static_cast<WORD>(kind == 0 ? pr.code : kind == 1 ? pr.code | QNL_MONO : pr.code | QNL_GLOSSY_GREY);
            const LONG cx = shape.cx, rows = 24;
            Fixture a(code, cx, rows, kind == 0, 2), b(code, cx, rows, kind == 0, 2);
            for (size_t i = 0; i < a.pixels.size(); ++i) {
                const std::uint32_t v = rnd();
                a.pixels[i] = static_cast<BYTE>(i % 7 < 3 ? (v & 1 ? 255 : 0) : i % 5 == 0 ? v : (i / 16) * 37);
            }
            b.pixels = a.pixels;
            for (Fixture* f : {&a, &b}) {
                ErrorDiffusionPageStart(f->dev(), 4, 2 * cx);
                f->dev()->NBand = 3;
            }
            const LONG entries = a.dev()->errorRowEntries;
            auto errorRows = [](Fixture& f) {
                return std::array{f.dev()->ErrorBuff0, f.dev()->ErrorBuff1, f.dev()->ErrorBuff2, f.dev()->ErrorBuff3};
            };
            if (shape.extremeErrors) {
                static constexpr ED_BUF_T kNear[] = {32767, -32768, 30000, -30000, 8191, -8192};
                for (int k = 0; k < 4; ++k) {
                    ED_BUF_T* e = errorRows(a)[k];
                    for (LONG i = 0; i < entries; ++i) e[i] = kNear[rnd() % 6];
                    std::copy(e, e + entries, errorRows(b)[k]);
                }
            }
            const unsigned long planeSize = QnlPlaneBufferSize(code);
            for (int call = 0; call < 12; ++call) {
                const LONG st = 16 * static_cast<LONG>(rnd() % 4), dt = 16 * static_cast<LONG>(rnd() % (cx / 16 - st / 16 + 1));
                const int line = 1 + static_cast<int>(rnd() % 6);
                const LONG height = static_cast<LONG>(rnd() % static_cast<std::uint32_t>(rows - line + 1));
                for (Fixture* f : {&a, &b}) {
                    std::fill(f->dev()->CMYKbuffer, f->dev()->CMYKbuffer + planeSize, 0x5A);
                    std::fill(f->dev()->CMYKbuffer1, f->dev()->CMYKbuffer1 + planeSize, 0x5A);
                }
                const BOOL fa = pr.fast(a.dev(), height, cx, &a.rig.so, line, st, dt);
                const BOOL fb = pr.plain(b.dev(), height, cx, &b.rig.so, line, st, dt);
                ASSERT_EQ(fa != 0, fb != 0) << "call " << call;
                ASSERT_TRUE(std::equal(a.dev()->CMYKbuffer, a.dev()->CMYKbuffer + planeSize, b.dev()->CMYKbuffer)) << call;
                ASSERT_TRUE(std::equal(a.dev()->CMYKbuffer1, a.dev()->CMYKbuffer1 + planeSize, b.dev()->CMYKbuffer1)) << call;
                for (int k = 0; k < 4; ++k)
                    ASSERT_TRUE(std::equal(errorRows(a)[k], errorRows(a)[k] + entries, errorRows(b)[k])) << call << " ink " << k;
                ASSERT_EQ(a.dev()->errline, b.dev()->errline);
                ASSERT_EQ(a.dev()->EDLineY[0], b.dev()->EDLineY[0]);
            }
        }
}

}  // namespace

namespace {

// The doubled multi-drop routine worked from its rules alone, plain mono (black only): chunk rows in pairs, forward
// then reverse; output columns 2x (first going forward) and 2x + 1 of band pixel x; error entry 2 (c - st) + 4 + slot
// of output column c; threshold column (st + x) mod 128 for both output columns; the second output column of a pixel
// tested against 10; raised thresholds on the first output column of forward rows.
struct DoubledMultiReference {
    std::vector<short> E;  // the black error row
    int errline = 0;

    // s[r][x]: ink values of the chunk's band rows; the black lines of both planes are written over the span.
    void run(const std::vector<std::vector<int>>& s, long pageRow, int line, LONG st, LONG dt, BYTE* hi, BYTE* lo) {
        int ws = errline, rs = 1 - errline;
        int p = 0;
        auto at = [&](LONG c, int slot) -> short& { return E.at(static_cast<size_t>(2 * (c - st) + 4 + slot)); };
        for (int r = 0; r < line / 2 * 2; ++r) {
            const bool forward = r % 2 == 0, oddPair = (r / 2) % 2 == 1;
            const int d = forward ? 1 : -1;
            const unsigned char* thr = qnl::THRE_BN[(pageRow + r) % 128];
            for (int k = 0; k < 4; ++k)
                for (LONG b = st / 4; b < (st + dt) / 4; ++b) hi[r * 2552 + k * 638 + b] = lo[r * 2552 + k * 638 + b] = 0;
            for (LONG n = 0; n < dt; ++n) {
                const LONG x = forward ? st + n : st + dt - 1 - n;
                const int v = s[static_cast<size_t>(r)][static_cast<size_t>(x)];
                const int noise = qnl::INITERR[(4 * x) % 256 + 3];
                const int mx = static_cast<int>((st + x) % 128);
                for (int sub = 0; sub < 2; ++sub) {
                    const LONG c = forward ? 2 * x + sub : 2 * x + 1 - sub;
                    const short S = static_cast<short>(at(c - 2, rs) + at(c + 2, rs) +
                                                       2 * (at(c - 1, rs) + at(c + 1, rs) + at(c - 2 * d, ws)) +
                                                       4 * (at(c, rs) + at(c - d, ws)));
                    const short e = static_cast<short>(v + S / 16);
                    int level = 0, res = 0;
                    if (v == 255) {
                        level = 3;
                        res = static_cast<short>(e - 255);
                        res = res > noise ? res - 32 : res + 32;
                    } else if (v == 0) {
                        res = e > noise ? e - 4 : e + 4;
                    } else {
                        int t = thr[mx];
                        const bool raised = oddPair ? (mx % 4 == 2 && v > 120 && v <= 199)
                                                    : (mx % 4 == 0 && v > 30 && v <= 165);
                        if (sub == 1) {
                            t = 10;
                        } else if (forward && raised) {
                            t = (qnl::threP[p] >> 4) + 200;
                            ++p;
                        }
                        if (p == 1024) p = 0;
                        t = std::min(t, 260);
                        level = e < t ? 0 : e < t + 120 ? 1 : e < t + 210 ? 2 : 3;
                        res = e - std::array{0, 80, 160, 255}[static_cast<size_t>(level)];
                    }
                    at(c, ws) = static_cast<short>(res);
                    const LONG byte = r * 2552 + 3 * 638 + c / 8;
                    const BYTE bit = static_cast<BYTE>(0x80 >> (c % 8));
                    if (level & 2) hi[byte] |= bit;
                    if (level & 1) lo[byte] |= bit;
                }
            }
            std::swap(ws, rs);
        }
    }
};

// Chunk after chunk of one page whose spans move (as bands of different extent give them), through the plain and
// the fast form: each call leaves the planes and the error row that the rules give, reading and writing the error
// row from the span's left edge. Random greys with full and no ink among them; error rows seeded, then carried.
TEST(QnlDiffusionRoutines, DoubledMultiDropErrorEntriesFollowTheSpan) {
    struct Chunk {
        LONG st, dt;
    };
    const std::vector<Chunk> sequences[] = {
        {{0, 96}, {16, 48}, {48, 16}, {32, 64}, {0, 16}},
        {{80, 16}, {0, 96}, {64, 32}, {16, 16}, {16, 80}},
        {{32, 32}, {48, 48}, {0, 32}, {0, 96}, {32, 32}},
    };
    const LONG cx = 96, rows = 16;
    std::uint32_t seed = 777;
    auto rnd = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    for (size_t q = 0; q < std::size(sequences); ++q) {
        SCOPED_TRACE(testing::Message() << "sequence " << q);
        Fixture plain(0x3205, cx, rows), fast(0x3205, cx, rows);
        DoubledMultiReference ref;
        for (Fixture* f : {&plain, &fast}) {
            ErrorDiffusionPageStart(f->dev(), 4, 2 * cx);
            f->dev()->NBand = 2;
        }
        ref.E.assign(plain.dev()->ErrorBuff3, plain.dev()->ErrorBuff3 + plain.dev()->errorRowEntries);
        const unsigned long planeSize = QnlPlaneBufferSize(0x3205);
        std::vector<BYTE> hi(planeSize), lo(planeSize);
        for (size_t n = 0; n < sequences[q].size(); ++n) {
            const Chunk ch = sequences[q][n];
            SCOPED_TRACE(testing::Message() << "chunk " << n << " span " << ch.st << " + " << ch.dt);
            static constexpr BYTE kGreys[] = {0, 0, 255, 255, 40, 90, 128, 170, 200, 230, 250};
            for (size_t i = 0; i < plain.pixels.size(); ++i) plain.pixels[i] = kGreys[rnd() % std::size(kGreys)];
            fast.pixels = plain.pixels;
            std::vector<std::vector<int>> s(rows, std::vector<int>(static_cast<size_t>(cx)));
            for (LONG y = 0; y < rows; ++y)
                for (LONG x = 0; x < cx; ++x)
                    s[static_cast<size_t>(y)][static_cast<size_t>(x)] = plain.monoInk(plain.pixels[static_cast<size_t>(y * cx + x)]);
            for (Fixture* f : {&plain, &fast}) {
                std::fill(f->dev()->CMYKbuffer, f->dev()->CMYKbuffer + planeSize, 0x5A);
                std::fill(f->dev()->CMYKbuffer1, f->dev()->CMYKbuffer1 + planeSize, 0x5A);
            }
            std::fill(hi.begin(), hi.end(), 0x5A);
            std::fill(lo.begin(), lo.end(), 0x5A);
            ref.run(s, 2 * rows, 16, ch.st, ch.dt, hi.data(), lo.data());
            qnlplain::diffusion_portraitM3_h2(plain.dev(), 0, cx, &plain.rig.so, 16, ch.st, ch.dt);
            diffusion_portraitM3_h2(fast.dev(), 0, cx, &fast.rig.so, 16, ch.st, ch.dt);
            for (Fixture* f : {&plain, &fast}) {
                const char* form = f == &plain ? "plain" : "fast";
                EXPECT_EQ(f->dev()->EDLineK[0], 2 * ch.st + 4) << form;
                EXPECT_EQ(f->dev()->EDLineK[1], 2 * ch.st + 5) << form;
                EXPECT_EQ(f->dev()->errline, 0) << form;
                for (LONG i = 0; i < f->dev()->errorRowEntries; ++i)
                    ASSERT_EQ(f->dev()->ErrorBuff3[i], ref.E[static_cast<size_t>(i)]) << form << ", entry " << i;
                for (unsigned long i = 0; i < planeSize; ++i) {
                    ASSERT_EQ(f->dev()->CMYKbuffer1[i], hi[i]) << form << ", high plane byte " << i;
                    ASSERT_EQ(f->dev()->CMYKbuffer[i], lo[i]) << form << ", low plane byte " << i;
                }
            }
        }
    }
}

}  // namespace
