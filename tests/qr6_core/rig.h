// A QR6 device record with a pool carved as the core carves it, a band work area, and a job writer whose bytes are
// captured.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "PMIOHelper.h"
#include "Halftone.h"
#include "bandmem.h"
#include "pdev.h"
#include "writer_capture.h"

namespace qr6test {

using testsupport::Bytes;

using Capture = testsupport::Capture;

class Rig {
public:
    // mode: the mode byte; colour: dmColor 2 or 1; cx: band width in pixels.
    Rig(BYTE mode, short colour, LONG cx, BYTE compression = 2) : dev_(std::make_unique<_DEVDATA>()) {
        PRIVATEDEVMODE& pd = dev_->dm.dmPrivate;
        dev_->dm.dmPublic.dmColor = colour;
        const int nibble = mode & 0x0F;
        dev_->dm.dmPublic.dmPrintQuality = nibble == 1 ? 150 : nibble <= 3 ? 300 : 600;
        pd.epInterlace = mode;
        pd.epCompression = compression;
        pd.epMultibit = 1;
        dev_->BandDepth = 512;
        // The colour command of the job header: pass building then has nothing to add.
        const bool mono = (mode & QR6_MONO) != 0;
        dev_->epCrntMulti = (mode & QR6_MULTILEVEL) ? (mono ? 0x30 : 0x31) : (mono ? 0x00 : 0x10);
        layout_ = Qr6PoolSizing(mode, static_cast<std::uint32_t>(cx));
        pool_.assign(layout_.total, 0);
        Qr6CarvePool(dev_.get(), pool_.data(), layout_);
        work_.assign(QR6_GRAYMEM_SIZE, 0);
        dev_->CompBuf = reinterpret_cast<PCHAR>(work_.data());
        dev_->epStretBuff = dev_->CompBuf + QR6_COMPBUF_SIZE;
        dev_->CMYKbuffer = work_.data() + QR6_COMPBUF_SIZE + QR6_STRETBUF_SIZE;
        dev_->CMYKbuffer1 = dev_->CMYKbuffer + QR6_CMYKBUF_SIZE;
        pso_.sizlBitmap.cx = cx;
        pso_.sizlBitmap.cy = 512;
        pso_.iBitmapFormat = colour == 2 ? 5 : 3;
        dev_->ioh = PMIOCreateHelper(kIOFirstBufferSize, kIOBufferSize, &capture_, &Capture::Proc);
    }
    ~Rig() {
        if (dev_->ioh) PMIODelete(dev_->ioh);
    }
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    _DEVDATA* dev() { return dev_.get(); }
    _SURFOBJ* pso() { return &pso_; }

    // Gives the band work area back as the host does after a band: the core forgets it, then it is freed, so that a
    // later step that still reached it would read released memory.
    void ReleaseWorkArea() {
        BandMemoryForget(dev_.get());
        Bytes().swap(work_);
    }
    const Qr6PoolLayout& layout() const { return layout_; }

    // Ends the job's writer and returns every byte written.
    Bytes Finish() {
        EXPECT_EQ(PMIODelete(dev_->ioh), 0);
        dev_->ioh = nullptr;
        return capture_.Take();
    }

private:
    std::unique_ptr<_DEVDATA> dev_;
    _SURFOBJ pso_{};
    Qr6PoolLayout layout_{};
    Bytes pool_, work_;
    Capture capture_;
};

}  // namespace qr6test
