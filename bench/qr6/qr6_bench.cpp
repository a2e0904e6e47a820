// A4 photo pages at 600 dpi through the QR6 core's strip loop: every strip halftoned (ordered dither or error
// diffusion) and filed into passes, the passes coded and written to a writer that discards them.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "Halftone.h"
#include "PMIOHelper.h"
#include "colorlut.h"
#include "diffsn.h"
#include "dither.h"
#include "interlace.h"
#include "test_image.h"
#include "qr6_colour_tables.h"

namespace {

// Reports success for each buffer and leaves the count as it was, so the timings cover halftoning,
// coding and buffering but no output cost.
OSStatus Discard(void*, char*, uint32_t*, Boolean) { return 0; }

struct A4 {
    static constexpr LONG kWidth = 4960, kHeight = 7016;  // 8.27 x 11.69 inch
    // 4960 * 7016 pixels of 4 bytes come to 139,197,440 bytes. The vector starts zeroed, and byte
    // 0 of each pixel stays 0 because the constructor fills only bytes 1 to 3 (R, G, B).
    std::vector<uint8_t> pixels = std::vector<uint8_t>(static_cast<size_t>(kWidth) * kHeight * 4);
    A4() {
        for (LONG y = 0; y < kHeight; ++y)
            for (LONG x = 0; x < kWidth; ++x) {
                const uint32_t px = qnmtest::PhotoPixel(x, y, kWidth);
                uint8_t* p = &pixels[(static_cast<size_t>(y) * kWidth + x) * 4];
                p[1] = static_cast<uint8_t>(px >> 16);
                p[2] = static_cast<uint8_t>(px >> 8);
                p[3] = static_cast<uint8_t>(px);
            }
    }
};

// Built on the first call and then shared by the benchmarks, so the large picture is made once,
// outside the timed loop.
const A4& Page() {
    static const A4 page;
    return page;
}

// Sets up the device record and its memory once, then times whole pages. The caller must pair mode
// with a routine that suits it: the low nibble of mode decides the strip height and the dot width
// used here.
void PrintPage(benchmark::State& state, BYTE mode, PHALFTONERUN run) {
    const A4& page = Page();
    auto dev = std::make_unique<_DEVDATA>();
    dev->dm.dmPublic.dmColor = 2;
    dev->dm.dmPublic.dmPrintQuality = 600;
    dev->dm.dmPrivate.epInterlace = mode;
    dev->dm.dmPrivate.epCompression = 2;
    dev->dm.dmPrivate.epMultibit = 1;
    dev->dm.dmPrivate.epPrintDensity = (mode & QR6_NIBBLE_MASK) == 6 ? 3 : 2;
    dev->BandDepth = 512;
    dev->epCrntMulti = (mode & QR6_MULTILEVEL) ? 0x31 : 0x10;
    // The pool is sized for this mode and page width and then carved into the record, so it must
    // live as long as dev is in use.
    const Qr6PoolLayout layout = Qr6PoolSizing(mode, A4::kWidth);
    std::vector<uint8_t> pool(layout.total);
    Qr6CarvePool(dev.get(), pool.data(), layout);
    // One block split in order: CompBuf, epStretBuff, CMYKbuffer, CMYKbuffer1. The two CMYK
    // buffers must stay adjacent, since the band loop clears both with one memset.
    std::vector<uint8_t> work(QR6_GRAYMEM_SIZE);
    dev->CompBuf = reinterpret_cast<PCHAR>(work.data());
    dev->epStretBuff = dev->CompBuf + QR6_COMPBUF_SIZE;
    dev->CMYKbuffer = work.data() + QR6_COMPBUF_SIZE + QR6_STRETBUF_SIZE;
    dev->CMYKbuffer1 = dev->CMYKbuffer + QR6_CMYKBUF_SIZE;
    Contrast_Bright(dev.get());
    dev->LUTpointer = LoadColorTbl(dev.get(), 1);
    _SURFOBJ pso{};
    pso.sizlBitmap.cx = A4::kWidth;
    pso.sizlBitmap.cy = 512;
    pso.lDelta = A4::kWidth * 4;
    pso.iBitmapFormat = 5;
    // Rounds up: (7016 + 511) / 512 = 14 bands, which leaves 7016 - 13 * 512 = 360 rows for the
    // last one.
    const int bands = (A4::kHeight + 511) / 512;
    dev->numBands = static_cast<WORD>(bands);
    dev->LastBandSz = static_cast<WORD>(A4::kHeight - (bands - 1) * 512);
    // Width rounded up to a multiple of 16 and capped at the plane width; 4960 is already such a
    // multiple.
    const LONG span = std::min<LONG>((A4::kWidth + 15) / 16 * 16, QR6_PLANE_PIXELS);
    const bool fine = (mode & QR6_NIBBLE_MASK) == 6;  // strips of 4 rows, two by two dots a pixel
    const LONG strip = fine ? 4 : 16;

    for (auto _ : state) {
        dev->ioh = PMIOCreateHelper(kIOFirstBufferSize, kIOBufferSize, nullptr, &Discard);
        dev->epheadPosition = 0;
        dev->firstF = 1;
        for (int k = 0; k < GetBuffnum(mode); ++k) clearBuf(dev.get(), k);
        ErrorDiffusionPageStart(dev.get(), 4, A4::kWidth * (fine ? 2 : 1));
        for (int b = 0; b < bands; ++b) {
            dev->NBand = static_cast<WORD>(b);
            // The cast is needed because pvScan0 is a pointer to non-const. The page is shared, so
            // nothing may write through it.
            pso.pvScan0 = const_cast<uint8_t*>(page.pixels.data()) + static_cast<size_t>(b) * 512 * pso.lDelta;
            const LONG rows = b == bands - 1 ? dev->LastBandSz : 512;
            std::memset(dev->CMYKbuffer, 0, 2 * QR6_CMYKBUF_SIZE);
            for (LONG s = 0; s < rows; s += strip) {
                const BOOL ink = run(dev.get(), s, A4::kWidth, &pso, static_cast<int>(strip), 0, span);
                // The last band's 360 rows are no multiple of 16: at s = 352 only 8 rows are
                // passed on. With strips of 4 they divide evenly into 90.
                makeSendData(dev.get(), static_cast<int>(std::min<LONG>(strip, rows - s)), &pso, ink);
                dev->firstF = 0;
                // The dither routines get a cleared strip area after each inked strip; the
                // diffusion routines go on without this clear.
                if (ink && (run == dithering_portrait128 || run == dithering_portrait128Plain))
                    std::memset(dev->CMYKbuffer, 0, static_cast<size_t>(strip) * 4 * QR6_PLANE_BYTES);
            }
        }
        // The closing call passes no new rows. epChgIntlace is raised for it alone and lowered
        // again, so the next iteration starts as the first did.
        dev->firstF = 2;
        dev->epChgIntlace = 1;
        makeSendData(dev.get(), 0, &pso, 1);
        dev->epChgIntlace = 0;
        PMIODelete(dev->ioh);
        dev->ioh = nullptr;
    }
    // One iteration is one page, so the rate is pages over measured time: 250 ms a page would show
    // as 4.
    state.counters["pages/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void Qr6A4DitherColour600(benchmark::State& s) { PrintPage(s, 0x04, dithering_portrait128); }
// Low nibble 4, as in the dither case, so strips stay 16 rows high; only bit 0x20 of the mode
// differs.
void Qr6A4DiffusionColour600(benchmark::State& s) { PrintPage(s, 0x24, diffusion_portraitM2); }
// The finest step: the same page diffused into two by two dots a pixel.
void Qr6A4DiffusionFineColour600(benchmark::State& s) { PrintPage(s, 0x06, diffusion_portraitS_vh2); }
// Multi-level off: the same page diffused by the single-drop routine.
void Qr6A4DiffusionSingleColour600(benchmark::State& s) { PrintPage(s, 0x04, diffusion_portraitS); }
// The routines pixel by pixel, as they were before the fast forms: the gain of those.
void Qr6A4DitherColour600Plain(benchmark::State& s) { PrintPage(s, 0x04, dithering_portrait128Plain); }
// Each plain variant keeps the mode of its fast counterpart, so the routine is the only difference
// between the two timings.
void Qr6A4DiffusionColour600Plain(benchmark::State& s) { PrintPage(s, 0x24, diffusion_portraitM2Plain); }
void Qr6A4DiffusionSingleColour600Plain(benchmark::State& s) { PrintPage(s, 0x04, diffusion_portraitSPlain); }
void Qr6A4DiffusionFineColour600Plain(benchmark::State& s) { PrintPage(s, 0x06, diffusion_portraitS_vh2Plain); }
BENCHMARK(Qr6A4DitherColour600)->Unit(benchmark::kMillisecond);
BENCHMARK(Qr6A4DiffusionColour600)->Unit(benchmark::kMillisecond);
BENCHMARK(Qr6A4DiffusionFineColour600)->Unit(benchmark::kMillisecond);
BENCHMARK(Qr6A4DiffusionSingleColour600)->Unit(benchmark::kMillisecond);
BENCHMARK(Qr6A4DitherColour600Plain)->Unit(benchmark::kMillisecond);
BENCHMARK(Qr6A4DiffusionColour600Plain)->Unit(benchmark::kMillisecond);
BENCHMARK(Qr6A4DiffusionSingleColour600Plain)->Unit(benchmark::kMillisecond);
BENCHMARK(Qr6A4DiffusionFineColour600Plain)->Unit(benchmark::kMillisecond);

}  // namespace

// Defines main, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
