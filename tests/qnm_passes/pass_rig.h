// A device record set up for pass building: pass buffers, band buffers and a job writer whose bytes are captured.
// Pages are fed the way the band driver feeds them: chunk by chunk, then the page-end flush.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "PMIOHelper.h"
#include "interlace.h"
#include "pass_page.h"

namespace qnmtest {

class PassRig {
public:
    // code: the interlace code; sf: the nozzle-limit flags; colour: dmColor 2, mono 1; cx: band width in pixels.
    PassRig(WORD code, BYTE sf, short colour, LONG cx) : dev_(std::make_unique<_DEVDATA>()) {
        PRIVATEDEVMODE& pd = dev_->dm.dmPrivate;
        dev_->dm.dmPublic.dmColor = colour;
        pd.epInterlace = code;
        pd.pdSFQuality = sf;
        pd.epCompression = 2;
        pd.epMultibit = 1;
        switch (code & 0xF00) {
            case 0x100: dev_->dmPrintReso = 150; break;
            case 0x200: dev_->dmPrintReso = 300; break;
            default: dev_->dmPrintReso = 600; break;
        }
        dev_->halftone_auto = (code & QNM_MULTILEVEL) ? 2 : 1;
        // The colour mode the page header announced: pass building then has nothing to add.
        const bool mono = (code & 0x5000) == 0x1000 && (code & 0x30) != 0x30;
        dev_->epCrntMulti = (code & QNM_MULTILEVEL) ? (mono ? 0x30 : 0x31) : (mono ? 0x00 : 0x10);

        const int n = GetBuffnum(code);
        // A pass holds at most 150 slots of two records of a 3-byte header and a row (at most four bytes per
        // pixel byte, twice that in multi-level codes, never more than a plane); each slice sits on its own so
        // that the sanitizer sees any write past it.
        const std::size_t row = std::min<std::size_t>(fine() ? 2700 : 1350, static_cast<std::size_t>((cx + 7) / 8) * 8);
        const std::size_t slice = 150 * 2 * (3 + row);
        for (int k = 0; k < n; ++k) {
            slices_.emplace_back(std::make_unique<Bytes>(slice));
            dev_->epintBuf[k].sendData1 = dev_->epintBuf[k].saveData1 = slices_.back()->data();
        }
        comp_.resize(5400);
        stret_.resize(10800);
        cmyk_.resize(86400);
        dev_->CompBuf = reinterpret_cast<PCHAR>(comp_.data());
        dev_->epStretBuff = reinterpret_cast<PCHAR>(stret_.data());
        dev_->CMYKbuffer = cmyk_.data();
        pso_.sizlBitmap.cx = cx;
        pso_.sizlBitmap.cy = 512;
        pso_.iBitmapFormat = colour == 2 ? 5 : 3;
        dev_->ioh = PMIOCreateHelper(kIOFirstBufferSize, kIOBufferSize, &capture_, &Capture::Proc);
    }
    ~PassRig() {
        if (dev_->ioh) PMIODelete(dev_->ioh);
    }

    _DEVDATA* dev() { return dev_.get(); }
    _SURFOBJ* pso() { return &pso_; }
    bool fine() const { return (dev_->dm.dmPrivate.epInterlace & 0xF00) >= 0x400; }
    int widthPlane() const { return fine() ? 2700 : 1350; }

    // The page-start reset of the band driver.
    void StartPage() {
        dev_->epheadPosition = 0;
        dev_->pickRasNum = 0;
        dev_->epIntPtr = 0;
        dev_->firstF = 1;
        dev_->epChgIntlace = 1;
        for (int k = 0; k < GetBuffnum(dev_->dm.dmPrivate.epInterlace); ++k) clearOneBuf(&dev_->epintBuf[k]);
    }
    // Files output rows first .. first+count-1 of the page as one chunk.
    void Chunk(const Page& page, int first, int count, int ink = 1) {
        std::fill(cmyk_.begin(), cmyk_.end(), 0);
        const int wp = widthPlane();
        for (int j = 0; j < count; ++j)
            for (int p = 0; p < 4; ++p)
                std::memcpy(cmyk_.data() + (j * 4 + p) * wp, page.row(p, first + j).data(),
                            static_cast<std::size_t>(page.width));
        makeSendData(dev_.get(), fine() ? count / 2 : count, &pso_, ink);
        dev_->firstF = 0;
    }
    void EndPage(_SURFOBJ* pso) {
        dev_->firstF = 2;
        makeSendData(dev_.get(), 0, pso, 1);
        dev_->firstF = 1;
    }
    // A whole page, in chunks of 16 output rows (8 at 1200 dpi).
    void PrintPage(const Page& page, int ink = 1) {
        StartPage();
        const int chunk = fine() ? 8 : 16;
        for (int r = 0; r < page.rows; r += chunk) Chunk(page, r, std::min(chunk, page.rows - r), ink);
        EndPage(&pso_);
    }
    // Ends the job's writer and returns every byte written.
    Bytes Finish() {
        EXPECT_EQ(PMIODelete(dev_->ioh), 0);
        dev_->ioh = nullptr;
        return capture_.Take();
    }

private:
    std::unique_ptr<_DEVDATA> dev_;
    _SURFOBJ pso_{};
    std::vector<std::unique_ptr<Bytes>> slices_;
    Bytes comp_, stret_, cmyk_;
    Capture capture_;
};

}  // namespace qnmtest
