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

#include "Halftone.h"
#include "colorlut.h"

namespace {

// An A4 colour photo page by ordered dither through the band driver: 512-row bands of a smooth picture with
// fine detail, every pixel a colour of its own.
void DitherPageA4(benchmark::State& state) {
    const int quality = static_cast<int>(state.range(0));
    const int dpi = quality == 1 ? 300 : 600;
    const LONG cx = dpi * 827 / 100 / 16 * 16;
    const LONG rows = dpi * 1169 / 100;
    const WORD code = quality == 1 ? 0x201 : 0x300;
    PageRig rig(code, cx, 2);
    std::vector<BYTE> curves(1792);
    _DEVDATA& d = *rig.dev;
    d.RGBadjsut = curves.data();
    d.dm.dmPrivate.epDocmodeType = 1;
    d.dm.dmPrivate.epColorMatch = 1;
    d.dm.dmPublic.dmPrintQuality = static_cast<short>(dpi);
    const LONG bandH = 512;
    std::vector<BYTE> band(static_cast<size_t>(cx * bandH * 4));
    for (LONG y = 0; y < bandH; ++y)
        for (LONG x = 0; x < cx; ++x) {
            BYTE* p = band.data() + (y * cx + x) * 4;
            p[1] = static_cast<BYTE>(128 + 120 * std::sin(x * 0.013 + y * 0.002));
            p[2] = static_cast<BYTE>(128 + 120 * std::sin(y * 0.011 + 1.0));
            p[3] = static_cast<BYTE>((x * 7 + y * 3) & 0xFF);
        }
    rig.so.pvScan0 = band.data();
    rig.so.lDelta = cx * 4;
    rig.so.iBitmapFormat = 5;
    rig.so.sizlBitmap.cy = bandH;
    const int bands = static_cast<int>((rows + bandH - 1) / bandH);
    for (auto _ : state) {
        qnltest::clearWritten();
        d.pageSetUp = 0;
        for (int n = 0; n < bands; ++n) {
            d.numBands = static_cast<WORD>(bands);
            d.NBand = static_cast<WORD>(n);
            d.BandDepth = static_cast<WORD>(bandH);
            d.LastBandSz = static_cast<WORD>(rows - (bands - 1) * bandH);
            d.epMode = 1;
            d.epRasMini = 0;
            d.epRasMax = static_cast<short>(cx);
            Colordump(&d, &rig.so);
        }
    }
    state.SetLabel(dpi == 600 ? "600 dpi" : "300 dpi");
    state.counters["pages/s"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

BENCHMARK(DitherPageA4)->Arg(2)->Arg(1)->Unit(benchmark::kMillisecond);

#include "diffusion.h"

namespace {

// An A4 colour photo page by error diffusion through the band driver: the 600-dpi multi-level code (0x2300), the
// 300-dpi one (0x2205, two output pixels a pixel) and the 1200-dpi class (0x405, two positions of 2 x 2 dots a
// pixel).
void DiffusionPageA4(benchmark::State& state) {
    const auto code = static_cast<WORD>(state.range(0));
    const WORD cls = code & QNL_RESO_MASK;
    const int dpi = cls == 0x200 ? 300 : 600;  // the finest class takes 600-dpi bands and doubles them
    const LONG cx = dpi * 827 / 100 / 16 * 16;
    const LONG rows = dpi * 1169 / 100;
    PageRig rig(code, cx, 2);
    std::vector<BYTE> curves(1792);
    _DEVDATA& d = *rig.dev;
    d.RGBadjsut = curves.data();
    d.dm.dmPrivate.epDocmodeType = 2;
    d.dm.dmPrivate.epColorMatch = 1;
    d.dm.dmPrivate.epMultibit = 1;
    d.dm.dmPrivate.epMedia = cls == 0x400 ? 1 : 0;
    d.dm.dmPublic.dmPrintQuality = static_cast<short>(dpi);
    const LONG bandH = 512;
    std::vector<BYTE> band(static_cast<size_t>(cx * bandH * 4));
    for (LONG y = 0; y < bandH; ++y)
        for (LONG x = 0; x < cx; ++x) {
            BYTE* p = band.data() + (y * cx + x) * 4;
            p[1] = static_cast<BYTE>(128 + 120 * std::sin(x * 0.013 + y * 0.002));
            p[2] = static_cast<BYTE>(128 + 120 * std::sin(y * 0.011 + 1.0));
            p[3] = static_cast<BYTE>((x * 7 + y * 3) & 0xFF);
        }
    rig.so.pvScan0 = band.data();
    rig.so.lDelta = cx * 4;
    rig.so.iBitmapFormat = 5;
    rig.so.sizlBitmap.cy = bandH;
    const int bands = static_cast<int>((rows + bandH - 1) / bandH);
    for (auto _ : state) {
        qnltest::clearWritten();
        d.pageSetUp = 0;
        d.dm.dmPrivate.epInterlace = code;
        for (int n = 0; n < bands; ++n) {
            d.numBands = static_cast<WORD>(bands);
            d.NBand = static_cast<WORD>(n);
            d.BandDepth = static_cast<WORD>(bandH);
            d.LastBandSz = static_cast<WORD>(rows - (bands - 1) * bandH);
            d.epMode = 1;
            d.DIBinPage = 1;
            d.epRasMini = 0;
            d.epRasMax = static_cast<short>(cx);
            Colordump(&d, &rig.so);
        }
    }
}

}  // namespace

BENCHMARK(DiffusionPageA4)->Arg(0x2300)->Arg(0x2205)->Arg(0x405)->Unit(benchmark::kMillisecond);

namespace {

// The diffusion routine alone over an A4 page's rows of a plain mono band, whose conversion is one table look-up:
// the time of the error chains (the four inks run as one whatever the colour mode).
void DiffusionRoutineA4Grey(benchmark::State& state) {
    const auto code = static_cast<WORD>(state.range(0) | QNL_MONO);
    const WORD cls = code & QNL_RESO_MASK;
    const int dpi = cls == 0x200 ? 300 : 600;
    const LONG cx = dpi * 827 / 100 / 16 * 16;
    const LONG rows = dpi * 1169 / 100;
    PageRig rig(code, cx, 2);
    std::vector<BYTE> curves(1792);
    for (size_t i = 0; i < curves.size(); ++i) curves[i] = static_cast<BYTE>(i);
    _DEVDATA& d = *rig.dev;
    d.RGBadjsut = curves.data();
    d.dm.dmPrivate.epMedia = cls == 0x400 ? 1 : 0;
    const LONG bandH = 512;
    std::vector<BYTE> band(static_cast<size_t>(cx * bandH));
    for (LONG y = 0; y < bandH; ++y)
        for (LONG x = 0; x < cx; ++x) band[static_cast<size_t>(y * cx + x)] = static_cast<BYTE>((x * 7 + y * 3) & 0xFF);
    rig.so.pvScan0 = band.data();
    rig.so.lDelta = cx;
    rig.so.iBitmapFormat = 3;
    rig.so.sizlBitmap.cy = bandH;
    const PHALFTONERUN run = QnlDiffusionRoutine(code);
    const int h = QnlChunkRows(code);
    ErrorDiffusionPageStart(&d, 4, 2 * cx);
    for (auto _ : state)
        for (LONG y = 0; y < rows; y += h) benchmark::DoNotOptimize(run(&d, y % (bandH - h), cx, &rig.so, h, 0, cx));
}

}  // namespace

BENCHMARK(DiffusionRoutineA4Grey)->Arg(0x2300)->Arg(0x2205)->Arg(0x405)->Unit(benchmark::kMillisecond);
