// A four-head device record set up for pass building, with a job writer whose bytes are captured: whole jobs of
// pages fed chunk by chunk as the band driver feeds them, read back with streamdump's print decoder.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "PMIOHelper.h"
#include "interlace.h"
#include "pass_page.h"
#include "nvcmd.h"
#include "HostServices.h"
#include "print_decode.h"
#include "writer_capture.h"

namespace qnm4test {

using qnmtest::Bytes;
using qnmtest::Capture;
using qnmtest::Page;

// Every row of every plane different and never blank: a row that lands anywhere but on its own line shows.
inline Page NumberedPage(int rows, int width) {
    Page pg(rows, width);
    for (int p = 0; p < 4; ++p)
        for (int r = 0; r < rows; ++r) {
            Bytes& b = pg.row(p, r);
            for (int i = 0; i < width; ++i) b[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(0x11 * (p + 1) + i);
            b[0] = static_cast<std::uint8_t>(0x80 | p);
            if (width > 2) {
                b[1] = static_cast<std::uint8_t>(r);
                b[2] = static_cast<std::uint8_t>(r >> 8);
            }
        }
    return pg;
}

inline bool PlainMono(WORD code) { return (code & 0x5000) == 0x1000; }
inline bool Fine(WORD code) { return (code & 0xF00) >= 0x400; }

class Rig {
public:
    // code: interlace code; sf: nozzle-limit value; cx: band width in pixels; media: epMedia.
    Rig(WORD code, BYTE sf, LONG cx = 32, short media = 0) : dev_(std::make_unique<_DEVDATA>()) {
        PRIVATEDEVMODE& pd = dev_->dm.dmPrivate;
        dev_->dm.dmPublic.dmColor = (code & 0x1000) ? 1 : 2;
        dev_->dm.dmPublic.dmPaperSize = 9;
        dev_->dm.dmPublic.dmDefaultSource = 14;
        pd.epInterlace = code;
        pd.pdSFQuality = sf;
        pd.epCompression = 2;
        pd.epMultibit = 1;
        pd.epMedia = media;
        switch (code & 0xF00) {
            case 0x100: dev_->dmPrintReso = 150; break;
            case 0x200: dev_->dmPrintReso = 300; break;
            default: dev_->dmPrintReso = 600; break;
        }
        dev_->halftone_auto = 2;
        const int n = GetBuffnum(code);
        // A pass holds at most 150 nozzle rows of four records of a 3-byte header and a plane row; each buffer
        // sits on its own so that the sanitizer sees any write past it.
        const std::size_t slice = 150 * 4 * (3 + static_cast<std::size_t>(Fine(code) ? 2700 : 1350));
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
        pso_.iBitmapFormat = (code & 0x1000) ? 3 : 5;
        dev_->ioh = PMIOCreateHelper(kIOFirstBufferSize, kIOBufferSize, &capture_, &Capture::Proc);
        ColorFirstPageSetQr(dev_.get());
    }
    ~Rig() {
        if (dev_->ioh) PMIODelete(dev_->ioh);
    }
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    _DEVDATA* dev() { return dev_.get(); }
    _SURFOBJ* pso() { return &pso_; }
    WORD code() const { return dev_->dm.dmPrivate.epInterlace; }
    int widthPlane() const { return Fine(code()) ? 2700 : 1350; }
    // Bytes of one plane row as pass building files it.
    int rowBytes() {
        INTERINFO ii;
        InitializeInterInfo(dev_.get(), &pso_, 1, &ii);
        return ii.srcWidth;
    }

    void StartPage() {
        ColorStartPageQr(dev_.get());
        dev_->epheadPosition = 0;
        dev_->pickRasNum = 0;
        dev_->epIntPtr = 0;
        for (int k = 0; k < GetBuffnum(code()); ++k) clearOneBuf(&dev_->epintBuf[k]);
    }
    // Files output rows first .. first+count-1 of the page as one chunk.
    void Chunk(const Page& page, int first, int count, int ink = 1) {
        std::fill(cmyk_.begin(), cmyk_.end(), 0);
        const int wp = widthPlane();
        for (int j = 0; j < count; ++j)
            for (int p = 0; p < 4; ++p)
                std::memcpy(cmyk_.data() + (j * 4 + p) * wp, page.row(p, first + j).data(),
                            static_cast<std::size_t>(page.width));
        makeSendData(dev_.get(), Fine(code()) ? count / 2 : count, &pso_, ink);
        dev_->firstF = 0;
    }
    void EndPage() {
        dev_->firstF = 2;
        makeSendData(dev_.get(), 0, &pso_, 1);
        dev_->firstF = 1;
        const BYTE ff = 0x0C;
        pswrite(dev_.get(), &ff, 1);
    }
    void PrintPage(const Page& page, int ink = 1) {
        StartPage();
        const int chunk = Fine(code()) ? 8 : 16;
        for (int r = 0; r < page.rows; r += chunk) Chunk(page, r, std::min(chunk, page.rows - r), ink);
        EndPage();
    }
    // Ends the job and returns every byte written.
    Bytes Finish() {
        const BYTE reset[2] = {0x1B, 0x40};
        pswrite(dev_.get(), reset, 2);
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

// A page of a decoded job must hold exactly the page's rows, each once on its own line, and nothing with
// a dot below them. Returns the failures as text (empty when the page came back whole).
inline std::string ComparePage(const streamdump::print::Job& job, std::size_t index, const Page& page, bool mono) {
    namespace sp = streamdump::print;
    std::string out;
    for (const auto& e : job.errors) out += e + "\n";
    if (job.pages.size() <= index) return out + "no page " + std::to_string(index) + "\n";
    const sp::Page& p = job.pages[index];
    if (p.row_bytes != static_cast<std::size_t>(page.width))
        return out + "row length " + std::to_string(p.row_bytes) + "\n";
    for (int plane = 0; plane < 4; ++plane) {
        const bool carried = !mono || plane == sp::kBlack;
        const auto c = sp::coverage(p, plane, static_cast<std::size_t>(page.rows));
        if (carried && (c.missing || c.repeated))
            return out + "plane " + std::to_string(plane) + ": " + std::to_string(c.missing) + " rows missing (first " +
                   std::to_string(c.first_missing) + "), " + std::to_string(c.repeated) + " repeated (first " +
                   std::to_string(c.first_repeated) + ")\n";
        for (int r = 0; r < page.rows && carried; ++r) {
            if (static_cast<std::size_t>(r) >= p.rows ||
                !std::equal(page.row(plane, r).begin(), page.row(plane, r).end(), p.row(plane, static_cast<std::size_t>(r))))
                return out + "plane " + std::to_string(plane) + " row " + std::to_string(r) + " differs\n";
        }
        for (std::size_t r = static_cast<std::size_t>(page.rows); r < p.rows; ++r)
            if (p.data[plane][r]) return out + "data below the page on row " + std::to_string(r) + "\n";
        if (!carried)
            for (std::size_t r = 0; r < p.rows; ++r)
                if (p.data[plane][r]) return out + "plain mono carries plane " + std::to_string(plane) + "\n";
    }
    return out;
}

}  // namespace qnm4test

namespace qnm4test {
inline std::string CompareFirstPage(const streamdump::print::Job& job, const Page& page, bool mono) {
    return ComparePage(job, 0, page, mono);
}
}  // namespace qnm4test
