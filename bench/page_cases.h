// Whole A4 pages of the photographic test picture per print mode through the band driver, shared by the two-head
// program (qnm_bench) and the four-head ones (qnm4_bench): the same cases under the same names, so that a mode's
// page times can be set side by side. Each iteration is one page; pages/s is the figure to watch.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <memory>
#include <utility>

#include "bench_rig.h"

namespace qnmbench {

// The page picture at a resolution, made once per program.
inline const PageImage& Image(int dpi, bool colour) {
    static std::map<std::pair<int, bool>, std::unique_ptr<PageImage>> cache;
    auto& slot = cache[{dpi, colour}];
    if (!slot) slot = std::make_unique<PageImage>(dpi, colour);
    return *slot;
}

inline void PagesCounter(benchmark::State& state) {
    state.counters["pages/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

inline void BM_Page(benchmark::State& state, PageMode m) {
    const PageImage& img = Image(Dpi(m.mode), m.colour);
    PageRig rig;
    rig.StartJob(m, img.width);
    for (auto _ : state) rig.Page(img);
    const uint64_t bytes = rig.EndJob();
    PagesCounter(state);
    state.counters["stream MB/page"] =
        static_cast<double>(bytes) / 1e6 / static_cast<double>(std::max<benchmark::IterationCount>(1, state.iterations()));
}

}  // namespace qnmbench

using qnmbench::BM_Page;

// X(name, settings...) once per page case.
#define NI_PAGE_CASES(X)                                                   \
    X(dither_150_colour, .mode = 0, .doc = 1)                              \
    X(dither_300_colour, .mode = 1, .doc = 1)                              \
    X(dither_600_colour, .mode = 2, .doc = 1)                              \
    X(dither_150_mono, .mode = 0, .colour = false, .doc = 1)               \
    X(dither_300_mono, .mode = 1, .colour = false, .doc = 1)               \
    X(dither_600_mono, .mode = 2, .colour = false, .doc = 1)               \
    X(dither_600_film, .mode = 2, .media = 4, .doc = 1)                    \
    X(dither_600_mirror, .mode = 2, .media = 5, .doc = 1)                  \
    X(diffusion_150_colour, .mode = 0, .doc = 2)                           \
    X(diffusion_300_colour, .mode = 1, .doc = 2)                           \
    X(diffusion_600_colour, .mode = 2, .doc = 2)                           \
    X(diffusion_300_mono, .mode = 1, .colour = false, .doc = 2)            \
    X(diffusion_600_mono, .mode = 2, .colour = false, .doc = 2)            \
    X(diffusion_600_grey_composite, .mode = 2, .colour = false, .media = 3, .doc = 1) \
    X(photo_1200_colour, .mode = 3, .doc = 1)                              \
    X(photo_1200_reduced, .mode = 3, .media = 1, .doc = 2)                 \
    X(multilevel_2400_colour, .mode = 4, .doc = 1)

#define NI_PAGE_BENCHMARK(name, ...) \
    BENCHMARK_CAPTURE(BM_Page, name, qnmbench::PageMode{__VA_ARGS__})->Unit(benchmark::kMillisecond);
