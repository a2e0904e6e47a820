// The fast forms of ordered dither against their plain references: calibrated ink rows pixel for pixel, and whole
// chunks of planes byte for byte, on random rows salted with the pixels that have rules of their own (white, the
// grey axis, the cube's corners, exact grid nodes), for one pixel, eight, and spans that end inside a group or a
// row stretch, over every colour table, calibration set and a range of colour adjustments.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "calbink.h"
#include "colour_cases.h"
#include "colorlut.h"
#include "dither.h"
#include "inkrow.h"
#include "page_rig.h"
#include "qnl_colour_tables.h"

namespace {

using qnltest::Adjust;
using qnltest::kAdjusts;
using qnltest::kTables;

// Random pixels, every fourth or so one of the pixels with rules of their own.
std::vector<MYRGBTRIP> pixelRow(std::mt19937& rng, long n) {
    std::vector<MYRGBTRIP> row(static_cast<size_t>(n));
    auto byte = [&] { return static_cast<BYTE>(rng()); };
    for (auto& p : row) {
        const BYTE g = byte();
        const BYTE e[2] = {0, 255};
        switch (rng() % 12) {
        case 0: p = {byte(), 255, 255, 255}; break;
        case 1: p = {0, g, g, g}; break;
        case 2: p = {0, e[rng() & 1], e[rng() & 1], e[rng() & 1]}; break;
        case 3: p = {0, static_cast<BYTE>(rng() % 16 * 16), static_cast<BYTE>(rng() % 16 * 16),
                     static_cast<BYTE>(rng() % 16 * 16)}; break;
        case 4: p = {0, 255, g, byte()}; break;
        default: p = {byte(), byte(), byte(), byte()}; break;
        }
        if (rng() % 5 == 0 && &p != row.data()) p = (&p)[-1];  // runs of a colour
    }
    return row;
}

struct Device {
    std::unique_ptr<_DEVDATA> dev = std::make_unique<_DEVDATA>();
    std::vector<BYTE> curves = std::vector<BYTE>(1792);
    Device(WORD code, short media, const BYTE* table, const Adjust& a) {
        PRIVATEDEVMODE& pd = dev->dm.dmPrivate;
        pd.epInterlace = code;
        pd.epMedia = media;
        pd.epBrightness = a.bright;
        pd.epContrast = a.contrast;
        pd.epRed = a.red;
        pd.epGreen = a.green;
        pd.epBlue = a.blue;
        dev->RGBadjsut = curves.data();
        Contrast_Bright(dev.get());
        dev->LUTpointer = const_cast<BYTE*>(table);
    }
};

CMYKQUAD reference(const MYRGBTRIP& p, _DEVDATA* dev, const _CALBDATA& cal) {
    CMYKQUAD conv, ink;
    RgbToCmyk(&p, &conv, dev);
    CalbDitherBKS_CAL(&conv, &ink, &cal);
    return ink;
}

void expectRow(DitherInkRun& run, const std::vector<MYRGBTRIP>& row, _DEVDATA* dev, const _CALBDATA& cal) {
    const long n = static_cast<long>(row.size());
    std::array<std::vector<BYTE>, 4> ink;
    for (auto& plane : ink) plane.assign(static_cast<size_t>((n + 7) / 8 * 8), 0xEE);
    RgbToDitherInkRow(&run, row.data(), n, ink[0].data(), ink[1].data(), ink[2].data(), ink[3].data());
    for (long i = 0; i < n; ++i) {
        const CMYKQUAD want = reference(row[static_cast<size_t>(i)], dev, cal);
        const auto& p = row[static_cast<size_t>(i)];
        const BYTE got[4] = {ink[0][i], ink[1][i], ink[2][i], ink[3][i]};
        const BYTE exp[4] = {want.cmykCyan, want.cmykMagenta, want.cmykYellow, want.cmykBlack};
        for (int k = 0; k < 4; ++k)
            ASSERT_EQ(got[k], exp[k]) << "pixel " << i << " of " << n << " (" << int(p.rgbRed) << ", "
                                      << int(p.rgbGreen) << ", " << int(p.rgbBlue) << ") ink " << k;
    }
}

TEST(QnlInkRow, FastFormEqualsThePlainConversion) {
    std::mt19937 rng(17);
    const struct {
        WORD code;
        short media;
    } sets[] = {{0x103, 0}, {0x201, 1}, {0x201, 3}, {0x300, 0}, {0x300, 2}, {0x300, 4}, {0x400, 3}, {0x400, 7}};
    for (const BYTE* table : kTables)
        for (const Adjust& a : kAdjusts)
            for (const auto& set : sets) {
                Device d(set.code, set.media, table, a);
                _CALBDATA cal;
                SetCalibrationTable(static_cast<short>(set.code), set.media, &cal);
                DitherInkRun run;
                PrepareDitherInk(d.dev.get(), &cal, &run);
                for (long n : {1L, 8L, 13L, 600L})
                    expectRow(run, pixelRow(rng, n), d.dev.get(), cal);
                if (HasFailure()) return;
            }
}

// Calibration curves of random shape and limits from tight to loose: the ink limit scales the colours, and black
// at or over the limit takes the whole limit.
TEST(QnlInkRow, InkLimitOnRandomCurves) {
    std::mt19937 rng(5);
    std::vector<BYTE> curves(1024);
    for (WORD limit : {0, 60, 200, 256, 340, 412, 520, 765}) {
        for (auto& v : curves) v = static_cast<BYTE>(rng());
        for (int k = 0; k < 4; ++k) curves[static_cast<size_t>(256 * k)] = 0;  // no ink in, none out
        const _CALBDATA cal{nullptr, curves.data(), nullptr, limit};
        Device d(0x300, 0, qnl::cdi1200v, kAdjusts[0]);
        DitherInkRun run;
        PrepareDitherInk(d.dev.get(), &cal, &run);
        expectRow(run, pixelRow(rng, 1100), d.dev.get(), cal);
        if (HasFailure()) return;
    }
}

// A band of random pixels through the fast and the plain routine, every plane byte compared.
struct Chunk {
    qnltest::PageRig rig;
    std::vector<BYTE> curves = std::vector<BYTE>(1792);
    std::vector<BYTE> pixels;
    Chunk(WORD code, short media, LONG cx, LONG cy, int bpp, const Adjust& a)
        : rig(code, cx, 2), pixels(static_cast<size_t>(cx * cy * bpp)) {
        _DEVDATA& d = *rig.dev;
        d.RGBadjsut = curves.data();
        PRIVATEDEVMODE& pd = d.dm.dmPrivate;
        pd.epMedia = media;
        pd.epDocmodeType = 1;
        pd.epColorMatch = 1;
        pd.epBrightness = a.bright;
        pd.epContrast = a.contrast;
        pd.epRed = a.red;
        d.dm.dmPublic.dmPrintQuality = 600;
        d.BandDepth = static_cast<WORD>(cy);
        rig.so.sizlBitmap.cy = cy;
        rig.so.pvScan0 = pixels.data();
        rig.so.lDelta = cx * bpp;
        rig.so.iBitmapFormat = bpp == 4 ? 5 : 3;
        ColorSetup(&d, 256);
        ColorSetup_8bits(&d, 256);
    }
};

using Routine = BOOL (*)(_DEVDATA*, LONG, LONG, _SURFOBJ*, int, LONG, LONG);

void expectSameChunk(Chunk& ch, Routine fast, Routine plain, LONG height, int line, LONG st, LONG dt) {
    _DEVDATA& d = *ch.rig.dev;
    const size_t bytes = static_cast<size_t>(line) * 2552;
    std::fill(d.CMYKbuffer, d.CMYKbuffer + bytes, 0x5A);
    const BOOL a = plain(&d, height, ch.rig.so.sizlBitmap.cx, &ch.rig.so, line, st, dt);
    const std::vector<BYTE> want(d.CMYKbuffer, d.CMYKbuffer + bytes);
    std::fill(d.CMYKbuffer, d.CMYKbuffer + bytes, 0x5A);
    const BOOL b = fast(&d, height, ch.rig.so.sizlBitmap.cx, &ch.rig.so, line, st, dt);
    EXPECT_EQ(a, b) << "st " << st << " dt " << dt;
    for (size_t i = 0; i < bytes; ++i)
        ASSERT_EQ(d.CMYKbuffer[i], want[i]) << "st " << st << " dt " << dt << " row " << i / 2552 << " plane "
                                            << i % 2552 / 638 << " byte " << i % 638;
}

const struct {
    LONG st, dt;
} kSpans[] = {{0, 1}, {0, 8}, {5, 1}, {16, 8}, {0, 9}, {24, 31}, {3, 33}, {0, 700}, {40, 555}, {128, 513}, {8, 1200},
              {1200, 32}, {1152, 96}};  // the last two end past the band's width

TEST(QnlDitherFast, ColourChunksEqualThePlainRoutine) {
    std::mt19937 rng(29);
    const struct {
        WORD code;
        short media;
        Adjust adjust;
    } cases[] = {{0x300, 0, kAdjusts[0]}, {0x300, 1, kAdjusts[2]}, {0x201, 3, kAdjusts[1]}, {0x310, 4, kAdjusts[3]},
                 {0x103, 0, kAdjusts[0]}};
    for (const auto& c : cases) {
        const LONG cx = 1216, cy = 20;
        Chunk ch(c.code, c.media, cx, cy, 4, c.adjust);
        for (LONG y = 0; y < cy; ++y) {
            const auto row = pixelRow(rng, cx);
            std::memcpy(ch.pixels.data() + y * cx * 4, row.data(), row.size() * 4);
        }
        // A white run at the start of some rows, and white rows.
        for (LONG x = 0; x < 50; ++x) std::memset(ch.pixels.data() + (2 * cx + x) * 4, 0xFF, 4);
        std::memset(ch.pixels.data() + 3 * cx * 4, 0xFF, static_cast<size_t>(cx) * 4);
        ch.rig.dev->NBand = 3;
        for (const auto& s : kSpans)
            for (LONG height : {0L, 2L, 4L})  // 4: the chunk ends with the band's memory
                expectSameChunk(ch, dithering_portrait128, dithering_portrait128_plain, height, 16, s.st, s.dt);
        if (HasFailure()) return;
    }
}

TEST(QnlDitherFast, GreyChunksEqualThePlainRoutine) {
    std::mt19937 rng(31);
    for (const auto& c : {std::pair<WORD, short>{0x1300, 0}, {0x1201, 1}, {0x1103, 3}}) {
        const LONG cx = 1216, cy = 20;
        Chunk ch(c.first, c.second, cx, cy, 1, kAdjusts[2]);
        for (auto& v : ch.pixels) v = rng() % 3 == 0 ? 255 : static_cast<BYTE>(rng());
        ch.rig.dev->NBand = 1;
        for (const auto& s : kSpans)
            for (LONG height : {1L, 4L})
                expectSameChunk(ch, dithermono8_port, dithermono8_port_plain, height, 16, s.st, s.dt);
        if (HasFailure()) return;
    }
}

}  // namespace
