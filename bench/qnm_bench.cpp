// Speed of the QNM core and the fax coder: the hot stages one by one, and whole A4 pages of the photographic test
// picture per interlace class through the band driver. Each whole-page iteration is one page; the pages/s
// counter is the figure to watch. Run through scripts/bench.sh (Release build).
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "T4Encoder.h"
#include "bench_rig.h"
#include "calbink.h"
#include "colorlut.h"
#include "compress.h"
#include "page_cases.h"

namespace {

using qnmbench::Image;
using qnmbench::PageImage;
using qnmbench::PageMode;
using qnmbench::PageRig;
using qnmbench::PagesCounter;

// ---- Stages ----------------------------------------------------------------------------------------------------

// A rig whose tables for the mode are loaded (the first band of a page has run).
struct PreparedRig {
    PageRig rig;
    explicit PreparedRig(const PageMode& m) {
        const PageImage& img = Image(qnmbench::Dpi(m.mode), m.colour);
        rig.StartJob(m, img.width);
        rig.Page(img, 1);
    }
};

// RGB to ink amounts through the colour table, then calibration with black generation and ink limit: one
// iteration converts every pixel of an A4 page at 300 dpi.
void BM_ColourAndCalibration(benchmark::State& state, int doc) {
    PreparedRig prep(PageMode{.mode = 1, .doc = doc});
    const PageImage& img = Image(300, true);
    const auto* src = reinterpret_cast<const MYRGBTRIP*>(img.pixels.data());
    const std::size_t n = img.pixels.size() / sizeof(MYRGBTRIP);
    _DEVDATA* pdev = prep.rig.dev();
    for (auto _ : state) {
        uint32_t sum = 0;
        for (std::size_t i = 0; i < n; ++i) {
            MYCMYKQUAD raw;
            RgbToCmyk(&src[i], &raw, pdev);
            if (doc == 2) {
                SHORTCMYK out;
                CalbDiffuseBKS_CAL(&raw, &out, pdev);
                sum += static_cast<uint32_t>(out.cyan + out.black);
            } else {
                MYCMYKQUAD out;
                CalbDitherBKS_CAL(&raw, &out, pdev);
                sum += static_cast<uint32_t>(out.cmykCyan + out.cmykBlack);
            }
        }
        benchmark::DoNotOptimize(sum);
    }
    PagesCounter(state);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
}

// One halftone member alone over the first band of an A4 page in the mode (the band driver picks the member from
// the mode as for a real page); the pages/s counter extrapolates the band to the whole page.
void BM_Halftone(benchmark::State& state, PageMode m) {
    const PageImage& img = Image(qnmbench::Dpi(m.mode), m.colour);
    PageRig rig;
    rig.StartJob(m, img.width);
    rig.HalftoneBand(img, [&](auto&& band) {
        for (auto _ : state) benchmark::DoNotOptimize(band());
    });
    rig.EndJob();
    state.counters["pages/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * 512.0 / img.height,
                                                   benchmark::Counter::kIsRate);
}

// Halftoned plane rows of a 600-dpi page, as pass building hands them to the coders.
std::vector<std::vector<uint8_t>>& PlaneRows() {
    static std::vector<std::vector<uint8_t>> rows;
    return rows;
}
void KeepRows(_DEVDATA* pdev, _SURFOBJ* pso, int n, BOOL ink) {
    if (!ink || PlaneRows().size() >= 4 * 2048) return;
    const std::size_t len = static_cast<std::size_t>((pso->sizlBitmap.cx + 7) / 8);
    for (int l = 0; l < n; ++l)
        for (int p = 0; p < 4; ++p) {
            const uint8_t* from = pdev->CMYKbuffer + (l * 4 + p) * 1350;  // 600 dpi: lines of four 1350-byte planes
            PlaneRows().emplace_back(from, from + len);
        }
}
const std::vector<std::vector<uint8_t>>& HalftonedRows() {
    if (PlaneRows().empty()) {
        ColordumpChunkHook = &KeepRows;
        PreparedRig prep(PageMode{.mode = 2, .doc = 2});
        ColordumpChunkHook = nullptr;
    }
    return PlaneRows();
}

void BM_Compress(benchmark::State& state, int which) {
    const auto& rows = HalftonedRows();
    std::vector<uint8_t> out(3 * 2700 + 64);
    std::size_t in_bytes = 0, out_bytes = 0;
    for (auto _ : state) {
        for (const auto& r : rows) {
            auto* src = const_cast<uint8_t*>(r.data());
            const WORD len = static_cast<WORD>(r.size());
            WORD coded = 0;
            if (which == 0) {
                coded = advtiffCompress(out.data(), src, len);
            } else if (which == 1) {
                WORD l = len;
                coded = tiffComp(out.data(), src, &l);
            } else {
                WORD l = len;
                coded = tiffCompMirror(out.data(), src, &l);
            }
            in_bytes += len;
            out_bytes += coded;
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(in_bytes));
    state.counters["ratio"] = in_bytes ? static_cast<double>(out_bytes) / static_cast<double>(in_bytes) : 0;
}

// A fine-resolution A4 fax page (1728 x 2287) of text-like content, Modified Huffman coded.
void BM_FaxPageT4(benchmark::State& state) {
    constexpr int kLines = 2287;
    std::vector<uint8_t> page(static_cast<std::size_t>(kLines) * kT4LineBytes);
    qnmtest::FaxTextPage(page.data(), kLines);
    std::vector<uint8_t> out(T4MaxPageBytes(kT4LineDots, kLines));
    int32_t size = 0;
    for (auto _ : state) {
        if (!RawToG3(kT4LineDots, kLines, page.data(), out.data(), out.size(), &size, 1)) state.SkipWithError("T.4");
        benchmark::DoNotOptimize(out.data());
    }
    PagesCounter(state);
    state.counters["KB/page"] = size / 1024.0;
}

}  // namespace

BENCHMARK_CAPTURE(BM_ColourAndCalibration, dither, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ColourAndCalibration, diffusion, 2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Compress, wordrun, 0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Compress, packbits, 1)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Compress, packbits_mirror, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FaxPageT4)->Unit(benchmark::kMillisecond);

#define NI_HALFTONE(name, ...) \
    BENCHMARK_CAPTURE(BM_Halftone, name, PageMode{__VA_ARGS__})->Unit(benchmark::kMillisecond)
NI_HALFTONE(dither_150_colour_h4, .mode = 0, .doc = 1);
NI_HALFTONE(dither_300_colour_h2, .mode = 1, .doc = 1);
NI_HALFTONE(dither_600_colour, .mode = 2, .doc = 1);
NI_HALFTONE(dither_150_mono_h4, .mode = 0, .colour = false, .doc = 1);
NI_HALFTONE(dither_300_mono_h2, .mode = 1, .colour = false, .doc = 1);
NI_HALFTONE(dither_600_mono, .mode = 2, .colour = false, .doc = 1);
NI_HALFTONE(diffusion_150_colour, .mode = 0, .doc = 2);
NI_HALFTONE(diffusion_300_colour, .mode = 1, .doc = 2);
NI_HALFTONE(diffusion_600_colour, .mode = 2, .doc = 2);
NI_HALFTONE(diffusion_300_mono, .mode = 1, .colour = false, .doc = 2);
NI_HALFTONE(diffusion_600_mono, .mode = 2, .colour = false, .doc = 2);
NI_HALFTONE(diffusion_600_grey_composite, .mode = 2, .colour = false, .media = 3, .doc = 1);
NI_HALFTONE(diffusion_1200, .mode = 3, .doc = 1);
NI_HALFTONE(diffusion_1200_reduced, .mode = 3, .media = 1, .doc = 2);
NI_HALFTONE(diffusion_2400_multilevel, .mode = 4, .doc = 1);
#undef NI_HALFTONE

NI_PAGE_CASES(NI_PAGE_BENCHMARK)

BENCHMARK_MAIN();
