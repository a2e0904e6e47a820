// The device writer against a slow machine: whole A4 jobs through the engine (job header, page, bands, page end,
// job end, writer deleted after its last buffer) with a write procedure that sleeps for a fixed time per buffer
// handed over. Rendering and writing overlap when a job takes about max(render, write) rather than their sum.
//
//   BM_WriterJob/<mode>/<µs per buffer>: counters render_ms (the same job with an instant write procedure, measured
//   once per case), write_ms (time slept in the write procedure per job), writes (buffers per job) and
//   overlap = (render_ms + write_ms - job time) / min(render_ms, write_ms): 1 when the shorter side is fully
//   hidden behind the longer, 0 when they add up.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "EngineNCL.h"
#include "Exception.h"
#include "bench_rig.h"

namespace {

using qnmbench::PageImage;
using qnmbench::PageMode;

const PageImage& WriterImage(int dpi) {
    static std::map<int, std::unique_ptr<PageImage>> cache;
    auto& slot = cache[dpi];
    if (!slot) slot = std::make_unique<PageImage>(dpi, true);
    return *slot;
}

// The machine: sleeps for a fixed time per buffer, counts buffers and the time slept.
struct SlowMachine {
    std::chrono::microseconds perWrite{0};
    uint64_t writes = 0;
    uint64_t bytes = 0;
    std::chrono::nanoseconds slept{0};

    static OSStatus Write(void* job, char*, uint32_t* count, Boolean) {
        auto* m = static_cast<SlowMachine*>(job);
        ++m->writes;
        m->bytes += *count;
        if (m->perWrite.count() > 0) {
            const auto start = std::chrono::steady_clock::now();
            std::this_thread::sleep_for(m->perWrite);
            m->slept += std::chrono::steady_clock::now() - start;
        }
        return 0;
    }
};

// One whole A4 job of one page through the engine, as the page and band loop drives it.
void EngineJob(const PageMode& m, const PageImage& img, SlowMachine& machine) {
    auto sp = std::make_unique<sdata>();
    auto dev = std::make_unique<_DEVDATA>();
    _SURFOBJ so{};
    sdata& j = *sp;
    j.pdev = dev.get();
    j.pso = &so;
    FillA4Job(j, m);
    j.bandTotal = static_cast<int16_t>((img.height + 511) / 512);
    j.lastBandH = static_cast<int16_t>(img.height - 512 * (j.bandTotal - 1));

    PMIOProcs procs{};
    procs.PMIOWriteProc = &SlowMachine::Write;
    std::vector<uint8_t> band;
    TEngineNCL* engine = new TEngineNCL;
    if (engine == nullptr) throw std::runtime_error("no engine");
    engine->Initialize(&machine);
    const FAILCode code = RunGuarded([&] {
        engine->OpenJob(1, 8, &procs, sp.get());
        engine->OpenPage(1, 32, sp.get());
        for (int b = 0; b < j.bandTotal; ++b) {
            const int h = b == j.bandTotal - 1 ? j.lastBandH : 512;
            const std::size_t bytes = static_cast<std::size_t>(img.width) * h * 4;
            band.assign(img.pixels.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(b) * 512 * img.width * 4),
                        img.pixels.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(b) * 512 * img.width * 4 + bytes));
            engine->PrintBand(band.data(), static_cast<uint32_t>(bytes), static_cast<uint32_t>(img.width),
                              static_cast<uint32_t>(h), 32);
        }
        engine->ClosePage(0);
        engine->CloseJob();
    });
    delete engine;
    if (code != 0) throw std::runtime_error("the job raised");
}

double Milliseconds(std::chrono::nanoseconds d) { return std::chrono::duration<double, std::milli>(d).count(); }

void BM_WriterJob(benchmark::State& state, PageMode m) {
    const PageImage& img = WriterImage(qnmbench::Dpi(m.mode));
    const std::chrono::microseconds perWrite(state.range(0));
    // The render side alone: the same job with an instant write procedure (best of three).
    std::chrono::nanoseconds render = std::chrono::nanoseconds::max();
    for (int i = 0; i < 3; ++i) {
        SlowMachine instant;
        const auto start = std::chrono::steady_clock::now();
        EngineJob(m, img, instant);
        render = std::min<std::chrono::nanoseconds>(render, std::chrono::steady_clock::now() - start);
    }
    SlowMachine machine;
    machine.perWrite = perWrite;
    std::chrono::nanoseconds total{0};
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        EngineJob(m, img, machine);
        total += std::chrono::steady_clock::now() - start;
    }
    const double jobs = static_cast<double>(state.iterations());
    const double renderMs = Milliseconds(render);
    const double writeMs = Milliseconds(machine.slept) / jobs;
    const double jobMs = Milliseconds(total) / jobs;
    state.counters["render_ms"] = renderMs;
    state.counters["write_ms"] = writeMs;
    state.counters["job_ms"] = jobMs;
    state.counters["writes"] = static_cast<double>(machine.writes) / jobs;
    const double shorter = std::min(renderMs, writeMs);
    state.counters["overlap"] = shorter > 0 ? (renderMs + writeMs - jobMs) / shorter : 0;
}

// 300-dpi ordered dither and 600-dpi error diffusion, colour; the sleep per buffer from none, through one that
// makes the writing about as long as the rendering, to a machine several times slower than the rendering.
BENCHMARK_CAPTURE(BM_WriterJob, dither_300, PageMode{.mode = 1, .colour = true, .media = 0, .doc = 1})
    ->Arg(0)->Arg(1000)->Arg(2500)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_CAPTURE(BM_WriterJob, diffusion_600, PageMode{.mode = 2, .colour = true, .media = 0, .doc = 2})
    ->Arg(0)->Arg(1000)->Arg(2500)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
