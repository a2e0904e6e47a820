// The fast forms of the colour chain against the plain one: RgbToCmyk (blend as multiply-adds) against
// RgbToCmykPlain over every 24-bit colour, and the run forms (tables gathered per call, previous-pixel reuse)
// against the per-pixel chain, cold, warm, and after the settings change between pages.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "calbink.h"
#include "calbink_divide.h"
#include "colorlut.h"
#include "colorlut_fast.h"
#include "qnm_calibration_tables.h"
#include "qnm_colour_tables.h"

namespace {

struct Settings {
    const char* name;
    WORD interlace;
    short media;
    BYTE doc;       // 1, 2, or 3 without matching (the complement table)
    short bright, contrast, red, green, blue;
};

const Settings kSettings[] = {
    {"plain150", 0x107, 0, 1, 0, 0, 0, 0, 0},
    {"plain300m", 0x205, 0, 2, 0, 0, 0, 0, 0},
    {"plain600", 0x300, 0, 1, 0, 0, 0, 0, 0},
    {"media1_1200", 0x400, 1, 2, 0, 0, 0, 0, 0},
    {"media2_600", 0x300, 2, 1, 0, 0, 0, 0, 0},
    {"glossy1200", 0x400, 3, 1, 0, 0, 0, 0, 0},
    {"film600", 0x310, 4, 2, 0, 0, 0, 0, 0},
    {"complement", 0x300, 0, 3, 0, 0, 0, 0, 0},
    {"bright_contrast", 0x300, 0, 1, 20, 50, 0, 0, 0},
    {"dark_balance", 0x205, 1, 2, -20, -40, 90, -90, 30},
    {"extreme", 0x400, 3, 1, 20, 100, 128, -128, 127},
};

// A device record with the core's colour memory, set up for a page as the band driver does.
struct Device {
    _DEVDATA dev{};
    std::vector<BYTE> adjust = std::vector<BYTE>(1792);
    std::vector<WORD> calib = std::vector<WORD>(18432 / 2);

    explicit Device(const Settings& s) {
        dev.RGBadjsut = adjust.data();
        dev.lpCalbBuff = reinterpret_cast<LPBYTE>(calib.data());
        dev.dm.dmPublic.dmColor = 2;
        dev.dmPrintReso = 600;
        apply(s);
    }
    void apply(const Settings& s) {
        PRIVATEDEVMODE& p = dev.dm.dmPrivate;
        p.epInterlace = s.interlace;
        p.epMedia = s.media;
        p.epDocmodeType = s.doc;
        p.epMatchChecked = s.doc == 3 ? 0 : 1;
        p.epMatchVivid = 1;
        p.epBrightness = s.bright;
        p.epContrast = s.contrast;
        p.epRed = s.red;
        p.epGreen = s.green;
        p.epBlue = s.blue;
        ColorSetup(&dev, 0x100);
    }
};

std::string str(const MYCMYKQUAD& q) {
    return std::to_string(q.cmykCyan) + ',' + std::to_string(q.cmykMagenta) + ',' + std::to_string(q.cmykYellow) +
           ',' + std::to_string(q.cmykBlack);
}
bool same(const MYCMYKQUAD& a, const MYCMYKQUAD& b) { return std::memcmp(&a, &b, sizeof a) == 0; }
bool same(const SHORTCMYK& a, const SHORTCMYK& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

MYCMYKQUAD plainDither(_DEVDATA* pdev, const MYRGBTRIP& px) {
    MYCMYKQUAD ink{};
    if (px.rgbRed == 255 && px.rgbGreen == 255 && px.rgbBlue == 255) return ink;  // white: no ink
    const MYCMYKQUAD raw = RgbToCmykPlain(&px, pdev);
    CalbDitherBKS_CAL(&raw, &ink, pdev);
    return ink;
}
SHORTCMYK plainDiffuse(_DEVDATA* pdev, const MYRGBTRIP& px) {
    SHORTCMYK ink{};
    const MYCMYKQUAD raw = RgbToCmykPlain(&px, pdev);
    CalbDiffuseBKS_CAL(&raw, &ink, pdev);
    return ink;
}

// The dither run form into four planes, gathered back into one quad per pixel.
void ditherRun(const DitherInkRun& run, const MYRGBTRIP* src, std::size_t count, MYCMYKQUAD* out) {
    std::vector<WORD> ink[4];
    for (auto& v : ink) v.assign(count, 0xEEEE);
    RgbToDitherInkRow(&run, src, static_cast<LONG>(count), ink[0].data(), ink[1].data(), ink[2].data(), ink[3].data());
    for (std::size_t i = 0; i < count; ++i) out[i] = MYCMYKQUAD{ink[0][i], ink[1][i], ink[2][i], ink[3][i]};
}

// The blend's multiply-add is exact only for node values below 32768, its division by 255 for sums below 2^24.
TEST(FastBlend, EveryTableStaysOnTheInkScale) {
    for (const Settings& s : kSettings)
        for (short mode : {1, 2}) {
            Device d(s);
            SetLutTable(&d.dev, mode);
            const auto* t = static_cast<const unsigned short*>(d.dev.LUTpointer);
            for (int i = 0; i < NI_QNM_LUT_VALUES; ++i) ASSERT_LE(t[i], 1023) << s.name << " mode " << mode << " value " << i;
        }
}

class FastColour : public testing::TestWithParam<Settings> {};

// Every colour for the first settings, a lattice that crosses every cell edge, the 250..255 spread and the grey
// axis for the others.
TEST_P(FastColour, RgbToCmykEqualsThePlainConversion) {
    Device d(GetParam());
    const bool every = std::string(GetParam().name) == kSettings[0].name;
    std::vector<int> values;
    for (int v = 0; v < 256; ++v)
        if (every || v % 16 == 0 || v % 16 == 15 || v % 16 == 1 || v >= 248 || v % 37 == 5) values.push_back(v);
    for (int r : values)
        for (int g : values)
            for (int b : values) {
                const MYRGBTRIP px{static_cast<BYTE>(r * 7), static_cast<BYTE>(r), static_cast<BYTE>(g),
                                   static_cast<BYTE>(b)};
                MYCMYKQUAD fast{};
                const MYCMYKQUAD back = RgbToCmyk(&px, &fast, &d.dev);
                const MYCMYKQUAD plain = RgbToCmykPlain(&px, &d.dev);
                ASSERT_TRUE(same(fast, plain) && same(back, plain))
                    << GetParam().name << " rgb " << r << ',' << g << ',' << b << ": " << str(fast) << " vs " << str(plain);
            }
}

// Runs with repeats, white, black, the grey axis and noise, through the run forms and pixel by pixel.
std::vector<MYRGBTRIP> testRun(unsigned seed, int count) {
    std::mt19937 rng(seed);
    std::vector<MYRGBTRIP> run(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        MYRGBTRIP& px = run[static_cast<std::size_t>(i)];
        const unsigned kind = rng() % 10;
        const BYTE v = static_cast<BYTE>(rng());
        if (kind == 0 && i > 0) px = run[static_cast<std::size_t>(i) - 1];
        else if (kind == 1) px = {0, 255, 255, 255};
        else if (kind == 2) px = {0, v, v, v};
        else if (kind == 3) px = {0, 0, 0, 0};
        else if (kind == 4) px = {0, static_cast<BYTE>(250 + rng() % 6), static_cast<BYTE>(rng() % 6 * 51), v};
        else px = {0, static_cast<BYTE>(rng()), static_cast<BYTE>(rng()), static_cast<BYTE>(rng())};
        px.rgbReserved = static_cast<BYTE>(rng());  // padding: anything
    }
    return run;
}

TEST_P(FastColour, DitherRunEqualsThePixelChain) {
    Device d(GetParam());
    const std::vector<MYRGBTRIP> src = testRun(3, 20000);
    DitherInkRun run;
    ASSERT_TRUE(PrepareDitherInk(&d.dev, &run));
    std::vector<MYCMYKQUAD> got(src.size());
    // Cold (one long run), then warm in pieces that start inside runs of one colour.
    ditherRun(run, src.data(), src.size(), got.data());
    for (std::size_t i = 0; i < src.size(); ++i)
        ASSERT_TRUE(same(got[i], plainDither(&d.dev, src[i]))) << GetParam().name << " pixel " << i;
    for (std::size_t at = 0; at < src.size();) {
        const std::size_t n = std::min<std::size_t>(1 + at % 97, src.size() - at);
        ditherRun(run, src.data() + at, n, got.data() + at);
        at += n;
    }
    for (std::size_t i = 0; i < src.size(); ++i)
        ASSERT_TRUE(same(got[i], plainDither(&d.dev, src[i]))) << GetParam().name << " piece pixel " << i;
}

TEST_P(FastColour, DiffuseRunEqualsThePixelChain) {
    Device d(GetParam());
    const std::vector<MYRGBTRIP> src = testRun(5, 20000);
    std::vector<SHORTCMYK> got(src.size());
    RgbToDiffuseInkRow(&d.dev, src.data(), static_cast<LONG>(src.size()), got.data());
    for (std::size_t i = 0; i < src.size(); ++i)
        ASSERT_TRUE(same(got[i], plainDiffuse(&d.dev, src[i]))) << GetParam().name << " pixel " << i;
}

// The eight-pixel form against the one-pixel form, planes filled beforehand with a mark that must survive past
// the count.
void expectWideEqualsPlain(const DitherInkRun& run, const MYRGBTRIP* src, LONG count, const std::string& what) {
    std::vector<WORD> wide[4], plain[4];
    for (auto& v : wide) v.assign(static_cast<std::size_t>(count) + 9, 0xEEEE);
    for (auto& v : plain) v.assign(static_cast<std::size_t>(count) + 9, 0xEEEE);
    ASSERT_TRUE(RgbToDitherInkRowWide(&run, src, count, wide[0].data(), wide[1].data(), wide[2].data(), wide[3].data()));
    RgbToDitherInkRowPlain(&run, src, count, plain[0].data(), plain[1].data(), plain[2].data(), plain[3].data());
    for (std::size_t i = 0; i < wide[0].size(); ++i)
        for (int k = 0; k < 4; ++k)
            ASSERT_EQ(wide[k][i], plain[k][i]) << what << " count " << count << " pixel " << i << " ink " << k;
}

bool haveWideForm() {
    DitherInkRun run{};
    return RgbToDitherInkRowWide(&run, nullptr, 0, nullptr, nullptr, nullptr, nullptr);
}

// Every pixel of a varied image, whole and at every short count (0..17, so each tail length after zero, one and
// two groups of eight) from several starting points.
TEST_P(FastColour, WideDitherRunEqualsThePlainRun) {
    if (!haveWideForm()) GTEST_SKIP() << "no AVX2 on this processor";
    Device d(GetParam());
    DitherInkRun run;
    ASSERT_TRUE(PrepareDitherInk(&d.dev, &run));
    const std::vector<MYRGBTRIP> src = testRun(11, 50000);
    expectWideEqualsPlain(run, src.data(), static_cast<LONG>(src.size()), GetParam().name);
    for (LONG count = 0; count <= 17; ++count)
        for (std::size_t at : {0u, 1u, 7u, 333u, 4099u})
            expectWideEqualsPlain(run, src.data() + at, count, GetParam().name + std::string(" at ") + std::to_string(at));
}

// Curves and limits no table set has: amounts far up the 16-bit range, limits that black alone reaches, no limit,
// and the widest ratios the 16-bit limit allows.
TEST(FastColourWide, OddCurvesAndLimitsMatchThePlainRun) {
    if (!haveWideForm()) GTEST_SKIP() << "no AVX2 on this processor";
    Device d(kSettings[2]);
    const std::vector<MYRGBTRIP> src = testRun(13, 6000);
    auto* cal = reinterpret_cast<WORD*>(d.dev.lpCalPtr);
    auto* bks = reinterpret_cast<WORD*>(d.dev.lpBksPtr);
    for (int curves = 0; curves < 3; ++curves) {
        if (curves == 1) {
            for (int i = 0; i < 4 * 1024; ++i) cal[i] = static_cast<WORD>(i * 61 % 65536);
        } else if (curves == 2) {
            for (int i = 0; i < 4 * 1024; ++i) cal[i] = static_cast<WORD>(65535 - i % 1024 * 3);
            for (int i = 0; i < 4 * 1024; ++i) bks[i] = static_cast<WORD>(i % 1024 / 2);
        }
        for (WORD limit : {0, 1, 300, 1000, 2086, 5000, 40000, 65535}) {
            d.dev.inklimit = limit;
            DitherInkRun run;
            ASSERT_TRUE(PrepareDitherInk(&d.dev, &run));
            expectWideEqualsPlain(run, src.data(), static_cast<LONG>(src.size()),
                                  "curves " + std::to_string(curves) + " limit " + std::to_string(limit));
        }
    }
}

// The diffusion row forms: the eight-pixel form against the one-pixel form, records filled beforehand with a mark
// that must survive past the count.
void expectWideDiffuseEqualsPlain(_DEVDATA* pdev, const MYRGBTRIP* src, LONG count, const std::string& what) {
    const SHORTCMYK mark{-4370, -4370, -4370, -4370};
    std::vector<SHORTCMYK> wide(static_cast<std::size_t>(count) + 9, mark), plain(wide);
    ASSERT_TRUE(RgbToDiffuseInkRowWide(pdev, src, count, wide.data()));
    RgbToDiffuseInkRowPlain(pdev, src, count, plain.data());
    for (std::size_t i = 0; i < wide.size(); ++i)
        ASSERT_TRUE(same(wide[i], plain[i])) << what << " count " << count << " pixel " << i;
}

// Every pixel of a varied image, whole, in pieces that start inside runs (a warm start after a cold one) and at
// every short count (0..17) from several starting points.
TEST_P(FastColour, WideDiffuseRunEqualsThePlainRun) {
    if (!haveWideForm()) GTEST_SKIP() << "no AVX2 on this processor";
    Device d(GetParam());
    const std::vector<MYRGBTRIP> src = testRun(17, 50000);
    expectWideDiffuseEqualsPlain(&d.dev, src.data(), static_cast<LONG>(src.size()), GetParam().name);
    for (std::size_t at = 0; at < src.size();) {
        const LONG n = static_cast<LONG>(std::min<std::size_t>(1 + at % 301, src.size() - at));
        expectWideDiffuseEqualsPlain(&d.dev, src.data() + at, n, GetParam().name + std::string(" piece at ") + std::to_string(at));
        at += static_cast<std::size_t>(n);
    }
    for (LONG count = 0; count <= 17; ++count)
        for (std::size_t at : {0u, 1u, 7u, 333u, 4099u})
            expectWideDiffuseEqualsPlain(&d.dev, src.data() + at, count,
                                         GetParam().name + std::string(" at ") + std::to_string(at));
}

// A lattice that crosses every cell edge, the 250..255 spread and the grey axis, through the row form (whichever
// form the processor takes) against the per-pixel chain.
TEST_P(FastColour, DiffuseRowEqualsThePixelChainOverALattice) {
    Device d(GetParam());
    std::vector<MYRGBTRIP> src;
    for (int v0 = 0; v0 < 256; ++v0) {
        if (!(v0 % 16 == 0 || v0 % 16 == 15 || v0 % 16 == 1 || v0 >= 248 || v0 % 37 == 5)) continue;
        for (int v1 = 0; v1 < 256; v1 += 3)
            for (int v2 : {0, 1, 15, 16, 17, 100, 127, 128, 200, 249, 250, 251, 254, 255})
                src.push_back(MYRGBTRIP{static_cast<BYTE>(v1), static_cast<BYTE>(v0), static_cast<BYTE>(v1),
                                        static_cast<BYTE>(v2)});
    }
    for (int v = 0; v < 256; ++v) src.push_back(MYRGBTRIP{0, static_cast<BYTE>(v), static_cast<BYTE>(v), static_cast<BYTE>(v)});
    std::vector<SHORTCMYK> got(src.size());
    RgbToDiffuseInkRow(&d.dev, src.data(), static_cast<LONG>(src.size()), got.data());
    for (std::size_t i = 0; i < src.size(); ++i)
        ASSERT_TRUE(same(got[i], plainDiffuse(&d.dev, src[i])))
            << GetParam().name << " rgb " << int(src[i].rgbRed) << ',' << int(src[i].rgbGreen) << ',' << int(src[i].rgbBlue);
}

// Curves and limits no table set has: calibrated amounts far up the 16-bit range, black-generation curves past the
// 0..1023 scale (the amounts kept under black wrap and are held at 1023; black itself reads further on), limits
// that black alone reaches, no limit, and the widest ratios.
TEST(FastColourWide, DiffuseOddCurvesAndLimitsMatchThePlainRun) {
    if (!haveWideForm()) GTEST_SKIP() << "no AVX2 on this processor";
    Device d(kSettings[4]);
    const std::vector<MYRGBTRIP> src = testRun(19, 6000);
    auto* cal = reinterpret_cast<WORD*>(d.dev.lpCalPtr);
    auto* bks = reinterpret_cast<WORD*>(d.dev.lpBksPtr);
    for (int curves = 0; curves < 4; ++curves) {
        if (curves == 1) {
            for (int i = 0; i < 4 * 1024; ++i) cal[i] = static_cast<WORD>(i * 61 % 65536);
        } else if (curves == 2) {
            for (int i = 0; i < 4 * 1024; ++i) cal[i] = static_cast<WORD>(65535 - i % 1024 * 3);
            for (int i = 0; i < 4 * 1024; ++i) bks[i] = static_cast<WORD>(i % 1024 / 2);
        } else if (curves == 3) {
            // Black past the scale stays inside the test's calibration memory (its black reads at most 5119 on).
            for (int i = 0; i < 3 * 1024; ++i) bks[i] = static_cast<WORD>(i * 7 % 1500);
            for (int i = 0; i < 1024; ++i) bks[3 * 1024 + i] = static_cast<WORD>(i * 2);
        }
        PrepareDiffuseInk(&d.dev);  // curves changed by hand
        for (WORD limit : {0, 1, 300, 1000, 2086, 5000, 40000, 65535}) {
            d.dev.inklimit = limit;
            expectWideDiffuseEqualsPlain(&d.dev, src.data(), static_cast<LONG>(src.size()),
                                         "curves " + std::to_string(curves) + " limit " + std::to_string(limit));
        }
    }
}

// Curves that are the identity but for one value of one channel, and identity curves themselves: the eight-pixel
// forms work out cells from the pixel bytes only while all three curves are the identity.
TEST(FastColourWide, CurvesOneValueOffTheIdentityMatchThePlainRun) {
    if (!haveWideForm()) GTEST_SKIP() << "no AVX2 on this processor";
    Device d(kSettings[2]);
    for (int v = 0; v < 3 * 256; ++v) ASSERT_EQ(d.dev.RGBadjsut[QNM_CURVE_RED + v], v % 256) << "default curves";
    // Every value of every channel, and random pixels with the grey axis, white and the 250..255 spread.
    std::vector<MYRGBTRIP> src = testRun(23, 3000);
    for (int v = 0; v < 256; ++v) {
        const BYTE b = static_cast<BYTE>(v), o = static_cast<BYTE>(255 - v);
        for (const MYRGBTRIP& px : {MYRGBTRIP{0, b, b, b}, MYRGBTRIP{0, b, o, 128}, MYRGBTRIP{0, 7, b, o},
                                    MYRGBTRIP{0, o, 200, b}})
            src.push_back(px);
    }
    const LONG count = static_cast<LONG>(src.size());
    struct Change { int curve, value, to; };
    for (const Change& change : {Change{-1, 0, 0}, Change{QNM_CURVE_RED, 200, 201}, Change{QNM_CURVE_GREEN, 0, 1},
                                 Change{QNM_CURVE_BLUE, 255, 250}, Change{QNM_CURVE_BLUE, 128, 128 + 16}}) {
        std::vector<BYTE> saved(d.adjust);
        if (change.curve >= 0) d.dev.RGBadjsut[change.curve + change.value] = static_cast<BYTE>(change.to);
        const std::string what = "curve " + std::to_string(change.curve) + " value " + std::to_string(change.value);
        DitherInkRun run;
        ASSERT_TRUE(PrepareDitherInk(&d.dev, &run));
        EXPECT_EQ(run.identity != FALSE, change.curve < 0) << what;
        expectWideEqualsPlain(run, src.data(), count, what);
        expectWideDiffuseEqualsPlain(&d.dev, src.data(), count, what);
        for (std::size_t i = 0; i < src.size(); ++i) {
            std::vector<SHORTCMYK> one(1);
            RgbToDiffuseInkRow(&d.dev, &src[i], 1, one.data());
            ASSERT_TRUE(same(one[0], plainDiffuse(&d.dev, src[i]))) << what << " pixel " << i;
        }
        d.adjust = saved;
    }
}

#if defined(QNM_BLEND_EIGHT)
// The eight-pixel blend against the one-pixel blend: every weight row of WeightTbl, cells at the cube's corners
// and at random, over each table set's tables and over a table of random values up to the top of the multiply-add's
// exact range (the eight-pixel blend hands the calibration min(amount, 1023), as the wide forms read it).
__attribute__((target("avx2"))) void blendEightCase(const WORD* T, const DWORD* node, const DWORD* weight,
                                                    DWORD (&got)[3][8]) {
    __m256i c, m, y;
    qnmcolour::BlendEight(T, node, weight, c, m, y);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(got[0]), c);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(got[1]), m);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(got[2]), y);
}

// The same through the table arranged per cell.
__attribute__((target("avx2"))) void blendEightCellsCase(const WORD* cells, const DWORD* cell, const DWORD* weight,
                                                         DWORD (&got)[3][8]) {
    __m256i c, m, y;
    qnmcolour::BlendEightCells(cells, cell, weight, c, m, y);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(got[0]), c);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(got[1]), m);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(got[2]), y);
}

TEST(FastBlend, EightPixelBlendEqualsTheOnePixelBlend) {
    if (!haveWideForm()) GTEST_SKIP() << "no AVX2 on this processor";
    std::mt19937 rng(29);
    std::vector<WORD> randomTable(NI_QNM_LUT_VALUES);
    for (WORD& v : randomTable) v = static_cast<WORD>(rng() % 4 == 0 ? 32767 - rng() % 4 : rng() % 32768);
    std::vector<const WORD*> tables{randomTable.data()};
    std::vector<std::unique_ptr<Device>> devices;
    for (const Settings& s : kSettings)
        for (short mode : {1, 2}) {
            devices.push_back(std::make_unique<Device>(s));
            SetLutTable(&devices.back()->dev, mode);
            tables.push_back(static_cast<const WORD*>(devices.back()->dev.LUTpointer));
        }
    const auto cellAt = [](unsigned r, unsigned g, unsigned b) { return (r * 289 + g * 17 + b) * 4; };
    for (std::size_t t = 0; t < tables.size(); ++t) {
        const WORD* T = tables[t];
        std::vector<WORD> cells(qnmcolour::kCellCount * qnmcolour::kCellWords);
        qnmcolour::MakeDiffuseCells(T, cells.data());
        for (DWORD row = 0; row < 17 * 17 * 17; row += 8) {
            DWORD node[8], cell[8], weight[8];
            for (int j = 0; j < 8; ++j) {
                weight[j] = std::min<DWORD>(row + static_cast<DWORD>(j), 17 * 17 * 17 - 1);
                const unsigned corner = rng() % 4;
                const unsigned r = corner == 0 ? 0 : corner == 1 ? 15 : rng() % 16;
                const unsigned g = corner == 0 ? 0 : corner == 1 ? 15 : rng() % 16;
                const unsigned b = corner == 0 ? 0 : corner == 1 ? 15 : rng() % 16;
                node[j] = cellAt(r, g, b);
                cell[j] = qnmcolour::CellOffset(r, g, b);
            }
            DWORD got[3][8], gotCells[3][8];
            blendEightCase(T, node, weight, got);
            blendEightCellsCase(cells.data(), cell, weight, gotCells);
            for (int j = 0; j < 8; ++j) {
                const MYCMYKQUAD one = qnmcolour::BlendAt(T + node[j], WeightTbl[weight[j]]);
                const WORD want[3] = {one.cmykCyan, one.cmykMagenta, one.cmykYellow};
                for (int k = 0; k < 3; ++k) {
                    ASSERT_EQ(got[k][j], std::min<DWORD>(want[k], 1023))
                        << "table " << t << " row " << weight[j] << " node " << node[j] << " ink " << k;
                    ASSERT_EQ(gotCells[k][j], std::min<DWORD>(want[k], 1023))
                        << "cells of table " << t << " row " << weight[j] << " node " << node[j] << " ink " << k;
                }
            }
        }
    }
}
#endif

// The table arranged per cell belongs to the colour table it was made from: one per built-in table, shared by
// every record that loads it; a record whose colour table was swapped afterwards blends from the table itself.
TEST(FastColourWide, DiffuseCellsBelongToTheirTable) {
    Device d(kSettings[2]);
    const WORD* T = static_cast<const WORD*>(d.dev.LUTpointer);
    ASSERT_EQ(d.dev.diffuseCellsFrom, d.dev.LUTpointer);
    ASSERT_NE(d.dev.diffuseCells, nullptr);
    EXPECT_EQ(qnmcolour::DiffuseCellsFor(T), d.dev.diffuseCells);
    EXPECT_EQ(qnmcolour::DiffuseCellsFor(nullptr), nullptr);
    std::vector<WORD> cells(qnmcolour::kCellCount * qnmcolour::kCellWords);
    qnmcolour::MakeDiffuseCells(T, cells.data());
    EXPECT_EQ(std::memcmp(cells.data(), d.dev.diffuseCells, cells.size() * sizeof(WORD)), 0);
    // Corner 7 of the last cell is the table's last node: yellow, cyan, magenta.
    const WORD* last = T + (17 * 17 * 17 - 1) * 4;
    const WORD* lastCell = d.dev.diffuseCells + qnmcolour::CellOffset(15, 15, 15);
    EXPECT_EQ(lastCell[7], last[2]);
    EXPECT_EQ(lastCell[15], last[0]);
    EXPECT_EQ(lastCell[23], last[1]);

    const std::vector<MYRGBTRIP> src = testRun(37, 3000);
    const LONG count = static_cast<LONG>(src.size());
    // Another table under the same record, the cells of the first one still in it.
    Device other(kSettings[7]);
    ASSERT_NE(other.dev.LUTpointer, d.dev.LUTpointer);
    d.dev.LUTpointer = other.dev.LUTpointer;
    if (haveWideForm()) expectWideDiffuseEqualsPlain(&d.dev, src.data(), count, "swapped colour table");
    // No cells at all.
    d.dev.diffuseCells = nullptr;
    d.dev.diffuseCellsFrom = nullptr;
    if (haveWideForm()) expectWideDiffuseEqualsPlain(&d.dev, src.data(), count, "no cells");
}

// The diffusion form's record per grey component belongs to the curve buffers it was made from: a device record
// whose curves lie elsewhere (made there without the record, or the record never made) goes pixel by pixel and
// still gives the chain's amounts; a grey job without composite grey has no record.
TEST(FastColourWide, DiffuseRecordOfOtherCurvesIsNotUsed) {
    Device d(kSettings[1]);
    ASSERT_EQ(d.dev.diffuseBlackFrom, d.dev.lpBksPtr);
    ASSERT_EQ(d.dev.diffuseBlackCal, d.dev.lpCalPtr);
    const std::vector<MYRGBTRIP> src = testRun(31, 3000);
    const LONG count = static_cast<LONG>(src.size());

    // The same curves, odd ones, in another buffer with the first device's record.
    auto moved = std::make_unique<_DEVDATA>(d.dev);
    std::vector<WORD> other(d.calib);
    for (int i = 0; i < 4 * 1024; ++i) other[i] = static_cast<WORD>(1023 - i % 1024);
    for (int i = 0; i < 4 * 1024; ++i) other[4096 + i] = static_cast<WORD>(i % 1024 / 3);
    moved->lpCalbBuff = reinterpret_cast<LPBYTE>(other.data());
    moved->lpCalPtr = moved->lpCalbBuff;
    moved->lpBksPtr = moved->lpCalbBuff + 8192;
    moved->lpGrayPtr = moved->lpCalbBuff + 16384;
    std::vector<SHORTCMYK> got(src.size());
    RgbToDiffuseInkRow(moved.get(), src.data(), count, got.data());
    for (std::size_t i = 0; i < src.size(); ++i)
        ASSERT_TRUE(same(got[i], plainDiffuse(moved.get(), src[i]))) << "other buffer, pixel " << i;
    if (haveWideForm()) expectWideDiffuseEqualsPlain(moved.get(), src.data(), count, "other buffer");

    // Made there: the record follows.
    PrepareDiffuseInk(moved.get());
    EXPECT_EQ(moved->diffuseBlackFrom, moved->lpBksPtr);
    if (haveWideForm()) expectWideDiffuseEqualsPlain(moved.get(), src.data(), count, "other buffer, made");

    // Black generation past the scale at every grey component marks every entry for the plain form.
    for (int i = 0; i < 1024; ++i) other[4096 + 2 * 1024 + i] = 1024;
    PrepareDiffuseInk(moved.get());
    for (int g = 0; g < 1024; ++g) ASSERT_EQ(moved->diffuseBlack[g] & 0xFFFF, 0xFFFFu) << g;
    if (haveWideForm()) expectWideDiffuseEqualsPlain(moved.get(), src.data(), count, "black generation past the scale");

    // No curve buffers: no record.
    moved->lpBksPtr = nullptr;
    PrepareDiffuseInk(moved.get());
    EXPECT_EQ(moved->diffuseBlackFrom, nullptr);

    // A grey job without composite grey enlarges only its grey curve, and drops the record.
    Device grey(kSettings[2]);
    grey.dev.dm.dmPublic.dmColor = 1;
    grey.apply(kSettings[2]);
    EXPECT_EQ(grey.dev.diffuseBlackFrom, nullptr);
    EXPECT_EQ(grey.dev.diffuseBlackCal, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Settings, FastColour, testing::ValuesIn(kSettings),
                         [](const auto& info) { return std::string(info.param.name); });

// A page with other settings re-reads everything: what the run forms gathered for the last page must not
// leak into the next one.
TEST(FastColourPages, SettingsChangeBetweenPagesTakesEffect) {
    Device d(kSettings[2]);
    const std::vector<MYRGBTRIP> src = testRun(9, 4000);
    std::vector<MYCMYKQUAD> first(src.size()), later(src.size());
    for (const Settings& next : kSettings) {
        DitherInkRun run;
        ASSERT_TRUE(PrepareDitherInk(&d.dev, &run));
        ditherRun(run, src.data(), src.size(), first.data());
        d.apply(next);  // the next page's set-up
        ASSERT_TRUE(PrepareDitherInk(&d.dev, &run));
        ditherRun(run, src.data(), src.size(), later.data());
        std::vector<SHORTCMYK> diffused(src.size());
        RgbToDiffuseInkRow(&d.dev, src.data(), static_cast<LONG>(src.size()), diffused.data());
        for (std::size_t i = 0; i < src.size(); ++i) {
            ASSERT_TRUE(same(later[i], plainDither(&d.dev, src[i]))) << next.name << " pixel " << i;
            ASSERT_TRUE(same(diffused[i], plainDiffuse(&d.dev, src[i]))) << next.name << " pixel " << i;
        }
    }
}

TEST(FastColourPages, NothingToConvertWithWithoutTablesOrMemory) {
    Device d(kSettings[0]);
    DitherInkRun run;
    for (int missing = 0; missing < 4; ++missing) {
        _DEVDATA dev = d.dev;
        if (missing == 0) dev.LUTpointer = nullptr;
        if (missing == 1) dev.RGBadjsut = nullptr;
        if (missing == 2) dev.lpCalPtr = nullptr;
        if (missing == 3) dev.lpBksPtr = nullptr;
        EXPECT_FALSE(PrepareDitherInk(&dev, &run)) << missing;
    }
}

}  // namespace

namespace {

// Every quotient the calibration forms: the ink limit's (limit - K) * 256 over C + M + Y (+ K) - K for limits up
// to 2086, and the chroma stretch's dividends below 1024 * 256 over divisors up to 1023; plus the fallback.
TEST(FastDivide, ReciprocalQuotientsAreExact) {
    for (unsigned d = 1; d < qnmcalb::kReciprocalCount; ++d) {
        for (unsigned l = 0; l <= 2086; ++l) ASSERT_EQ(qnmcalb::Divide(l * 256, d), l * 256 / d) << l << '/' << d;
        if (d < 1024) {
            for (unsigned x = 0; x < 1024 * 256; x += 1 + x % 7) ASSERT_EQ(qnmcalb::Divide(x, d), x / d) << x << '/' << d;
        }
        ASSERT_EQ(qnmcalb::Divide((1u << 20) - 1, d), ((1u << 20) - 1) / d) << d;
    }
    EXPECT_EQ(qnmcalb::Divide(1u << 20, 3), (1u << 20) / 3);
    EXPECT_EQ(qnmcalb::Divide(5000000, 4096), 5000000u / 4096);
    EXPECT_EQ(qnmcalb::Divide(0xFFFFFFFFu, 7), 0xFFFFFFFFu / 7);
}

}  // namespace
