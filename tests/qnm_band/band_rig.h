// Runs jobs through the QNM core the way the engine does (job header, page header, per band: work area, band
// bookkeeping, inked extent, band driver; page end, job end), capturing the stream and the halftoned planes.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "CommonMemory.h"
#include "Halftone.h"
#include "capture.h"
#include "nvcmd.h"
#include "interlace.h"
#include "HostServices.h"
#include "pdef0.h"
#include "plane_recorder.h"
#include "sdata.h"
#include "../support/reach_scan.h"

namespace qnmtest {

struct JobSettings {
    int mode = 2;             // quality 0..4
    bool colour = true;
    int media = 0;            // 0..5
    int doc = 1;              // document type 0 automatic, 1 ordered dither, 2 error diffusion, 3 custom
    bool customDiffusion = false;
    int16_t paper = 9;        // paper code
    int width = 400;          // band width in pixels
};

// xRGB of page pixel (x, y).
using Image = std::function<uint32_t(int x, int y)>;

class BandRig {
public:
    BandRig() {
        sp_->pdev = dev_.get();
        sp_->pso = &so_;
        current_ = this;
        ColordumpChunkHook = &Hook;
    }
    ~BandRig() {
        ColordumpChunkHook = nullptr;
        current_ = nullptr;
        // The job's end as the host has it: the core forgets its working memory before the memory is freed.
        if (memory_) {
            CoreMemoryForget(dev_.get());
            EXPECT_TRUE(testsupport::PointersInto(*dev_, memory_.get(), memoryBytes_).empty())
                << "the device record still points into the released working memory";
        }
    }
    BandRig(const BandRig&) = delete;
    BandRig& operator=(const BandRig&) = delete;

    _DEVDATA* dev() { return dev_.get(); }
    _SURFOBJ* so() { return &so_; }
    sdata* sp() { return sp_.get(); }
    PlaneRecorder& planes() { return rec_; }

    // Settings into the job record, the device mode from it, the working memory, and the job header.
    void StartJob(const JobSettings& s) {
        settings_ = s;
        sdata& j = *sp_;
        j.colorOrMono = s.colour ? 1 : 0;
        j.mode = static_cast<int16_t>(s.mode);
        j.paperWidth = 992;    // 8.27 in
        j.paperHeight = 1403;  // 11.69 in
        j.pPrint.prStl.iPageH = j.paperWidth;
        j.pPrint.prStl.iPageV = j.paperHeight;
        j.pPrint.prInfo.iVRes = j.pPrint.prInfo.iHRes = 72;
        j.pPrint.rPaper = {-9, -9, 833, 586};
        j.pPrint.prInfo.rPage = {0, 0, 824, 577};
        j.pPrint.printX[0] = s.paper;
        j.pPrint.printX[4] = static_cast<int16_t>(s.mode);
        j.pPrint.printX[7] = static_cast<int16_t>(s.media);
        int option = 0;
        switch (s.doc) {
        case 1: option |= 0x8; break;
        case 2: option |= 0x4; break;
        case 3: option |= 0xC; break;
        default: break;
        }
        if (s.customDiffusion) option |= 0x200;
        j.pPrint.printX[11] = static_cast<int16_t>(option);
        j.pPrint.printX[17] = 100;
        j.bandHeight = 512;
        setWinDevmode(sp_.get());
        AllocateWorkingMemory(static_cast<unsigned long>(s.width));
        ColorFirstPageSetQr(dev_.get());
    }

    // One page of `rows` rows; only the first `process` bands reach the core (all when negative).
    void Page(int rows, const Image& image, int process = -1) {
        sdata& j = *sp_;
        j.bandTotal = static_cast<int16_t>((rows + 511) / 512);
        j.lastBandH = static_cast<int16_t>(rows - 512 * (j.bandTotal - 1));
        j.bandNum = 0;
        setWinParam(sp_.get());
        ColorStartPageQr(dev_.get());
        const int bands = process < 0 ? j.bandTotal : process;
        for (int b = 0; b < bands; ++b) {
            j.bandNum = static_cast<int16_t>(b);
            const int h = b == j.bandTotal - 1 ? j.lastBandH : 512;
            Band(b * 512, h, image);
        }
        ColorEndPageQr(dev_.get(), &so_);
        const uint8_t ff = 0x0C;
        pswrite(dev_.get(), &ff, 1);
        psflush(dev_.get());
    }

    // One band of h rows starting at page row y0, in a buffer of exactly that many rows.
    void Band(int y0, int h, const Image& image) {
        const int w = settings_.width;
        const bool colour = settings_.colour;
        band_.assign(static_cast<std::size_t>(w) * h * (colour ? 4 : 1), 0);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const uint32_t px = image(x, y0 + y);
                if (colour) {
                    uint8_t* p = &band_[(static_cast<std::size_t>(y) * w + x) * 4];
                    p[0] = static_cast<uint8_t>(px >> 24);
                    p[1] = static_cast<uint8_t>(px >> 16);
                    p[2] = static_cast<uint8_t>(px >> 8);
                    p[3] = static_cast<uint8_t>(px);
                } else {
                    const int r = (px >> 16) & 0xFF, g = (px >> 8) & 0xFF, bl = px & 0xFF;
                    band_[static_cast<std::size_t>(y) * w + x] = static_cast<uint8_t>((r * 30 + g * 59 + bl * 11) / 100);
                }
            }
        ASSERT_EQ(InitGrayMemory(sp_.get(), reinterpret_cast<char*>(band_.data()), static_cast<unsigned long>(w),
                                 static_cast<unsigned long>(h)),
                  1);
        const char* area = sp_->grayHandle[0];
        setWinParam(sp_.get());
        const bool fmt5 = so_.iBitmapFormat == 5;
        dev_->epRasMini = static_cast<short>(fmt5 ? Cutspc_left24(dev_.get(), &so_) : Cutspc_left8(dev_.get(), &so_));
        if (dev_->epMode & 1)
            dev_->epRasMax = static_cast<short>(fmt5 ? Cutspc_right24(dev_.get(), &so_) : Cutspc_right8(dev_.get(), &so_));
        Colordump(dev_.get(), &so_);
        DisposGrayMemory(sp_.get());
        // Nothing may reach the released work area: the page close comes after the last band.
        EXPECT_TRUE(testsupport::PointersInto(*dev_, area, kGrayMemorySize).empty()) << "device record";
        EXPECT_TRUE(testsupport::PointersInto(*sp_, area, kGrayMemorySize).empty()) << "job record";
        EXPECT_TRUE(testsupport::PointersInto(so_, area, kGrayMemorySize).empty()) << "band bitmap";
    }

    std::vector<uint8_t> EndJob() {
        const uint8_t reset[2] = {0x1B, 0x40};
        pswrite(dev_.get(), reset, 2);
        return out_.Take();
    }

    // The core's working memory as the engine carves it: pass buffers, adjustment curves, four error rows,
    // calibration curves.
    void AllocateWorkingMemory(unsigned long bandWidth) {
        // The engine's layout, with error rows sized by this rig (wider than the engine needs).
        CommonMemoryLayout l{};
        l.passCount = static_cast<uint64_t>(GetBuffnum(dev_->dm.dmPrivate.epInterlace));
        l.passSize = NI_QNM_HEADS == 4 ? kCommonPassSize4Head : kCommonPassSize2Head;
        const uint64_t pad = NI_QNM_HEADS == 4 ? kCommonErrorPad4Head : kCommonErrorPad2Head;
        l.errorRow = (static_cast<uint64_t>(bandWidth) * RowFactor(dev_->dm.dmPrivate.epInterlace) + pad) * 4;
        l.total = l.passCount * l.passSize + kCommonCurvesSize + 4 * l.errorRow + kCommonCalibrationSize;
        memory_.reset(new uint8_t[l.total]());
        memoryBytes_ = l.total;
        CarveCommonMemory(dev_.get(), memory_.get(), l);
    }

private:
    static void Hook(_DEVDATA* pdev, _SURFOBJ* pso, int rows, BOOL ink) {
        if (current_) current_->rec_.Record(pdev, pso, rows, ink);
    }
    static inline BandRig* current_ = nullptr;

    std::unique_ptr<_DEVDATA> dev_ = std::make_unique<_DEVDATA>();
    std::unique_ptr<sdata> sp_ = std::make_unique<sdata>();
    _SURFOBJ so_{};
    std::unique_ptr<uint8_t[]> memory_;
    std::size_t memoryBytes_ = 0;
    std::vector<uint8_t> band_;
    JobSettings settings_;
    PlaneRecorder rec_;
    CoreCapture out_{dev_.get()};
};

}  // namespace qnmtest
