// Drives whole pages through the QNM core the way the engine does (job header, page header, per band: work area,
// band bookkeeping, inked extent, band driver; page end, job end) without the engine, the test framework or any
// per-pixel callback: the page is rendered once into memory and each band is copied out of it, and the stream
// goes to a write procedure that only counts and digests it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include "CommonMemory.h"
#include "Halftone.h"
#include "PMIOHelper.h"
#include "nvcmd.h"
#include "interlace.h"
#include "HostServices.h"
#include "pdef0.h"
#include "pdev.h"
#include "sdata.h"
#include "test_image.h"

namespace qnmbench {

struct PageMode {
    int mode = 2;       // quality 0..4: 150, 300, 600 dpi, the 1200-dpi codes, 2400 (multi-level)
    bool colour = true;
    int media = 0;      // 0..5
    int doc = 1;        // 1 ordered dither, 2 error diffusion
};

// Job resolution of a quality, as the ticket sets it.
inline int Dpi(int mode) { return mode == 0 ? 150 : mode == 1 ? 300 : 600; }

// An A4 page (8.27 x 11.69 in) of the photographic test picture at a resolution, xRGB or grey.
// The job record of an A4 job in the given mode, as the settings would fill it.
inline void FillA4Job(sdata& j, const PageMode& m) {
    j.colorOrMono = m.colour ? 1 : 0;
    j.mode = static_cast<int16_t>(m.mode);
    j.paperWidth = 992;
    j.paperHeight = 1403;
    j.pPrint.prStl.iPageH = j.paperWidth;
    j.pPrint.prStl.iPageV = j.paperHeight;
    j.pPrint.prInfo.iVRes = j.pPrint.prInfo.iHRes = 72;
    j.pPrint.rPaper = {-9, -9, 833, 586};
    j.pPrint.prInfo.rPage = {0, 0, 824, 577};
    j.pPrint.printX[0] = 9;
    j.pPrint.printX[4] = static_cast<int16_t>(m.mode);
    j.pPrint.printX[7] = static_cast<int16_t>(m.media);
    j.pPrint.printX[11] = static_cast<int16_t>(m.doc == 2 ? 0x4 : 0x8);  // error diffusion, else ordered dither
    j.pPrint.printX[17] = 100;
    j.bandHeight = 512;
}

struct PageImage {
    int width = 0, height = 0;
    bool colour = true;
    std::vector<uint8_t> pixels;

    PageImage(int dpi, bool c) : width(827 * dpi / 100), height(1169 * dpi / 100), colour(c) {
        pixels.resize(static_cast<std::size_t>(width) * height * (colour ? 4 : 1));
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const uint32_t px = qnmtest::PhotoPixel(x, y, width);
                if (colour) {
                    uint8_t* p = &pixels[(static_cast<std::size_t>(y) * width + x) * 4];
                    p[0] = 0;
                    p[1] = static_cast<uint8_t>(px >> 16);
                    p[2] = static_cast<uint8_t>(px >> 8);
                    p[3] = static_cast<uint8_t>(px);
                } else {
                    const int r = (px >> 16) & 0xFF, g = (px >> 8) & 0xFF, b = px & 0xFF;
                    pixels[static_cast<std::size_t>(y) * width + x] = static_cast<uint8_t>((r * 30 + g * 59 + b * 11) / 100);
                }
            }
    }
};

class PageRig {
public:
    PageRig() {
        sp_->pdev = dev_.get();
        sp_->pso = &so_;
        h_ = PMIOCreateHelper(kIOFirstBufferSize, kIOBufferSize, this, &WriteProc);
        dev_->ioh = h_;
    }
    ~PageRig() {
        if (h_) PMIODelete(h_);
        dev_->ioh = nullptr;
    }
    PageRig(const PageRig&) = delete;
    PageRig& operator=(const PageRig&) = delete;

    _DEVDATA* dev() { return dev_.get(); }

    void StartJob(const PageMode& m, int width) {
        width_ = width;
        FillA4Job(*sp_, m);
        setWinDevmode(sp_.get());
        // The engine's layout, with error rows sized by this rig (wider than the engine needs).
        CommonMemoryLayout l{};
        l.passCount = static_cast<uint64_t>(GetBuffnum(dev_->dm.dmPrivate.epInterlace));
        l.passSize = NI_QNM_HEADS == 4 ? kCommonPassSize4Head : kCommonPassSize2Head;
        l.errorRow = (static_cast<uint64_t>(width) * 4 + (NI_QNM_HEADS == 4 ? kCommonErrorPad4Head : kCommonErrorPad2Head)) * 4;
        l.total = l.passCount * l.passSize + kCommonCurvesSize + 4 * l.errorRow + kCommonCalibrationSize;
        memory_.reset(new uint8_t[l.total]());
        CarveCommonMemory(dev_.get(), memory_.get(), l);
        ColorFirstPageSetQr(dev_.get());
    }

    // One whole page of `img` (its width must be the job's band width); `bands` < 0 for all of them. Kept out of
    // line so that an instruction count can be taken of exactly one page (scripts/heads_work.sh).
    [[gnu::noinline]] void Page(const PageImage& img, int bands = -1) {
        sdata& j = *sp_;
        const int rows = img.height;
        j.bandTotal = static_cast<int16_t>((rows + 511) / 512);
        j.lastBandH = static_cast<int16_t>(rows - 512 * (j.bandTotal - 1));
        j.bandNum = 0;
        setWinParam(sp_.get());
        ColorStartPageQr(dev_.get());
        const int n = bands < 0 ? j.bandTotal : std::min<int>(bands, j.bandTotal);
        const std::size_t px = img.colour ? 4 : 1;
        for (int b = 0; b < n; ++b) {
            j.bandNum = static_cast<int16_t>(b);
            const int h = b == j.bandTotal - 1 ? j.lastBandH : 512;
            const std::size_t bytes = static_cast<std::size_t>(width_) * h * px;
            if (band_.size() < bytes) band_.resize(bytes);  // never shrunk: a page's short last band would
                                                             // otherwise make the next page refill it
            std::memcpy(band_.data(), img.pixels.data() + static_cast<std::size_t>(b) * 512 * width_ * px, bytes);
            if (InitGrayMemory(sp_.get(), reinterpret_cast<char*>(band_.data()), static_cast<unsigned long>(width_),
                               static_cast<unsigned long>(h)) != 1)
                throw std::runtime_error("band work area refused");
            setWinParam(sp_.get());
            const bool fmt5 = so_.iBitmapFormat == 5;
            dev_->epRasMini =
                static_cast<short>(fmt5 ? Cutspc_left24(dev_.get(), &so_) : Cutspc_left8(dev_.get(), &so_));
            if (dev_->epMode & 1)
                dev_->epRasMax =
                    static_cast<short>(fmt5 ? Cutspc_right24(dev_.get(), &so_) : Cutspc_right8(dev_.get(), &so_));
            Colordump(dev_.get(), &so_);
            DisposGrayMemory(sp_.get());
        }
        ColorEndPageQr(dev_.get(), &so_);
        const uint8_t ff = 0x0C;
        pswrite(dev_.get(), &ff, 1);
        psflush(dev_.get());
    }

    // The halftone routine alone (no pass building): band 0 of `img` is set up and run through the band driver
    // once (page set-up, tables, routine choice), then `run` is called with the routine over the band's chunks as
    // the band driver would, `repeat` times. Returns the band's rows per repeat.
    template <class Body>
    int HalftoneBand(const PageImage& img, Body&& body) {
        sdata& j = *sp_;
        j.bandTotal = static_cast<int16_t>((img.height + 511) / 512);
        j.lastBandH = static_cast<int16_t>(img.height - 512 * (j.bandTotal - 1));
        j.bandNum = 0;
        setWinParam(sp_.get());
        ColorStartPageQr(dev_.get());
        const std::size_t px = img.colour ? 4 : 1;
        const std::size_t bytes = static_cast<std::size_t>(width_) * 512 * px;
        band_.assign(img.pixels.begin(), img.pixels.begin() + static_cast<long>(bytes));
        if (InitGrayMemory(sp_.get(), reinterpret_cast<char*>(band_.data()), static_cast<unsigned long>(width_), 512) != 1)
            throw std::runtime_error("band work area refused");
        setWinParam(sp_.get());
        const bool fmt5 = so_.iBitmapFormat == 5;
        dev_->epRasMini = static_cast<short>(fmt5 ? Cutspc_left24(dev_.get(), &so_) : Cutspc_left8(dev_.get(), &so_));
        dev_->epRasMax = static_cast<short>(fmt5 ? Cutspc_right24(dev_.get(), &so_) : Cutspc_right8(dev_.get(), &so_));
        const LONG start = dev_->epRasMini;
        const LONG span = std::min<LONG>(dev_->epRasMax, PlaneWidthLimit(dev_->dm.dmPrivate.epInterlace)) - start;
        Colordump(dev_.get(), &so_);
        const PHALFTONERUN run = dev_->dm.dmPrivate.phalftonerun;
        const LONG width = std::min<LONG>(so_.sizlBitmap.cx, PlaneWidthLimit(dev_->dm.dmPrivate.epInterlace));
        const int chunk = (dev_->dm.dmPrivate.epInterlace & 0xF00) >= 0x400 ? 4 : 16;
        const LONG saved = so_.sizlBitmap.cx;
        so_.sizlBitmap.cx = width;
        body([&] {
            BOOL any = 0;
            for (LONG first = 0; first < 512; first += chunk) any |= run(dev_.get(), first, width, &so_, chunk, start, span);
            return any;
        });
        so_.sizlBitmap.cx = saved;
        DisposGrayMemory(sp_.get());
        ColorEndPageQr(dev_.get(), &so_);
        return 512;
    }

    // Ends the job and waits for the writer; returns the bytes written since the job began.
    uint64_t EndJob() {
        const uint8_t reset[2] = {0x1B, 0x40};
        pswrite(dev_.get(), reset, 2);
        PMIODelete(h_);
        h_ = PMIOCreateHelper(kIOFirstBufferSize, kIOBufferSize, this, &WriteProc);
        dev_->ioh = h_;
        const uint64_t n = bytes_;
        bytes_ = 0;
        return n;
    }

private:
    static OSStatus WriteProc(void* job, char*, uint32_t* count, Boolean) {
        static_cast<PageRig*>(job)->bytes_ += *count;
        return 0;
    }

    std::unique_ptr<_DEVDATA> dev_ = std::make_unique<_DEVDATA>();
    std::unique_ptr<sdata> sp_ = std::make_unique<sdata>();
    _SURFOBJ so_{};
    std::unique_ptr<uint8_t[]> memory_;
    std::vector<uint8_t> band_;
    int width_ = 0;
    PMIOHelperRef h_ = nullptr;
    uint64_t bytes_ = 0;  // written by the writer thread, read after it is joined
};

}  // namespace qnmbench
