// The fast forms of the colour conversion, the ordered dither and the error diffusion give exactly what the plain
// routines give: random rows with white, corners, greys and flat runs among them, the narrowest and widest bands,
// odd widths, spans past the band, short last bands, state carried from call to call, every media and mode that
// changes the path. (On a processor without the vector instructions both sides are the plain routine.)
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "Halftone.h"
#include "colorconv.h"
#include "colorlut.h"
#include "diffsn.h"
#include "dither.h"
#include "qr6_colour_tables.h"

namespace {

using Rng = std::mt19937;

const BYTE* const kTables[] = {
    qr6::qr03nv01a5, qr6::qr03nm02a1, qr6::qr03na01a5, qr6::qr06nv01a2, qr6::qr06nm01a2, qr6::qr06iv01aa,
    qr6::qr06im01aa, qr6::qr06ia01aa, qr6::qr12iv01a3, qr6::qr12im01a3, qr6::qr12gv01a3, qr6::qr12gm01a3,
    qr6::qr12ga01a3, qr6::qr06pv01aa, qr6::qr06pm01aa, qr6::qr12pv01a5, qr6::qr12pm01a5, qr6::qr12pa01a5,
    qr6::qr03ov01a6, qr6::qr03om01a6,
};

// A pixel of a photograph, mostly: noise, with white, black, the cube's corners, greys and runs of one colour.
MYRGBTRIP pixel(Rng& rng, const MYRGBTRIP& previous) {
    static const BYTE kCorners[8][3] = {{0, 255, 255}, {255, 0, 255}, {255, 255, 0}, {255, 0, 0},
                                        {0, 0, 255},   {0, 255, 0},   {0, 0, 0},     {255, 255, 255}};
    const int kind = static_cast<int>(rng() % 16);
    MYRGBTRIP p{static_cast<BYTE>(rng()), static_cast<BYTE>(rng()), static_cast<BYTE>(rng()), static_cast<BYTE>(rng())};
    if (kind == 0) {
        p.rgbRed = p.rgbGreen = p.rgbBlue = 255;
    } else if (kind == 1) {
        const BYTE* c = kCorners[rng() % 8];
        p.rgbRed = c[0];
        p.rgbGreen = c[1];
        p.rgbBlue = c[2];
    } else if (kind == 2) {
        p.rgbRed = p.rgbGreen = p.rgbBlue = static_cast<BYTE>(rng());
    } else if (kind <= 5) {
        p = previous;
    }
    return p;
}

std::vector<BYTE> band(Rng& rng, LONG width, LONG rows, int bpp) {
    std::vector<BYTE> b(static_cast<size_t>(width * rows * bpp));
    MYRGBTRIP last{0, 255, 255, 255};
    for (size_t i = 0; i < b.size(); i += static_cast<size_t>(bpp)) {
        if (bpp == 1) {
            const int kind = static_cast<int>(rng() % 8);
            b[i] = kind == 0 ? 255 : kind == 1 ? 0 : kind == 2 && i > 0 ? b[i - 1] : static_cast<BYTE>(rng());
            continue;
        }
        last = pixel(rng, last);
        std::memcpy(&b[i], &last, 4);
    }
    return b;
}

// Curves 0..6 of a device mode with the given adjustments.
std::vector<BYTE> curves(short brightness, short contrast, short red, short green, short blue, BYTE density,
                         short media) {
    _DEVDATA dev{};
    std::vector<BYTE> c(QR6_CURVES_SIZE);
    dev.RGBadjsut = c.data();
    PRIVATEDEVMODE& pd = dev.dm.dmPrivate;
    pd.epBrightness = brightness;
    pd.epContrast = contrast;
    pd.epRed = red;
    pd.epGreen = green;
    pd.epBlue = blue;
    pd.epPrintDensity = density;
    pd.epMedia = media;
    Contrast_Bright(&dev);
    std::memcpy(c.data() + 6 * 256, c.data() + 5 * 256, 256);
    return c;
}

TEST(FastColour, RowConversionEqualsThePixelForm) {
    Rng rng(7);
    const short adjust[][5] = {{0, 0, 0, 0, 0}, {20, -20, 5, -7, 20}, {-13, 17, -20, 20, -3}, {7, 3, 11, 0, -15}};
    std::vector<MYRGBTRIP> px(4800 + 21);
    std::vector<CMYKQUAD> fast(px.size()), plain(px.size());
    for (const BYTE* table : kTables)
        for (const auto& a : adjust) {
            const std::vector<BYTE> c = curves(a[0], a[1], a[2], a[3], a[4], 1, 0);
            MYRGBTRIP last{0, 255, 255, 255};
            for (MYRGBTRIP& p : px) p = last = pixel(rng, last);
            const qr6conv::RowConverter conv(c.data(), table);
            // Lengths that leave every remainder of the groups of eight, and a whole row.
            for (long n : {1L, 7L, 8L, 9L, 15L, 21L, 4800L + 21}) {
                conv.Row(px.data(), n, fast.data());
                for (long i = 0; i < n; ++i) {
                    qr6conv::Convert(c.data(), table, px[i].rgbRed, px[i].rgbGreen, px[i].rgbBlue, &plain[i]);
                    ASSERT_EQ(std::memcmp(&fast[i], &plain[i], 4), 0)
                        << Qr6ColorTblName(table) << " pixel " << i << " rgb " << int(px[i].rgbRed) << ","
                        << int(px[i].rgbGreen) << "," << int(px[i].rgbBlue);
                }
            }
        }
}

TEST(FastColour, EveryGreyAndEveryChannelAlone) {
    // Greys, and each channel on its own against the others at 0 and 255: the grey axis, the corners and the edges
    // of the cube (reached where the curves leave 0 and 255 where they are).
    std::vector<MYRGBTRIP> px;
    for (int v = 0; v < 256; ++v) {
        const BYTE b = static_cast<BYTE>(v);
        px.push_back({0, b, b, b});
        for (BYTE o : {BYTE{0}, BYTE{255}}) {
            px.push_back({0, b, o, o});
            px.push_back({0, o, b, o});
            px.push_back({0, o, o, b});
        }
    }
    std::vector<CMYKQUAD> fast(px.size());
    for (const std::vector<BYTE>& c : {curves(0, 0, 0, 0, 0, 2, 0), curves(3, -4, 0, 0, 0, 2, 0)})
    for (const BYTE* table : kTables) {
        qr6conv::RowConverter(c.data(), table).Row(px.data(), static_cast<long>(px.size()), fast.data());
        for (size_t i = 0; i < px.size(); ++i) {
            CMYKQUAD plain;
            qr6conv::Convert(c.data(), table, px[i].rgbRed, px[i].rgbGreen, px[i].rgbBlue, &plain);
            ASSERT_EQ(std::memcmp(&fast[i], &plain, 4), 0) << Qr6ColorTblName(table) << " pixel " << i;
        }
    }
}

// Two devices in the same state: one runs the fast routine, the other the plain one.
struct Twin {
    struct Side {
        std::unique_ptr<_DEVDATA> dev = std::make_unique<_DEVDATA>();
        std::vector<BYTE> pool, work;
        _SURFOBJ pso{};
    };
    Side fast, plain;
    std::vector<BYTE> pixels;

    // mode: the mode byte; media; width: the band width; rows: the band's own rows.
    Twin(Rng& rng, BYTE mode, short media, LONG width, LONG rows, const BYTE* table) {
        const bool colour = (mode & QR6_MONO) == 0;
        pixels = band(rng, width, rows, colour ? 4 : 1);
        // Half the time no adjustment, so that the cube's corners are reached.
        const bool adjust = rng() % 2;
        const std::vector<BYTE> c = curves(adjust ? static_cast<short>(rng() % 41) - 20 : 0,
                                           adjust ? static_cast<short>(rng() % 41) - 20 : 0, 0, 0, 0, 1, media);
        for (Side* s : {&fast, &plain}) {
            _DEVDATA* d = s->dev.get();
            d->dm.dmPublic.dmColor = colour ? 2 : 1;
            d->dm.dmPrivate.epInterlace = mode;
            d->dm.dmPrivate.epMedia = media;
            d->BandDepth = 512;
            d->numBands = 1;
            d->LastBandSz = static_cast<WORD>(rows);
            const Qr6PoolLayout layout = Qr6PoolSizing(mode, static_cast<std::uint32_t>(width));
            s->pool.assign(layout.total, 0);
            Qr6CarvePool(d, s->pool.data(), layout);
            std::memcpy(d->RGBadjsut, c.data(), c.size());
            s->work.assign(QR6_GRAYMEM_SIZE, 0);
            d->CMYKbuffer = s->work.data() + QR6_COMPBUF_SIZE + QR6_STRETBUF_SIZE;
            d->CMYKbuffer1 = d->CMYKbuffer + QR6_CMYKBUF_SIZE;
            d->LUTpointer = const_cast<BYTE*>(table);
            s->pso.sizlBitmap.cx = width;
            s->pso.sizlBitmap.cy = 512;
            s->pso.lDelta = width * (colour ? 4 : 1);
            s->pso.pvScan0 = pixels.data();
            s->pso.iBitmapFormat = colour ? 5 : 3;
        }
        // Planes and error rows hold what earlier calls left: any values.
        std::vector<BYTE> noise(plain.work.size() - QR6_COMPBUF_SIZE - QR6_STRETBUF_SIZE);
        for (BYTE& b : noise) b = static_cast<BYTE>(rng());
        const size_t errors = 4 * static_cast<size_t>(plain.dev->errorRowEntries) * sizeof(ED_BUF_T);
        std::vector<BYTE> rowsNoise(errors);
        for (BYTE& b : rowsNoise) b = static_cast<BYTE>(rng());
        for (Side* s : {&fast, &plain}) {
            std::memcpy(s->dev->CMYKbuffer, noise.data(), noise.size());
            std::memcpy(s->dev->ErrorBuff0, rowsNoise.data(), errors);
        }
    }

    // Band n of the page, its last: the band's rows are the picture's.
    void setBand(WORD n) {
        for (Side* s : {&fast, &plain}) {
            s->dev->NBand = n;
            s->dev->numBands = static_cast<WORD>(n + 1);
        }
    }
    void setState(short errline, LONG threPcnt) {
        for (Side* s : {&fast, &plain}) {
            s->dev->errline = errline;
            s->dev->threPcnt = threPcnt;
        }
    }

    // Runs both and compares everything the routines may write.
    void run(PHALFTONERUN fastRun, PHALFTONERUN plainRun, LONG height, int line, LONG st, LONG dt) {
        const BOOL a = fastRun(fast.dev.get(), height, fast.pso.sizlBitmap.cx, &fast.pso, line, st, dt);
        const BOOL b = plainRun(plain.dev.get(), height, plain.pso.sizlBitmap.cx, &plain.pso, line, st, dt);
        EXPECT_EQ(a != 0, b != 0);
        ASSERT_EQ(std::memcmp(fast.dev->CMYKbuffer, plain.dev->CMYKbuffer, 2 * QR6_CMYKBUF_SIZE), 0)
            << "planes differ" << firstDiff(fast.dev->CMYKbuffer, plain.dev->CMYKbuffer, 2 * QR6_CMYKBUF_SIZE);
        const size_t errors = 4 * static_cast<size_t>(plain.dev->errorRowEntries) * sizeof(ED_BUF_T);
        ASSERT_EQ(std::memcmp(fast.dev->ErrorBuff0, plain.dev->ErrorBuff0, errors), 0)
            << "error rows differ"
            << firstDiff(reinterpret_cast<BYTE*>(fast.dev->ErrorBuff0), reinterpret_cast<BYTE*>(plain.dev->ErrorBuff0),
                         errors);
        EXPECT_EQ(fast.dev->errline, plain.dev->errline);
        EXPECT_EQ(fast.dev->threPcnt, plain.dev->threPcnt);
        EXPECT_EQ(std::memcmp(fast.dev->EDLineK, plain.dev->EDLineK, sizeof plain.dev->EDLineK), 0);
        EXPECT_EQ(std::memcmp(fast.dev->EDLineY, plain.dev->EDLineY, sizeof plain.dev->EDLineY), 0);
    }
    static std::string firstDiff(const BYTE* a, const BYTE* b, size_t n) {
        for (size_t i = 0; i < n; ++i)
            if (a[i] != b[i]) return " at byte " + std::to_string(i);
        return "";
    }
};

struct SpanCase {
    LONG width;  // band width
    LONG rows;   // the band's own rows
    LONG st, dt;
};

// Narrowest and widest bands, odd widths, a span past the band's width and one past the planes, a span that
// starts inside, a short last band.
const SpanCase kSpans[] = {
    {16, 40, 0, 16},     {1, 20, 0, 16},        {17, 33, 0, 32},        {4800, 40, 0, 4800},
    {4960, 24, 0, 4960}, {333, 97, 32, 302},    {1000, 16, 512, 496},   {250, 512, 16, 240},
};

TEST(FastDither, EqualsThePlainRoutine) {
    Rng rng(11);
    for (const SpanCase& c : kSpans)
        for (int t = 0; t < 3; ++t) {
            const BYTE* table = kTables[rng() % 20];
            Twin twin(rng, 0x04, 0, c.width, c.rows, table);
            SCOPED_TRACE("width " + std::to_string(c.width) + " span " + std::to_string(c.st) + "+" +
                         std::to_string(c.dt) + " table " + Qr6ColorTblName(table));
            twin.setBand(static_cast<WORD>(t));
            for (LONG first = 0; first < c.rows; first += 16)
                ASSERT_NO_FATAL_FAILURE(
                    twin.run(dithering_portrait128, dithering_portrait128Plain, first, 16, c.st, c.dt));
        }
}

struct DiffusionCase {
    const char* name;
    PHALFTONERUN fast, plain;
    BYTE modes[4];
};

const DiffusionCase kDiffusion[] = {
    {"M3", diffusion_portraitM3, diffusion_portraitM3Plain, {0x22, 0x23, 0x32, 0x33}},
    {"M2", diffusion_portraitM2, diffusion_portraitM2Plain, {0x24, 0x25, 0x34, 0x35}},
    {"vh2", diffusion_portraitS_vh2, diffusion_portraitS_vh2Plain, {0x06, 0x06, 0x16, 0x16}},
    {"S", diffusion_portraitS, diffusion_portraitSPlain, {0x04, 0x01, 0x14, 0x11}},
};

TEST(FastDiffusion, EqualsThePlainRoutine) {
    Rng rng(13);
    for (const DiffusionCase& r : kDiffusion)
        for (int mi = 0; mi < 4; ++mi)
            for (short media = 0; media <= 5; ++media)
                for (const SpanCase& c : kSpans) {
                    const BYTE mode = r.modes[mi];
                    // The widest bands in colour and mono on plain paper only (in colour only at the finest step):
                    // they are slow under the sanitizers.
                    const bool fine = (mode & 0x0F) == 6;
                    if (c.width > 1000 && (media != 0 || mi % 2 != 0 || (fine && mi != 0))) continue;
                    const BYTE* table = kTables[rng() % 20];
                    Twin twin(rng, mode, media, c.width, c.rows, table);
                    SCOPED_TRACE(std::string(r.name) + " mode " + std::to_string(mode) + " media " +
                                 std::to_string(media) + " width " + std::to_string(c.width) + " span " +
                                 std::to_string(c.st) + "+" + std::to_string(c.dt));
                    twin.setBand(static_cast<WORD>(rng() % 4));
                    // Seeded, or any state a page may have reached; then consecutive calls down the band.
                    if (rng() % 2)
                        for (Twin::Side* s : {&twin.fast, &twin.plain})
                            ErrorDiffusionPageStart(s->dev.get(), 4, c.width);
                    else
                        twin.setState(static_cast<short>(rng() % 2), static_cast<LONG>(rng() % 1024));
                    const int strip = fine ? 4 : 16;
                    for (LONG first = 0; first < c.rows; first += strip)
                        ASSERT_NO_FATAL_FAILURE(twin.run(r.fast, r.plain, first, strip, c.st, c.dt));
                    // Odd row counts and a single row move errline; no rows and no span write nothing.
                    for (int line : {3, 1, 0})
                        ASSERT_NO_FATAL_FAILURE(twin.run(r.fast, r.plain, 0, line, c.st, c.dt));
                    ASSERT_NO_FATAL_FAILURE(twin.run(r.fast, r.plain, 0, 16, c.st, 0));
                }
}

TEST(FastDiffusion, ErrorsNearThe16BitLimitsWrapAsThePlainRoutine) {
    // Every error entry at or near the limits of 16 bits: the first sums of every row wrap.
    Rng rng(19);
    const short kNear[] = {32767, -32768, 32766, -32767, 32000, -32000, 16384, -16385};
    for (const DiffusionCase& r : kDiffusion)
        for (const BYTE mode : {r.modes[0], r.modes[2]}) {
            SCOPED_TRACE(std::string(r.name) + " mode " + std::to_string(mode));
            Twin twin(rng, mode, 0, 333, 32, kTables[rng() % 20]);
            twin.setBand(1);
            twin.setState(static_cast<short>(rng() % 2), static_cast<LONG>(rng() % 1024));
            const LONG entries = twin.plain.dev->errorRowEntries;
            for (int ink = 0; ink < 4; ++ink) {
                std::vector<ED_BUF_T> row(static_cast<size_t>(entries));
                for (ED_BUF_T& e : row) e = kNear[rng() % 8];
                for (Twin::Side* s : {&twin.fast, &twin.plain}) {
                    _DEVDATA* d = s->dev.get();
                    ED_BUF_T* const rows[4] = {d->ErrorBuff0, d->ErrorBuff1, d->ErrorBuff2, d->ErrorBuff3};
                    std::copy(row.begin(), row.end(), rows[ink]);
                }
            }
            const int strip = (mode & 0x0F) == 6 ? 4 : 16;
            for (LONG first = 0; first < 32; first += strip)
                ASSERT_NO_FATAL_FAILURE(twin.run(r.fast, r.plain, first, strip, 32, 302));
        }
}

TEST(FastDiffusion, ATableThatInksWhiteTakesThePlainPath) {
    // The call's colour cache starts as white with no ink; a table whose white node has ink must not change that.
    Rng rng(17);
    std::vector<BYTE> table(qr6::qr03nm02a1, qr6::qr03nm02a1 + 17 * 17 * 17 * 4);
    table[(16 * 289 + 16 * 17 + 16) * 4 + 1] = 9;
    Twin twin(rng, 0x24, 0, 64, 16, table.data());
    ASSERT_NO_FATAL_FAILURE(twin.run(diffusion_portraitM2, diffusion_portraitM2Plain, 0, 16, 0, 64));
    Twin dither(rng, 0x04, 0, 64, 16, table.data());
    ASSERT_NO_FATAL_FAILURE(dither.run(dithering_portrait128, dithering_portrait128Plain, 0, 16, 0, 64));
}

}  // namespace
