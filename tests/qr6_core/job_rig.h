// Whole QR6 jobs run in process the way the engine runs them: the print settings of a job ticket into the job record
// (the host's own conversion), the device mode, the working memory the core sizes and carves, the job header, and per
// page the page header, the bands (grey reduction for mono, band work area, band bookkeeping, inked extent, band
// driver), the page end and form feed; the reset at the job's end. The stream is captured, and so are the halftoned
// rows exactly as pass building is handed them, by page row, so that a decoded stream can be held against them.
#pragma once

#include <gtest/gtest.h>

#include <platform/CoreFoundation.h>
#include <platform/PrintSystem.h>

#include <array>
#include <cstdint>
#include <algorithm>
#include <functional>
#include <mutex>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "FaxPage.h"
#include "Halftone.h"
#include "NCLCmd.h"
#include "interlace.h"
#include "print_qr6.h"
#include "reach_scan.h"
#include "rig.h"
#include "sdata.h"
#include "setSParam.h"

namespace qr6test {

// One print-settings key ("Support.Norvane.Color." + name) and its value.
struct SettingValue {
    std::string name;
    SInt32 value;
};

// A job's settings, paper and page rectangles (points) as the print system hands them to the module.
struct JobSetup {
    std::vector<SettingValue> settings;
    PMRect paperRect{};
    PMRect pageRect{};

    // A sheet of w x h points that no paper list holds: the page is the sheet less 18 points at the sides and 12 at
    // top and bottom (what pmhost gives such a sheet).
    static JobSetup Custom(std::vector<SettingValue> s, int w, int h) {
        return JobSetup{std::move(s), PMRect{-12, -18, double(h - 12), double(w - 18)},
                       PMRect{0, 0, double(h - 24), double(w - 36)}};
    }
    // The same settings as pmhost options.
    std::string PmhostOptions() const {
        std::string o;
        for (const SettingValue& s : settings) o += " --set " + s.name + "=" + std::to_string(s.value);
        return o;
    }
};

// Page dots of a length in points at a resolution, as the module and pmhost compute them.
inline uint32_t PageDots(double points, int resolution) {
    const float v = static_cast<float>(static_cast<int32_t>(points)) * static_cast<float>(resolution) / 72.0f;
    return v > 0 ? static_cast<uint32_t>(v) : 0;
}

// The halftoned planes of one output row (page rows doubled at the finest step), L bytes each.
struct RowPlanes {
    std::array<Bytes, 4> bits1, bits2;
};

// The rows of one page as pass building was handed them.
struct PageRows {
    std::map<int, RowPlanes> rows;  // by output row
    std::map<int, int> bandOfRow;   // band of each output row (a pass sequence starts at a band's top)
    BYTE mode = 0;                  // the mode byte of the page's strips
    bool colour = true;
};

class JobRig {
public:
    explicit JobRig(const JobSetup& setup) {
        Ticket job(kPMJobTicket), settings(kPMPrintSettingsTicket), paper(kPMPaperInfoTicket);
        CFStringRef client = CFSTR("rig");
        EXPECT_EQ(PMTicketSetTicket(job.t, settings.t, kPMTopLevel), noErr);
        EXPECT_EQ(PMTicketSetTicket(settings.t, paper.t, kPMTopLevel), noErr);
        EXPECT_EQ(PMTicketSetPMRect(paper.t, client, CFSTR("com.apple.print.PaperInfo.PMUnadjustedPaperRect"),
                                    &setup.paperRect, false),
                  noErr);
        EXPECT_EQ(PMTicketSetPMRect(paper.t, client, CFSTR("com.apple.print.PaperInfo.PMUnadjustedPageRect"),
                                    &setup.pageRect, false),
                  noErr);
        for (const SettingValue& s : setup.settings) {
            CFStringRef key = CFStringCreateWithCString(
                kCFAllocatorDefault, ("Support.Norvane.Color." + s.name).c_str(), kCFStringEncodingUTF8);
            EXPECT_EQ(PMTicketSetSInt32(settings.t, client, key, s.value, false), noErr);
            CFRelease(key);
        }
        sp_->pdev = dev_.get();
        sp_->pso = &so_;
        EXPECT_EQ(setSParam(job.t, sp_.get()), noErr);
        resolution_ = sp_->mode == 0 ? 150 : sp_->mode == 1 ? 300 : 600;
        width_ = PageDots(setup.pageRect.right - setup.pageRect.left, resolution_);
        height_ = PageDots(setup.pageRect.bottom - setup.pageRect.top, resolution_);

        dev_->ioh = PMIOCreateHelper(kIOFirstBufferSize, kIOBufferSize, &capture_, &Capture::Proc);
        setWinDevmode(sp_.get());
        memory_.assign(CoreMemorySize(dev_.get(), width_), 0);
        CoreMemoryCarve(dev_.get(), reinterpret_cast<char*>(memory_.data()), width_);
        ColorFirstPageSetQr(dev_.get());
        current_ = this;
        Qr6StripHook = &Hook;
    }
    ~JobRig() {
        Qr6StripHook = nullptr;
        current_ = nullptr;
        if (dev_->ioh) PMIODelete(dev_->ioh);
        sdataReleaseDestinations(sp_.get());
    }
    JobRig(const JobRig&) = delete;
    JobRig& operator=(const JobRig&) = delete;

    uint32_t width() const { return width_; }
    uint32_t height() const { return height_; }
    int resolution() const { return resolution_; }
    _DEVDATA* dev() { return dev_.get(); }
    BYTE mode() const { return dev_->dm.dmPrivate.epInterlace; }
    bool colour() const { return sp_->colorOrMono != 0; }

    // What pass building was handed, page by page.
    const std::vector<PageRows>& pages() const { return pages_; }

    // One page: pixel(x, y) gives the xRGB of page dot (x, y), as pmhost hands it (the picture drawn one pixel per
    // dot).
    void Page(const std::function<uint32_t(uint32_t, uint32_t)>& pixel) {
        pages_.emplace_back();
        pages_.back().colour = colour();
        setWinParam(sp_.get());
        ColorStartPageQr(dev_.get());
        sp_->bandNum = 0;
        for (uint32_t y0 = 0; y0 < height_; y0 += 512) {
            const uint32_t h = std::min<uint32_t>(512, height_ - y0);
            band_.assign(std::size_t{width_} * h * 4, 0);
            for (uint32_t y = 0; y < h; ++y)
                for (uint32_t x = 0; x < width_; ++x) {
                    const uint32_t px = pixel(x, y0 + y);
                    uint8_t* p = &band_[(std::size_t{y} * width_ + x) * 4];
                    p[0] = 0;
                    p[1] = static_cast<uint8_t>(px >> 16);
                    p[2] = static_cast<uint8_t>(px >> 8);
                    p[3] = static_cast<uint8_t>(px);
                }
            Band(static_cast<int>(y0), h);
        }
        ColorEndPageQr(dev_.get(), &so_);
        EXPECT_EQ(NCLSendCommand(dev_->ioh, NCLFormFeed), noErr);
        EXPECT_EQ(PMIOFlushWait(dev_->ioh), noErr);
    }

    // Ends the job (reset command) and returns every byte written.
    Bytes End() {
        EXPECT_EQ(NCLSendCommand(dev_->ioh, HBPOut), noErr);
        EXPECT_EQ(PMIODelete(dev_->ioh), 0);
        dev_->ioh = nullptr;
        // The host forgets the working memory before it frees it: nothing may still point into it.
        CoreMemoryForget(dev_.get());
        EXPECT_TRUE(testsupport::PointersInto(*dev_, memory_.data(), memory_.size()).empty())
            << "the device record still points into the released working memory";
        return capture_.Take();
    }

private:
    struct Ticket {
        PMTicketRef t = nullptr;
        explicit Ticket(CFStringRef type) { EXPECT_EQ(PMTicketCreate(kCFAllocatorDefault, type, &t), noErr); }
        ~Ticket() { PMTicketRelease(t); }
        Ticket(const Ticket&) = delete;
        Ticket& operator=(const Ticket&) = delete;
    };

    void Band(int y0, uint32_t h) {
        if (!colour()) RGB2Gray(band_.data(), width_, h);
        ASSERT_EQ(InitGrayMemory(sp_.get(), reinterpret_cast<char*>(band_.data()), width_, h), 1);
        const char* area = sp_->grayHandle[0];
        setWinParam(sp_.get());
        const bool xrgb = so_.iBitmapFormat == 5;
        dev_->epRasMini = static_cast<short>(xrgb ? Cutspc_left24(dev_.get(), &so_) : Cutspc_left8(dev_.get(), &so_));
        if (dev_->epMode & 1)
            dev_->epRasMax =
                static_cast<short>(xrgb ? Cutspc_right24(dev_.get(), &so_) : Cutspc_right8(dev_.get(), &so_));
        bandRow_ = y0;
        Colordump(dev_.get(), &so_);
        DisposGrayMemory(sp_.get());
        // Nothing may reach the released work area: the page close comes after the last band.
        EXPECT_TRUE(testsupport::PointersInto(*dev_, area, QR6_GRAYMEM_SIZE).empty()) << "device record";
        EXPECT_TRUE(testsupport::PointersInto(*sp_, area, QR6_GRAYMEM_SIZE).empty()) << "job record";
        EXPECT_TRUE(testsupport::PointersInto(so_, area, QR6_GRAYMEM_SIZE).empty()) << "band bitmap";
        sp_->bandNum = static_cast<int16_t>(sp_->bandNum + 1);
    }

    void Record(_DEVDATA* pdev, _SURFOBJ* pso, int rows, BOOL) {
        const BYTE m = pdev->dm.dmPrivate.epInterlace;
        const bool fine = (m & QR6_NIBBLE_MASK) == 6;
        const std::size_t P = fine ? QR6_PLANE_BYTES_FINE : QR6_PLANE_BYTES;
        const std::size_t L = Qr6RowBytes(m, pso->sizlBitmap.cx);
        PageRows& page = pages_.back();
        page.mode = m;
        const int out = fine ? 2 : 1;
        for (int r = 0; r < rows * out; ++r) {
            const int R = bandRow_ * out + r;
            RowPlanes& row = page.rows[R];
            page.bandOfRow[R] = pdev->NBand;
            for (int k = 0; k < 4; ++k) {
                const uint8_t* p1 = pdev->CMYKbuffer + (static_cast<std::size_t>(r) * 4 + k) * P;
                row.bits1[k].assign(p1, p1 + L);
                if (m & QR6_MULTILEVEL) {
                    const uint8_t* p2 = pdev->CMYKbuffer1 + (static_cast<std::size_t>(r) * 4 + k) * P;
                    row.bits2[k].assign(p2, p2 + L);
                }
            }
        }
        bandRow_ += rows;
    }
    static void Hook(_DEVDATA* pdev, _SURFOBJ* pso, int rows, BOOL ink) {
        if (current_) current_->Record(pdev, pso, rows, ink);
    }
    static inline JobRig* current_ = nullptr;

    std::unique_ptr<_DEVDATA> dev_ = std::make_unique<_DEVDATA>();
    std::unique_ptr<sdata> sp_ = std::make_unique<sdata>();
    _SURFOBJ so_{};
    std::vector<uint8_t> memory_, band_;
    Capture capture_;
    int resolution_ = 0;
    uint32_t width_ = 0, height_ = 0;
    int bandRow_ = 0;
    std::vector<PageRows> pages_;
};

// Every dot doubled across, as the 150-dpi step sends its rows.
inline Bytes Widened(const Bytes& row) {
    Bytes out(row.size() * 2);
    for (std::size_t i = 0; i < row.size(); ++i) {
        unsigned v = 0;
        for (int bit = 7; bit >= 0; --bit) v = (v << 2) | (((row[i] >> bit) & 1u) * 3u);
        out[2 * i] = static_cast<uint8_t>(v >> 8);
        out[2 * i + 1] = static_cast<uint8_t>(v);
    }
    return out;
}

// The row printed right to left: last dot first.
inline Bytes Mirrored(const Bytes& row) {
    Bytes out(row.size());
    for (std::size_t i = 0; i < row.size(); ++i) {
        const uint8_t b = row[row.size() - 1 - i];
        uint8_t r = 0;
        for (int bit = 0; bit < 8; ++bit)
            if (b & (1 << bit)) r = static_cast<uint8_t>(r | (0x80 >> bit));
        out[i] = r;
    }
    return out;
}

inline bool Blank(const Bytes& b) {
    for (uint8_t v : b)
        if (v) return false;
    return true;
}

// Holds a decoded page against the rows the core halftoned: every inked plane row printed exactly once, on its own
// line, with the core's bits (widened at the 150-dpi step, mirrored on the mirroring medium); no line that the core
// did not halftone. A pass sequence that starts lower on the page (after a blank band) starts at the nearest whole
// feed unit (1/400 inch) above its band's top, and its rows keep that offset.
inline void ExpectPageCarriesRows(const streamdump::qr6::Page& page, const PageRows& rig, bool mirror) {
    const BYTE m = rig.mode;
    const int nibble = m & QR6_NIBBLE_MASK;
    const int perSource = nibble == 1 ? 8 : nibble <= 3 ? 4 : 2;  // 1/1200 inch per page row
    const int outPitch = nibble == 6 ? 1 : perSource;
    ASSERT_FALSE(rig.rows.empty());
    ASSERT_FALSE(page.lines.empty()) << "no ink printed";
    // The band each pass sequence starts at: the page's first inked band, and every inked band after a blank one.
    std::map<int, int> sequenceStart;
    for (const auto& [R, band] : rig.bandOfRow)
        if (!sequenceStart.count(band)) sequenceStart[band] = sequenceStart.count(band - 1) ? sequenceStart[band - 1] : band;
    auto deficit = [&](int R) { return (sequenceStart.at(rig.bandOfRow.at(R)) * 512 * perSource) % 3; };
    auto expected = [&](const Bytes& core) {
        Bytes b = nibble == 1 ? Widened(core) : core;
        return mirror ? Mirrored(b) : b;
    };
    // Anchor: the first row with ink prints on the page's first line.
    int first = -1;
    for (const auto& [R, planes] : rig.rows) {
        for (int k = 0; k < 4 && first < 0; ++k)
            if (!Blank(planes.bits1[k]) || (!planes.bits2[k].empty() && !Blank(planes.bits2[k]))) first = R;
        if (first >= 0) break;
    }
    ASSERT_GE(first, 0) << "the core halftoned no dot";
    const std::int64_t origin = page.lines.begin()->first - (std::int64_t{first} * outPitch - deficit(first));
    std::map<std::int64_t, int> lineOf;
    long checked = 0;
    for (const auto& [R, planes] : rig.rows) {
        const std::int64_t line = origin + std::int64_t{R} * outPitch - deficit(R);
        lineOf[line] = R;
        const auto it = page.lines.find(line);
        for (int k = 0; k < 4; ++k) {
            if (!rig.colour && k != streamdump::qr6::kBlack) {
                if (it != page.lines.end()) {
                    EXPECT_EQ(it->second.writes[k], 0) << "row " << R << " ink " << k;
                }
                continue;
            }
            const bool two = (m & QR6_MULTILEVEL) != 0;
            const bool inked = !Blank(planes.bits1[k]) || (two && !Blank(planes.bits2[k]));
            const int writes = it == page.lines.end() ? 0 : it->second.writes[k];
            if (!inked) {
                EXPECT_LE(writes, 1) << "row " << R << " ink " << k;
                if (writes == 1) {
                    EXPECT_TRUE(Blank(it->second.bits1[k])) << "row " << R << " ink " << k;
                }
                continue;
            }
            ASSERT_EQ(writes, 1) << "row " << R << " ink " << k << " (line " << line << ")";
            ASSERT_EQ(it->second.bits1[k], expected(planes.bits1[k])) << "row " << R << " ink " << k;
            if (two) {
                ASSERT_EQ(it->second.bits2[k], expected(planes.bits2[k])) << "row " << R << " ink " << k;
            }
            ++checked;
        }
    }
    EXPECT_GT(checked, 0);
    for (const auto& [line, l] : page.lines) EXPECT_TRUE(lineOf.count(line)) << "stray line " << line;
}

}  // namespace qr6test
