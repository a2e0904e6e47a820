// The page and band loop against a band procedure that misbehaves: empty and short bands, bands taller than the
// page, a size that does not match the rows, no buffer, other depths, the repeating orders 2 and 3, the end of the
// page (-39) with or without a band, another error, and a cancel, at any point of any page, in any mode, through
// the real rendering core. The job must end without a fault or a leak, each step with success or a status it can
// explain; a job whose pages all succeeded must leave a stream that the decoder accepts.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine_job.h"
#include "fuzz_input.h"
#include "stream_check.h"

namespace {

constexpr OSStatus kParamErr = -50;
constexpr OSStatus kUserCanceled = -128;  // any error of the print system's own

struct Bands {
    FuzzInput* in = nullptr;
    fuzzjob::Job* job = nullptr;
    uint32_t width = 0, height = 0;  // the page's band pixels
    uint32_t row = 0;                // rows handed out on this page
    int calls = 0;
    // Every buffer handed out stays until the page ends, each exactly as long as its band claims.
    std::vector<std::unique_ptr<uint8_t[]>> buffers;
    bool sawError = false;
    size_t opened = 0;  // pages that got a first band to open with


    static OSStatus Next(PMJobContext, PMRasterBand* out);
};

Bands* gBands = nullptr;

OSStatus Bands::Next(PMJobContext, PMRasterBand* out) {
    Bands& b = *gBands;
    FuzzInput& in = *b.in;
    // A loop that runs without end would be a fault too, but the input runs out long before: then the page ends.
    if (in.empty() || ++b.calls > 64) {
        *out = PMRasterBand{};
        return kPMEndOfPage;
    }
    const uint8_t what = in.byte();
    // Rows: a full band, the rest of the page, none, a few, or more than the page holds.
    uint32_t rows;
    switch (what & 7) {
    case 0: case 1: rows = 512; break;
    case 2: case 3: rows = b.height > b.row ? std::min<uint32_t>(512, b.height - b.row) : 0; break;
    case 4: rows = 0; break;
    case 5: rows = in.byte(); break;
    case 6: rows = 1 + in.byte() % 8; break;
    default: rows = b.height + in.byte(); break;
    }
    const uint64_t exact = static_cast<uint64_t>(b.width) * rows * 4;
    // Size: exact, short, long, zero, or (no buffer at all) exact with a null address.
    uint64_t size = exact;
    bool noBuffer = false;
    const uint8_t how = in.byte();
    switch (how & 7) {
    case 5: size = exact - std::min<uint64_t>(exact, 1 + in.byte()); break;
    case 6: size = exact + in.byte(); break;
    case 7: size = (how & 8) ? 0 : exact; noBuffer = !(how & 8); break;
    default: break;
    }
    size = std::min<uint64_t>(size, 1u << 22);
    const uint32_t order = (how >> 4) & 3;
    static const UInt32 kDepths[] = {32, 32, 32, 32, 32, 8, 24, 0};
    const UInt32 depth = kDepths[(how >> 6) | ((what >> 5) & 4)];

    std::unique_ptr<uint8_t[]> buffer;
    if (!noBuffer && size != 0) {
        buffer = std::make_unique<uint8_t[]>(size);
        const uint8_t fill = in.byte();
        for (uint64_t i = 0; i < size; ++i) buffer[i] = static_cast<uint8_t>(fill ^ (i * 0x9D >> 3));
    }
    out->baseAddress = buffer.get();
    out->size = static_cast<UInt32>(size);
    out->yOffset = b.row;
    out->height = rows;
    out->depth = depth;
    out->order = order;
    b.row += rows;
    if (buffer) b.buffers.push_back(std::move(buffer));
    const bool first = b.calls == 1;

    // How the call ends: success, the end of the page with this band, another error, or a cancel meanwhile.
    OSStatus status = kPMEndOfPage;
    switch ((what >> 3) & 3) {
    case 0: case 1: status = noErr; break;
    case 2:
        if (what & 0x80) {
            b.job->cancel();
            status = noErr;
        }
        break;
    default:
        if (what & 0x80) {
            b.sawError = true;
            status = kUserCanceled;
        }
        break;
    }
    // The page opens with its first band unless that one ends the page empty or fails.
    if (first && (status == noErr || (status == kPMEndOfPage && size != 0))) ++b.opened;
    return status;
}

constexpr SInt32 kQualities[] = {12, 8, 13, 15, 11};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    fuzzjob::Settings s;
    const uint8_t mode = in.byte();
    s.quality = kQualities[mode % 5];
    s.colorMode = mode & 0x08 ? 2 : 3;
    s.document = 1 + (mode >> 4) % 3;
    s.halfTone = mode & 0x40 ? 2 : 1;
    s.fax = (mode & 0x80) && (mode & 0x20);
    s.mediaType = 1 + in.byte() % 6;
    // A small page, its width any number of dots, its left edge anywhere near the sheet's.
    const uint8_t geometry = in.byte();
    const double w = 1 + in.byte() % 40, h = 1 + in.byte() % 96;
    const double left = static_cast<int8_t>(in.byte()) % 20, top = static_cast<int8_t>(in.byte()) % 20;
    s.page = PMRect{top, left, top + h, left + w};
    s.paper = (geometry & 1) ? PMRect{-12, -18, 830, 577} : PMRect{top - 12, left - 18, top + h + 12, left + w + 18};
    const size_t pageCount = 1 + (geometry >> 1) % 3;

    Bands bands;
    bands.in = &in;
    const uint32_t res = fuzzjob::BandResolution(s);
    bands.width = fuzzjob::Dots(s.page.left, s.page.right, res);
    bands.height = fuzzjob::Dots(s.page.top, s.page.bottom, res);
    gBands = &bands;
    {
        fuzzjob::Job job(s);
        bands.job = &job;
        fuzzjob::Require(job.begin() == noErr, "job did not start");
        bool allPagesOk = true;
        for (size_t i = 0; i < pageCount; ++i) {
            bands.row = 0;
            bands.calls = 0;
            bands.sawError = false;
            const OSStatus st = job.page(&Bands::Next);
            bands.buffers.clear();
            // A band that does not hold the rows it claims is refused; the print system's own error comes back.
            fuzzjob::Require(st == noErr || st == kParamErr || (st == kUserCanceled && bands.sawError),
                             "page status " + std::to_string(st));
            allPagesOk = allPagesOk && st == noErr;
            if (st != noErr) break;  // the print system ends a job whose page failed
        }
        const OSStatus ended = job.end();
        fuzzjob::Require(ended == noErr, "job end status " + std::to_string(ended));
        if (allPagesOk) {
            if (s.fax) {
                fuzzjob::CheckFaxStream(job.stream(), bands.opened);
            } else {
                fuzzjob::CheckPrintStream(job.stream(), s, bands.opened);
            }
        }
    }
    gBands = nullptr;
    return 0;
}
