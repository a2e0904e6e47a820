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
