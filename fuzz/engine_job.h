// One print or fax job through the real host side and rendering core, the way BeginJob, PrintPage and EndJob run
// it: the job ticket's settings into the job record (setSParam), engine start, pages from a band procedure, engine
// stop. The device stream goes to the platform's in-memory I/O module. Each step reports its status as the entry
// points' outermost frame would (a raise gives its error code).
#pragma once

#include <platform/CoreFoundation.h>
#include <platform/PrintSystem.h>
#include <platform/TestSeams.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "EngineNCL.h"
#include "Exception.h"
#include "PrivateData.h"
#include "nvEngine.h"
#include "sdata.h"
#include "setSParam.h"

namespace fuzzjob {

// What the print dialog would have written into the print settings.
struct Settings {
    SInt32 quality = 8;      // 12 draft, 8 normal, 13 fine, 15 and 11 the 1200-dpi classes (any value allowed)
    SInt32 colorMode = 3;    // 3 colour, 2 mono
    SInt32 mediaType = 1;    // 1..6
    SInt32 document = 1;     // 1 error diffusion, 2 ordered dither, 3 custom (HalfTone decides)
    SInt32 halfTone = 1;
    SInt32 thickness = 1;
    SInt32 biDirectional = 1;
    SInt32 vivacor = 0;
    SInt32 colorMatch = 1;
    SInt32 vct[5] = {};      // brightness, contrast, red, green, blue
    bool fax = false;        // Output 2 with one typed number
    SInt32 paperType = 1;
    PMRect paper{-12, -18, 830, 577};  // sheet, points
    PMRect page{0, 0, 818, 559};       // imageable area, points
};

// Resolution of the page's bands for a quality (what the converter setup asks of the print system).
inline uint32_t BandResolution(const Settings& s) {
    if (s.fax) return 198;
    switch (s.quality) {
    case 15: case 11: case 13: return 600;
    case 8: return 300;
    default: return 150;
    }
}

// Dots of a span of points at a resolution, as the page loop counts them.
inline uint32_t Dots(double from, double to, uint32_t resolution) {
    const double points = static_cast<double>(static_cast<int32_t>(to - from));
    const float dots = static_cast<float>(points) * static_cast<float>(resolution) / 72.0f;
    return dots > 0.0f ? static_cast<uint32_t>(dots) : 0;
}

class Job {
public:
    explicit Job(const Settings& s) : settings_(s) {
        PMTicketCreate(kCFAllocatorDefault, kPMJobTicket, &job_);
        PMTicketCreate(kCFAllocatorDefault, kPMPrintSettingsTicket, &printSettings_);
        PMTicketCreate(kCFAllocatorDefault, kPMPaperInfoTicket, &paperInfo_);
        PMTicketSetTicket(job_, printSettings_, kPMTopLevel);
        PMTicketSetTicket(printSettings_, paperInfo_, kPMTopLevel);
        PMTicketSetPMRect(paperInfo_, CFSTR("fuzz"), CFSTR("com.apple.print.PaperInfo.PMUnadjustedPaperRect"), &s.paper,
                          false);
        PMTicketSetPMRect(paperInfo_, CFSTR("fuzz"), CFSTR("com.apple.print.PaperInfo.PMUnadjustedPageRect"), &s.page,
                          false);
        const struct {
            const char* name;
            SInt32 value;
        } keys[] = {{"Quality", s.quality},         {"ColorMode", s.colorMode},   {"MediaType", s.mediaType},
                    {"Document", s.document},       {"HalfTone", s.halfTone},     {"PaperThickness", s.thickness},
                    {"Bi-Directional", s.biDirectional}, {"Vivacor", s.vivacor}, {"Color Match", s.colorMatch},
                    {"VCT_Brightness", s.vct[0]},   {"VCT_Contrast", s.vct[1]},   {"VCT_Red", s.vct[2]},
                    {"VCT_Green", s.vct[3]},        {"VCT_Blue", s.vct[4]},       {"Output", s.fax ? 2 : 1},
                    {"Number", s.fax ? 3 : 1}};
        for (const auto& k : keys) {
            const std::string name = std::string("Support.Norvane.Color.") + k.name;
            CFStringRef key = CFStringCreateWithCString(kCFAllocatorDefault, name.c_str(), kCFStringEncodingUTF8);
            PMTicketSetSInt32(printSettings_, CFSTR("fuzz"), key, k.value, false);
            CFRelease(key);
        }
        if (s.fax) {
            PMTicketSetCFString(printSettings_, CFSTR("fuzz"), CFSTR("Support.Norvane.Color.String"),
                                CFSTR("0312345678"), false);
        }
        procs_ = io_.procs();
        context_->ioProcs = procs_;
        context_->jobCntxt = io_.jobContext();
    }
    ~Job() {
        nvDisposeEngine(pm());
        sdataReleaseDestinations(&context_->sParam);
        if (open_) procs_.PMIOCloseProc(io_.jobContext());
        PMTicketReleaseAndClear(&paperInfo_);
        PMTicketReleaseAndClear(&printSettings_);
        PMTicketReleaseAndClear(&job_);
    }
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;

    // BeginJob's part: settings into the job record, connection open, engine start.
    OSStatus begin() {
        OSStatus st = setSParam(job_, &context_->sParam);
        if (st != noErr) return st;
        st = procs_.PMIOOpenProc(io_.jobContext());
        if (st != noErr) return st;
        open_ = true;
        return Guarded([&] { return nvStartEngine(pm(), io_.jobContext(), settings_.paperType, settings_.quality); });
    }
    // PrintPage's part: one page from the band procedure.
    OSStatus page(PMJobStreamGetNextBandProcPtr next) {
        return Guarded([&] { return nvPrintPageBands(pm(), io_.jobContext(), job_, next); });
    }
    // EndJob's part: the engine stops (the connection stays open until the job goes).
    OSStatus end() { return Guarded([&] { return nvStopEngine(pm()); }); }
    // CancelJob.
    void cancel() { context_->abort = 1; }

    std::vector<uint8_t> stream() const { return io_.captured(); }
    const sdata& record() const { return context_->sParam; }
    PMJobContext jobContext() { return io_.jobContext(); }

private:
    template <class F>
    static OSStatus Guarded(F&& f) {
        OSStatus st = noErr;
        const FAILCode code = RunGuarded([&] { st = f(); });
        return code != 0 ? GetError(code) : st;
    }
    PMContext pm() { return nvPMContext(context_.get()); }

    Settings settings_;
    ni::IOStandIn io_;
    PMIOProcs procs_{};
    bool open_ = false;
    // The module context is allocated cleared and holds no destructors.
    std::unique_ptr<PrivateData> context_{new PrivateData{}};
    PMTicketRef job_ = nullptr;
    PMTicketRef printSettings_ = nullptr;
    PMTicketRef paperInfo_ = nullptr;
};

}  // namespace fuzzjob
