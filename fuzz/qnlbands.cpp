// The QNL core's band driver on pages of every interlace code the settings produce, in every document mode, with
// and without multi-level dots, on every medium: odd band widths and heights, short last bands, pages of one band
// or several, ink anywhere (pixels tiled from the input). Every band must go through without a fault or a leak, and
// the job's stream must parse with streamdump's QNL decoder, every row amid ink printed once.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "CoreEntry.h"
#include "Halftone.h"
#include "fuzz_input.h"
#include "memory.h"
#include "nvcmd.h"
#include "page_rig.h"
#include "qnl_decode.h"

namespace {

constexpr WORD kCodes[] = {0x103,  0x201,  0x205,  0x300,  0x310,  0x400,  0x405,  0x410,  0x1103,
                           0x1133, 0x1201, 0x1205, 0x1300, 0x1310, 0x1400, 0x1410, 0x2205, 0x2300,
                           0x2310, 0x3205, 0x3300, 0x3310, 0x5300, 0x5400, 0x7300};

void require(bool ok, const std::string& what) {
    if (!ok) {
        std::fprintf(stderr, "qnlbands: %s\n", what.c_str());
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    const WORD code = kCodes[in.pick(std::size(kCodes))];
    const uint8_t mode = in.byte();
    const uint8_t shape = in.byte();
    const LONG bandWidth = 16 + static_cast<LONG>(in.byte()) * 3;  // 16 .. 781 pixels
    const WORD depth = static_cast<WORD>(1 + in.byte() % 96);
    const int bands = 1 + shape % 3;
    const WORD last = static_cast<WORD>(1 + in.byte() % depth);
    const int pages = 1 + (shape >> 2) % 2;
    const std::span<const uint8_t> pixels = in.rest();
    const bool mono = (code & QNL_MONO) != 0;

    const LONG cx0 = std::min<LONG>(bandWidth & ~15L, static_cast<LONG>(QnlWidthLimit(code)));
    qnltest::PageRig rig(code, bandWidth, 1 + (mode >> 6) % 2);
    _DEVDATA& d = *rig.dev;
    std::vector<BYTE> curves(1792);
    d.RGBadjsut = curves.data();
    PRIVATEDEVMODE& pd = d.dm.dmPrivate;
    pd.epDocmodeType = static_cast<BYTE>(mode & 3);
    pd.epCustom_Dither = static_cast<BYTE>(1 + ((mode >> 2) & 1));
    pd.epMultibit = (mode >> 3) & 1;
    pd.epMedia = static_cast<short>((mode >> 4) & 3) + ((shape >> 3) & 1 ? 2 : 0);
    pd.epMirror = pd.epMedia == 5;
    pd.epColorMatch = static_cast<BYTE>((shape >> 4) % 3);
    d.halftone_auto = 0;

    const size_t bpp = mono ? 1 : 4;
    std::vector<BYTE> band(static_cast<size_t>(bandWidth) * depth * bpp, 0xFF);
    qnltest::clearWritten();
    ColorFirstPageSetQr(&d);
    for (int page = 0; page < pages; ++page) {
        ColorStartPageQr(&d);
        for (int n = 0; n < bands; ++n) {
            const WORD rows = n == bands - 1 ? last : depth;
            std::fill(band.begin(), band.end(), 0xFF);
            if (!pixels.empty()) {
                // The pixel bytes start again on each row, shifted by the row, so a few bytes make a picture.
                for (WORD y = 0; y < rows; ++y) {
                    BYTE* row = band.data() + static_cast<size_t>(y) * bandWidth * bpp;
                    const size_t shift = (static_cast<size_t>(n) * depth + y) * 5 % pixels.size();
                    for (size_t i = 0; i < static_cast<size_t>(bandWidth) * bpp; ++i)
                        row[i] = pixels[(i + shift) % pixels.size()];
                }
            }
            // The host cuts the band to what the current code's planes hold (the halftone choice may change it).
            const LONG cx = std::min<LONG>(bandWidth & ~15L, static_cast<LONG>(QnlWidthLimit(pd.epInterlace)));
            _SURFOBJ so{};
            so.sizlBitmap = {std::min(cx, cx0), depth};
            so.pvScan0 = band.data();
            so.lDelta = static_cast<LONG>(bandWidth * bpp);
            so.iBitmapFormat = mono ? 3 : 5;
            d.numBands = static_cast<WORD>(bands);
            d.NBand = static_cast<WORD>(n);
            d.BandDepth = depth;
            d.LastBandSz = last;
            d.DIBinPage = 1;
            d.epRasMini = static_cast<short>(mono ? Cutspc_left8(&d, &so) : Cutspc_left24(&d, &so));
            if (d.epMode & 1) d.epRasMax = static_cast<short>(mono ? Cutspc_right8(&d, &so) : Cutspc_right24(&d, &so));
            Colordump(&d, &so);
        }
        ColorEndPageQr(&d, nullptr);
        const BYTE ff = 0x0C;
        pswrite(&d, &ff, 1);
    }
    const BYTE reset[] = {0x1B, 0x40};
    pswrite(&d, reset, sizeof reset);
    const streamdump::print::Job job = streamdump::qnl::decode_qnl_stream(qnltest::written());
    require(job.errors.empty(), job.errors.empty() ? "" : job.errors.front());
    require(job.pages.size() == static_cast<size_t>(pages), "page count");
    // Every row amid the page's ink printed, none twice, white bands fed over or not. (Not on the draft: it carries its
    // black records in the slots of the colour form, so the stream reads as colour with the black rows split between
    // the heads' first planes, and its last pass moves them from one head to the other: no plane of it can be checked
    // alone.)
    const bool draft = (code & 0x30) == 0x30;
    for (const streamdump::print::Page& p : job.pages)
        for (int k : draft ? std::vector<int>{} : streamdump::print::printed_planes(p)) {
            const streamdump::print::Coverage c = streamdump::qnl::coverage(p, k);
            require(c.missing == 0, "page " + std::to_string(p.number) + " plane " + std::to_string(k) + ": row " +
                                        std::to_string(c.first_missing) + " amid ink never printed");
            require(c.repeated == 0, "page " + std::to_string(p.number) + " plane " + std::to_string(k) + ": row " +
                                         std::to_string(c.first_repeated) + " printed twice");
        }
    return 0;
}
