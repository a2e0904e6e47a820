// The QNL pass engine and raster records over a full A4 page (8.27 x 11.69 in at 600 dpi) of dither-like planes.
#include <benchmark/benchmark.h>

#include <random>

#include "page_rig.h"

namespace {

using qnltest::PageRig;

// Planes of a page with about a quarter of the dots set, in runs as an ordered dither leaves them: a few rows of
// patterns, repeated down the page.
void PassEngineA4(benchmark::State& state) {
    const auto code = static_cast<WORD>(state.range(0));
    const LONG cx = 4960;
    const int rows = 7016;
    PageRig rig(code, cx, 2);
    const bool multi = (code & QNL_MULTILEVEL) != 0;
    std::mt19937 rng(3);
    std::vector<std::vector<BYTE>> patterns(64, std::vector<BYTE>(rig.srcWidth()));
    for (auto& p : patterns)
        for (size_t i = 0; i < p.size(); ++i) p[i] = (i / 40) % 3 == 0 ? 0 : static_cast<BYTE>(rng() & rng());
    auto fill = [&](PageRig& p, int R0, int n) {
        for (int r = 0; r < n; ++r)
            for (int k = 0; k < 4; ++k) {
                const auto& src = patterns[static_cast<size_t>((R0 + r) * 4 + k) % patterns.size()];
                std::copy(src.begin(), src.end(), p.row(r, k));
                if (multi) std::copy(src.begin(), src.end(), p.row(r, k, true));
            }
    };
    std::size_t bytes = 0;
    for (auto _ : state) bytes = rig.page(rows, fill).size();
    state.counters["stream_MB"] = static_cast<double>(bytes) / 1e6;
}

}  // namespace

BENCHMARK(PassEngineA4)->Arg(0x405)->Arg(0x400)->Arg(0x2300)->Arg(0x300)->Unit(benchmark::kMillisecond);

#include <cmath>
#include <memory>

#include "Halftone.h"
#include "colorlut.h"
#include "diffusion.h"
#include "diffusion_pixel.h"
#include "qnl_colour_tables.h"

namespace {

// An A4 page at dpi: its width (a multiple of 16) and rows.
struct A4 {
    LONG cx, rows;
    explicit A4(int dpi) : cx(dpi * 827 / 100 / 16 * 16), rows(dpi * 1169 / 100) {}
};

constexpr LONG kBandRows = 512;

// A band of a smooth picture with fine detail, every pixel a colour of its own (xRGB); the page repeats it.
std::vector<BYTE> photoBand(LONG cx) {
    std::vector<BYTE> band(static_cast<size_t>(cx * kBandRows * 4));
    for (LONG y = 0; y < kBandRows; ++y)
        for (LONG x = 0; x < cx; ++x) {
            BYTE* p = band.data() + (y * cx + x) * 4;
            p[1] = static_cast<BYTE>(128 + 120 * std::sin(x * 0.013 + y * 0.002));
            p[2] = static_cast<BYTE>(128 + 120 * std::sin(y * 0.011 + 1.0));
            p[3] = static_cast<BYTE>((x * 7 + y * 3) & 0xFF);
        }
    return band;
}

void attachBand(_SURFOBJ& so, std::vector<BYTE>& band, LONG cx, int bytesPerPixel) {
    so.pvScan0 = band.data();
    so.lDelta = cx * bytesPerPixel;
    so.iBitmapFormat = bytesPerPixel == 4 ? 5 : 3;
    so.sizlBitmap.cy = kBandRows;
}

// One page through the band driver, band after band, every band inked across the page.
void printPage(PageRig& rig, const A4& page) {
    _DEVDATA& d = *rig.dev;
    const WORD code = d.dm.dmPrivate.epInterlace;
    const int bands = static_cast<int>((page.rows + kBandRows - 1) / kBandRows);
    qnltest::clearWritten();
    d.pageSetUp = 0;
    for (int n = 0; n < bands; ++n) {
        d.numBands = static_cast<WORD>(bands);
        d.NBand = static_cast<WORD>(n);
        d.BandDepth = static_cast<WORD>(kBandRows);
        d.LastBandSz = static_cast<WORD>(page.rows - (bands - 1) * kBandRows);
        d.epMode = 1;
        d.DIBinPage = 1;
        d.epRasMini = 0;
        d.epRasMax = static_cast<short>(page.cx);
        Colordump(&d, &rig.so);
    }
    d.dm.dmPrivate.epInterlace = code;  // the halftone choice may have taken the multi-level bit off
}

// An A4 colour photo page by ordered dither through the band driver.
void DitherPageA4(benchmark::State& state) {
    const int quality = static_cast<int>(state.range(0));
    const int dpi = quality == 1 ? 300 : 600;
    const A4 page(dpi);
    PageRig rig(quality == 1 ? 0x201 : 0x300, page.cx, 2);
    std::vector<BYTE> curves(1792);
    _DEVDATA& d = *rig.dev;
    d.RGBadjsut = curves.data();
    d.dm.dmPrivate.epDocmodeType = 1;
    d.dm.dmPrivate.epColorMatch = 1;
    d.dm.dmPublic.dmPrintQuality = static_cast<short>(dpi);
    std::vector<BYTE> band = photoBand(page.cx);
    attachBand(rig.so, band, page.cx, 4);
    for (auto _ : state) printPage(rig, page);
    state.SetLabel(dpi == 600 ? "600 dpi" : "300 dpi");
    state.counters["pages/s"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
}

// The same page by error diffusion: the 600-dpi multi-level code (0x2300), the 300-dpi one (0x2205, two output
// pixels a pixel) and the 1200-dpi class (0x405, two positions of 2 x 2 dots a pixel).
void DiffusionPageA4(benchmark::State& state) {
    const auto code = static_cast<WORD>(state.range(0));
    const WORD cls = code & QNL_RESO_MASK;
    const int dpi = cls == 0x200 ? 300 : 600;  // the finest class takes 600-dpi bands and doubles them
    const A4 page(dpi);
    PageRig rig(code, page.cx, 2);
    std::vector<BYTE> curves(1792);
    _DEVDATA& d = *rig.dev;
    d.RGBadjsut = curves.data();
    d.dm.dmPrivate.epDocmodeType = 2;
    d.dm.dmPrivate.epColorMatch = 1;
    d.dm.dmPrivate.epMultibit = 1;
    d.dm.dmPrivate.epMedia = cls == 0x400 ? 1 : 0;
    d.dm.dmPublic.dmPrintQuality = static_cast<short>(dpi);
    std::vector<BYTE> band = photoBand(page.cx);
    attachBand(rig.so, band, page.cx, 4);
    for (auto _ : state) printPage(rig, page);
}

// The diffusion routine alone over an A4 page's rows of a plain mono band, whose conversion is one table look-up:
// the time of the error chains (the four inks run as one whatever the colour mode).
void DiffusionRoutineA4Grey(benchmark::State& state) {
    const auto code = static_cast<WORD>(state.range(0) | QNL_MONO);
    const WORD cls = code & QNL_RESO_MASK;
    const A4 page(cls == 0x200 ? 300 : 600);
    PageRig rig(code, page.cx, 2);
    std::vector<BYTE> curves(1792);
    for (size_t i = 0; i < curves.size(); ++i) curves[i] = static_cast<BYTE>(i);
    _DEVDATA& d = *rig.dev;
    d.RGBadjsut = curves.data();
    d.dm.dmPrivate.epMedia = cls == 0x400 ? 1 : 0;
    std::vector<BYTE> band(static_cast<size_t>(page.cx * kBandRows));
    for (LONG y = 0; y < kBandRows; ++y)
        for (LONG x = 0; x < page.cx; ++x) band[static_cast<size_t>(y * page.cx + x)] = static_cast<BYTE>((x * 7 + y * 3) & 0xFF);
    attachBand(rig.so, band, page.cx, 1);
    const PHALFTONERUN run = QnlDiffusionRoutine(code);
    const int h = QnlChunkRows(code);
    ErrorDiffusionPageStart(&d, 4, 2 * page.cx);
    for (auto _ : state)
        for (LONG y = 0; y < page.rows; y += h)
            benchmark::DoNotOptimize(run(&d, y % (kBandRows - h), page.cx, &rig.so, h, 0, page.cx));
}

// The diffusion's colour conversion alone: every row of the photo page at 600 dpi to ink values, a row at a time as
// the routines take it; Arg 1 the row conversion, 0 pixel by pixel.
void DiffusionInkRowsA4(benchmark::State& state) {
    const bool rows = state.range(0) != 0;
    const A4 page(600);
    auto dev = std::make_unique<_DEVDATA>();
    std::vector<BYTE> curves(1792);
    dev->dm.dmPublic.dmColor = 2;
    dev->dm.dmPrivate.epInterlace = 0x2300;
    dev->RGBadjsut = curves.data();
    Contrast_Bright(dev.get());
    dev->LUTpointer = const_cast<BYTE*>(qnl::cdi1200m);
    std::vector<BYTE> band = photoBand(page.cx);
    _SURFOBJ so{};
    so.sizlBitmap.cx = page.cx;
    attachBand(so, band, page.cx, 4);
    std::vector<SHORTCMYK> ink(static_cast<size_t>(page.cx));
    for (auto _ : state) {
        // One source per 16 rows, as the routines make one per call.
        for (LONG r0 = 0; r0 < page.rows; r0 += 16) {
            qnldiff::InkSource src(dev.get(), &so, true);
            for (LONG r = r0; r < r0 + 16 && r < page.rows; ++r) {
                const BYTE* row = src.row(r % kBandRows);
                if (rows) {
                    src.convert(row, 0, page.cx, ink.data());
                } else {
                    for (LONG x = 0; x < page.cx; ++x) ink[static_cast<size_t>(x)] = src.at(row, x);
                }
                benchmark::DoNotOptimize(ink.data());
            }
        }
    }
    state.SetLabel(rows ? "row conversion" : "pixel by pixel");
}

}  // namespace

BENCHMARK(DitherPageA4)->Arg(2)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(DiffusionPageA4)->Arg(0x2300)->Arg(0x2205)->Arg(0x405)->Unit(benchmark::kMillisecond);
BENCHMARK(DiffusionRoutineA4Grey)->Arg(0x2300)->Arg(0x2205)->Arg(0x405)->Unit(benchmark::kMillisecond);
BENCHMARK(DiffusionInkRowsA4)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
