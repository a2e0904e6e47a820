// A job as the entry points run it, with the recording core, the platform's I/O stand-in and a scripted band
// procedure: the module context, the job ticket and helpers to start, print and stop.
#pragma once

#include <platform/CoreFoundation.h>
#include <platform/PrintSystem.h>
#include <platform/TestSeams.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "EngineNCL.h"
#include "Exception.h"
#include "PrivateData.h"
#include "nvEngine.h"
#include "recording_core.h"
#include "sdata.h"
#include "test_seams.h"

namespace enginetest {

struct TicketDeleter {
    void operator()(NIPMTicket* t) const { PMTicketRelease(t); }
};
using Ticket = std::unique_ptr<NIPMTicket, TicketDeleter>;

inline Ticket NewTicket(CFStringRef type) {
    PMTicketRef t = nullptr;
    EXPECT_EQ(PMTicketCreate(kCFAllocatorDefault, type, &t), noErr);
    return Ticket(t);
}

// Job ticket with a print-settings ticket and, in it, a paper-info ticket holding the page rectangle.
struct JobTicket {
    Ticket job = NewTicket(kPMJobTicket);
    Ticket settings = NewTicket(kPMPrintSettingsTicket);
    Ticket paperInfo = NewTicket(kPMPaperInfoTicket);

    explicit JobTicket(PMRect page, bool withPaperInfo = true) {
        EXPECT_EQ(PMTicketSetTicket(job.get(), settings.get(), kPMTopLevel), noErr);
        if (withPaperInfo) {
            EXPECT_EQ(PMTicketSetTicket(settings.get(), paperInfo.get(), kPMTopLevel), noErr);
            EXPECT_EQ(PMTicketSetPMRect(paperInfo.get(), CFSTR("test"),
                                        CFSTR("com.apple.print.PaperInfo.PMUnadjustedPageRect"), &page, false),
                      noErr);
        }
    }
    void setQuality(SInt32 q) {
        EXPECT_EQ(PMTicketSetSInt32(settings.get(), CFSTR("test"), CFSTR("Support.Norvane.Color.Quality"), q, false),
                  noErr);
    }
    void setCopies(SInt32 n) {
        EXPECT_EQ(PMTicketSetSInt32(settings.get(), CFSTR("test"), CFSTR("com.apple.print.PrintSettings.PMCopies"), n,
                                    false),
                  noErr);
    }
    PMTicketRef get() const { return job.get(); }
};

// One answer of the band procedure.
struct Step {
    OSStatus status = noErr;
    uint32_t height = 512;
    uint32_t order = 0;
    uint32_t depth = 32;
    int64_t size = -1;  // bytes the band claims; -1: exactly width x height x 4 (0 for an empty band)
};

// The print system's band procedure, scripted. After the script it answers -39 with an empty band.
struct BandScript {
    uint32_t width = 0;  // pixels per row of every band buffer
    std::vector<Step> steps;
    int calls = 0;
    uint8_t fill = 0x80;  // value of every byte of the band buffers
    std::function<void(int call)> onCall;  // before answering call number `call` (from 1)
    std::function<void(std::vector<uint8_t>& buffer)> paint;  // after the fill, when set
    std::vector<std::vector<uint8_t>> buffers;  // kept until the script goes

    static OSStatus Next(PMJobContext, PMRasterBand* band);
};

BandScript*& CurrentScript();

inline OSStatus BandScript::Next(PMJobContext, PMRasterBand* band) {
    BandScript& s = *CurrentScript();
    ++s.calls;
    if (s.onCall) s.onCall(s.calls);
    if (static_cast<size_t>(s.calls) > s.steps.size()) {
        band->size = 0;
        band->height = 0;
        return kPMEndOfPage;
    }
    const Step& st = s.steps[static_cast<size_t>(s.calls) - 1];
    const size_t bytes = static_cast<size_t>(s.width) * st.height * 4;
    const size_t size = st.size >= 0 ? static_cast<size_t>(st.size) : bytes;
    // The buffer is exactly as long as the band claims, so that any read past it shows.
    s.buffers.emplace_back(size, s.fill);
    if (s.paint) s.paint(s.buffers.back());
    band->baseAddress = size != 0 ? s.buffers.back().data() : nullptr;
    band->size = static_cast<UInt32>(size);
    band->yOffset = 0;
    band->height = st.height;
    band->depth = st.depth;
    band->order = st.order;
    return st.status;
}

// Full bands of 512 rows for a page of `rows` rows, the last one shorter.
inline std::vector<Step> PageBands(uint32_t rows) {
    std::vector<Step> v;
    for (uint32_t r = 0; r < rows; r += 512) v.push_back(Step{noErr, std::min<uint32_t>(512, rows - r)});
    return v;
}

template <class F>
int16_t Raised(F&& f) {
    return GetError(RunGuarded(std::forward<F>(f)));
}

// The module context of one job, the I/O connection open as BeginJob leaves it.
struct Job {
    ni::IOStandIn io;
    PMIOProcs procs{};
    std::unique_ptr<PrivateData> context{new PrivateData{}};
    BandScript script;

    // A print job (language 0) or a fax job (10), colour or mono, with page geometry of rows rows in bands of 512.
    explicit Job(int16_t language = 0, bool colour = true, uint32_t pageRows = 3150) {
        rec::reset();
        seams::reset();
        NIResetAllocationSeam();
        CurrentScript() = &script;
        procs = io.procs();
        procs.PMIOOpenProc(io.jobContext());
        context->ioProcs = procs;
        sdata& s = context->sParam;
        s.language = language;
        s.colorOrMono = colour ? 1 : 0;
        setRows(pageRows);
    }
    ~Job() {
        NIResetAllocationSeam();
        seams::reset();
        nvDisposeEngine(pm());
        sdataReleaseDestinations(&context->sParam);
        procs.PMIOCloseProc(io.jobContext());
        CurrentScript() = nullptr;
    }
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;

    void setRows(uint32_t rows) {
        sdata& s = context->sParam;
        s.bandHeight = 512;
        const uint32_t n = rows / 512, r = rows % 512;
        s.bandTotal = static_cast<int16_t>(r ? n + 1 : n);
        s.lastBandH = static_cast<int16_t>(r ? r : 512);
    }
    void addNumber(const char* number) {
        sdata& s = context->sParam;
        int i = 0;
        while (s.address[i].length != 0) ++i;
        s.address[i].faxnum = CFStringCreateWithCString(kCFAllocatorDefault, number, kCFStringEncodingUTF8);
        s.address[i].length = static_cast<int32_t>(std::char_traits<char>::length(number));
    }

    PMContext pm() { return nvPMContext(context.get()); }
    TEngineNCL* engine() { return context->engineNCL; }
    sdata& sParam() { return context->sParam; }

    // The entry points' outermost frame: the status of each step (a raise gives its error code).
    OSStatus start(SInt32 paperType = 1, SInt32 quality = 8) {
        OSStatus st = 0;
        const FAILCode code = RunGuarded([&] { st = nvStartEngine(pm(), io.jobContext(), paperType, quality); });
        return code != 0 ? GetError(code) : st;
    }
    OSStatus page(const JobTicket& ticket) {
        OSStatus st = 0;
        const FAILCode code =
            RunGuarded([&] { st = nvPrintPageBands(pm(), io.jobContext(), ticket.get(), &BandScript::Next); });
        return code != 0 ? GetError(code) : st;
    }
    OSStatus stop() {
        OSStatus st = 0;
        const FAILCode code = RunGuarded([&] { st = nvStopEngine(pm()); });
        return code != 0 ? GetError(code) : st;
    }

    std::string stream() const {
        const auto b = io.captured();
        return std::string(b.begin(), b.end());
    }
};

// A page rectangle of w x h points at the origin.
inline PMRect Page(double h, double w) { return PMRect{0, 0, h, w}; }

}  // namespace enginetest
