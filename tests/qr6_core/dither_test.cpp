// Ordered dither: grey prints black only, white leaves the planes alone, the threshold columns, and nothing is read
// outside the band.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "Halftone.h"
#include "colorlut.h"
#include "dither.h"
#include "qr6_colour_tables.h"

extern const unsigned char DITHER128[128][128];

namespace {

constexpr int kRow = 2400;

struct DitherRig {
    std::unique_ptr<_DEVDATA> dev = std::make_unique<_DEVDATA>();
    std::vector<BYTE> curves = std::vector<BYTE>(QR6_CURVES_SIZE);
    std::vector<BYTE> planes = std::vector<BYTE>(2 * QR6_CMYKBUF_SIZE);
    std::vector<BYTE> band;  // exactly the band's rows: any read past them is caught
    _SURFOBJ pso{};
    int bpp;

    DitherRig(LONG width, LONG rows, bool colour) : bpp(colour ? 4 : 1) {
        dev->RGBadjsut = curves.data();
        dev->CMYKbuffer = planes.data();
        dev->CMYKbuffer1 = planes.data() + QR6_CMYKBUF_SIZE;
        dev->dm.dmPublic.dmColor = colour ? 2 : 1;
        dev->dm.dmPublic.dmPrintQuality = 300;
        dev->dm.dmPrivate.epInterlace = colour ? 0x02 : 0x12;
        dev->dm.dmPrivate.epPrintDensity = 1;
        dev->BandDepth = 512;
        dev->numBands = 1;
        dev->LastBandSz = static_cast<WORD>(rows);
        Contrast_Bright(dev.get());
        std::memcpy(curves.data() + 6 * 256, curves.data() + 5 * 256, 256);  // the grey curve of grey bands
        dev->LUTpointer = const_cast<BYTE*>(qr6::qr03nm02a1);
        band.assign(static_cast<size_t>(width * rows * bpp), 255);
        pso.sizlBitmap.cx = width;
        pso.sizlBitmap.cy = 512;
        pso.pvScan0 = band.data();
        pso.lDelta = width * bpp;
        pso.iBitmapFormat = colour ? 5 : 3;
    }
    void set(LONG x, LONG y, BYTE r, BYTE g, BYTE b) {
        BYTE* p = band.data() + y * pso.lDelta + x * bpp;
        if (bpp == 4) {
            p[1] = r;
            p[2] = g;
            p[3] = b;
        } else {
            p[0] = r;
        }
    }
    const BYTE* plane(int row, int p) const { return planes.data() + row * kRow + p * 600; }
    bool dot(int row, int p, LONG x) const { return (plane(row, p)[x >> 3] >> (7 - (x & 7))) & 1; }
};

TEST(DitheringPortrait128, GreyPrintsBlackOnly) {
    DitherRig r(64, 16, true);
    for (LONG y = 0; y < 16; ++y)
        for (LONG x = 0; x < 64; ++x) r.set(x, y, 128, 128, 128);
    EXPECT_EQ(dithering_portrait128(r.dev.get(), 0, 64, &r.pso, 16, 0, 64), 1);
    int black = 0;
    for (int y = 0; y < 16; ++y)
        for (LONG x = 0; x < 64; ++x) {
            EXPECT_FALSE(r.dot(y, 0, x) || r.dot(y, 1, x) || r.dot(y, 2, x));
            black += r.dot(y, 3, x);
        }
    EXPECT_GT(black, 0);
}

TEST(DitheringPortrait128, WhiteStripLeavesThePlanesAlone) {
    DitherRig r(64, 16, true);
    std::fill(r.planes.begin(), r.planes.end(), 0x5A);
    EXPECT_EQ(dithering_portrait128(r.dev.get(), 0, 64, &r.pso, 16, 0, 64), 0);
    for (BYTE b : r.planes) ASSERT_EQ(b, 0x5A);
}

TEST(DitheringPortrait128, ThresholdColumnStartsAtTheSpan) {
    // A cyan whose value sits between two thresholds of matrix row 0: the dots follow the matrix from column 0 at
    // page column 32.
    DitherRig r(96, 1, true);
    for (LONG x = 0; x < 96; ++x) r.set(x, 0, 0, 255, 255);
    ASSERT_EQ(dithering_portrait128(r.dev.get(), 0, 96, &r.pso, 1, 32, 64), 1);
    MYRGBTRIP px{0, 0, 255, 255};
    CMYKQUAD q{};
    RgbToCmyk(&px, &q, r.dev.get());
    for (LONG i = 0; i < 64; ++i) EXPECT_EQ(r.dot(0, 0, 32 + i), q.cmykCyan < DITHER128[0][i]) << i;
    for (LONG x = 0; x < 32; ++x) EXPECT_FALSE(r.dot(0, 0, x));
}

TEST(OrderedDither, SpanPastTheBandAndRowsPastTheLastBand) {
    // A black band 40 pixels wide whose span is rounded up to 48, and a last band of 3 rows halftoned as a strip of
    // 16: nothing outside the band's pixels is read (the band buffer holds exactly them), and nothing is printed
    // there; the band itself prints black throughout.
    for (const bool colour : {true, false}) {
        SCOPED_TRACE(colour ? "colour" : "grey");
        DitherRig r(40, 3, colour);
        for (LONG y = 0; y < 3; ++y)
            for (LONG x = 0; x < 40; ++x) r.set(x, y, 0, 0, 0);
        PHALFTONERUN run = colour ? dithering_portrait128 : dithermono8_port;
        EXPECT_EQ(run(r.dev.get(), 0, 40, &r.pso, 16, 0, 48), 1);
        for (int y = 0; y < 16; ++y)
            for (LONG x = 0; x < 48; ++x) EXPECT_EQ(r.dot(y, 3, x), y < 3 && x < 40) << y << " " << x;
    }
}

TEST(Dithermono8Port, PageColumnsZeroAlwaysAndWhiteNever) {
    DitherRig r(160, 2, false);
    // Row 0 black, row 1 white.
    for (LONG x = 0; x < 160; ++x) r.set(x, 0, 0, 0, 0);
    r.dev->NBand = 0;
    EXPECT_EQ(dithermono8_port(r.dev.get(), 0, 160, &r.pso, 2, 32, 128), 1);
    for (LONG x = 32; x < 160; ++x) {
        EXPECT_TRUE(r.dot(0, 3, x)) << x;
        EXPECT_FALSE(r.dot(1, 3, x)) << x;
    }
    // A mid grey thresholds by the page column, not the span's.
    DitherRig m(160, 1, false);
    for (LONG x = 0; x < 160; ++x) m.set(x, 0, 100, 0, 0);
    const BYTE v = m.curves[6 * 256 + 100];
    m.dev->NBand = 0;
    dithermono8_port(m.dev.get(), 0, 160, &m.pso, 1, 32, 128);
    for (LONG x = 32; x < 160; ++x) EXPECT_EQ(m.dot(0, 3, x), v < DITHER128[0][x & 127]) << x;
    // The other inks stay empty.
    for (int p = 0; p < 3; ++p)
        for (LONG x = 0; x < 160; ++x) EXPECT_FALSE(m.dot(0, p, x));
}

}  // namespace
