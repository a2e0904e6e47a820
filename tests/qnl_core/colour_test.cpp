// Colour conversion: curves, table choice and cache, RGB to CMYK.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

#include "colorlut.h"
#include "qnl_colour_tables.h"

namespace {

using Bytes4 = std::array<BYTE, 4>;
// Copies one table entry into an array, which can be compared as a whole with ==.
Bytes4 Bytes4Of(const BYTE* e) { return {e[0], e[1], e[2], e[3]}; }

// A device with its own curve memory: 1792 bytes are seven curves of 256. The device points into
// the vector, so the two must live together. A test changes the settings first and then calls a
// setup function, since changing a setting alone leaves the curves and the table as they were.
struct Colour {
    std::unique_ptr<_DEVDATA> dev = std::make_unique<_DEVDATA>();
    std::vector<BYTE> curves = std::vector<BYTE>(1792);
    explicit Colour(WORD code = 0x300, short media = 0, BYTE doc = 1) {
        dev->RGBadjsut = curves.data();
        dev->dm.dmPrivate.epInterlace = code;
        dev->dm.dmPrivate.epMedia = media;
        dev->dm.dmPrivate.epDocmodeType = doc;
        dev->dm.dmPrivate.epColorMatch = 1;
        dev->dm.dmPublic.dmPrintQuality = 600;
    }
    const BYTE* curve(int k) const { return curves.data() + 256 * k; }
    // Needs ColorSetup to have run, because the conversion reads the device's curves and loaded
    // table. RgbToCmyk hands its result back twice, by value and through the pointer; cyan and
    // black of the two are compared.
    CMYKQUAD convert(BYTE r, BYTE g, BYTE b) {
        const MYRGBTRIP px{0, r, g, b};
        CMYKQUAD out{};
        const CMYKQUAD ret = RgbToCmyk(&px, &out, dev.get());
        EXPECT_EQ(ret.cmykCyan, out.cmykCyan);
        EXPECT_EQ(ret.cmykBlack, out.cmykBlack);
        return out;
    }
};

// The table is a 17 x 17 x 17 grid of four-byte entries, with cyan as the slowest index, then
// magenta, then yellow. Node (16, 16, 16) is entry 16 * 289 + 16 * 17 + 16 = 4912, the last one.
const BYTE* entry(const BYTE* t, int i, int j, int k) { return t + (i * 289 + j * 17 + k) * 4; }

TEST(QnlColour, TableRules) {
    const BYTE* tables[] = {qnl::rgb17, qnl::cdi1200m, qnl::cdi1200v, qnl::cdi0150m,
                            qnl::cdi0150v, qnl::cd31200m, qnl::cd31200v};
    for (const BYTE* t : tables) {
        for (int c = 0; c < 4; ++c) {
            EXPECT_EQ(entry(t, 0, 0, 0)[c], 0);
            EXPECT_EQ(entry(t, 16, 16, 16)[c], 255);
        }
        // The four bytes are equal along the diagonal, which is why the grey path may interpolate
        // byte 0 alone and use it for every ink.
        for (int n = 0; n < 17; ++n)
            for (int c = 1; c < 4; ++c) EXPECT_EQ(entry(t, n, n, n)[c], entry(t, n, n, n)[0]);
    }
    // Samples of the diagonal at six nodes. The straight table holds 16 * n - 1 above node 0, so
    // node 4 gives 63 and node 16 gives 255.
    const int nodes[] = {0, 4, 8, 12, 15, 16};
    const int plain[] = {0, 40, 90, 158, 234, 255};
    const int gloss[] = {0, 33, 78, 154, 231, 255};
    const int straight[] = {0, 63, 127, 191, 239, 255};
    for (int d = 0; d < 6; ++d) {
        const int n = nodes[d];
        EXPECT_EQ(entry(qnl::rgb17, n, n, n)[0], straight[d]);
        EXPECT_EQ(entry(qnl::cdi1200v, n, n, n)[0], plain[d]);
        EXPECT_EQ(entry(qnl::cdi0150m, n, n, n)[0], plain[d]);
        EXPECT_EQ(entry(qnl::cd31200m, n, n, n)[0], gloss[d]);
    }
    // Full cyan alone: the other three bytes stay 0, while the cyan byte depends on the table.
    const std::pair<const BYTE*, int> corners[] = {{qnl::rgb17, 255},   {qnl::cdi1200m, 91},  {qnl::cdi1200v, 192},
                                                   {qnl::cdi0150m, 255}, {qnl::cdi0150v, 255}, {qnl::cd31200m, 73},
                                                   {qnl::cd31200v, 192}};
    for (auto [t, c] : corners) EXPECT_EQ(Bytes4Of(entry(t, 16, 0, 0)), (Bytes4{static_cast<BYTE>(c), 0, 0, 0}));
    const std::pair<int, int> g300[] = {{0, 0}, {64, 133}, {128, 196}, {192, 232}, {255, 255}};
    const std::pair<int, int> g1200[] = {{0, 77}, {64, 206}, {128, 230}, {192, 244}, {255, 255}};
    for (auto [x, y] : g300) EXPECT_EQ(qnl::GrayTbl300[x], y);
    for (auto [x, y] : g1200) EXPECT_EQ(qnl::GrayTbl1200GL[x], y);
    for (int i = 0; i < 256; ++i) EXPECT_EQ(qnl::aulPalette256gray[i], i);
    // The index packs three fractions of 0 to 15, here 3, 5 and 9. Tw7 weighs the far corner, 255
    // * 135 / 4096 = 8, and Tw1 the corner one step along cyan, 255 * 3 * 11 * 7 / 4096 = 14; both
    // round down.
    const qnl::tagWEIGHTQUAD& w = qnl::WeightTbl[3 * 256 + 5 * 16 + 9];
    EXPECT_EQ(w.Tw7, 255 * 3 * 5 * 9 / 4096);
    EXPECT_EQ(w.Tw1, 255 * 3 * 11 * 7 / 4096);
}

TEST(QnlColour, Curves) {
    Colour c;
    c.dev->dm.dmPrivate.epBrightness = 20;
    c.dev->dm.dmPrivate.epContrast = -20;
    Contrast_Bright(c.dev.get());
    // Brightness 20 adds 39, so inputs from 216 up saturate at 255.
    for (int i = 0; i < 256; ++i) EXPECT_EQ(c.curve(kCurveBright)[i], std::min(255, i + 39));
    EXPECT_EQ(c.curve(kCurveContrast)[0], 25);
    EXPECT_EQ(c.curve(kCurveContrast)[255], 230);
    // The curves are chained: input 100 becomes 139 by brightness, and that value indexes the
    // contrast curve.
    EXPECT_EQ(c.curve(kCurveRed)[100], c.curve(kCurveContrast)[139]);
    c.dev->dm.dmPrivate.epRed = 20;
    // The curves are built afresh from the settings: the red gain starts from 139 again, not from
    // the result of the first call.
    Contrast_Bright(c.dev.get());
    // u = 139 + 139 * 20 / 128 = 160
    EXPECT_EQ(c.curve(kCurveRed)[100], c.curve(kCurveContrast)[160]);
    // The red gain is still set, yet grey is looked up at 139: the grey curve takes brightness and
    // contrast, then its own table.
    EXPECT_EQ(c.curve(kCurveGray)[100], qnl::GrayTbl600[c.curve(kCurveContrast)[139]]);
    // Negative values clamp to 0.
    c.dev->dm.dmPrivate.epBrightness = -20;
    Contrast_Bright(c.dev.get());
    EXPECT_EQ(c.curve(kCurveBright)[10], 0);
    EXPECT_EQ(c.curve(kCurveBright)[100], 61);
}

TEST(QnlColour, TableChoiceAndCache) {
    struct T {
        WORD code;
        short media;
        BYTE match;
        WORD which;
        const BYTE* want;
    };
    const T cases[] = {
        {0x300, 0, 1, 1, qnl::cdi1200m}, {0x103, 0, 1, 2, qnl::cdi0150v}, {0x103, 1, 1, 1, qnl::cdi1200m},
        {0x400, 2, 0, 2, qnl::cd31200v}, {0x400, 3, 1, 1, qnl::cd31200m}, {0x310, 5, 1, 2, qnl::cdi1200v},
        {0x405, 2, 2, 1, qnl::rgb17},    {0x205, 0, 2, 2, qnl::rgb17},
    };
    for (const T& t : cases) {
        // Each case needs a fresh device, as a table already loaded would be kept while its keys
        // are unchanged.
        Colour c(t.code, t.media);
        c.dev->dm.dmPrivate.epColorMatch = t.match;
        EXPECT_EQ(LoadColorTbl(c.dev.get(), t.which), t.want);
    }
    // Same keys: the loaded table stays, whichever member is asked for.
    Colour c(0x300, 0, 1);
    ColorSetup(c.dev.get(), 256);
    EXPECT_EQ(c.dev->LUTpointer, qnl::cdi1200v);
    EXPECT_EQ(LoadColorTbl(c.dev.get(), 1), qnl::cdi1200v);
    // The document type is one of the keys, so changing it makes the next setup choose again.
    c.dev->dm.dmPrivate.epDocmodeType = 2;
    ColorSetup(c.dev.get(), 256);
    EXPECT_EQ(c.dev->LUTpointer, qnl::cdi1200m);
    struct W {
        BYTE doc, match;
        WORD level;
        const BYTE* want;
    };
    // For document type 0 the level decides between the two tables; for type 3, at the same level
    // 0, the colour match does.
    for (const W& w : {W{0, 1, 100, qnl::cdi1200v}, W{0, 1, 256, qnl::cdi1200m}, W{3, 1, 0, qnl::cdi1200m},
                       W{3, 0, 0, qnl::cdi1200v}}) {
        Colour d(0x300, 0, w.doc);
        d.dev->dm.dmPrivate.epColorMatch = w.match;
        ColorSetup(d.dev.get(), w.level);
        EXPECT_EQ(d.dev->LUTpointer, w.want);
    }
}

TEST(QnlColour, RgbToCmyk) {
    Colour c(0x300, 0, 2);
    c.dev->dm.dmPrivate.epBrightness = -20;
    c.dev->dm.dmPrivate.epContrast = 20;
    ColorSetup(c.dev.get(), 256);
    // Brightness -20 would darken 255, but pure white is recognised on the input, before the
    // curves, and leaves the paper without ink.
    const CMYKQUAD white = c.convert(255, 255, 255);
    EXPECT_EQ((Bytes4{white.cmykCyan, white.cmykMagenta, white.cmykYellow, white.cmykBlack}), (Bytes4{255, 255, 255, 255}));

    Colour n(0x300, 0, 2);
    ColorSetup(n.dev.get(), 256);
    const BYTE* t = static_cast<const BYTE*>(n.dev->LUTpointer);
    auto inv = [](const BYTE* e) {
        return Bytes4{static_cast<BYTE>(255 - e[0]), static_cast<BYTE>(255 - e[1]), static_cast<BYTE>(255 - e[2]),
                      static_cast<BYTE>(255 - e[3])};
    };
    auto q4 = [](CMYKQUAD q) { return Bytes4{q.cmykCyan, q.cmykMagenta, q.cmykYellow, q.cmykBlack}; };
    EXPECT_EQ(q4(n.convert(255, 0, 0)), inv(entry(t, 0, 16, 16)));
    EXPECT_EQ(q4(n.convert(0, 255, 255)), inv(entry(t, 16, 0, 0)));
    EXPECT_EQ(q4(n.convert(0, 0, 0)), inv(entry(t, 16, 16, 16)));
    // Grid points: fractions 0.
    EXPECT_EQ(q4(n.convert(255 - 32, 255 - 64, 255 - 160)), inv(entry(t, 2, 4, 10)));
    // Grey axis: 127 = cell 7, fraction 15.
    const int v = (15 * entry(t, 8, 8, 8)[0] + 1 * entry(t, 7, 7, 7)[0]) / 16;
    const BYTE g = static_cast<BYTE>(255 - v);
    EXPECT_EQ(q4(n.convert(128, 128, 128)), (Bytes4{g, g, g, g}));
    // An interpolated colour: cell (3, 5, 9) fractions (3, 5, 9).
    const int cv = 3 * 16 + 3, mv = 5 * 16 + 5, yv = 9 * 16 + 9;
    // The components are 51, 85 and 153, so the RGB passed in is 204, 170, 102.
    const CMYKQUAD q = n.convert(static_cast<BYTE>(255 - cv), static_cast<BYTE>(255 - mv), static_cast<BYTE>(255 - yv));
    const qnl::tagWEIGHTQUAD& w = qnl::WeightTbl[3 * 256 + 5 * 16 + 9];
    // The first weight is what the other seven leave of 255, so rounding them down never changes
    // the total.
    const int wt[8] = {255 - (w.Tw1 + w.Tw2 + w.Tw3 + w.Tw4 + w.Tw5 + w.Tw6 + w.Tw7), w.Tw1, w.Tw2, w.Tw3, w.Tw4,
                       w.Tw5, w.Tw6, w.Tw7};
    for (int ink = 0; ink < 4; ++ink) {
        int sum = 0;
        // The bits of k pick the cell's corner: bit 0 steps cyan, bit 1 magenta, bit 2 yellow. k =
        // 5 is node (4, 5, 10).
        for (int k = 0; k < 8; ++k) sum += wt[k] * entry(t, 3 + (k & 1), 5 + ((k >> 1) & 1), 9 + ((k >> 2) & 1))[ink];
        EXPECT_EQ(q4(q)[static_cast<size_t>(ink)], 255 - sum / 255) << ink;
    }
}

TEST(QnlColour, GreyCurveForEightBitBands) {
    Colour c(0x400, 0, 1);
    ColorSetup_8bits(c.dev.get(), 256);
    for (int i = 0; i < 256; ++i) EXPECT_EQ(c.curve(kCurveGray8)[i], c.curve(kCurveGray)[i]);
    EXPECT_EQ(c.curve(kCurveGray)[255], 255);
    EXPECT_EQ(c.curve(kCurveGray)[0], 77);
    // The eight-bit setup loads no colour table, so convert has nothing to read after it.
    EXPECT_EQ(c.dev->LUTpointer, nullptr);
}

}  // namespace

namespace {

// The conversion as the rules state it, one ink at a time: the reference of the core's form.
Bytes4 referenceConvert(const _DEVDATA& d, BYTE r, BYTE g, BYTE b) {
    const BYTE* cv = d.RGBadjsut;
    const BYTE* t = static_cast<const BYTE*>(d.LUTpointer);
    // Curves come first, then the complement: the grid is addressed by ink amount, not by light.
    const int c = 255 - cv[256 * 2 + r], m = 255 - cv[256 * 3 + g], y = 255 - cv[256 * 4 + b];
    const int ci = c >> 4, mi = m >> 4, yi = y >> 4, cf = c & 15, mf = m & 15, yf = y & 15;
    auto inv = [](const BYTE* e) {
        return Bytes4{static_cast<BYTE>(255 - e[0]), static_cast<BYTE>(255 - e[1]), static_cast<BYTE>(255 - e[2]),
                      static_cast<BYTE>(255 - e[3])};
    };
    // 255 >> 4 is 15, so full ink has to be mapped to the last node, 16, by hand.
    auto node = [](int v) { return v == 255 ? 16 : v >> 4; };
    auto edge = [](int v) { return v == 0 || v == 255; };
    // This entry is returned without inversion: its bytes are 255, which in the output means no
    // ink.
    if (r == 255 && g == 255 && b == 255) return Bytes4Of(entry(t, 16, 16, 16));
    if (cf == 0 && mf == 0 && yf == 0) return inv(entry(t, ci, mi, yi));
    // Pure corners are read directly. Interpolating 255, with cell 15 and fraction 15, would stop
    // a sixteenth short of node 16.
    if (edge(c) && edge(m) && edge(y) && !(c == m && m == y)) return inv(entry(t, node(c), node(m), node(y)));
    if (c == m && m == y) {
        // In the last cell the fraction ends at 15, so dividing by 15 lets 255 reach node 16
        // exactly: (15 * node 16 + 0 * node 15) / 15.
        const int tt = ci == 15 ? 15 : 16;
        const int v = (cf * entry(t, ci + 1, mi + 1, yi + 1)[0] + (tt - cf) * entry(t, ci, mi, yi)[0]) / tt;
        const BYTE o = static_cast<BYTE>(255 - v);
        return Bytes4{o, o, o, o};
    }
    const qnl::tagWEIGHTQUAD& w = qnl::WeightTbl[cf * 256 + mf * 16 + yf];
    const int wt[8] = {255 - (w.Tw1 + w.Tw2 + w.Tw3 + w.Tw4 + w.Tw5 + w.Tw6 + w.Tw7), w.Tw1, w.Tw2, w.Tw3, w.Tw4,
                       w.Tw5, w.Tw6, w.Tw7};
    Bytes4 out{};
    for (int ink = 0; ink < 4; ++ink) {
        int sum = 0;
        for (int k = 0; k < 8; ++k) sum += wt[k] * entry(t, ci + (k & 1), mi + ((k >> 1) & 1), yi + ((k >> 2) & 1))[ink];
        out[static_cast<size_t>(ink)] = static_cast<BYTE>(255 - sum / 255);
    }
    return out;
}

TEST(QnlColour, ConversionEqualsTheReference) {
    // The fixed seed gives the same colours on every run, so a failure can be repeated.
    unsigned seed = 12345;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, static_cast<BYTE>(seed >> 16); };
    for (short media : {0, 2, 4}) {
        for (BYTE match : {0, 2}) {
            Colour c(0x300, media, 2);
            c.dev->dm.dmPrivate.epColorMatch = match;
            c.dev->dm.dmPrivate.epBrightness = static_cast<short>(media * 3 - 5);
            c.dev->dm.dmPrivate.epContrast = 7;
            ColorSetup(c.dev.get(), 256);
            for (int n = 0; n < 20000; ++n) {
                // Every seventh colour has blue equal to red; with green different, two equal
                // components must still not take the grey path.
                const BYTE r = next(), g = next(), b = n % 7 == 0 ? r : next();
                const CMYKQUAD q = c.convert(r, g, b);
                // The reference reads the same curves and table as the core, so this compares the
                // conversion alone, not the setup.
                ASSERT_EQ((Bytes4{q.cmykCyan, q.cmykMagenta, q.cmykYellow, q.cmykBlack}),
                          referenceConvert(*c.dev, r, g, b))
                    << int(r) << "," << int(g) << "," << int(b);
            }
        }
    }
}

}  // namespace
