// Ordered dither: bit placement, threshold rows and columns, black removal, ink flag, span bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "dither.h"
#include "fake_colour.h"
#include "pdev.h"

namespace {

constexpr int kPlane = 1350;
constexpr int kRow = 5400;
constexpr int kBuf = 86400;
constexpr BYTE kFill = 0xA5;  // what the plane buffer holds outside the span

using Routine = BOOL (*)(_DEVDATA*, LONG, LONG, _SURFOBJ*, int, LONG, LONG);
constexpr std::array<Routine, 5> kColour = {nullptr, dithering_portrait128, dithering_portrait128_h2,
                                            dithering_portrait128_h3, dithering_portrait128_h4};
constexpr std::array<Routine, 5> kMono = {nullptr, dithermono_portrait128, dithermono_portrait128_h2,
                                          dithermono_portrait128_h3, dithermono_portrait128_h4};

// A band of exactly cx x cy pixels in its own heap block, so that any read past it is caught.
struct Band {
    LONG cx, cy;
    bool colour;
    std::unique_ptr<BYTE[]> pixels;
    _SURFOBJ so{};

    Band(LONG w, LONG h, bool c) : cx(w), cy(h), colour(c), pixels(new BYTE[size()]) {
        std::memset(pixels.get(), 0xFF, size());
        so.sizlBitmap = {cx, cy};
        so.cjBits = static_cast<ULONG>(cx * cy);
        so.pvBits = so.pvScan0 = pixels.get();
        so.lDelta = cx * bpp();
        so.iBitmapFormat = colour ? 5 : 3;
    }
    LONG bpp() const { return colour ? 4 : 1; }
    std::size_t size() const { return static_cast<std::size_t>(cx) * cy * bpp(); }
    BYTE* at(LONG x, LONG y) { return pixels.get() + static_cast<std::size_t>(y) * so.lDelta + x * bpp(); }
    // Colour pixel: the first byte is padding and carries anything.
    void set(LONG x, LONG y, std::uint32_t rgb, BYTE pad = 0x00) {
        BYTE* p = at(x, y);
        p[0] = pad;
        p[1] = static_cast<BYTE>(rgb >> 16);
        p[2] = static_cast<BYTE>(rgb >> 8);
        p[3] = static_cast<BYTE>(rgb);
    }
    std::uint32_t rgbAt(LONG x, LONG y) {
        const BYTE* p = at(x, y);
        return fake::rgb(p[1], p[2], p[3]);
    }
};

// Device record with its own plane buffer (exactly 86400 bytes), grey curve and grey calibration.
struct Device {
    _DEVDATA dev{};
    std::unique_ptr<BYTE[]> planes{new BYTE[kBuf]};
    std::vector<BYTE> adjust = std::vector<BYTE>(1792);
    std::vector<WORD> grey = std::vector<WORD>(1024);

    Device() {
        std::memset(planes.get(), kFill, kBuf);
        dev.CMYKbuffer = planes.get();
        dev.BandDepth = 512;
        // Grey curve: identity. Grey calibration: density d -> 4 d, so the black amount of grey v is 255 - v.
        for (int v = 0; v < 256; ++v) {
            adjust[1280 + v] = static_cast<BYTE>(v);
            grey[v] = static_cast<WORD>(4 * v);
        }
        dev.RGBadjsut = adjust.data();
        dev.lpGrayPtr = reinterpret_cast<LPBYTE>(grey.data());
    }
    std::vector<BYTE> snapshot() const { return {planes.get(), planes.get() + kBuf}; }
    BYTE plane(int row, int ink, int byte) const { return planes[row * kRow + ink * kPlane + byte]; }
    bool dot(int row, int ink, LONG x) const { return (plane(row, ink, x / 8) >> (7 - x % 8)) & 1; }
};

int blackOfGrey(const Device& d, int v) {
    return v == 255 ? 0 : d.grey[255 - d.adjust[1280 + v]] >> 2;
}

MYCMYKQUAD inkOf(std::uint32_t rgb) {
    const auto& inks = fake::colour().inks;
    const auto it = inks.find(rgb);
    return it == inks.end() ? MYCMYKQUAD{0, 0, 0, 0} : it->second;
}

struct Call {
    int n;
    LONG height;
    int rows;
    LONG OffsetS, loopC;
};

// What a call must leave in the plane buffer, worked out dot by dot from the matrix: every byte that covers the
// span is rewritten, every other byte keeps what it held.
std::vector<BYTE> expected(const Device& d, Band& band, const Call& c, BYTE* flag) {
    std::vector<BYTE> out = d.snapshot();
    *flag = 0;
    const LONG X0 = c.OffsetS * c.n, N = c.loopC * c.n;
    for (int r = 0; r < c.rows; ++r) {
        const unsigned t = (unsigned(d.dev.NBand) * d.dev.BandDepth + unsigned(c.height) + unsigned(r)) % 128;
        for (LONG b = X0 / 8; b <= (X0 + N - 1) / 8; ++b)
            for (int ink = 0; ink < 4; ++ink)
                if (band.colour || ink == 3) out[r * kRow + ink * kPlane + b] = 0;
        for (LONG j = c.OffsetS; j < c.OffsetS + c.loopC; ++j) {
            for (int k = 0; k < c.n; ++k) {
                const LONG x = j * c.n + k;
                const int thr = DITHER128[t][x % 128];
                std::array<bool, 4> on{};
                if (band.colour) {
                    const MYCMYKQUAD q = inkOf(band.rgbAt(j, c.height + r));
                    on = {q.cmykCyan > thr * 4, q.cmykMagenta > thr * 4, q.cmykYellow > thr * 4,
                          q.cmykBlack > thr * 4};
                    if (on[3]) on[0] = on[1] = on[2] = false;
                } else {
                    on[3] = blackOfGrey(d, *band.at(j, c.height + r)) > 255 - thr;
                }
                for (int ink = 0; ink < 4; ++ink)
                    if (on[ink]) {
                        out[r * kRow + ink * kPlane + x / 8] |= static_cast<BYTE>(0x80 >> (x % 8));
                        *flag = 1;
                    }
            }
        }
    }
    return out;
}

class Dither : public ::testing::Test {
protected:
    void SetUp() override { fake::colour() = {}; }
};

}  // namespace

// ---- White and full ink -----------------------------------------------------------------------------------------

TEST_F(Dither, WhiteSpanSetsNothingAndReturnsZero) {
    for (int n = 1; n <= 4; ++n)
        for (bool colour : {true, false}) {
            Device d;
            Band band(64, 16, colour);
            const auto routine = colour ? kColour[n] : kMono[n];
            EXPECT_EQ(routine(&d.dev, 0, band.cx, &band.so, 16, 3, 40), 0) << n;
            for (int r = 0; r < 16; ++r)
                for (int ink = 0; ink < 4; ++ink)
                    for (int b = 0; b < kPlane; ++b) {
                        const bool span = b >= 3 * n / 8 && b <= (43 * n - 1) / 8 && (colour || ink == 3);
                        ASSERT_EQ(d.plane(r, ink, b), span ? 0 : kFill) << "n " << n << " ink " << ink << " b " << b;
                    }
            ASSERT_EQ(std::memcmp(d.planes.get() + 16 * kRow, std::vector<BYTE>(kBuf - 16 * kRow, kFill).data(),
                                  kBuf - 16 * kRow),
                      0);
        }
    // White is what the cache starts with: no conversion at all.
    EXPECT_EQ(fake::colour().conversions, 0);
}

TEST_F(Dither, FullInkSetsEveryDotAndEightSetsNone) {
    const std::uint32_t full = fake::rgb(1, 2, 3), none = fake::rgb(4, 5, 6), blackFull = fake::rgb(7, 8, 9),
                        nine = fake::rgb(10, 11, 12);
    fake::colour().inks = {{full, {1023, 1023, 1023, 0}},
                           {none, {8, 8, 8, 8}},
                           {blackFull, {0, 0, 0, 1023}},
                           {nine, {9, 0, 0, 0}}};
    for (int n = 1; n <= 4; ++n) {
        Device d;
        Band band(128, 16, true);
        for (LONG x = 0; x < 128; ++x)
            for (LONG y = 0; y < 16; ++y) band.set(x, y, y < 4 ? full : y < 8 ? none : y < 12 ? blackFull : nine);
        ASSERT_NE(kColour[n](&d.dev, 0, 128, &band.so, 16, 0, 128), 0);
        const LONG N = 128 * n;
        for (int r = 0; r < 16; ++r)
            for (LONG x = 0; x < N; ++x) {
                const bool c = d.dot(r, 0, x), m = d.dot(r, 1, x), y = d.dot(r, 2, x), k = d.dot(r, 3, x);
                if (r < 4) {
                    ASSERT_TRUE(c && m && y && !k) << r << " " << x;
                } else if (r < 8) {
                    ASSERT_FALSE(c || m || y || k) << r << " " << x;
                } else if (r < 12) {
                    ASSERT_TRUE(!c && !m && !y && k) << r << " " << x;
                } else {
                    // 9 beats only the smallest threshold, 2 * 4.
                    ASSERT_EQ(c, DITHER128[r][x % 128] == 2) << r << " " << x;
                }
            }
    }
}

TEST_F(Dither, GreyExtremes) {
    // Black amount 255 - v: grey 0 and 1 give 255 and 254 (every dot), 255 gives none, 254 gives amount 1, which
    // only beats the level 0 of threshold 255.
    for (int n = 1; n <= 4; ++n) {
        Device d;
        Band band(128, 16, false);
        for (LONG x = 0; x < 128; ++x)
            for (LONG y = 0; y < 16; ++y) *band.at(x, y) = static_cast<BYTE>(y < 4 ? 0 : y < 8 ? 1 : y < 12 ? 255 : 254);
        ASSERT_NE(kMono[n](&d.dev, 0, 128, &band.so, 16, 0, 128), 0);
        for (int r = 0; r < 16; ++r)
            for (LONG x = 0; x < 128 * n; ++x) {
                const bool expect = r < 8 ? true : r < 12 ? false : DITHER128[r][x % 128] == 255;
                ASSERT_EQ(d.dot(r, 3, x), expect) << r << " " << x;
            }
        // Only the black plane is written.
        for (int r = 0; r < 16; ++r)
            for (int ink = 0; ink < 3; ++ink) ASSERT_EQ(d.plane(r, ink, 0), kFill);
    }
}

// ---- Bit placement ------------------------------------------------------------------------------------------------

TEST_F(Dither, SpanStartsAtTheBitOfItsFirstDot) {
    // OffsetS 3 with four dots per pixel: the span starts at dot 12, bit 3 of byte 1; bits 7 to 4 are written 0.
    const std::uint32_t ink = fake::rgb(9, 9, 9);
    fake::colour().inks = {{ink, {1023, 0, 0, 0}}};
    Device d;
    Band band(16, 1, true);
    band.set(3, 0, ink);
    band.set(4, 0, ink);
    ASSERT_NE(dithering_portrait128_h4(&d.dev, 0, 16, &band.so, 1, 3, 2), 0);
    EXPECT_EQ(d.plane(0, 0, 0), kFill);
    EXPECT_EQ(d.plane(0, 0, 1), 0x0F);
    EXPECT_EQ(d.plane(0, 0, 2), 0xF0);
    EXPECT_EQ(d.plane(0, 0, 3), kFill);
    for (int ink2 = 1; ink2 < 4; ++ink2) {
        EXPECT_EQ(d.plane(0, ink2, 1), 0x00);
        EXPECT_EQ(d.plane(0, ink2, 2), 0x00);
    }
}

TEST_F(Dither, TwoDotsPerPixelMeetTheirOwnThresholdColumns) {
    // The pixel in band column 70 feeds dots 140 and 141, compared with matrix columns 12 and 13.
    const std::uint32_t ink = fake::rgb(5, 5, 5);
    const unsigned t = 0;
    const int a = DITHER128[t][12] * 4, b = DITHER128[t][13] * 4;
    const int amount = std::min(a, b) + 1;  // beats exactly the smaller of the two thresholds (they differ)
    ASSERT_NE(a, b);
    fake::colour().inks = {{ink, {static_cast<WORD>(amount), 0, 0, 0}}};
    Device d;
    Band band(80, 1, true);
    band.set(70, 0, ink);
    ASSERT_NE(dithering_portrait128_h2(&d.dev, 0, 80, &band.so, 1, 70, 1), 0);
    EXPECT_EQ(d.dot(0, 0, 140), amount > a);
    EXPECT_EQ(d.dot(0, 0, 141), amount > b);
    EXPECT_EQ(d.plane(0, 0, 17), (amount > a ? 0x08 : 0) | (amount > b ? 0x04 : 0));
}

// ---- Threshold rows down the page ---------------------------------------------------------------------------------

TEST_F(Dither, ThresholdRowsRunOnAcrossChunksAndBands) {
    // Grey 254 (black amount 1) marks exactly the cells of threshold 255, which tells the matrix row used.
    auto rowOf = [](const Device& d, int r) {
        std::array<bool, 128> dots{};
        for (int x = 0; x < 128; ++x) dots[x] = d.dot(r, 3, x);
        return dots;
    };
    auto matrixRow = [](unsigned t) {
        std::array<bool, 128> dots{};
        for (int x = 0; x < 128; ++x) dots[x] = DITHER128[t][x] == 255;
        return dots;
    };
    struct Case {
        WORD band, depth;
        LONG height;
        unsigned first;
    };
    for (const Case& c : {Case{1, 512, 0, 0}, Case{1, 512, 16, 16}, Case{1, 512, 112, 112}, Case{1, 512, 128, 0},
                          Case{0, 512, 48, 48}, Case{3, 500, 20, (1500 + 20) % 128}, Case{2, 100, 5, 77}}) {
        Device d;
        d.dev.NBand = c.band;
        d.dev.BandDepth = c.depth;
        Band band(128, 160, false);
        std::memset(band.pixels.get(), 254, band.size());
        ASSERT_NE(dithermono_portrait128(&d.dev, c.height, 128, &band.so, 16, 0, 128), 0);
        for (int r = 0; r < 16; ++r) ASSERT_EQ(rowOf(d, r), matrixRow((c.first + r) % 128)) << c.height << " " << r;
    }
}

// ---- Black removal and ink flag -----------------------------------------------------------------------------------

TEST_F(Dither, BlackRemovesColourDotsButTheFlagStillReportsThem) {
    const std::uint32_t dark = fake::rgb(20, 20, 20);
    fake::colour().inks = {{dark, {600, 600, 600, 600}}};
    Device d;
    Band band(128, 16, true);
    for (LONG x = 0; x < 128; ++x)
        for (LONG y = 0; y < 16; ++y) band.set(x, y, dark);
    ASSERT_NE(dithering_portrait128(&d.dev, 0, 128, &band.so, 16, 0, 128), 0);
    int blacks = 0, colours = 0;
    for (int r = 0; r < 16; ++r)
        for (LONG x = 0; x < 128; ++x) {
            const bool k = d.dot(r, 3, x);
            blacks += k;
            for (int ink = 0; ink < 3; ++ink) {
                if (k) {
                    ASSERT_FALSE(d.dot(r, ink, x));
                }
                colours += d.dot(r, ink, x);
            }
        }
    // Equal amounts: every colour dot lies under a black dot, so only black is left.
    EXPECT_GT(blacks, 0);
    EXPECT_EQ(colours, 0);
}

TEST_F(Dither, ConversionRunsOncePerColourChangeAndIgnoresThePaddingByte) {
    const std::uint32_t a = fake::rgb(1, 1, 1), b = fake::rgb(2, 2, 2);
    fake::colour().inks = {{a, {500, 0, 0, 0}}, {b, {0, 500, 0, 0}}};
    Device d;
    Band band(100, 4, true);
    for (LONG y = 0; y < 4; ++y)
        for (LONG x = 0; x < 100; ++x) band.set(x, y, x < 50 ? a : b, static_cast<BYTE>(x * 7 + y));
    dithering_portrait128_h3(&d.dev, 0, 100, &band.so, 4, 0, 100);
    // a, b on each of 4 rows: 8 changes of colour.
    EXPECT_EQ(fake::colour().conversions, 8);
    EXPECT_EQ(fake::colour().calibrations, 8);
    EXPECT_FALSE(fake::colour().reservedByteSeen);
}

// ---- Every dot against the oracle ---------------------------------------------------------------------------------

TEST_F(Dither, MatchesTheMatrixDotForDotOverSpansAndChunks) {
    std::mt19937 rng(7);
    std::vector<std::uint32_t> palette = {0xFFFFFF};
    for (int i = 0; i < 7; ++i) {
        const std::uint32_t c = fake::rgb(i + 1, 2 * i, 3 * i);
        palette.push_back(c);
        std::uniform_int_distribution<int> amount(0, 1023);
        fake::colour().inks[c] = {WORD(amount(rng)), WORD(amount(rng)), WORD(amount(rng)),
                                  WORD(i % 2 ? amount(rng) : 0)};
    }
    Band colour(240, 140, true), grey(240, 140, false);
    std::uniform_int_distribution<std::size_t> pick(0, palette.size() - 1);
    std::uniform_int_distribution<int> greys(0, 255);
    for (LONG y = 0; y < 140; ++y)
        for (LONG x = 0; x < 240; ++x) {
            colour.set(x, y, palette[pick(rng)], BYTE(x));
            *grey.at(x, y) = static_cast<BYTE>(x % 9 == 0 ? 255 : greys(rng));
        }
    for (int n = 1; n <= 4; ++n)
        for (LONG off : {0, 1, 3, 5, 7, 8, 13, 64, 127})
            for (LONG loop : {1, 2, 7, 8, 9, 31, 100})
                for (int rows : {1, 5, 16})
                    for (LONG height : {0, 16, 100})
                        for (WORD nband : {0, 3}) {
                            for (bool isColour : {true, false}) {
                                Band& band = isColour ? colour : grey;
                                Device d;
                                d.dev.NBand = nband;
                                const Call call{n, height, rows, off, loop};
                                BYTE flag;
                                const std::vector<BYTE> want = expected(d, band, call, &flag);
                                const auto routine = isColour ? kColour[n] : kMono[n];
                                const BOOL got = routine(&d.dev, height, band.cx, &band.so, rows, off, loop);
                                ASSERT_EQ(got != 0, flag != 0);
                                ASSERT_EQ(got & ~0xFFFF, 0);
                                ASSERT_TRUE(d.snapshot() == want)
                                    << "colour " << isColour << " n " << n << " OffsetS " << off << " loopC " << loop
                                    << " rows " << rows << " height " << height << " band " << nband;
                            }
                        }
}

// ---- Bounds -------------------------------------------------------------------------------------------------------

// Page-wide sweep: for each replication factor a band as wide as the planes allow, every inked span the band
// driver can pass at the start, the middle and the end of the row. The band, the plane buffer and the matrix are
// exact-size allocations, so the sanitizer catches any read or write past them.
TEST_F(Dither, NoAccessOutsideBandPlanesOrMatrixOverAPageWidth) {
    const std::uint32_t ink = fake::rgb(3, 3, 3);
    fake::colour().inks = {{ink, {700, 300, 1023, 200}}};
    for (int n = 1; n <= 4; ++n) {
        const LONG cx = 10800 / n;
        for (bool isColour : {true, false}) {
            Band band(cx, 16, isColour);
            for (LONG y = 0; y < 16; ++y)
                for (LONG x = 0; x < cx; ++x) {
                    if (isColour) {
                        band.set(x, y, (x + y) % 3 ? ink : 0xFFFFFF);
                    } else {
                        *band.at(x, y) = static_cast<BYTE>((x * 31 + y) & 0xFF);
                    }
                }
            std::vector<LONG> starts;
            for (LONG s = 0; s < 17; ++s) starts.push_back(s);
            for (LONG s = 97; s < cx; s += 997) starts.push_back(s);
            for (LONG s = cx - 17; s < cx; ++s) starts.push_back(s);
            for (LONG off : starts) {
                const LONG rest = cx - off;
                for (LONG loop : {LONG(1), LONG(2), LONG(7), LONG(9), rest / 2, rest - 1, rest}) {
                    if (loop < 1 || loop > rest) continue;
                    for (int rows : {1, 16}) {
                        Device d;
                        d.dev.NBand = 5;
                        const auto routine = isColour ? kColour[n] : kMono[n];
                        routine(&d.dev, 16 - rows, cx, &band.so, rows, off, loop);
                    }
                }
            }
        }
    }
}

TEST_F(Dither, RequestsBeyondTheBandOrThePlanesAreCutDown) {
    const std::uint32_t ink = fake::rgb(3, 3, 3);
    fake::colour().inks = {{ink, {1023, 0, 0, 0}}};
    Band band(40, 8, true);
    for (LONG y = 0; y < 8; ++y)
        for (LONG x = 0; x < 40; ++x) band.set(x, y, ink);
    {
        // A span running past the band's width stops at its last column.
        Device d;
        EXPECT_NE(dithering_portrait128(&d.dev, 0, 40, &band.so, 8, 30, 50), 0);
        EXPECT_EQ(d.plane(0, 0, 4), 0xFF);
        EXPECT_EQ(d.plane(0, 0, 5), kFill);
    }
    {
        // Rows past the band's height and more than a chunk's 16 rows are not touched.
        Device d;
        EXPECT_NE(dithering_portrait128(&d.dev, 4, 40, &band.so, 40, 0, 40), 0);
        EXPECT_EQ(d.plane(3, 0, 0), 0xFF);
        EXPECT_EQ(d.plane(4, 0, 0), kFill);
    }
    {
        // Empty, negative and missing inputs do nothing.
        Device d;
        EXPECT_EQ(dithering_portrait128(&d.dev, 0, 40, &band.so, 8, 0, 0), 0);
        EXPECT_EQ(dithering_portrait128(&d.dev, 0, 40, &band.so, 0, 0, 40), 0);
        EXPECT_EQ(dithering_portrait128(&d.dev, -1, 40, &band.so, 8, 0, 40), 0);
        EXPECT_EQ(dithering_portrait128(&d.dev, 0, 40, &band.so, 8, 40, 5), 0);
        EXPECT_EQ(dithering_portrait128(nullptr, 0, 40, &band.so, 8, 0, 40), 0);
        d.dev.CMYKbuffer = nullptr;
        EXPECT_EQ(dithering_portrait128(&d.dev, 0, 40, &band.so, 8, 0, 40), 0);
    }
    {
        // A band wider than the planes: the last dots of the plane row are the last written.
        Band wide(3000, 1, false);
        std::memset(wide.pixels.get(), 0, wide.size());
        Device d;
        EXPECT_NE(dithermono_portrait128_h4(&d.dev, 0, 3000, &wide.so, 1, 0, 3000), 0);
        EXPECT_EQ(d.plane(0, 3, kPlane - 1), 0xFF);
        EXPECT_EQ(d.plane(1, 0, 0), kFill);  // the next row's cyan plane
    }
}
