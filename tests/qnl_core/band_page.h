// A whole page through the QNL core in the test process: the job record from the host's settings, the job's pool
// and band area, the band driver on every 64-row band (xRGB bands, or grey bands made from the picture), and the
// stream read back by streamdump's QNL decoder. The dither and the diffusion page tests keep what the core files
// through the chunk hook.
#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>
#include <vector>

#include "CoreEntry.h"
#include "Halftone.h"
#include "page_rig.h"
#include "pdef0.h"
#include "qnl_decode.h"
#include "sdata.h"

namespace qnltest {

using Bytes = std::vector<std::uint8_t>;

// A plane row with every dot repeated f times (the planes of the widened modes as the machine receives them).
inline Bytes widenRow(const Bytes& row, int f) {
    if (f == 1) return row;
    Bytes out;
    for (BYTE b : row) {
        unsigned v = 0;
        for (int bit = 7; bit >= 0; --bit)
            for (int k = 0; k < f; ++k) v = (v << 1) | ((b >> bit) & 1);
        for (int k = f - 1; k >= 0; --k) out.push_back(static_cast<BYTE>(v >> (8 * k)));
    }
    return out;
}

// The low and the high plane row of two-bit dots as one row of two bits a dot, high bit first.
inline Bytes mergeRows(const Bytes& low, const Bytes& high) {
    Bytes out;
    for (size_t i = 0; i < low.size(); ++i) {
        unsigned v = 0;
        for (int bit = 7; bit >= 0; --bit) v = (v << 2) | (((high[i] >> bit) & 1) << 1) | ((low[i] >> bit) & 1);
        out.push_back(static_cast<BYTE>(v >> 8));
        out.push_back(static_cast<BYTE>(v));
    }
    return out;
}

struct PageImage {
    LONG cx, rows;
    std::vector<BYTE> px;  // xRGB
};

// The settings of a job on a page of `img`: the caller adds the print settings (printX) before printing.
inline sdata jobFor(const PageImage& img, bool colour) {
    sdata job{};
    job.colorOrMono = colour;
    job.paperWidth = static_cast<int16_t>(img.cx * 120 / 600);
    job.pPrint.printX[0] = 9;
    return job;
}

struct BandPage {
    streamdump::print::Job job;
    WORD jobCode = 0;  // as the settings gave it
    WORD code = 0;     // as the halftone choice left it
};

// A margin that asks for each band's inked span from the extent search, as the host finds it.
inline constexpr LONG kSpanFromExtent = -1;

// Prints the page: `atBand(y0, jobCode)` runs before the band starting at page row y0, `hook` sees every chunk the band
// driver files; `margin` columns left of the inked span in every band (or kSpanFromExtent).
template <class AtBand>
BandPage printBands(sdata job, const PageImage& img, LONG margin, decltype(QnlChunkHook) hook, AtBand atBand) {
    BandPage out;
    auto dev = std::make_unique<_DEVDATA>();
    job.pdev = dev.get();
    setWinDevmode(&job);
    out.jobCode = dev->dm.dmPrivate.epInterlace;
    PageRig rig(out.jobCode, img.cx, 2);
    std::copy(std::begin(rig.dev->epintBuf), std::end(rig.dev->epintBuf), std::begin(dev->epintBuf));
    std::vector<BYTE> curves(1792);
    dev->RGBadjsut = curves.data();
    dev->ErrorBuff0 = rig.dev->ErrorBuff0;
    dev->ErrorBuff1 = rig.dev->ErrorBuff1;
    dev->ErrorBuff2 = rig.dev->ErrorBuff2;
    dev->ErrorBuff3 = rig.dev->ErrorBuff3;
    dev->errorRowEntries = rig.dev->errorRowEntries;
    dev->CompBuf = rig.dev->CompBuf;
    dev->epStretBuff = rig.dev->epStretBuff;
    dev->CMYKbuffer = rig.dev->CMYKbuffer;
    dev->CMYKbuffer1 = rig.dev->CMYKbuffer1;
    clearWritten();
    ColorFirstPageSetQr(dev.get());
    ColorStartPageQr(dev.get());
    const LONG bandH = 64;
    const int bands = static_cast<int>((img.rows + bandH - 1) / bandH);
    std::vector<BYTE> band(static_cast<size_t>(img.cx * bandH * 4));
    std::vector<BYTE> grey(static_cast<size_t>(img.cx * bandH));
    QnlChunkHook = hook;
    for (int n = 0; n < bands; ++n) {
        const LONG y0 = n * bandH;
        const LONG h = std::min(bandH, img.rows - y0);
        std::fill(band.begin(), band.end(), 0xFF);
        std::copy(img.px.begin() + y0 * img.cx * 4, img.px.begin() + (y0 + h) * img.cx * 4, band.begin());
        _SURFOBJ so{};
        so.sizlBitmap = {img.cx, bandH};
        if (job.colorOrMono) {
            so.pvScan0 = band.data();
            so.lDelta = img.cx * 4;
            so.iBitmapFormat = 5;
        } else {
            for (size_t i = 0; i < grey.size(); ++i)
                grey[i] = static_cast<BYTE>((band[4 * i + 1] * 30 + band[4 * i + 2] * 59 + band[4 * i + 3] * 11) / 100);
            so.pvScan0 = grey.data();
            so.lDelta = img.cx;
            so.iBitmapFormat = 3;
        }
        dev->numBands = static_cast<WORD>(bands);
        dev->NBand = static_cast<WORD>(n);
        dev->BandDepth = static_cast<WORD>(bandH);
        dev->LastBandSz = static_cast<WORD>(img.rows - (bands - 1) * bandH);
        dev->DIBinPage = 1;
        if (margin == kSpanFromExtent) {
            const bool xrgb = so.iBitmapFormat == 5;
            dev->epRasMini = static_cast<short>(xrgb ? Cutspc_left24(dev.get(), &so) : Cutspc_left8(dev.get(), &so));
            if (dev->epMode & 1)
                dev->epRasMax = static_cast<short>(xrgb ? Cutspc_right24(dev.get(), &so) : Cutspc_right8(dev.get(), &so));
        } else {
            dev->epMode = 1;  // every band of the pictures has ink in its span
            dev->epRasMini = static_cast<short>(margin);
            dev->epRasMax = static_cast<short>(img.cx);
        }
        atBand(y0, out.jobCode);
        Colordump(dev.get(), &so);
    }
    ColorEndPageQr(dev.get(), nullptr);
    QnlChunkHook = nullptr;
    out.code = dev->dm.dmPrivate.epInterlace;
    const BYTE tail[] = {0x0C, 0x1B, 0x40};
    pswrite(dev.get(), tail, sizeof tail);
    out.job = streamdump::qnl::decode_qnl_stream(written());
    return out;
}

}  // namespace qnltest
