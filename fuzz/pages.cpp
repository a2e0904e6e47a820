// Whole small pages with pixels from the input, in every mode: quality (resolution and interlace class), colour or
// mono, medium (mirrored and composite grey among them), document type and halftone (ordered dither, error
// diffusion), the colour adjustments, A4 and Letter sheets with a small imageable area, small custom sheets, and
// fax. The print system hands out proper bands of 512 rows. Every step must succeed, the stream must parse with
// streamdump's readers, and no dot may land outside the page.
//
// The target is built once per rendering core (a module carries exactly one); the sections below hold what differs.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine_job.h"
#include "fuzz_input.h"
#include "stream_check.h"

#if NI_FUZZ_CORE_QR6
// ---- QR6 core ------------------------------------------------------------------------------------------------------
// Its module cannot fax. Its band driver is driven through odd band shapes: one more input byte makes the page taller
// (up to three more bands of 64 points) and leaves the bands of its low four bits white, so that pages go inked,
// blank, inked, or have ink only in their last, short band.
#include "stream_check_qr6.h"

namespace {
constexpr bool kCoreFaxes = false;
struct CoreShape {
    double extraHeight = 0;
    uint8_t blankBands = 0;
    void read(FuzzInput& in) {
        const uint8_t b = in.byte();
        extraHeight = 64.0 * (b >> 6);
        blankBands = b & 0x0F;
    }
};
void CheckCorePrintStream(std::span<const uint8_t> bytes, const fuzzjob::Settings& s, std::size_t pages) {
    fuzzjob::CheckQr6Stream(bytes, s, pages);
}
}  // namespace
#else
// ---- QNM core --------------------------------------------------------------------------------------------------------
namespace {
constexpr bool kCoreFaxes = true;
struct CoreShape {
    double extraHeight = 0;
    uint8_t blankBands = 0;
    void read(FuzzInput&) {}
};
void CheckCorePrintStream(std::span<const uint8_t> bytes, const fuzzjob::Settings& s, std::size_t pages) {
    fuzzjob::CheckPrintStream(bytes, s, pages);
}
}  // namespace
#endif

namespace {

// The band procedure: the page in bands of 512 rows, pixels tiled from the input's pixel bytes.
struct Pages {
    uint32_t width = 0, height = 0;  // band pixels
    uint32_t row = 0;
    uint8_t blankBands = 0;  // bands 0..7 of the page left white, by bit
    std::span<const uint8_t> pixels;
    std::vector<uint8_t> band;

    static OSStatus Next(PMJobContext, PMRasterBand* out);
};

Pages* gPages = nullptr;

OSStatus Pages::Next(PMJobContext, PMRasterBand* out) {
    Pages& p = *gPages;
    if (p.row >= p.height) {
        *out = PMRasterBand{};
        return kPMEndOfPage;
    }
    const uint32_t rows = std::min<uint32_t>(512, p.height - p.row);
    p.band.assign(static_cast<size_t>(p.width) * rows * 4, 0xFF);
    const uint32_t bandIndex = p.row / 512;
    const bool blank = bandIndex < 8 && ((p.blankBands >> bandIndex) & 1);
    if (!p.pixels.empty() && !blank) {
        // The pixel bytes start again on each row, shifted by the row number, so that a few bytes make a picture
        // with vertical detail too.
        for (uint32_t y = 0; y < rows; ++y) {
            uint8_t* dst = p.band.data() + static_cast<size_t>(y) * p.width * 4;
            const size_t shift = (static_cast<size_t>(p.row + y) * 3) % p.pixels.size();
            for (size_t i = 0; i < static_cast<size_t>(p.width) * 4; ++i) {
                dst[i] = p.pixels[(i + shift) % p.pixels.size()];
            }
        }
    }
    out->baseAddress = p.band.data();
    out->size = static_cast<UInt32>(p.band.size());
    out->yOffset = p.row;
    out->height = rows;
    out->depth = 32;
    out->order = 0;
    p.row += rows;
    return noErr;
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
    s.fax = kCoreFaxes && (mode & 0x80) && (mode & 0x20);  // one input in four of those with the high bit
    const uint8_t medium = in.byte();
    s.mediaType = 1 + medium % 6;
    s.thickness = 1 + (medium >> 3) % 4;
    s.biDirectional = (medium >> 5) & 1;
    s.vivacor = (medium >> 6) & 1;
    s.colorMatch = 1 + (medium >> 7);
    const uint8_t adjust = in.byte();
    if (adjust & 1) {
        for (SInt32& v : s.vct) v = static_cast<int8_t>(in.byte()) % 21;  // the template's range -20..20
    }

    // The sheet: A4, Letter or a small custom size; the imageable area a small window of it, or the whole of a
    // small sheet. Sizes in points.
    const uint8_t sheet = in.byte();
    const double w = 1 + in.byte() % 48, h = 1 + in.byte() % 72;
    const double left = in.byte() % 16, top = in.byte() % 16;
    switch (sheet % 3) {
    case 0: s.paper = PMRect{-12, -18, 830, 577}; break;
    case 1: s.paper = PMRect{-12, -18, 780, 594}; break;
    default: s.paper = PMRect{-12, -18, top + h + 12, left + w + 18}; break;
    }
    CoreShape shape;
    shape.read(in);
    s.page = PMRect{top, left, top + h + shape.extraHeight, left + w};
    if (sheet % 3 == 2) s.paper.bottom += shape.extraHeight;

    Pages pages;
    const uint32_t res = fuzzjob::BandResolution(s);
    pages.width = fuzzjob::Dots(s.page.left, s.page.right, res);
    pages.height = fuzzjob::Dots(s.page.top, s.page.bottom, res);
    pages.blankBands = shape.blankBands;
    pages.pixels = in.rest();
    gPages = &pages;

    const size_t pageCount = 1 + (sheet >> 4) % 2;
    {
        fuzzjob::Job job(s);
        fuzzjob::Require(job.begin() == noErr, "job did not start");
        for (size_t i = 0; i < pageCount; ++i) {
            pages.row = 0;
            const OSStatus st = job.page(&Pages::Next);
            fuzzjob::Require(st == noErr, "page status " + std::to_string(st));
        }
        fuzzjob::Require(job.end() == noErr, "job did not end");
        const std::vector<uint8_t> stream = job.stream();
        if (s.fax) {
            fuzzjob::CheckFaxStream(stream, pageCount);
        } else {
            CheckCorePrintStream(stream, s, pageCount);
        }
    }
    gPages = nullptr;
    return 0;
}
