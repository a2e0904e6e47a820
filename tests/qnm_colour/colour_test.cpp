// Colour set-up, RGB to CMYK, calibration, black generation and ink limit of the QNM core, with the build's tables.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "calbink.h"
#include "colorlut.h"
#include "qnm_calibration_tables.h"
#include "qnm_colour_tables.h"

namespace {

// Codes for epInterlace. The table choice turns on the digit under mask 0xF00: 1, 2, 3 and 4 stand
// for 150, 300, 600 and 1200 dpi. The low byte and the top digit carry variants that must not
// change the row of tables.
constexpr WORD kDpi150 = 0x107, kDpi300 = 0x205, kDpi600 = 0x300, kDpi1200 = 0x400;

// A device record with the core's colour memory: adjustment curves and calibration buffer.
class Colour : public ::testing::Test {
protected:
    // The two vectors are declared before dev and initialised with it ahead of this body, so the
    // device record can borrow their storage here. It owns nothing: a test that resizes either
    // vector would leave these pointers dangling.
    Colour()
    {
        dev.RGBadjsut = adjust.data();
        dev.lpCalbBuff = calib.data();
        dev.dm.dmPublic.dmColor = 2;
        dev.dmPrintReso = 600;
        dm().epInterlace = kDpi600;
        dm().epDocmodeType = 2;  // table mode 1
        dm().epMatchChecked = 1;
        dm().epMatchVivid = 1;
    }
    PRIVATEDEVMODE& dm() { return dev.dm.dmPrivate; }

    // Runs one pixel through RgbToCmyk with the tables last set up on dev, so ColorSetup has to
    // come first. The result starts as 0xEEEE, far above the 1023 scale, so an ink the core fails
    // to write shows up in any comparison. The returned copy and the written result must agree
    // byte for byte.
    MYCMYKQUAD convert(int r, int g, int b, BYTE reserved = 0)
    {
        const MYRGBTRIP px{reserved, static_cast<BYTE>(r), static_cast<BYTE>(g), static_cast<BYTE>(b)};
        MYCMYKQUAD out{0xEEEE, 0xEEEE, 0xEEEE, 0xEEEE};
        const MYCMYKQUAD copy = RgbToCmyk(&px, &out, &dev);
        EXPECT_EQ(std::memcmp(&copy, &out, sizeof out), 0) << "returned copy differs from the written result";
        return out;
    }
    // The offset is in bytes and each curve has 256 of them, so curve n starts at n * 256.
    const BYTE* curve(int offset) const { return adjust.data() + offset; }
    // Enlarged calibration curve of one ink, 1024 words indexed by an amount of 0 to 1023. Inks
    // run cyan, magenta, yellow, black, so cal(3) starts at byte 3 * 2048 = 6144.
    const WORD* cal(int ink) const { return reinterpret_cast<const WORD*>(calib.data()) + ink * 1024; }
    // The black generation curves follow the four calibration curves: 4 inks * 1024 words * 2
    // bytes = 8192.
    const WORD* bks(int ink) const { return reinterpret_cast<const WORD*>(calib.data() + 8192) + ink * 1024; }
    // The grey curve comes after both colour sets, at 2 * 8192. Only its first 256 words are used,
    // indexed by a grey byte and not by a 0 to 1023 amount.
    const WORD* gray() const { return reinterpret_cast<const WORD*>(calib.data() + 16384); }

    // Room for seven curves of 256 bytes. Contrast_Bright fills the first six; the seventh is
    // there so that a write past them can be noticed.
    std::vector<BYTE> adjust = std::vector<BYTE>(1792);
    // 8192 bytes of calibration, 8192 of black generation and 2048 for the grey curve.
    std::vector<BYTE> calib = std::vector<BYTE>(18432);
    _DEVDATA dev{};
};

using Quad = std::array<int, 4>;
// Both result types become plain int arrays, so one comparison serves the dither and the diffusion
// form, and sums or differences of inks cannot wrap.
Quad q(const MYCMYKQUAD& v) { return {v.cmykCyan, v.cmykMagenta, v.cmykYellow, v.cmykBlack}; }
Quad q(const SHORTCMYK& v) { return {v.cyan, v.magenta, v.yellow, v.black}; }

// Reads one node of a 17 x 17 x 17 separation, with i, j, k the red, green and blue steps and blue
// running fastest. Each node holds cyan, magenta, yellow, black. Node (8, 8, 8) is number 8 * 307
// = 2456, so it starts at value 9824.
Quad nodeOf(const unsigned short* t, int i, int j, int k)
{
    const unsigned short* n = t + (i * 289 + j * 17 + k) * 4;
    return {n[0], n[1], n[2], n[3]};
}

// ---- Interpolation weights -----------------------------------------------------------------------------------------

std::array<int, 8> weights(int fr, int fg, int fb)
{
    // Eight corner weights for a position inside a cell, each fraction running 0 to 16. In the
    // corner number bit 0 steps red, bit 1 green and bit 2 blue, so weight 1 belongs to the next
    // red node alone.
    const unsigned char* w = WeightTbl[fr * 289 + fg * 17 + fb];
    return {w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7]};
}

// Each entry shares out 255. A red fraction of 4 gives the far corner 255 * 4 / 16 = 63.75, stored
// as 64, and leaves 191 for the near one. At (15, 15, 15) the far corner gets 255 * 3375 / 4096 =
// 210.
TEST(WeightTbl, TellingEntries)
{
    EXPECT_EQ(weights(0, 0, 0), (std::array<int, 8>{255, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(weights(4, 0, 0), (std::array<int, 8>{191, 64, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(weights(8, 0, 0), (std::array<int, 8>{128, 127, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(weights(8, 8, 8), (std::array<int, 8>{32, 32, 32, 32, 32, 32, 32, 31}));
    EXPECT_EQ(weights(15, 15, 15), (std::array<int, 8>{0, 1, 1, 14, 1, 14, 14, 210}));
    EXPECT_EQ(weights(16, 16, 16), (std::array<int, 8>{0, 0, 0, 0, 0, 0, 0, 255}));
}

TEST(WeightTbl, EveryEntrySumsTo255AndFollowsTrilinearWeights)
{
    // Fractions include 16, a full step onto the next node. Ordinary cells stop at 15; the last
    // cell needs 16 so that 255 lands exactly on node 16.
    for (int fr = 0; fr <= 16; ++fr)
        for (int fg = 0; fg <= 16; ++fg)
            for (int fb = 0; fb <= 16; ++fb) {
                const auto w = weights(fr, fg, fb);
                int sum = 0;
                for (int k = 0; k < 8; ++k) {
                    sum += w[k];
                    const double exact = 255.0 * ((k & 1) ? fr : 16 - fr) * (((k >> 1) & 1) ? fg : 16 - fg) *
                                         (((k >> 2) & 1) ? fb : 16 - fb) / 4096.0;
                    // Seven weights rounded by up to half a unit each can add up to 3.5, and the
                    // first weight takes that up to hold the sum at 255. That is why its bound is
                    // looser than the others'.
                    EXPECT_LE(std::fabs(w[k] - exact), k == 0 ? 3.5 : 1.5) << fr << ',' << fg << ',' << fb << " weight " << k;
                }
                // The exact sum matters more than any single weight: with 255 in total, a cell
                // whose eight nodes are equal converts to just that value, with no drift.
                EXPECT_EQ(sum, 255) << fr << ',' << fg << ',' << fb;
            }
}

// ---- Colour tables -------------------------------------------------------------------------------------------------

TEST(ColourTables, Wrgb17FollowsItsRule)
{
    for (int i = 0; i <= 16; ++i)
        for (int j = 0; j <= 16; ++j)
            for (int k = 0; k <= 16; ++k) {
                // Sixteen steps of 64 make 1024, one more than the scale, so node 16 would be -1
                // without the clamp. Node 15 is 63, which makes the last cell shorter than the
                // others.
                const int c = std::max(0, 1023 - 64 * i), m = std::max(0, 1023 - 64 * j),
                          y = std::max(0, 1023 - 64 * k);
                ASSERT_EQ(nodeOf(wrgb17, i, j, k), (Quad{c, m, y, std::min({c, m, y})})) << i << ',' << j << ',' << k;
            }
}

// A separation comes as a pair: m is what table mode 1 selects, v what mode 2 selects.
struct Family {
    const char* name;
    const unsigned short* m;
    const unsigned short* v;
};

// Every separation of the build's rows, and the film and glossy ones every build shares.
std::vector<Family> buildFamilies()
{
    std::vector<Family> f = {{"w31200", w31200m, w31200v}, {"wg1200", wg1200m, wg1200v}};
#if NI_QNM_TABLESET == NI_QNM_TABLESET_QNMINI || NI_QNM_TABLESET == NI_QNM_TABLESET_QNMINI_JP
    // The two small builds print on plain paper with the wpc pair, the others with wp. Both pairs
    // are compiled into every build, so other tests may name either.
    f.push_back({"wpc1200", wpc1200m, wpc1200v});
    f.push_back({"wpc0150", wpc0150m, wpc0150v});
#else
    f.push_back({"wp1200", wp1200m, wp1200v});
    f.push_back({"wp0150", wp0150m, wp0150v});
#endif
#if NI_QNM_TABLESET == NI_QNM_TABLESET_QNMINI
    f.push_back({"wid1200", wid1200m, wid1200v});
    f.push_back({"wgd1200", wgd1200m, wgd1200v});
#elif NI_QNM_TABLESET == NI_QNM_TABLESET_QNMINI_JP
    f.push_back({"wic1200", wic1200m, wic1200v});
    f.push_back({"wgc1200", wgc1200m, wgc1200v});
#elif NI_QNM_TABLESET == NI_QNM_TABLESET_QNM_JP
    f.push_back({"wib1200", wib1200m, wib1200v});
    f.push_back({"wgb1200", wgb1200m, wgb1200v});
#else
    f.push_back({"wi1200", wi1200m, wi1200v});
#endif
    return f;
}

// Checks the rules each separation must keep. Faults are counted rather than expected one by one,
// so a bad table gives one failure and not thousands.
void checkSeparation(const std::string& name, const unsigned short* t)
{
    SCOPED_TRACE(name);
    // Node 0 is full ink in all four channels and node 16 is bare paper. White pixels come out
    // without ink only because of the second.
    EXPECT_EQ(nodeOf(t, 0, 0, 0), (Quad{1023, 1023, 1023, 1023}));
    EXPECT_EQ(nodeOf(t, 16, 16, 16), (Quad{0, 0, 0, 0}));
    int faults = 0;
    for (int i = 0; i <= 16; ++i)
        for (int j = 0; j <= 16; ++j)
            for (int k = 0; k <= 16; ++k) {
                const Quad n = nodeOf(t, i, j, k);
                faults += n[0] > 1023 || n[1] > 1023 || n[2] > 1023;
                // Black is stored as the smallest of the three inks, the grey part they share.
                // Interpolation relies on it: a weighted mean of minima can never exceed the mean
                // of any one ink.
                faults += n[3] != std::min({n[0], n[1], n[2]});
                // On the diagonal the three inks must be equal, because the later calibration
                // treats only exactly equal amounts as grey.
                if (i == j && j == k)
                    faults += !(n[0] == n[1] && n[1] == n[2]);
                // more red light never asks for more cyan, and so on
                if (i < 16)
                    faults += nodeOf(t, i + 1, j, k)[0] > n[0];
                // The guards keep the step inside the cube. Node 17 of one axis would silently
                // read the first node of the next row instead.
                if (j < 16)
                    faults += nodeOf(t, i, j + 1, k)[1] > n[1];
                if (k < 16)
                    faults += nodeOf(t, i, j, k + 1)[2] > n[2];
            }
    EXPECT_EQ(faults, 0);
}

TEST(ColourTables, SeparationsKeepTheirRules)
{
    for (const Family& f : buildFamilies()) {
        checkSeparation(std::string(f.name) + "m", f.m);
        checkSeparation(std::string(f.name) + "v", f.v);
        // The two tables of a pair may differ only off the grey axis, so switching the table mode
        // never changes a neutral grey. The comparison after the loop makes sure they do differ
        // somewhere.
        for (int n = 0; n <= 16; ++n)
            EXPECT_EQ(nodeOf(f.m, n, n, n), nodeOf(f.v, n, n, n)) << f.name << " grey axis at node " << n;
        EXPECT_NE(std::memcmp(f.m, f.v, sizeof(unsigned short) * NI_QNM_LUT_VALUES), 0) << f.name;
    }
}

// Mid grey asks for 414 here against 511 in the complement table. The 150-dpi m tables repeat the
// 1200-dpi ones byte for byte, while the v tables have values of their own.
TEST(ColourTables, PlainPaperTellingEntries)
{
    EXPECT_EQ(nodeOf(wpc1200m, 8, 8, 8), (Quad{414, 414, 414, 414}));
    EXPECT_EQ(nodeOf(wpc1200m, 16, 0, 0), (Quad{0, 966, 856, 0}));
    EXPECT_EQ(nodeOf(wpc1200m, 0, 16, 16), (Quad{526, 0, 0, 0}));
    EXPECT_EQ(nodeOf(wpc1200v, 0, 16, 16), (Quad{915, 0, 0, 0}));
    for (int n = 0; n <= 16; ++n)
        EXPECT_EQ(nodeOf(wpc1200v, n, n, n), nodeOf(wpc1200m, n, n, n)) << n;
    const std::size_t bytes = sizeof(unsigned short) * NI_QNM_LUT_VALUES;
    EXPECT_EQ(std::memcmp(wpc0150m, wpc1200m, bytes), 0);
    EXPECT_NE(std::memcmp(wpc0150v, wpc1200v, bytes), 0);
    EXPECT_EQ(std::memcmp(wp0150m, wp1200m, bytes), 0);
    EXPECT_NE(std::memcmp(wp0150v, wp1200v, bytes), 0);
}

// ---- Adjustment curves -------------------------------------------------------------------------------------------

TEST(GreyTone, TellingEntries)
{
    // Input bytes and the tone each class gives them. The curves raise the middle, 128 becoming
    // 196 at 300 dpi, and all end at 255. The 1200 curve starts at 77, so a test must not assume
    // that black stays 0.
    const int at[] = {0, 16, 64, 128, 192, 255};
    const int g300[] = {0, 51, 133, 196, 232, 255}, g600[] = {0, 66, 151, 205, 236, 255},
              g1200[] = {77, 131, 206, 230, 244, 255};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(GrayTbl300[at[i]], g300[i]) << at[i];
        EXPECT_EQ(GrayTbl600[at[i]], g600[i]) << at[i];
        EXPECT_EQ(GrayTbl1200GL[at[i]], g1200[i]) << at[i];
    }
    for (int i = 1; i < 256; ++i) {
        EXPECT_GE(GrayTbl300[i], GrayTbl300[i - 1]);
        EXPECT_GE(GrayTbl600[i], GrayTbl600[i - 1]);
        EXPECT_GE(GrayTbl1200GL[i], GrayTbl1200GL[i - 1]);
    }
}

TEST_F(Colour, NeutralSettingsGiveIdentityCurvesAndTheClassGreyTone)
{
    // Codes with different low bytes and top digits, to show that the tone curve depends only on
    // the resolution digit. 1205 hex still takes the 300 tone, and 5300 hex the 600 one.
    const std::pair<WORD, const unsigned char*> classes[] = {
        {0x107, GrayTbl300}, {0x1205, GrayTbl300}, {0x310, GrayTbl600}, {0x5300, GrayTbl600}, {0x405, GrayTbl1200GL}};
    for (auto [code, tone] : classes) {
        // The filler is renewed for each code, so curves left over from the previous round cannot
        // pass for freshly written ones.
        std::fill(adjust.begin(), adjust.end(), 0x5A);
        dm().epInterlace = code;
        Contrast_Bright(&dev);
        for (int i = 0; i < 256; ++i) {
            for (int c = 0; c < 5; ++c)
                ASSERT_EQ(curve(c * 256)[i], i) << "curve " << c << " code " << code;
            ASSERT_EQ(curve(QNM_CURVE_GREY)[i], tone[i]) << "code " << code;
            ASSERT_EQ(curve(1536)[i], 0x5A) << "curve 6 is not ours to write";
        }
    }
}

TEST_F(Colour, BrightnessContrastAndBalanceCurves)
{
    dm().epBrightness = 20;
    Contrast_Bright(&dev);
    // Brightness 20 adds 39 to each value: 0 becomes 39, 215 becomes 254, and 216 is the first
    // input to reach 255. Everything above it stays clamped there.
    EXPECT_EQ(curve(QNM_CURVE_BRIGHT)[0], 39);
    EXPECT_EQ(curve(QNM_CURVE_BRIGHT)[215], 254);
    EXPECT_EQ(curve(QNM_CURVE_BRIGHT)[216], 255);

    dm().epBrightness = 0;
    dm().epContrast = 20;
    Contrast_Bright(&dev);
    // Contrast turns about 128, which stays put, and a positive setting keeps both ends of the
    // scale in place.
    EXPECT_EQ(curve(QNM_CURVE_CONTRAST)[0], 0);
    EXPECT_EQ(curve(QNM_CURVE_CONTRAST)[128], 128);
    EXPECT_EQ(curve(QNM_CURVE_CONTRAST)[255], 255);

    dm().epBrightness = -20;
    dm().epContrast = -20;
    dm().epRed = 20;
    Contrast_Bright(&dev);
    // With brightness and contrast at -20 an input of 255 comes to 199 in all channels. The red
    // setting then lifts only the red curve, to 225.
    EXPECT_EQ(curve(QNM_CURVE_RED)[0], 25);
    EXPECT_EQ(curve(QNM_CURVE_RED)[100], 81);
    EXPECT_EQ(curve(QNM_CURVE_RED)[255], 225);
    EXPECT_EQ(curve(QNM_CURVE_BLUE)[255], 199);
    EXPECT_EQ(curve(QNM_CURVE_GREEN)[255], 199);
    // grey goes through brightness and contrast, then the tone curve of 600 dpi
    EXPECT_EQ(curve(QNM_CURVE_GREY)[255], GrayTbl600[199]);
}

TEST_F(Colour, ExtremeSettingsStayOnTheByteScale)
{
    // The settings mapping reads the adjustments as signed bytes; the whole range must clamp, not wrap.
    for (short s : {short(-128), short(127)}) {
        dm().epBrightness = dm().epContrast = dm().epRed = dm().epGreen = dm().epBlue = s;
        Contrast_Bright(&dev);
        // A sum that wrapped round the byte would appear as a fall somewhere along the curve, so
        // the rising order is what proves the clamp.
        for (int i = 1; i < 256; ++i)
            ASSERT_GE(curve(QNM_CURVE_BRIGHT)[i], curve(QNM_CURVE_BRIGHT)[i - 1]) << s;
        // At -128 even white is pushed down to 0; at 127 even black is lifted to 253.
        EXPECT_EQ(curve(QNM_CURVE_BRIGHT)[s < 0 ? 255 : 0], s < 0 ? 0 : 253);
    }
}

// ---- Table choice ------------------------------------------------------------------------------------------------

struct Row {
    // One expected line of the table choice: medium and resolution code in, two separations, three
    // curve sets and the ink limit out. The limit is a sum over inks, each on the 0 to 1023 scale.
    int media;
    WORD code;
    const unsigned short *m, *v, *bks, *cal, *gray;
    int limit;
};

#if NI_QNM_TABLESET == NI_QNM_TABLESET_QNMINI
#define PLAIN_M wpc1200m
#define PLAIN_V wpc1200v
#define PLAIN150_M wpc0150m
#define PLAIN150_V wpc0150v
#define M1_M wid1200m
#define M1_V wid1200v
#define M2_M wgd1200m
#define M2_V wgd1200v
// These macros paste a curve kind in front of a set name: M1_300(CALTBL) becomes CALTBL300INKJETA
// in this build. The choice of suffix letter is thus kept in one place per build.
#define M1_300(t) t##300INKJETA
#define M1_600(t) t##600INKJETD
#define M1_1200(t) t##1200INKJETD
#define M2_600(t) t##600GLOSSYA
#define M2_1200(t) t##1200GLOSSYD
// The order is fixed by the uses of kLimits in buildRows: medium 1 at 1200 dpi, medium 1 at 600,
// medium 2 at 1200.
#define LIMITS 896, 1344, 832
#elif NI_QNM_TABLESET == NI_QNM_TABLESET_QNMINI_JP
#define PLAIN_M wpc1200m
#define PLAIN_V wpc1200v
#define PLAIN150_M wpc0150m
#define PLAIN150_V wpc0150v
#define M1_M wic1200m
#define M1_V wic1200v
#define M2_M wgc1200m
#define M2_V wgc1200v
#define M1_300(t) t##300INKJETA
#define M1_600(t) t##600INKJETC
#define M1_1200(t) t##1200INKJETC
#define M2_600(t) t##600GLOSSYA
#define M2_1200(t) t##1200GLOSSYC
#define LIMITS 896, 1344, 832
#elif NI_QNM_TABLESET == NI_QNM_TABLESET_QNM_JP
#define PLAIN_M wp1200m
#define PLAIN_V wp1200v
#define PLAIN150_M wp0150m
#define PLAIN150_V wp0150v
#define M1_M wib1200m
#define M1_V wib1200v
#define M2_M wgb1200m
#define M2_V wgb1200v
#define M1_300(t) t##300INKJETA
#define M1_600(t) t##600INKJETB
#define M1_1200(t) t##1200INKJETB
#define M2_600(t) t##600GLOSSYA
#define M2_1200(t) t##1200GLOSSYB
#define LIMITS 920, 1408, 920
#else
#define PLAIN_M wp1200m
#define PLAIN_V wp1200v
#define PLAIN150_M wp0150m
#define PLAIN150_V wp0150v
#define M1_M wi1200m
#define M1_V wi1200v
// In this build medium 2 shares its separation with media 4 and 5, so those rows differ only in
// curves and limit.
#define M2_M wg1200m
#define M2_V wg1200v
#define M1_300(t) t##300INKJET
#define M1_600(t) t##600INKJET
#define M1_1200(t) t##1200INKJET
#define M2_600(t) t##600GLOSSY
#define M2_1200(t) t##1200GLOSSY
#define LIMITS 1024, 1120, 920
#endif
// Both macros yield three initialisers in the order of Row: black generation, calibration, grey.
// SET pastes a set name directly, SETM applies one of the M1 or M2 macros to each prefix. Swapping
// two of them would still compile, since all three are pointers of one type.
#define SET(t) BKSTBL##t, CALTBL##t, GRAYTBL##t
#define SETM(f) f(BKSTBL), f(CALTBL), f(GRAYTBL)

constexpr int kLimits[3] = {LIMITS};  // medium 1 at 1200, medium 1 at 600, medium 2 at 1200 dpi

std::vector<Row> buildRows()
{
    std::vector<Row> rows = {
        {0, kDpi150, PLAIN150_M, PLAIN150_V, SET(300PLAIN), 1853},
        {0, kDpi300, PLAIN_M, PLAIN_V, SET(300PLAIN), 1853},
        {0, kDpi600, PLAIN_M, PLAIN_V, SET(600PLAIN), 1152},
        {0, kDpi1200, PLAIN_M, PLAIN_V, SET(1200PLAIN), 1444},
        {1, kDpi150, M1_M, M1_V, SETM(M1_300), 1652},
        {1, kDpi300, M1_M, M1_V, SETM(M1_300), 1652},
        {1, kDpi600, M1_M, M1_V, SETM(M1_600), kLimits[1]},
        {1, kDpi1200, M1_M, M1_V, SETM(M1_1200), kLimits[0]},
        {2, kDpi150, M2_M, M2_V, SET(300PLAIN), 1853},
        {2, kDpi300, M2_M, M2_V, SET(300PLAIN), 1853},
        {2, kDpi600, M2_M, M2_V, SETM(M2_600), 1652},
        {2, kDpi1200, M2_M, M2_V, SETM(M2_1200), kLimits[2]},
        {3, kDpi150, w31200m, w31200v, BKSTBL600PLAIN, CALTBL300PLAIN, GRAYTBL300PLAIN, 1749},
        {3, kDpi300, w31200m, w31200v, BKSTBL600PLAIN, CALTBL300PLAIN, GRAYTBL300PLAIN, 1749},
        {3, kDpi600, w31200m, w31200v, SET(600GLOSSY3), 2086},
        {3, kDpi1200, w31200m, w31200v, SET(1200GLOSSY3), 1700},
    };
    // Media 4 and 5 share all their rows. At 150 and 300 dpi the 600-dpi calibration goes together
    // with 300-dpi black generation and grey curves, so SET cannot express these rows.
    for (int media : {4, 5}) {
        rows.push_back({media, kDpi150, wg1200m, wg1200v, BKSTBL300PLAIN, CALTBL600PLAIN, GRAYTBL300PLAIN, 1853});
        rows.push_back({media, kDpi300, wg1200m, wg1200v, BKSTBL300PLAIN, CALTBL600PLAIN, GRAYTBL300PLAIN, 1853});
        rows.push_back({media, kDpi600, wg1200m, wg1200v, SET(600OHP), 1652});
        rows.push_back({media, kDpi1200, wg1200m, wg1200v, SET(1200OHP), 1444});
    }
    return rows;
}

// Drops the element type, so a table can be compared by address with the device's pointers.
// Identity is what counts, as some tables hold the same bytes as others.
const void* addr(const unsigned short* t) { return t; }

TEST_F(Colour, SetLutTableTakesTheRowOfMediumAndResolution)
{
    for (const Row& r : buildRows()) {
        // the mono, multi-level and variant bits do not change the row
        for (WORD extra : {WORD(0), WORD(0x1000), WORD(0x2000), WORD(0x5010)}) {
            for (short mode : {short(1), short(2)}) {
                SCOPED_TRACE("media " + std::to_string(r.media) + " code " + std::to_string(r.code | extra) +
                             " mode " + std::to_string(mode));
                dm().epMedia = static_cast<short>(r.media);
                dm().epInterlace = r.code | extra;
                SetLutTable(&dev, mode);
                EXPECT_EQ(dev.LUTpointer, addr(mode == 1 ? r.m : r.v));
                EXPECT_EQ(dev.lpBksTbl, addr(r.bks));
                EXPECT_EQ(dev.lpCalTbl, addr(r.cal));
                EXPECT_EQ(dev.lpGrayTbl, addr(r.gray));
                EXPECT_EQ(dev.inklimit, r.limit);
            }
        }
    }
}

TEST_F(Colour, CustomDocumentWithoutMatchingTakesTheComplementTable)
{
    // Document type 3 with matching off replaces the separation alone. Curves and ink limit still
    // follow medium and resolution, and the vivid setting no longer has a say.
    dm().epDocmodeType = 3;
    dm().epMatchChecked = 0;
    for (const Row& r : buildRows()) {
        for (BOOL vivid : {0, 1}) {
            dm().epMedia = static_cast<short>(r.media);
            dm().epInterlace = r.code;
            dm().epMatchVivid = vivid;
            ColorSetup(&dev, 0x100);
            EXPECT_EQ(dev.LUTpointer, addr(wrgb17));
            EXPECT_EQ(dev.lpCalTbl, addr(r.cal));
            EXPECT_EQ(dev.lpBksTbl, addr(r.bks));
            EXPECT_EQ(dev.lpGrayTbl, addr(r.gray));
            EXPECT_EQ(dev.inklimit, r.limit);
        }
    }
}

TEST_F(Colour, ColorSetupChoosesTheModeByDocumentType)
{
    struct Case {
        BYTE doc;
        BOOL vivid;
        WORD color;
        bool matched;  // m table
    };
    // Type 1 takes the v table and type 2 the m table whatever the rest says. Type 0 goes by the
    // colour argument, with the border between 0x7F and 0x80. Types 3 and 7 go by epMatchVivid,
    // where a set flag selects m, the opposite of what its name suggests.
    const Case cases[] = {{1, 1, 0x100, false}, {2, 0, 0x100, true},  {0, 0, 0x7F, false}, {0, 0, 0x80, true},
                          {0, 0, 0x100, true},  {3, 1, 0x100, true},  {3, 0, 0x100, false}, {7, 1, 0x100, true},
                          {7, 0, 0x100, false}};
    dm().epMedia = 0;
    dm().epInterlace = kDpi600;
    for (const Case& c : cases) {
        dm().epDocmodeType = c.doc;
        dm().epMatchVivid = c.vivid;
        ColorSetup(&dev, c.color);
        EXPECT_EQ(dev.LUTpointer, addr(c.matched ? PLAIN_M : PLAIN_V))
            << "doc " << int(c.doc) << " vivid " << c.vivid << " color " << c.color;
    }
}

TEST_F(Colour, FilmAt300DpiUsesThePlainGreyTableInBothModes)
{
    dm().epMedia = 4;
    dm().epInterlace = kDpi300;
    for (short mode : {short(1), short(2)}) {
        LoadColorTbl(&dev, mode);
        EXPECT_EQ(dev.lpGrayTbl, addr(GRAYTBL300PLAIN));
    }
}

TEST_F(Colour, LoadColorTblPlacesTheCurvesAndRecordsTheSet)
{
    dm().epMedia = 2;
    dm().epInterlace = 0x2310;
    dm().epDocmodeType = 1;
    dm().epColorMatch = 2;
    dev.dmPrintReso = 600;
    LPBYTE got = LoadColorTbl(&dev, 2);
    EXPECT_EQ(got, dev.LUTpointer);
    // The enlarged curves lie at fixed offsets in the calibration buffer, the same ones the
    // fixture's cal, bks and gray helpers use.
    EXPECT_EQ(dev.lpCalPtr, calib.data());
    EXPECT_EQ(dev.lpBksPtr, calib.data() + 8192);
    EXPECT_EQ(dev.lpGrayPtr, calib.data() + 16384);
    EXPECT_EQ(dev.CurTblMedia, 2);
    EXPECT_EQ(dev.CurTblReso, 600);
    EXPECT_EQ(dev.CurTblDoc, 1);
    EXPECT_EQ(dev.CurTblMatch, 2);
    // The whole code is recorded, flag bits included, not just the resolution digit that chose the
    // tables.
    EXPECT_EQ(dev.Curinterlace, 0x2310);
}

TEST_F(Colour, SettingsOutsideTheMappingStillGetTables)
{
    // Values on both sides of the known media, and resolution digits 0, 5 and 15. Which row they
    // fall back to is left open; only usable tables and results on the scale are required.
    for (short media : {short(-1), short(6), short(99)}) {
        for (WORD code : {WORD(0x000), WORD(0x500), WORD(0xF05)}) {
            dm().epMedia = media;
            dm().epInterlace = code;
            ColorSetup(&dev, 0x100);
            EXPECT_NE(dev.LUTpointer, nullptr);
            EXPECT_NE(dev.lpCalTbl, nullptr);
            EXPECT_LE(q(convert(100, 150, 200))[0], 1023);
        }
    }
}

TEST_F(Colour, WithoutWorkingMemoryNothingIsWritten)
{
    dev.RGBadjsut = nullptr;
    dev.lpCalbBuff = nullptr;
    ColorSetup(&dev, 0x100);
    // The choice of separation needs no working memory, so it is still made. The curve pointers
    // keep the null they started with.
    EXPECT_NE(dev.LUTpointer, nullptr);
    EXPECT_EQ(dev.lpCalPtr, nullptr);
}

// ---- Conversion ----------------------------------------------------------------------------------------------------

TEST_F(Colour, ComplementTableWorkedExamples)
{
    dm().epDocmodeType = 3;
    dm().epMatchChecked = 0;
    ColorSetup(&dev, 0x100);
    ASSERT_EQ(dev.LUTpointer, addr(wrgb17));
    // 100 is node 6 plus fraction 4. Cyan lies between 639 and 575 with weights 191 and 64: (639 *
    // 191 + 575 * 64) / 255 = 622, rounded down. Black follows yellow, the smallest ink.
    EXPECT_EQ(q(convert(100, 150, 200)), (Quad{622, 422, 222, 222}));
    EXPECT_EQ(q(convert(128, 128, 128)), (Quad{511, 511, 511, 511}));
    EXPECT_EQ(q(convert(255, 0, 0)), (Quad{0, 1023, 1023, 0}));
    // The last cell runs from 63 to 0, and from 250 on the fraction is one higher: 249 counts as
    // 9, 250 as 11. Here 63 * 80 / 255 gives 19. Black is 19 too, which shows that greys
    // interpolate between two nodes on the diagonal; over eight corners black would drop to about
    // 2.
    EXPECT_EQ(q(convert(250, 250, 250)), (Quad{19, 19, 19, 19}));
    EXPECT_EQ(q(convert(249, 249, 249)), (Quad{27, 27, 27, 27}));
    EXPECT_EQ(q(convert(0, 0, 0)), (Quad{1023, 1023, 1023, 1023}));
    EXPECT_EQ(q(convert(255, 255, 255)), (Quad{0, 0, 0, 0}));
    // the first byte of the pixel is ignored
    EXPECT_EQ(q(convert(100, 150, 200, 0xC3)), (Quad{622, 422, 222, 222}));
}

TEST_F(Colour, CubeCornersAreTheirNodes)
{
    dm().epDocmodeType = 3;
    dm().epMatchChecked = 0;
    ColorSetup(&dev, 0x100);
    EXPECT_EQ(q(convert(0, 255, 255)), (Quad{1023, 0, 0, 0}));
    EXPECT_EQ(q(convert(0, 0, 255)), (Quad{1023, 1023, 0, 0}));
    EXPECT_EQ(q(convert(0, 255, 0)), (Quad{1023, 0, 1023, 0}));
    EXPECT_EQ(q(convert(255, 0, 255)), (Quad{0, 1023, 0, 0}));
    EXPECT_EQ(q(convert(255, 255, 0)), (Quad{0, 0, 1023, 0}));
    // 255 beside a value inside the cube lands on node 16 through the widened last cell
    EXPECT_EQ(q(convert(255, 128, 128)), (Quad{0, 511, 511, 0}));
    // 252 takes fraction 13 of the last cell: weights 48 and 207 between nodes 15 (cyan 63) and 16 (cyan 0)
    EXPECT_EQ(q(convert(252, 0, 0)), (Quad{48 * 63 / 255, 1023, 1023, 48 * 63 / 255}));
}

TEST_F(Colour, PlainPaperWorkedExamples)
{
    dm().epMedia = 0;
    for (WORD code : {kDpi300, kDpi600, kDpi1200}) {
        dm().epInterlace = code;
        ColorSetup(&dev, 0x100);
        ASSERT_EQ(dev.LUTpointer, addr(PLAIN_M));
        // The exact amounts belong to the wpc tables, so the other builds check only which table
        // was chosen.
        if (addr(PLAIN_M) == addr(wpc1200m)) {
            EXPECT_EQ(q(convert(100, 150, 200)), (Quad{518, 267, 78, 78}));
            EXPECT_EQ(q(convert(0, 255, 255)), (Quad{526, 0, 0, 0}));
        }
    }
}

TEST_F(Colour, WhiteStaysWhiteWhateverTheAdjustments)
{
    dm().epBrightness = -20;
    dm().epContrast = 20;
    ColorSetup(&dev, 0x100);
    // Brightness -20 alone would turn 255 into 216 and print a tint. White must therefore be
    // recognised on the source pixel, before the curves; 254 already goes through them.
    EXPECT_EQ(q(convert(255, 255, 255)), (Quad{0, 0, 0, 0}));
    EXPECT_NE(q(convert(254, 254, 254)), (Quad{0, 0, 0, 0}));

    // a pixel that the curves push to white converts through the grey axis to no ink
    dm().epBrightness = 20;
    dm().epContrast = 0;
    ColorSetup(&dev, 0x100);
    ASSERT_EQ(curve(QNM_CURVE_RED)[216], 255);
    EXPECT_EQ(q(convert(216, 216, 216)), (Quad{0, 0, 0, 0}));
    EXPECT_EQ(q(convert(230, 240, 250)), (Quad{0, 0, 0, 0}));
}

TEST_F(Colour, AdjustmentCurvesFeedTheConversion)
{
    dm().epDocmodeType = 3;
    dm().epMatchChecked = 0;
    dm().epRed = -20;
    dm().epBlue = 12;
    ColorSetup(&dev, 0x100);
    // The curve values are copied out now because the second ColorSetup rewrites the curves.
    // Converting these values with neutral settings must then equal converting the original pixel
    // with the adjustments on.
    const int r = curve(QNM_CURVE_RED)[200], b = curve(QNM_CURVE_BLUE)[90];
    ASSERT_NE(r, 200);
    ASSERT_NE(b, 90);
    const Quad adjusted = q(convert(200, 60, 90));
    dm().epRed = 0;
    dm().epBlue = 0;
    ColorSetup(&dev, 0x100);
    EXPECT_EQ(adjusted, q(convert(r, 60, b)));
}

TEST_F(Colour, EveryPixelConvertsOnScaleWithBlackUnderTheOtherInks)
{
    // A sweep over whole axes (and the widened last cell) reads nothing outside a table; the sanitizer watches.
    const int blues[] = {0, 15, 16, 128, 240, 249, 250, 255};
    ColorSetup(&dev, 0x100);  // identity curves
    for (const Family& f : buildFamilies()) {
        for (const unsigned short* t : {f.m, f.v}) {
            // Set directly, and after ColorSetup, which would choose a table of its own. The cast
            // is needed only because the device field is not const.
            dev.LUTpointer = const_cast<unsigned short*>(t);
            int faults = 0;
            for (int r = 0; r < 256; ++r)
                for (int g = 0; g < 256; ++g)
                    for (int b : blues) {
                        const Quad v = q(convert(r, g, b));
                        // Black may not exceed any of the other inks, or taking it out of them
                        // later would go below zero.
                        faults += v[0] > 1023 || v[1] > 1023 || v[2] > 1023 || v[3] > std::min({v[0], v[1], v[2]});
                    }
            EXPECT_EQ(faults, 0) << f.name;
        }
    }
}

// ---- Calibration curves --------------------------------------------------------------------------------------------

TEST(CalibrationTables, PlainPaper300TellingEntries)
{
    const int pts[] = {0, 1, 2, 16, 64, 128, 192, 254, 255};
    // Table values use the full 16-bit scale; enlarging brings them down to 1023. Point 128 is
    // 17462, and 17462 * 1023 / 65535 gives about 272.
    const int vals[] = {0, 116, 231, 1849, 7984, 17462, 31579, 63988, 65535};
    for (int ink = 0; ink < 4; ++ink)
        for (int i = 0; i < 9; ++i)
            EXPECT_EQ(CALTBL300PLAIN[ink * 256 + pts[i]], vals[i]) << "ink " << ink << " point " << pts[i];
    // The fourth curve of 256 points is black. It is flat up to point 69, so light colours get no
    // black at all.
    const unsigned short* black = BKSTBL300PLAIN + 768;
    for (int p = 0; p <= 69; ++p)
        EXPECT_EQ(black[p], 0) << p;
    EXPECT_EQ(black[70], 208);
    EXPECT_EQ(black[128], 18533);
    EXPECT_EQ(black[255], 65535);
    // The cyan curve of this kind is not a rising one: it reaches 15220 at point 128, sinks to
    // 11335 at 254 and ends at 0.
    EXPECT_EQ(BKSTBL300PLAIN[64], 14076);
    EXPECT_EQ(BKSTBL300PLAIN[128], 15220);
    EXPECT_EQ(BKSTBL300PLAIN[254], 11335);
    EXPECT_EQ(BKSTBL300PLAIN[255], 0);
#if NI_QNM_HEADS == 2
    EXPECT_EQ(GRAYTBL300PLAIN[0], 0);
    EXPECT_EQ(GRAYTBL300PLAIN[1], 131);
    EXPECT_EQ(GRAYTBL300PLAIN[128], 20255);
    EXPECT_EQ(GRAYTBL300PLAIN[255], 65535);
#else
    // the four-head machines carry their own grey curves under five of the shared names
    EXPECT_NE(GRAYTBL300PLAIN[128], 20255);
#endif
}

struct CalSet {
    const char* name;
    const unsigned short *bks, *cal, *gray;
};
// The set name also becomes the text in name, and the test below picks its special cases by that
// text. Renaming a set therefore changes what is checked for it.
#define CALSET(s) CalSet{#s, BKSTBL##s, CALTBL##s, GRAYTBL##s}

std::vector<CalSet> allCalSets()
{
    return {CALSET(300PLAIN),    CALSET(600PLAIN),    CALSET(1200PLAIN),   CALSET(300INKJETA),  CALSET(600GLOSSYA),
            CALSET(600GLOSSY3),  CALSET(1200GLOSSY3), CALSET(600OHP),      CALSET(1200OHP),     CALSET(600INKJETD),
            CALSET(1200INKJETD), CALSET(1200GLOSSYD), CALSET(600INKJETC),  CALSET(1200INKJETC), CALSET(1200GLOSSYC),
            CALSET(600INKJETB),  CALSET(1200INKJETB), CALSET(1200GLOSSYB), CALSET(300INKJET),   CALSET(600INKJET),
            CALSET(1200INKJET),  CALSET(600GLOSSY),   CALSET(1200GLOSSY)};
}

// Equal neighbours pass, so a flat stretch counts as rising; only a drop fails.
bool rises(const unsigned short* c, int n)
{
    for (int i = 1; i < n; ++i)
        if (c[i] < c[i - 1])
            return false;
    return true;
}

TEST(CalibrationTables, CurvesStartAtZeroAndNeverFall)
{
    for (const CalSet& s : allCalSets()) {
        SCOPED_TRACE(s.name);
        for (int ink = 0; ink < 4; ++ink) {
            EXPECT_EQ(s.cal[ink * 256], 0) << ink;
            EXPECT_TRUE(rises(s.cal + ink * 256, 256)) << ink;
            EXPECT_EQ(s.bks[ink * 256], 0) << ink;
        }
        // Only the black curve must rise. The other three may bend back down, as cyan does on
        // plain paper at 300 dpi.
        EXPECT_TRUE(rises(s.bks + 768, 256));
        EXPECT_EQ(s.gray[0], 0);
        EXPECT_TRUE(rises(s.gray, 256));
        const std::string n = s.name;
        const bool distinct = n == "1200INKJETD" || n == "600INKJETD" || n == "1200GLOSSYD";
        // 512 bytes are one ink's 256 points. The result is compared both ways: the three named
        // sets must differ between inks, and the rest must use one curve for all four.
        const bool equal = std::memcmp(s.cal, s.cal + 256, 512) == 0 && std::memcmp(s.cal, s.cal + 512, 512) == 0 &&
                           std::memcmp(s.cal, s.cal + 768, 512) == 0;
        EXPECT_EQ(equal, !distinct);
        if (n.rfind("1200", 0) == 0) {
            for (int ink = 0; ink < 4; ++ink)
                EXPECT_LT(s.cal[ink * 256 + 255], 65535) << "1200-dpi calibration reaches full scale";
        }
    }
    for (int ink = 0; ink < 4; ++ink) {
        // At 1200 dpi full input stays well below full scale: 45823 * 1023 / 65535 gives 715 on
        // plain paper, 40959 gives 639.
        EXPECT_EQ(CALTBL1200PLAIN[ink * 256 + 255], 45823);
        EXPECT_EQ(CALTBL1200INKJETD[ink * 256 + 255], 40959);
        EXPECT_EQ(CALTBL1200GLOSSYD[ink * 256 + 255], 45055);
    }
    for (int p = 0; p < 256; ++p) {
        // An all-zero curve means that these two sets generate no black beneath the colours.
        EXPECT_EQ(BKSTBL600GLOSSY3[768 + p], 0);
        EXPECT_EQ(BKSTBL1200GLOSSY3[768 + p], 0);
    }
}

TEST(CurveConversion, SpecialArguments)
{
    WORD out = 0xBEEF;
    // A count of 0 means there is no curve: the input is passed through and the call succeeds. A
    // count without a table fails and leaves the output as it was, which the 0xBEEF marker shows.
    EXPECT_EQ(ConvCurveType16Z(0, CALTBL300PLAIN, 777, &out), TRUE);
    EXPECT_EQ(out, 777);
    out = 0xBEEF;
    EXPECT_EQ(ConvCurveType16Z(256, nullptr, 10, &out), FALSE);
    EXPECT_EQ(out, 0xBEEF);
    EXPECT_EQ(ConvCurveType16BZ(0, CALTBL300PLAIN, 77, &out), TRUE);
    EXPECT_EQ(out, 77);
    out = 0xBEEF;
    EXPECT_EQ(ConvCurveType16BZ(256, nullptr, 10, &out), FALSE);
    EXPECT_EQ(out, 0xBEEF);
}

TEST(CurveConversion, OneBecomesZero)
{
    // input 4 computes 1 on the cyan curve of the plain 300-dpi set, and is stored as 0
    WORD out = 0xBEEF;
    ConvCurveType16Z(256, CALTBL300PLAIN, 4, &out);
    EXPECT_EQ(out, 0);
    const WORD one[2] = {64, 64};  // 64 * 1023 / 65535 = 0.99..., 65 would give 1
    const WORD two[1] = {129};
    // 129 * 1023 / 65535 is 2.01, so a 2 survives. The next two cases reach 0 by different roads:
    // 64 gives 0.99 and is cut to 0, while 65 gives 1.01, computes to 1 and is then stored as 0.
    ConvCurveType16BZ(1, two, 0, &out);
    EXPECT_EQ(out, 2);
    ConvCurveType16BZ(2, one, 1, &out);
    EXPECT_EQ(out, 0);
    const WORD justOne[1] = {65};
    ConvCurveType16BZ(1, justOne, 0, &out);
    EXPECT_EQ(out, 0);
}

TEST(CurveConversion, InputsPastTheScaleReadTheLastPoint)
{
    WORD out = 0;
    // This form takes inputs of 0 to 1023 over 256 points, the BZ form takes the point number
    // itself. Past the end, 5000 and 300 both read the last point.
    EXPECT_EQ(ConvCurveType16Z(256, CALTBL300PLAIN, 5000, &out), TRUE);
    EXPECT_EQ(out, 1023);
    EXPECT_EQ(ConvCurveType16BZ(256, GRAYTBL600PLAIN, 300, &out), TRUE);
    EXPECT_EQ(out, 1023);
}

// ---- Enlarged curves and the two per-pixel forms -------------------------------------------------------------------

// printmod-qnmini's plain-paper 300-dpi set: medium 0 at 300 dpi.
class PlainPaper300 : public Colour {
protected:
    // This row has the same curves and limit in every build, which lets the tests below use fixed
    // numbers. The assertions stop a test early if the row ever changes.
    void SetUp() override
    {
        dm().epMedia = 0;
        dm().epInterlace = kDpi300;
        ColorSetup(&dev, 0x100);
        ASSERT_EQ(dev.lpCalTbl, addr(CALTBL300PLAIN));
        ASSERT_EQ(dev.inklimit, 1853);
    }
    Quad dither(int c, int m, int y)
    {
        // The source black is set to full on purpose. The core must work out black from the
        // smallest of the three inks, so this 1023 may not reach a result: with no cyan, magenta
        // or yellow, black comes out 0.
        const MYCMYKQUAD src{WORD(c), WORD(m), WORD(y), 0x3FF};
        MYCMYKQUAD dst{};
        EXPECT_EQ(CalbDitherBKS_CAL(&src, &dst, &dev), &dst);
        return q(dst);
    }
    Quad diffuse(int c, int m, int y)
    {
        const MYCMYKQUAD src{WORD(c), WORD(m), WORD(y), 0x3FF};
        SHORTCMYK dst{};
        EXPECT_EQ(CalbDiffuseBKS_CAL(&src, &dst, &dev), &dst);
        return q(dst);
    }
};

TEST_F(PlainPaper300, EnlargedCalibrationPoints)
{
    const std::pair<int, int> points[] = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 2}, {16, 7}, {512, 271},
                                          {1022, 1016}, {1023, 1023}};
    for (int ink = 0; ink < 4; ++ink)
        for (auto [x, v] : points)
            EXPECT_EQ(cal(ink)[x], v) << "ink " << ink << " input " << x;
    // Input 1023 falls on point 255, so 279 falls at 69.5 and 280 at 69.8 on a curve that leaves
    // zero after point 69. At 279 the interpolated value comes to 1, which is stored as 0; at 280
    // it comes to 2.
    for (int x = 0; x <= 279; ++x)
        ASSERT_EQ(bks(3)[x], 0) << x;
    EXPECT_GT(bks(3)[280], 0);
    EXPECT_EQ(bks(3)[512], 287);
    EXPECT_EQ(bks(3)[1023], 1023);
#if NI_QNM_HEADS == 2
    EXPECT_EQ(gray()[0], 0);
    EXPECT_EQ(gray()[1], 2);
    EXPECT_EQ(gray()[128], 316);
    EXPECT_EQ(gray()[255], 1023);
#endif
}

TEST_F(PlainPaper300, DitherForm)
{
    // Equal inks print as black alone, and that black is the calibration value of 512 without
    // black generation.
    EXPECT_EQ(dither(512, 512, 512), (Quad{0, 0, 0, 271}));
    // The smallest ink, 200, lies on the flat part of the black curve, so no black is added and
    // each ink is simply calibrated.
    EXPECT_EQ(dither(600, 400, 200), (Quad{330, 205, 94, 0}));
    EXPECT_EQ(dither(1023, 966, 856), (Quad{1023, 812, 606, 497}));
    // Two full inks make 2046, above the limit of 1853. The ratio 1853 * 256 / 2046 rounds down to
    // 231, and 1023 * 231 / 256 gives 923. Together that is 1846, just under the limit.
    EXPECT_EQ(dither(1023, 1023, 0), (Quad{923, 923, 0, 0}));
    EXPECT_EQ(dither(1023, 1023, 1023), (Quad{0, 0, 0, 1023}));
    EXPECT_EQ(dither(0, 0, 0), (Quad{0, 0, 0, 0}));
}

TEST_F(PlainPaper300, DiffusionForm)
{
    // Unlike the dither, this form keeps the three inks in a grey beside a smaller black of 141.
    EXPECT_EQ(diffuse(512, 512, 512), (Quad{114, 112, 107, 141}));
    EXPECT_EQ(diffuse(600, 400, 200), (Quad{305, 183, 73, 0}));
    // Black is 497 as in the dither form, but here the inks are already reduced for it, and the
    // plain sum of all four, 1848, is what has to stay within 1853.
    EXPECT_EQ(diffuse(1023, 966, 856), (Quad{861, 400, 90, 497}));
    EXPECT_EQ(diffuse(1023, 1023, 0), (Quad{923, 923, 0, 0}));
    EXPECT_EQ(diffuse(0, 0, 0), (Quad{0, 0, 0, 0}));
}

TEST_F(PlainPaper300, PlainRedCornerThroughTheDither)
{
    // The separation is fixed by hand so that builds with another plain-paper table test the same
    // numbers.
    dev.LUTpointer = const_cast<unsigned short*>(wpc1200m);
    MYCMYKQUAD ink{};
    const MYRGBTRIP red{0, 255, 0, 0};
    RgbToCmyk(&red, &ink, &dev);
    EXPECT_EQ(q(ink), (Quad{0, 966, 856, 0}));
    MYCMYKQUAD out{};
    CalbDitherBKS_CAL(&ink, &out, &dev);
    EXPECT_EQ(q(out), (Quad{0, 812, 606, 0}));
}

TEST_F(PlainPaper300, BlackAloneAtTheLimitPrintsOnlyBlack)
{
    dev.inklimit = 300;
    // black of grey 900 calibrates above 300: only black, at the limit
    ASSERT_GT(cal(3)[bks(3)[900]], 300);
    EXPECT_EQ(dither(1000, 950, 900), (Quad{0, 0, 0, 300}));
    EXPECT_EQ(diffuse(1000, 950, 900), (Quad{0, 0, 0, 300}));
}

TEST_F(PlainPaper300, LimitedInkComesToTheLimit)
{
    for (int c = 0; c < 1024; c += 31)
        for (int m = 0; m < 1024; m += 37)
            for (int y = 0; y < 1024; y += 41) {
                // Dither amounts still contain the grey part that black replaces, so the ink that
                // counts is (C - K) + (M - K) + (Y - K) + K, which is C + M + Y - 2K.
                const Quad d = dither(c, m, y);
                if (!(c == m && m == y)) {
                    ASSERT_LE(d[0] + d[1] + d[2] - 2 * d[3], 1853) << c << ',' << m << ',' << y;
                }
                const Quad e = diffuse(c, m, y);
                ASSERT_LE(e[0] + e[1] + e[2] + e[3], 1853) << c << ',' << m << ',' << y;
                for (int i = 0; i < 4; ++i) {
                    // An unsigned amount that went below zero would appear here as a value far
                    // above 1023.
                    ASSERT_LE(d[i], 1023);
                    ASSERT_GE(e[i], 0);
                    ASSERT_LE(e[i], 1023);
                }
            }
}

TEST_F(PlainPaper300, AmountsPastTheScaleReadTheLastPoint)
{
    // The amounts differ, yet all three are cut to 1023 first and only then compared, so they
    // count as grey and print as black alone.
    EXPECT_EQ(dither(4000, 2000, 1500), (Quad{0, 0, 0, 1023}));
    EXPECT_EQ(dither(0xFFFF, 0, 0), dither(1023, 0, 0));
    EXPECT_EQ(diffuse(0xFFFF, 0, 0), diffuse(1023, 0, 0));
}

TEST_F(Colour, GreyJobLeavesTheColourCurvesAlone)
{
    dev.dm.dmPublic.dmColor = 1;
    dm().epInterlace = 0x1300;
    // A marker over the whole buffer shows which parts a set-up writes. A grey job may touch only
    // the 512 bytes of its 256-word curve.
    std::fill(calib.begin(), calib.end(), 0xA5);
    ColorSetup(&dev, 0x100);
    for (int i = 0; i < 16384; ++i)
        ASSERT_EQ(calib[i], 0xA5) << i;
    for (int i = 16384 + 512; i < 18432; ++i)
        ASSERT_EQ(calib[i], 0xA5) << "past the grey curve " << i;
    EXPECT_EQ(gray()[255], 1023);
    EXPECT_EQ(gray()[0], 0);

    // composite grey prints with all four inks: the full set is enlarged
    dm().epInterlace = 0x5300;
    ColorSetup(&dev, 0x100);
    EXPECT_EQ(cal(0)[1023], 1023);
    EXPECT_EQ(bks(3)[0], 0);
}

// Every row of the build: the dither's total C + M + Y - 2K never falls below zero, so the unsigned ink limit
// never sees a wrapped total; white calibrates to nothing.
TEST_F(Colour, EveryRowKeepsTheDitherTotalAndWhite)
{
    for (const Row& r : buildRows()) {
        SCOPED_TRACE("media " + std::to_string(r.media) + " code " + std::to_string(r.code));
        dm().epMedia = static_cast<short>(r.media);
        dm().epInterlace = r.code;
        ColorSetup(&dev, 0x100);
        int faults = 0;
        for (int g = 0; g < 1024; ++g) {
            // Black of a colour whose smallest ink is g: black generation first, then calibration,
            // the same path the per-pixel forms take.
            const int k = cal(3)[bks(3)[g]];
            // Equal inks are the tightest case. Where the curves rise, raising one ink above the
            // smallest can only add to the total while black stays the same.
            faults += cal(0)[g] + cal(1)[g] + cal(2)[g] < 2 * k;
            faults += g > 0 && (cal(0)[g] < cal(0)[g - 1] || cal(3)[g] < cal(3)[g - 1] || bks(3)[g] < bks(3)[g - 1]);
        }
        EXPECT_EQ(faults, 0);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(cal(i)[0], 0);
        EXPECT_EQ(bks(3)[0], 0);
        EXPECT_EQ(gray()[0], 0);
        // white through the whole chain: no ink in either form
        MYCMYKQUAD ink{};
        const MYRGBTRIP white{0, 255, 255, 255};
        RgbToCmyk(&white, &ink, &dev);
        MYCMYKQUAD d{};
        SHORTCMYK e{};
        CalbDitherBKS_CAL(&ink, &d, &dev);
        CalbDiffuseBKS_CAL(&ink, &e, &dev);
        EXPECT_EQ(q(d), (Quad{0, 0, 0, 0}));
        EXPECT_EQ(q(e), (Quad{0, 0, 0, 0}));
        // and the dither total over converted colours, as the halftone sees it
        for (int c = 0; c < 1024; c += 11)
            for (int m = 0; m < 1024; m += 13)
                for (int y = 0; y < 1024; y += 17) {
                    // The steps 11, 13 and 17 share no multiple below 2431, so this skips only the
                    // point where all three are 0.
                    if (c == m && m == y)
                        continue;
                    const int gmin = std::min({c, m, y});
                    // Computed in signed arithmetic, so a total below zero is seen as negative
                    // instead of wrapping to a huge value that would pass.
                    const long total = long(cal(0)[c]) + cal(1)[m] + cal(2)[y] - 2L * cal(3)[bks(3)[gmin]];
                    ASSERT_GE(total, 0) << c << ',' << m << ',' << y;
                }
    }
}

}  // namespace
