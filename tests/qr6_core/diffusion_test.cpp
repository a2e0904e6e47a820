// Error diffusion: page start, hand-worked first pixels of each routine, the drop tables, reproducibility, and the
// narrowest and widest bands staying inside the error rows and planes.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Halftone.h"
#include "colorlut.h"
#include "diffsn.h"
#include "qr6_colour_tables.h"
#include "qr6_errdiff_tables.h"
#include "rig.h"

namespace {

using qr6test::Rig;

struct DiffRig {
    Rig rig;
    std::vector<BYTE> band;  // exactly the band's rows
    int bpp;
    DiffRig(BYTE mode, short colour, LONG width, LONG rows = 512) : rig(mode, colour, width), bpp(colour == 2 ? 4 : 1) {
        _DEVDATA* d = rig.dev();
        d->numBands = 1;
        d->LastBandSz = static_cast<WORD>(rows);
        d->dm.dmPrivate.epPrintDensity = 1;
        Contrast_Bright(d);
        // Grey curve: the identity, so that a grey byte g is the black ink value 255 - g.
        for (int i = 0; i < 256; ++i) d->RGBadjsut[6 * 256 + i] = static_cast<BYTE>(i);
        d->LUTpointer = const_cast<BYTE*>(qr6::qr03nm02a1);
        band.assign(static_cast<size_t>(width * rows * bpp), 255);
        _SURFOBJ* p = rig.pso();
        p->pvScan0 = band.data();
        p->lDelta = width * bpp;
        p->sizlBitmap.cy = 512;
    }
    _DEVDATA* dev() { return rig.dev(); }
    void fillGrey(BYTE g) { std::memset(band.data(), g, band.size()); }
    ED_BUF_T* black() { return dev()->ErrorBuff3; }
    bool bit(const BYTE* plane, LONG row, LONG stride, int ink, LONG lineBytes, LONG x) {
        return (plane[row * stride + ink * lineBytes + x / 8] >> (7 - x % 8)) & 1;
    }
};

TEST(ErrorDiffusionPageStart, SeedsByModeAndResets) {
    const struct {
        int mode;
        LONG width, seeded;
    } cases[] = {{0x02, 100, 104}, {0x24, 100, 208}, {0x06, 200, 408}};
    for (auto c : cases) {
        DiffRig r(static_cast<BYTE>(c.mode), 2, 100);
        r.dev()->errline = 1;
        r.dev()->threPcnt = 9;
        ErrorDiffusionPageStart(r.dev(), 4, c.width);
        EXPECT_EQ(r.dev()->errline, 0);
        EXPECT_EQ(r.dev()->threPcnt, 0);
        ED_BUF_T* rows[4] = {r.dev()->ErrorBuff0, r.dev()->ErrorBuff1, r.dev()->ErrorBuff2, r.dev()->ErrorBuff3};
        for (int ink = 0; ink < 4; ++ink) {
            for (LONG i = 0; i < c.seeded; ++i) ASSERT_EQ(rows[ink][i], qr6::INITERR[(4 * i + ink) & 255]) << i;
            EXPECT_EQ(rows[ink][c.seeded], 0);
        }
    }
}

TEST(DiffusionPortraitS, FirstPixelByHand) {
    // Mono, error rows 0: black ink 255 prints; 255 - 255 = 0 is above the noise INITERR[3] = -10, so 16 comes
    // off: a = -16. Shares: E[0] = a, E[3] = 2a, E[4] = a.
    DiffRig r(0x11, 1, 64);
    r.fillGrey(0);
    ASSERT_EQ(qr6::INITERR[3], -10);
    EXPECT_EQ(diffusion_portraitS(r.dev(), 0, 64, r.rig.pso(), 1, 0, 16), 1);
    EXPECT_EQ(r.black()[0], -16);
    EXPECT_TRUE(r.bit(r.dev()->CMYKbuffer, 0, 2400, 3, 600, 0));
    // Every pixel of ink value 255 prints, whatever the error.
    for (LONG x = 0; x < 16; ++x) EXPECT_TRUE(r.bit(r.dev()->CMYKbuffer, 0, 2400, 3, 600, x)) << x;
}

TEST(DiffusionPortraitS, ZeroNeverPrintsAndItsResidualStaysAtMostZero) {
    DiffRig r(0x11, 1, 64);
    for (int i = 0; i < 128; ++i) r.black()[i] = 30000;  // a huge debt of ink
    EXPECT_EQ(diffusion_portraitS(r.dev(), 0, 64, r.rig.pso(), 16, 0, 64), 0);
    for (BYTE b : std::vector<BYTE>(r.dev()->CMYKbuffer, r.dev()->CMYKbuffer + 16 * 2400)) ASSERT_EQ(b, 0);
}

TEST(DiffusionPortraitS, SameStateSameOutput) {
    // The jitter starts at the same place on every call: the same band from the same rows prints the same dots.
    std::vector<BYTE> first;
    for (int run = 0; run < 2; ++run) {
        DiffRig r(0x02, 2, 96);
        for (size_t i = 0; i < r.band.size(); i += 4) {
            r.band[i + 1] = static_cast<BYTE>(i * 7);
            r.band[i + 2] = 120;
            r.band[i + 3] = static_cast<BYTE>(i / 3);
        }
        ErrorDiffusionPageStart(r.dev(), 4, 96);
        diffusion_portraitS(r.dev(), 0, 96, r.rig.pso(), 16, 0, 96);  // moves the jitter along
        diffusion_portraitS(r.dev(), 16, 96, r.rig.pso(), 16, 0, 96);
        std::vector<BYTE> planes(r.dev()->CMYKbuffer, r.dev()->CMYKbuffer + 16 * 2400);
        if (run == 0) {
            first = planes;
        } else {
            EXPECT_EQ(planes, first);
        }
    }
}

TEST(DiffusionPortraitSVh2, FirstPixelByHand) {
    // Black ink 255, rows 0: new_data = 255 against THRE_BN[0][0] = 192 (255 is outside the perturbation's range):
    // a dot, residual 255 - 350 = -95 in output column 0 of the written slot (entry 4 with errline 0).
    DiffRig r(0x16, 1, 32);
    r.fillGrey(0);
    ASSERT_EQ(qr6::THRE_BN[0][0], 192);
    // One band row: the forward output row writes slot 0, the reverse row slot 1.
    EXPECT_EQ(diffusion_portraitS_vh2(r.dev(), 0, 32, r.rig.pso(), 1, 0, 16), 1);
    EXPECT_EQ(r.black()[4], -95);
    EXPECT_TRUE(r.bit(r.dev()->CMYKbuffer, 0, 4800, 3, 1200, 0));
    EXPECT_EQ(r.dev()->EDLineK[0], 4);
    EXPECT_EQ(r.dev()->EDLineK[1], 5);
    EXPECT_EQ(r.dev()->errline, 0);  // an even number of row exchanges
    // Mono: cyan, magenta and yellow lines are zero bytes; only the black error row moved.
    for (int ink = 0; ink < 3; ++ink)
        for (LONG b = 0; b < 4; ++b) EXPECT_EQ(r.dev()->CMYKbuffer[ink * 1200 + b], 0);
    for (LONG i = 0; i < 100; ++i) EXPECT_EQ(r.dev()->ErrorBuff0[i], 0);
}

struct DropCase {
    int mode;
    BYTE grey;  // black ink value 255 - grey
    int high, low;
    int residual;
};

TEST(DiffusionMulti, DropTablesOnTheFirstPixel) {
    // Rows 0, errline 0: e = v; t = THRE_BN[0][0] = 192 for values outside 31..165. Noise INITERR[3] = -10.
    const DropCase cases[] = {
        {0x32, 55, 0, 1, 100},        // M3: 200 is a small drop, 100 off
        {0x32, 0, 1, 1, 0 - 32},      // M3: 255 the large drop, then 32 toward the noise
        {0x32, 255, 0, 0, -32},       // 0: none, 0 > -10 so 32 off
        {0x34, 55, 0, 1, 200 - 212},  // M2: small drop takes 212
        {0x34, 0, 1, 0, -32},         // M2: large drop is code 2
    };
    for (const DropCase& c : cases) {
        DiffRig r(static_cast<BYTE>(c.mode), 1, 32);
        r.fillGrey(c.grey);
        const BOOL ink = (c.mode & 0x0F) == 2 ? diffusion_portraitM3(r.dev(), 0, 32, r.rig.pso(), 1, 0, 16)
                                              : diffusion_portraitM2(r.dev(), 0, 32, r.rig.pso(), 1, 0, 16);
        SCOPED_TRACE(c.mode * 1000 + c.grey);
        EXPECT_EQ(r.black()[4], c.residual);
        EXPECT_EQ(r.bit(r.dev()->CMYKbuffer1, 0, 2400, 3, 600, 0), c.high != 0);
        EXPECT_EQ(r.bit(r.dev()->CMYKbuffer, 0, 2400, 3, 600, 0), c.low != 0);
        if (c.high || c.low) {
            EXPECT_TRUE(ink);
        }
    }
}

TEST(DiffusionMulti, TwoDropRoutineNeverWritesCodeThree) {
    DiffRig r(0x24, 2, 160);
    for (size_t i = 0; i < r.band.size(); i += 4) {
        r.band[i + 1] = static_cast<BYTE>(i);
        r.band[i + 2] = static_cast<BYTE>(i / 5);
        r.band[i + 3] = static_cast<BYTE>(255 - i);
    }
    ErrorDiffusionPageStart(r.dev(), 4, 160);
    for (int s = 0; s < 4; ++s) diffusion_portraitM2(r.dev(), 16 * s, 160, r.rig.pso(), 16, 0, 160);
    for (LONG i = 0; i < QR6_CMYKBUF_SIZE; ++i) ASSERT_EQ(r.dev()->CMYKbuffer[i] & r.dev()->CMYKbuffer1[i], 0) << i;
}

TEST(Diffusion, EmptySpanWritesNothing) {
    for (int mode : {0x02, 0x06, 0x22, 0x24}) {
        DiffRig r(static_cast<BYTE>(mode), 2, 64);
        r.fillGrey(0);
        std::memset(r.dev()->CMYKbuffer, 0x77, QR6_CMYKBUF_SIZE);
        PHALFTONERUN run = mode == 0x02   ? diffusion_portraitS
                           : mode == 0x06 ? diffusion_portraitS_vh2
                           : mode == 0x22 ? diffusion_portraitM3
                                          : diffusion_portraitM2;
        EXPECT_EQ(run(r.dev(), 0, 64, r.rig.pso(), 16, 32, 0), 0);
        for (LONG i = 0; i < QR6_CMYKBUF_SIZE; ++i) ASSERT_EQ(r.dev()->CMYKbuffer[i], 0x77);
    }
}

TEST(Diffusion, NarrowestAndWidestBandsStayInside) {
    // Spans rounded up past the band (17 pixels -> 32), a short last band read as a full strip, and the widest
    // band: the pool and the band buffer are exactly sized, so the sanitizer sees any access past them.
    for (int mode : {0x02, 0x12, 0x06, 0x16, 0x22, 0x32, 0x24, 0x35}) {
        for (LONG width : {LONG{1}, LONG{17}, LONG{4800}, LONG{5000}}) {
            DiffRig r(static_cast<BYTE>(mode), (mode & 0x10) ? 1 : 2, width, 3);
            for (size_t i = 0; i < r.band.size(); ++i) r.band[i] = static_cast<BYTE>(i * 13);
            const int nibble = mode & 0x0F;
            ErrorDiffusionPageStart(r.dev(), 4, width * (nibble == 6 ? 2 : 1));
            PHALFTONERUN run = nibble == 6                     ? diffusion_portraitS_vh2
                               : mode < 0x20                   ? diffusion_portraitS
                               : (nibble == 4 || nibble == 5) ? diffusion_portraitM2
                                                               : diffusion_portraitM3;
            const LONG span = (width + 15) / 16 * 16;
            run(r.dev(), 0, width, r.rig.pso(), nibble == 6 ? 4 : 16, 0, span);
            run(r.dev(), 0, width, r.rig.pso(), nibble == 6 ? 4 : 16, 0, span);
        }
    }
}

TEST(Diffusion, PixelsPastTheWidthAndRowsPastTheBandAreWhite) {
    // A black band of 17 pixels and 3 rows, its span rounded up to 32 and halftoned as a whole strip: the 15 pixels
    // past the row and the rows past the band are white, whatever error the black ones push into them, so no dot
    // lands there.
    for (int mode : {0x01, 0x11, 0x06, 0x16, 0x22, 0x32, 0x24, 0x35}) {
        SCOPED_TRACE(mode);
        const short colour = (mode & 0x10) ? 1 : 2;
        DiffRig r(static_cast<BYTE>(mode), colour, 17, 3);
        r.fillGrey(0);
        const int nibble = mode & 0x0F;
        const int out = nibble == 6 ? 2 : 1;
        const LONG P = nibble == 6 ? QR6_PLANE_BYTES_FINE : QR6_PLANE_BYTES;
        ErrorDiffusionPageStart(r.dev(), 4, 17 * out);
        PHALFTONERUN run = nibble == 6                    ? diffusion_portraitS_vh2
                           : mode < 0x20                  ? diffusion_portraitS
                           : (nibble == 4 || nibble == 5) ? diffusion_portraitM2
                                                          : diffusion_portraitM3;
        const int strip = nibble == 6 ? 4 : 16;
        EXPECT_NE(run(r.dev(), 0, 17, r.rig.pso(), strip, 0, 32), 0);
        for (const BYTE* plane : {r.dev()->CMYKbuffer, r.dev()->CMYKbuffer1})
            for (LONG row = 0; row < strip * out; ++row)
                for (int ink = 0; ink < 4; ++ink)
                    for (LONG x = 0; x < 32 * out; ++x)
                        if (row >= 3 * out || x >= 17 * out) {
                            ASSERT_FALSE(r.bit(plane, row, 4 * P, ink, P, x)) << "row " << row << " ink " << ink
                                                                              << " dot " << x;
                        }
    }
}

}  // namespace

namespace {

// The planes and error rows of every routine over a fixed band, as digests: any faster form of a routine must
// leave them unchanged.
std::uint64_t fnv(const BYTE* p, size_t n, std::uint64_t h) {
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

std::uint64_t RoutineDigest(int mode, short colour) {
    DiffRig r(static_cast<BYTE>(mode), colour, 333, 40);
    std::uint32_t s = 99;
    for (auto& b : r.band) {
        s = s * 1103515245u + 12345u;
        b = static_cast<BYTE>(s >> 16);
    }
    r.dev()->dm.dmPrivate.epMedia = 1;
    const int nibble = mode & 0x0F;
    ErrorDiffusionPageStart(r.dev(), 4, 333 * (nibble == 6 ? 2 : 1));
    PHALFTONERUN run = nibble == 6 ? diffusion_portraitS_vh2
                       : mode < 0x20 ? diffusion_portraitS
                       : (nibble == 4 || nibble == 5) ? diffusion_portraitM2
                                                      : diffusion_portraitM3;
    std::uint64_t h = 1469598103934665603ull;
    const int line = nibble == 6 ? 4 : 16;
    for (LONG start = 0; start < 48; start += line) {
        std::memset(r.dev()->CMYKbuffer, 0, 2 * QR6_CMYKBUF_SIZE);
        h = h * 31 + static_cast<std::uint64_t>(run(r.dev(), start, 333, r.rig.pso(), line, 16, 320));
        h = fnv(r.dev()->CMYKbuffer, 2 * QR6_CMYKBUF_SIZE, h);
    }
    for (ED_BUF_T* e : {r.dev()->ErrorBuff0, r.dev()->ErrorBuff1, r.dev()->ErrorBuff2, r.dev()->ErrorBuff3})
        h = fnv(reinterpret_cast<const BYTE*>(e), static_cast<size_t>(r.dev()->errorRowEntries) * sizeof(ED_BUF_T), h);
    return h;
}

TEST(Diffusion, OutputDigests) {
    const struct {
        int mode;
        short colour;
        std::uint64_t digest;
    } cases[] = {{0x04, 2, 12292379790141951471ull}, {0x14, 1, 14766772645327279920ull},
                 {0x06, 2, 2343737021048221359ull},   {0x16, 1, 13737601455722985427ull},
                 {0x22, 2, 4591386351737554452ull},   {0x33, 1, 13695966362498237983ull},
                 {0x24, 2, 1009122417037106695ull},   {0x35, 1, 11798385401072606416ull}};
    for (auto c : cases) EXPECT_EQ(RoutineDigest(c.mode, c.colour), c.digest) << std::hex << c.mode;
}

}  // namespace
