// The dither routines on the core's own colour conversion and calibration: pixel byte order, white, full black,
// the ink limit, and the grey path through the grey curve and the enlarged grey calibration.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "calbink.h"
#include "colorlut.h"
#include "dither.h"
#include "pdev.h"

namespace {

struct Page {
    std::unique_ptr<_DEVDATA> dev = std::make_unique<_DEVDATA>();
    std::vector<BYTE> adjust = std::vector<BYTE>(1792);
    std::vector<WORD> calib = std::vector<WORD>(18432 / 2);  // 16-bit curves: keep them aligned
    std::vector<BYTE> planes = std::vector<BYTE>(86400);

    // Plain paper at 150 dpi (the 300-dpi plain calibration set, ink limit 1853).
    explicit Page(bool colour, bool plainRgb) {
        _DEVDATA& d = *dev;
        d.dm.dmPublic.dmColor = colour ? 2 : 1;
        d.dm.dmPrivate.epMedia = 0;
        d.dm.dmPrivate.epInterlace = colour ? 0x107 : 0x1107;
        d.dm.dmPrivate.epDocmodeType = plainRgb ? 3 : 1;  // document type 3 without matching takes wrgb17
        d.dm.dmPrivate.epMatchChecked = plainRgb ? 0 : 1;
        d.dm.dmPrivate.epColorMatch = plainRgb ? 2 : 1;
        d.dmPrintReso = 150;
        d.RGBadjsut = adjust.data();
        d.lpCalbBuff = reinterpret_cast<LPBYTE>(calib.data());
        d.CMYKbuffer = planes.data();
        d.BandDepth = 512;
        ColorSetup(&d, 0x100);
    }
    bool dot(int row, int ink, int x) const { return (planes[row * 5400 + ink * 1350 + x / 8] >> (7 - x % 8)) & 1; }
};

struct Band {
    std::vector<BYTE> pixels;
    _SURFOBJ so{};
    Band(LONG cx, bool colour) : pixels(static_cast<std::size_t>(cx) * (colour ? 4 : 1), 0xFF) {
        so.sizlBitmap = {cx, 1};
        so.pvBits = so.pvScan0 = pixels.data();
        so.lDelta = cx * (colour ? 4 : 1);
        so.iBitmapFormat = colour ? 5 : 3;
    }
};

}  // namespace

TEST(DitherChain, WhiteAndBlackPixels) {
    Page page(true, false);
    Band band(64, true);
    EXPECT_EQ(dithering_portrait128_h4(page.dev.get(), 0, 64, &band.so, 1, 0, 64), 0);
    for (int i = 0; i < 64; ++i) {
        band.pixels[4 * i] = 0x55;  // padding byte: ignored
        band.pixels[4 * i + 1] = band.pixels[4 * i + 2] = band.pixels[4 * i + 3] = 0;
    }
    ASSERT_NE(dithering_portrait128_h4(page.dev.get(), 0, 64, &band.so, 1, 0, 64), 0);
    // Black converts to (0, 0, 0, 1023): every dot black, no colour ink.
    for (int x = 0; x < 256; ++x) {
        ASSERT_TRUE(page.dot(0, 3, x)) << x;
        for (int ink = 0; ink < 3; ++ink) ASSERT_FALSE(page.dot(0, ink, x)) << x;
    }
}

TEST(DitherChain, RedIsMagentaAndYellowHeldUnderTheInkLimit) {
    // Pure red through wrgb17 is (0, 1023, 1023); the limit of 1853 brings magenta and yellow down to 923.
    Page page(true, true);
    MYCMYKQUAD raw{}, cal{};
    const MYRGBTRIP red = {0, 255, 0, 0};
    RgbToCmyk(&red, &raw, page.dev.get());
    CalbDitherBKS_CAL(&raw, &cal, page.dev.get());
    ASSERT_EQ(cal.cmykMagenta, 923);
    ASSERT_EQ(cal.cmykYellow, 923);
    ASSERT_EQ(cal.cmykCyan, 0);

    Band band(32, true);
    for (int i = 0; i < 32; ++i) {
        band.pixels[4 * i + 1] = 255;
        band.pixels[4 * i + 2] = 0;
        band.pixels[4 * i + 3] = 0;
    }
    ASSERT_NE(dithering_portrait128_h4(page.dev.get(), 0, 32, &band.so, 1, 0, 32), 0);
    for (int x = 0; x < 128; ++x) {
        const bool want = 923 > DITHER128[0][x] * 4;
        EXPECT_FALSE(page.dot(0, 0, x)) << x;
        EXPECT_EQ(page.dot(0, 1, x), want) << x;
        EXPECT_EQ(page.dot(0, 2, x), want) << x;
        EXPECT_FALSE(page.dot(0, 3, x)) << x;
    }
}

TEST(DitherChain, GreyBlackPrintsEveryDotAndWhiteNone) {
    Page page(false, false);
    Band band(40, false);
    EXPECT_EQ(dithermono_portrait128_h4(page.dev.get(), 0, 40, &band.so, 1, 0, 40), 0);
    std::memset(band.pixels.data(), 0, 20);
    ASSERT_NE(dithermono_portrait128_h4(page.dev.get(), 0, 40, &band.so, 1, 0, 40), 0);
    for (int x = 0; x < 160; ++x) EXPECT_EQ(page.dot(0, 3, x), x < 80) << x;
}
