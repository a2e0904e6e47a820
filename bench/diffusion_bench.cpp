// The error-diffusion members with the colour conversion mostly out of the way: the first band of the photographic
// page with every pixel repeated over a run of 16 columns, so the members' one-entry colour cache converts once
// per run and the time is that of the filter, quantiser and packing. The ink values are still the picture's.
#include <benchmark/benchmark.h>

#include "bench_rig.h"
#include "calbink.h"

namespace {

using qnmbench::PageImage;
using qnmbench::PageMode;
using qnmbench::PageRig;

const PageImage& RunImage(int dpi, bool colour)
{
    static std::map<std::pair<int, bool>, std::unique_ptr<PageImage>> cache;
    auto& slot = cache[{dpi, colour}];
    if (!slot) {
        slot = std::make_unique<PageImage>(dpi, colour);
        const std::size_t px = colour ? 4 : 1;
        auto& p = slot->pixels;
        for (int y = 0; y < slot->height; ++y)
            for (int x = 0; x < slot->width; ++x) {
                const std::size_t at = (static_cast<std::size_t>(y) * slot->width + x) * px;
                const std::size_t from = (static_cast<std::size_t>(y) * slot->width + (x & ~15)) * px;
                for (std::size_t b = 0; b < px; ++b) p[at + b] = p[from + b];
            }
    }
    return *slot;
}

void BM_DiffusionKernel(benchmark::State& state, PageMode m)
{
    const PageImage& img = RunImage(qnmbench::Dpi(m.mode), m.colour);
    PageRig rig;
    rig.StartJob(m, img.width);
    rig.HalftoneBand(img, [&](auto&& band) {
        for (auto _ : state) benchmark::DoNotOptimize(band());
    });
    rig.EndJob();
    // Source pixels of the band, so that ns per pixel can be read off.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(img.width) * 512);
}

#define NI_DIFFUSION_KERNEL(name, ...) \
    BENCHMARK_CAPTURE(BM_DiffusionKernel, name, PageMode{__VA_ARGS__})->Unit(benchmark::kMillisecond)

NI_DIFFUSION_KERNEL(diffusion_300_colour, .mode = 1, .doc = 2);
NI_DIFFUSION_KERNEL(diffusion_600_colour, .mode = 2, .doc = 2);
NI_DIFFUSION_KERNEL(diffusion_600_mono, .mode = 2, .colour = false, .doc = 2);
NI_DIFFUSION_KERNEL(diffusion_600_grey_composite, .mode = 2, .colour = false, .media = 3, .doc = 1);
NI_DIFFUSION_KERNEL(diffusion_1200, .mode = 3, .doc = 1);
NI_DIFFUSION_KERNEL(diffusion_1200_reduced, .mode = 3, .media = 1, .doc = 2);
NI_DIFFUSION_KERNEL(diffusion_2400_multilevel, .mode = 4, .doc = 1);

// The colour chain in the row form the diffusion members feed their chunks through, over every pixel of the
// photographic page (not the repeated one above) in runs of 256: ns per pixel of what a page spends on colour.
void BM_DiffuseInkRow(benchmark::State& state, int dpi)
{
    static const PageImage img(dpi, true);
    PageRig rig;
    rig.StartJob(PageMode{.mode = dpi == 300 ? 1 : 2, .doc = 2}, img.width);
    rig.Page(img, 1);
    const auto* src = reinterpret_cast<const MYRGBTRIP*>(img.pixels.data());
    const LONG n = static_cast<LONG>(img.pixels.size() / sizeof(MYRGBTRIP));
    SHORTCMYK out[256];
    for (auto _ : state) {
        unsigned sum = 0;
        for (LONG i = 0; i < n; i += 256) {
            const LONG m = n - i < 256 ? n - i : 256;
            RgbToDiffuseInkRow(rig.dev(), src + i, m, out);
            sum += static_cast<unsigned>(out[0].cyan + out[m - 1].black);
        }
        benchmark::DoNotOptimize(sum);
    }
    rig.EndJob();
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
}
BENCHMARK_CAPTURE(BM_DiffuseInkRow, diffusion_600_colour, 600)->Unit(benchmark::kMillisecond);

}  // namespace
