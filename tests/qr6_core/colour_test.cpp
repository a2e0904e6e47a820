// Adjustment curves, the choice of separation table, and the conversion of one pixel.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Halftone.h"
#include "colorlut.h"
#include "qr6_colour_tables.h"

namespace {

// Checks three steps of the colour path on a device record built by hand. Contrast_Bright turns
// the settings into curves in the buffer the record points to, LoadColorTbl picks a separation
// table, and RgbToCmyk uses both. The order matters: settings first, then Contrast_Bright, then a
// table through use(), and only then convert(). The fixture owns the curve buffer, so the record's
// raw pointer into it is good only while the fixture lives.
struct ColourDev {
    std::unique_ptr<_DEVDATA> dev = std::make_unique<_DEVDATA>();
    std::vector<BYTE> curves = std::vector<BYTE>(QR6_CURVES_SIZE);
    ColourDev(int mode = 0x04, int media = 0, int match = 1) {
        dev->RGBadjsut = curves.data();
        dev->dm.dmPublic.dmColor = 2;
        dev->dm.dmPublic.dmPrintQuality = 600;
        dev->dm.dmPrivate.epInterlace = static_cast<BYTE>(mode);
        dev->dm.dmPrivate.epMedia = static_cast<short>(media);
        dev->dm.dmPrivate.epColorMatch = static_cast<BYTE>(match);
        dev->dm.dmPrivate.epPrintDensity = 2;
    }
    PRIVATEDEVMODE& pd() { return dev->dm.dmPrivate; }
    // Curves lie back to back, 256 entries each: 0 follows brightness, 1 contrast, 2 red, and 5 is
    // the grey curve.
    const BYTE* curve(int k) const { return curves.data() + 256 * k; }
    CMYKQUAD convert(BYTE r, BYTE g, BYTE b) {
        MYRGBTRIP in{0, r, g, b};
        CMYKQUAD out{};
        RgbToCmyk(&in, &out, dev.get());
        return out;
    }
    void use(const BYTE* table) { dev->LUTpointer = const_cast<BYTE*>(table); }
};

TEST(Contrast_Bright, TheStatedCurves) {
    ColourDev d;
    d.pd().epBrightness = 20;
    Contrast_Bright(d.dev.get());
    // Brightness 20 lifts entries by 39: 0 gives 39, 100 gives 139, and 250 would reach 289 but is
    // held at 255.
    EXPECT_EQ(d.curve(0)[0], 39);
    EXPECT_EQ(d.curve(0)[100], 139);
    EXPECT_EQ(d.curve(0)[250], 255);
    d.pd().epBrightness = 0;
    d.pd().epContrast = -20;
    Contrast_Bright(d.dev.get());
    // Contrast -20 pulls both ends 25 towards the middle, 0 to 25 and 255 to 230, while 128 is the
    // fixed point.
    EXPECT_EQ(d.curve(1)[0], 25);
    EXPECT_EQ(d.curve(1)[255], 230);
    EXPECT_EQ(d.curve(1)[128], 128);
    // Colour balance goes through brightness first, then contrast.
    d.pd().epContrast = 0;
    d.pd().epRed = -20;
    Contrast_Bright(d.dev.get());
    // Brightness and contrast are back at 0 here, so only red acts: 128 - 20 = 108. Curve 3 must
    // not follow the red setting.
    EXPECT_EQ(d.curve(2)[128], 128 - 128 * 20 / 128);
    EXPECT_EQ(d.curve(3)[128], 128);
    d.pd().epBrightness = -20;
    Contrast_Bright(d.dev.get());
    EXPECT_EQ(d.curve(0)[10], 0);  // below 1 gives 0
}

TEST(Contrast_Bright, GreyCurveOfTheQualityStep) {
    const struct {
        // at0 and at128 are the expected grey entries for inputs 0 and 128. Density 3 raises the
        // dark end, and by less on media 3 (63) than on media 0 or 2 (77).
        int density, media, at0, at128;
    } cases[] = {{0, 0, 0, 196}, {1, 0, 0, 196}, {2, 0, 0, 205}, {3, 0, 77, 230}, {3, 3, 63, 226}, {3, 2, 77, 230}};
    for (auto c : cases) {
        ColourDev d;
        d.pd().epPrintDensity = static_cast<BYTE>(c.density);
        d.pd().epMedia = static_cast<short>(c.media);
        Contrast_Bright(d.dev.get());
        EXPECT_EQ(d.curve(5)[0], c.at0) << c.density << "/" << c.media;
        EXPECT_EQ(d.curve(5)[128], c.at128) << c.density << "/" << c.media;
        EXPECT_EQ(d.curve(5)[255], 255);
    }
}

TEST(LoadColorTbl, ChoiceByMediaModeAndMatching) {
    const struct {
        // With match 2 both names are equal, since the second argument then makes no difference;
        // with 0 or 1 it selects between two tables.
        int media, mode, match;
        const char* first;
        const char* second;
    } cases[] = {
        {1, 0x06, 1, "qr12im01a3", "qr12iv01a3"}, {1, 0x06, 2, "qr12ga01a3", "qr12ga01a3"},
        {1, 0x02, 1, "qr06im01aa", "qr06iv01aa"}, {1, 0x04, 2, "qr06ia01aa", "qr06ia01aa"},
        {2, 0x24, 1, "qr06pm01aa", "qr06pv01aa"}, {2, 0x02, 0, "qr12gm01a3", "qr12gv01a3"},
        {2, 0x06, 2, "qr12ga01a3", "qr12ga01a3"}, {3, 0x05, 1, "qr06pm01aa", "qr06pv01aa"},
        {3, 0x03, 1, "qr12pm01a5", "qr12pv01a5"}, {3, 0x01, 2, "qr12pa01a5", "qr12pa01a5"},
        {4, 0x25, 2, "qr06ia01aa", "qr06ia01aa"},  // stated
        {5, 0x03, 1, "qr03om01a6", "qr03ov01a6"},  // stated
        {4, 0x06, 2, "qr03na01a5", "qr03na01a5"}, {0, 0x04, 1, "qr06nm01a2", "qr06nv01a2"},
        {0, 0x14, 1, "qr03nm02a1", "qr03nv01a5"},  // mono 600 is not in the 600 group
        {0, 0x26, 2, "qr03na01a5", "qr03na01a5"}, {7, 0x24, 2, "qr06ia01aa", "qr06ia01aa"},
    };
    for (auto c : cases) {
        for (int which : {1, 2}) {
            // A fresh device for each call, because a device that already holds a table under the
            // same key would return that one and hide the choice.
            ColourDev d(c.mode, c.media, c.match);
            const BYTE* t = LoadColorTbl(d.dev.get(), static_cast<unsigned short>(which));
            const char* name = Qr6ColorTblName(t);
            ASSERT_NE(name, nullptr);
            EXPECT_STREQ(name, which == 1 ? c.first : c.second) << c.media << " " << c.mode << " " << c.match;
        }
    }
}

TEST(LoadColorTbl, KeptWhileTheKeyHolds) {
    ColourDev d(0x04, 0, 1);
    d.dev->LUTpointer = LoadColorTbl(d.dev.get(), 1);
    EXPECT_STREQ(Qr6ColorTblName(static_cast<BYTE*>(d.dev->LUTpointer)), "qr06nm01a2");
    // Same key: the table in use, whatever is asked.
    EXPECT_EQ(LoadColorTbl(d.dev.get(), 2), d.dev->LUTpointer);
    // Any field of the key changing chooses again.
    d.pd().epInterlace = 0x24;
    EXPECT_STREQ(Qr6ColorTblName(LoadColorTbl(d.dev.get(), 2)), "qr06nv01a2");
    // The call itself records the key. The next call therefore sees an unchanged mode, and only
    // the cleared pointer can make it choose again.
    EXPECT_EQ(d.dev->Curinterlace, 0x24);
    // A cleared pointer chooses again too.
    d.dev->LUTpointer = nullptr;
    EXPECT_STREQ(Qr6ColorTblName(LoadColorTbl(d.dev.get(), 1)), "qr06nm01a2");
}

TEST(RgbToCmyk, WhiteBlackAndGrey) {
    ColourDev d;
    d.pd().epBrightness = -20;
    d.pd().epContrast = 15;
    Contrast_Bright(d.dev.get());
    d.use(qr6::qr03nv01a5);
    // Pure white must stay 255 in all four values although brightness and contrast are both set.
    const CMYKQUAD white = d.convert(255, 255, 255);
    EXPECT_EQ(white.cmykCyan, 255);
    EXPECT_EQ(white.cmykMagenta, 255);
    EXPECT_EQ(white.cmykYellow, 255);
    EXPECT_EQ(white.cmykBlack, 255);

    ColourDev plain;
    Contrast_Bright(plain.dev.get());
    for (const BYTE* t : {qr6::qr03nv01a5, qr6::qr06ia01aa, qr6::qr12ga01a3, qr6::qr12pa01a5}) {
        plain.use(t);
        const CMYKQUAD k = plain.convert(0, 0, 0);
        // The device and its curves stay the same through this loop, so the different black levels
        // 77, 63 and 0 come from the table in use.
        const int want = t == qr6::qr12ga01a3 ? 77 : t == qr6::qr12pa01a5 ? 63 : 0;
        EXPECT_EQ(k.cmykCyan, want);
        EXPECT_EQ(k.cmykBlack, want);
        // Equal r, g and b must give four equal values. The list has exact nodes (128 is node 8,
        // 240 node 15) as well as values between nodes, such as 17 and 254.
        for (int g : {1, 17, 100, 128, 200, 240, 254}) {
            const CMYKQUAD q = plain.convert(static_cast<BYTE>(g), static_cast<BYTE>(g), static_cast<BYTE>(g));
            EXPECT_EQ(q.cmykCyan, q.cmykMagenta) << g;
            EXPECT_EQ(q.cmykCyan, q.cmykYellow) << g;
            EXPECT_EQ(q.cmykCyan, q.cmykBlack) << g;
        }
    }
}

TEST(RgbToCmyk, NodesCornersAndBlends) {
    ColourDev d;
    Contrast_Bright(d.dev.get());  // identity colour curves
    const BYTE* T = qr6::qr06im01aa;
    d.use(T);
    // The table is a cube of 17 nodes per axis with 4 bytes each: blue steps by 4, green by 4 x 17
    // = 68, red by 68 x 17 = 1156. Node (2, 4, 10) starts at 2312 + 272 + 40 = 2624.
    auto node = [&](int r, int g, int b) { return T + 1156 * r + 68 * g + 4 * b; };
    // An exact node.
    CMYKQUAD q = d.convert(32, 64, 160);
    // Nodes are 16 input levels apart, so 32, 64, 160 is node (2, 4, 10) with nothing to blend.
    // The output is 255 minus the table byte.
    EXPECT_EQ(q.cmykCyan, 255 - node(2, 4, 10)[0]);
    EXPECT_EQ(q.cmykYellow, 255 - node(2, 4, 10)[2]);
    // A corner: 255 is the last node.
    q = d.convert(255, 0, 255);
    EXPECT_EQ(q.cmykMagenta, 255 - node(16, 0, 16)[1]);
    // A blend lies between its cell's corners.
    q = d.convert(40, 70, 200);
    // The cell's lower corner: 40 / 16, 70 / 16 and 200 / 16 rounded down.
    const int r = 2, g = 4, b = 12;
    for (int ink = 0; ink < 4; ++ink) {
        int lo = 255, hi = 0;
        for (int c = 0; c < 8; ++c) {
            // The three bits of c choose the near or far node on each axis, which visits all eight
            // corners.
            const int v = node(r + (c & 1), g + ((c >> 1) & 1), b + ((c >> 2) & 1))[ink];
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
        const BYTE got = (&q.cmykCyan)[ink];
        // The lower bound allows one unit for rounding down in the blend; the upper bound allows
        // none.
        EXPECT_GE(255 - got, lo - 1) << ink;
        EXPECT_LE(255 - got, hi) << ink;
    }
}

}  // namespace
