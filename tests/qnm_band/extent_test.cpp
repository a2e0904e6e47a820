// The inked-extent finders against the plain column-by-column scan, on bands where word-at-a-time scanning can slip
// (ink at every column of narrow and odd-width bands, junk in the unused first byte of 32-bit pixels, ink only in
// the last rows, short last bands), and the plane clearing of the band driver after inked dither chunks: pass
// building must see exactly what a full clear of the planes before every chunk would give.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "band_rig.h"

using qnmtest::BandRig;
using qnmtest::JobSettings;

namespace {

struct Band {
    _DEVDATA dev{};
    _SURFOBJ so{};
    std::vector<uint8_t> px;
    int bpp;

    Band(int cx, int rows, int bytesPerPixel, uint8_t firstByte = 0x00) : bpp(bytesPerPixel) {
        px.assign(static_cast<std::size_t>(cx) * rows * bpp, 0xFF);
        if (bpp == 4)
            for (std::size_t i = 0; i < px.size(); i += 4) px[i] = firstByte;
        so.sizlBitmap.cx = cx;
        so.sizlBitmap.cy = 512;
        so.lDelta = cx * bpp;
        so.pvScan0 = so.pvBits = px.data();
        so.iBitmapFormat = bpp == 4 ? 5 : 3;
        dev.numBands = 3;
        dev.NBand = rows == 512 ? 0 : 2;
        dev.LastBandSz = static_cast<WORD>(rows);
    }
    int Rows() const { return static_cast<int>(px.size() / (static_cast<std::size_t>(so.sizlBitmap.cx) * bpp)); }
    uint8_t* At(int x, int y) { return &px[(static_cast<std::size_t>(y) * so.sizlBitmap.cx + x) * bpp]; }
    // Ink in one colour byte (or the grey value) just off white.
    void Ink(int x, int y, int which = 0) {
        uint8_t* p = At(x, y);
        if (bpp == 4) p[1 + which % 3] = 0xFE;
        else p[0] = 0xFE;
    }
    bool Inked(int x, int y) {
        const uint8_t* p = At(x, y);
        return bpp == 4 ? (p[1] != 0xFF || p[2] != 0xFF || p[3] != 0xFF) : p[0] != 0xFF;
    }
    // The column-by-column scan: {first inked column or cx, one past the last or 0}.
    std::pair<LONG, LONG> Naive() {
        const int cx = so.sizlBitmap.cx, rows = Rows();
        LONG left = cx, right = 0;
        for (int x = 0; x < cx && left == cx; ++x)
            for (int y = 0; y < rows; ++y)
                if (Inked(x, y)) {
                    left = x;
                    break;
                }
        for (int x = cx - 1; x >= 0 && right == 0; --x)
            for (int y = 0; y < rows; ++y)
                if (Inked(x, y)) {
                    right = x + 1;
                    break;
                }
        return {left, right};
    }
    void ExpectExtent(const std::string& what) {
        const auto [left, right] = Naive();
        dev.epMode = left < so.sizlBitmap.cx ? 0 : 1;  // the finders must set or clear the bit themselves
        const LONG l = bpp == 4 ? Cutspc_left24(&dev, &so) : Cutspc_left8(&dev, &so);
        EXPECT_EQ(l, left) << what;
        EXPECT_EQ(dev.epMode & 1, left < so.sizlBitmap.cx ? 1 : 0) << what;
        dev.epMode = right > 0 ? 0 : 1;
        const LONG r = bpp == 4 ? Cutspc_right24(&dev, &so) : Cutspc_right8(&dev, &so);
        EXPECT_EQ(r, right) << what;
        EXPECT_EQ(dev.epMode & 1, right > 0 ? 1 : 0) << what;
    }
};

TEST(ExtentScan, OneInkedPixelAtEveryColumnOfNarrowBands) {
    for (int bpp : {4, 1})
        for (int cx = 1; cx <= 37; ++cx)
            for (int x = 0; x < cx; ++x) {
                Band b(cx, 20, bpp, 0x5A);
                b.Ink(x, (x * 7) % 20, x);
                b.ExpectExtent("bpp " + std::to_string(bpp) + " cx " + std::to_string(cx) + " x " + std::to_string(x));
            }
}

TEST(ExtentScan, TwoInkedPixelsInDifferentRows) {
    // The best column of an earlier row limits the scan of later rows; the later row must still win when it
    // reaches further.
    for (int bpp : {4, 1})
        for (int cx : {17, 33, 64, 101})
            for (int a = 0; a < cx; a += 3)
                for (int c = 0; c < cx; c += 5) {
                    Band b(cx, 6, bpp);
                    b.Ink(a, 1);
                    b.Ink(c, 4, 2);
                    b.ExpectExtent("cx " + std::to_string(cx) + " at " + std::to_string(a) + "," + std::to_string(c));
                }
}

TEST(ExtentScan, BlankBandsWhateverTheFirstByte) {
    for (uint8_t first : {0x00, 0x7F, 0xFF})
        for (int cx : {1, 3, 4, 5, 16, 4961}) {
            Band b(cx, 512, 4, first);
            b.ExpectExtent("blank cx " + std::to_string(cx));
        }
    Band g(4961, 512, 1);
    g.ExpectExtent("blank grey");
}

TEST(ExtentScan, RandomBands) {
    std::mt19937 rng(11);
    for (int trial = 0; trial < 60; ++trial) {
        const int bpp = trial % 2 ? 4 : 1;
        const int cx = 1 + static_cast<int>(rng() % 700);
        const int rows = trial % 3 == 0 ? 1 + static_cast<int>(rng() % 40) : 512;  // short last bands too
        Band b(cx, rows, bpp, static_cast<uint8_t>(rng()));
        const int dots = static_cast<int>(rng() % 6);
        for (int d = 0; d < dots; ++d) b.Ink(static_cast<int>(rng() % static_cast<unsigned>(cx)), static_cast<int>(rng() % static_cast<unsigned>(rows)), d);
        b.ExpectExtent("trial " + std::to_string(trial));
    }
}

// ---- plane clearing between dither chunks ------------------------------------------------------------------------

struct ClearCheck {
    static inline int failures = 0;
    static inline int inkedChunks = 0;
    static void Hook(_DEVDATA* pdev, _SURFOBJ*, int n, BOOL ink) {
        if (!ink) return;
        ++inkedChunks;
        const WORD code = pdev->dm.dmPrivate.epInterlace;
        const long f = qnmtest::RowFactor(code) * ((code & 0x2000) ? 2 : 1);
        const long first = pdev->epRasMini * f / 8;
        const long end = ((pdev->epRasMax) * f + 7) / 8;
        // Every dot lies in the chunk's rows and over the band's inked span.
        for (int l = 0; l < 16; ++l)
            for (int p = 0; p < 4; ++p)
                for (long b = 0; b < 1350; ++b) {
                    const uint8_t v = pdev->CMYKbuffer[l * 5400 + p * 1350 + b];
                    if (v != 0 && (l >= n || b < first || b >= end)) ++failures;
                }
    }
};

TEST(ChunkClear, PlanesHoldOnlyTheChunksDotsAfterEveryInkedDitherChunk) {
    for (int mode : {0, 1, 2}) {
        BandRig rig;
        rig.StartJob(JobSettings{.mode = mode, .doc = 1, .width = 400});
        ColordumpChunkHook = &ClearCheck::Hook;
        ClearCheck::failures = 0;
        ClearCheck::inkedChunks = 0;
        // Band 0 inked over columns 37..101, band 1 over 5..300, the short last band over 250..399: the span
        // moves and grows and shrinks between bands; 1100 rows end in a chunk shorter than 16.
        rig.Page(1100, [](int x, int y) -> uint32_t {
            const int lo = y < 512 ? 37 : y < 1024 ? 5 : 250;
            const int hi = y < 512 ? 102 : y < 1024 ? 301 : 400;
            if (x < lo || x >= hi) return 0x00FFFFFF;
            return static_cast<uint32_t>(((x * 5) & 0xFF) << 16 | ((y * 3) & 0xFF) << 8 | ((x + y) & 0xFF));
        });
        EXPECT_GT(ClearCheck::inkedChunks, 60) << "mode " << mode;
        EXPECT_EQ(ClearCheck::failures, 0) << "mode " << mode;
        rig.EndJob();
    }
}

}  // namespace
