// Speed of the back end of the QNM core on fixed inputs that no other stage changes: the row coders against their
// plain byte-at-a-time forms (tests/qnm_compress/reference_coders.h) on the same rows, the inked-extent finders on
// blank and margined bands, and pass building of a 600-dpi chunk. Each pair of core/reference cases runs on the
// same input, so the ratio of their times is the coder's gain whatever the machine's load.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "../tests/qnm_compress/reference_coders.h"
#include "Halftone.h"
#include "bench_rig.h"
#include "compress.h"
#include "interlace.h"
#include "test_image.h"

namespace {

constexpr int kWidth600 = 4961;                      // A4 at 600 dpi
constexpr int kRowBytes600 = (kWidth600 + 7) / 8;    // 621 bytes per plane row
constexpr int kRows = 2048;

// Plane rows of the photographic picture at 600 dpi: `dense` dots by a 4x4 ordered threshold of one channel, or
// scattered dots of the same density as a diffusion gives.
const std::vector<std::vector<uint8_t>>& Rows(bool scattered) {
    static std::vector<std::vector<uint8_t>> rows[2];
    auto& r = rows[scattered ? 1 : 0];
    if (!r.empty()) return r;
    static const int kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    std::mt19937 rng(5);
    for (int y = 0; y < kRows; ++y) {
        for (int ch = 0; ch < 4; ++ch) {
            std::vector<uint8_t> row(kRowBytes600, 0);
            for (int x = 0; x < kWidth600; ++x) {
                const uint32_t px = qnmtest::PhotoPixel(x, y * 3, kWidth600);
                const int v = ch == 3 ? 255 - static_cast<int>(((px >> 16) & 0xFF) + ((px >> 8) & 0xFF) + (px & 0xFF)) / 3
                                      : 255 - static_cast<int>((px >> (8 * (2 - ch))) & 0xFF);
                const int level = scattered ? static_cast<int>(rng() & 0xFF) : kBayer[y & 3][x & 3] * 16 + 8;
                if (v > level) row[static_cast<std::size_t>(x / 8)] |= static_cast<uint8_t>(0x80 >> (x & 7));
            }
            r.push_back(std::move(row));
        }
    }
    return r;
}

// which: 0 word-run, 1 PackBits, 2 PackBits mirrored, 3 word-run bounded by the row's length (as the record
// builder calls it); reference: the plain coder.
void BM_BackCoder(benchmark::State& state, int which, bool reference, bool scattered) {
    const auto& rows = Rows(scattered);
    std::vector<uint8_t> out(3 * 2700 + 64);
    std::size_t in = 0, coded = 0;
    for (auto _ : state) {
        for (const auto& row : rows) {
            const BYTE* src = row.data();
            const WORD len = static_cast<WORD>(row.size());
            DWORD n = 0;
            if (which == 3) {
                n = reference ? qnmref::WordRunRef(out.data(), len, src, len) : advtiffCompressBounded(out.data(), len, src, len);
            } else if (which == 0) {
                n = reference ? qnmref::WordRunRef(out.data(), 0xFFFFFFFEu, src, len)
                              : advtiffCompress(out.data(), const_cast<BYTE*>(src), len);
            } else if (reference) {
                n = which == 1 ? qnmref::PackBitsRef(out.data(), 0xFFFFFFFEu, [src](DWORD i) { return src[i]; }, len)
                               : qnmref::PackBitsRef(out.data(), 0xFFFFFFFEu,
                                                     [src, len](DWORD i) { return mirrorTbl[src[len - 1 - i]]; }, len);
            } else {
                WORD l = len;
                n = which == 1 ? tiffComp(out.data(), const_cast<BYTE*>(src), &l)
                               : tiffCompMirror(out.data(), const_cast<BYTE*>(src), &l);
            }
            in += len;
            coded += n;
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(in));
    state.counters["ratio"] = in ? static_cast<double>(coded) / static_cast<double>(in) : 0;
}

// A 512-row band 4961 pixels wide: blank, or white with the picture between 1/8 and 7/8 of the width (margins on
// both sides, as most documents have).
struct ExtentBand {
    std::vector<uint8_t> px;
    _SURFOBJ so{};
    std::unique_ptr<_DEVDATA> dev = std::make_unique<_DEVDATA>();
    ExtentBand(bool colour, bool blank) {
        const int bpp = colour ? 4 : 1;
        px.assign(static_cast<std::size_t>(kWidth600) * 512 * bpp, 0xFF);
        if (!blank)
            for (int y = 0; y < 512; ++y)
                for (int x = kWidth600 / 8; x < kWidth600 * 7 / 8; ++x) {
                    const uint32_t p = qnmtest::PhotoPixel(x, y, kWidth600);
                    uint8_t* q = &px[(static_cast<std::size_t>(y) * kWidth600 + x) * bpp];
                    if (colour) {
                        q[1] = static_cast<uint8_t>(p >> 16);
                        q[2] = static_cast<uint8_t>(p >> 8);
                        q[3] = static_cast<uint8_t>(p);
                    } else {
                        q[0] = static_cast<uint8_t>(p >> 8);
                    }
                }
        so.sizlBitmap.cx = kWidth600;
        so.sizlBitmap.cy = 512;
        so.pvScan0 = px.data();
        so.lDelta = kWidth600 * bpp;
        so.iBitmapFormat = colour ? 5 : 3;
        dev->numBands = 14;
        dev->NBand = 0;
    }
};

void BM_BackExtent(benchmark::State& state, bool colour, bool blank) {
    ExtentBand b(colour, blank);
    for (auto _ : state) {
        LONG l = colour ? Cutspc_left24(b.dev.get(), &b.so) : Cutspc_left8(b.dev.get(), &b.so);
        LONG r = colour ? Cutspc_right24(b.dev.get(), &b.so) : Cutspc_right8(b.dev.get(), &b.so);
        benchmark::DoNotOptimize(l);
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(b.px.size()) * 2);
}

// Pass building alone: 16-row chunks of fixed 600-dpi plane rows filed and sent, as many as an A4 page has.
void BM_BackPasses(benchmark::State& state, bool scattered, int media) {
    qnmbench::PageRig rig;
    rig.StartJob(qnmbench::PageMode{.mode = 2, .media = media, .doc = 1}, kWidth600);
    _DEVDATA* pdev = rig.dev();
    ColorStartPageQr(pdev);
    std::vector<uint8_t> work(102600 + 64, 0);
    pdev->CompBuf = reinterpret_cast<char*>(work.data());
    pdev->epStretBuff = reinterpret_cast<char*>(work.data() + 5400);
    pdev->CMYKbuffer = work.data() + 16200;
    const auto& rows = Rows(scattered);
    std::vector<std::vector<uint8_t>> chunks;
    for (std::size_t c = 0; c + 64 <= rows.size(); c += 64) {
        std::vector<uint8_t> chunk(86400, 0);
        for (int l = 0; l < 16; ++l)
            for (int p = 0; p < 4; ++p)
                std::memcpy(&chunk[static_cast<std::size_t>(l * 4 + p) * 1350], rows[c + static_cast<std::size_t>(l * 4 + p)].data(),
                            kRowBytes600);
        chunks.push_back(std::move(chunk));
    }
    _SURFOBJ so{};
    so.sizlBitmap.cx = kWidth600;
    so.sizlBitmap.cy = 512;
    pdev->epRasMini = 0;
    pdev->epRasMax = kWidth600;
    pdev->NBand = 0;
    const int chunksPerPage = 7016 / 16;
    for (auto _ : state) {
        pdev->firstF = 1;
        for (int i = 0; i < chunksPerPage; ++i) {
            pdev->CMYKbuffer = chunks[static_cast<std::size_t>(i) % chunks.size()].data();
            makeSendData(pdev, 16, &so, 1);
            pdev->firstF = 0;
        }
        pdev->firstF = 2;
        makeSendData(pdev, 0, &so, 1);
    }
    rig.EndJob();
    state.counters["pages/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK_CAPTURE(BM_BackCoder, wordrun_ordered, 0, false, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_BackCoder, wordrun_ordered_reference, 0, true, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_BackCoder, wordrun_scattered, 0, false, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_BackCoder, wordrun_scattered_reference, 0, true, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_BackCoder, wordrun_bounded_ordered, 3, false, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_BackCoder, wordrun_bounded_ordered_reference, 3, true, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_BackCoder, wordrun_bounded_scattered, 3, false, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_BackCoder, wordrun_bounded_scattered_reference, 3, true, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_BackCoder, packbits_scattered, 1, false, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_BackCoder, packbits_scattered_reference, 1, true, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_BackCoder, packbits_mirror_scattered, 2, false, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_BackCoder, packbits_mirror_scattered_reference, 2, true, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_BackExtent, colour_blank, true, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_BackExtent, colour_margins, true, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_BackExtent, grey_blank, false, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_BackExtent, grey_margins, false, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_BackPasses, ordered_600, false, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BackPasses, scattered_600, true, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BackPasses, scattered_600_mirror, true, 5)->Unit(benchmark::kMillisecond);
