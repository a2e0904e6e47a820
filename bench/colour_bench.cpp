// Speed of the ordered dither's colour chain in its run form (tables gathered once per call, the blend as
// multiply-adds, the previous pixel's result reused): every pixel of an A4 page of the photographic picture at
// 300 dpi, row by row, as the colour dither hands it runs of pixels. Compare with BM_ColourAndCalibration/dither,
// the same chain one call per pixel.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_rig.h"
#include "calbink.h"
#include "colorlut.h"

namespace {

void BM_DitherInkRow(benchmark::State& state) {
    const qnmbench::PageImage img(300, true);
    qnmbench::PageRig rig;
    rig.StartJob(qnmbench::PageMode{.mode = 1, .doc = 1}, img.width);
    rig.Page(img, 1);  // the tables of the mode are loaded by the page's first band
    _DEVDATA* pdev = rig.dev();
    std::vector<WORD> planes[4];
    for (auto& p : planes) p.resize(static_cast<std::size_t>(img.width));
    const auto* src = reinterpret_cast<const MYRGBTRIP*>(img.pixels.data());
    for (auto _ : state) {
        DitherInkRun run;
        PrepareDitherInk(pdev, &run);
        for (int y = 0; y < img.height; ++y)
            RgbToDitherInkRow(&run, src + static_cast<std::size_t>(y) * img.width, img.width, planes[0].data(),
                              planes[1].data(), planes[2].data(), planes[3].data());
        benchmark::DoNotOptimize(planes[3].data());
    }
    rig.EndJob();
    state.counters["pages/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(img.width) * img.height);
}

}  // namespace

BENCHMARK(BM_DitherInkRow)->Unit(benchmark::kMillisecond);
