#include "job_driver.h"

#include "module.h"
#include "tools/common/cf_owned.h"
#include "test_image.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <tuple>

#if defined(__SANITIZE_ADDRESS__) && __has_include(<sanitizer/lsan_interface.h>)
#include <sanitizer/lsan_interface.h>
#define NI_FAULTS_LEAK_CHECK 1
#endif

namespace faults {
namespace {

// A generous bound: a small job takes well under a second even under the sanitizers.
constexpr auto kWatchdog = std::chrono::seconds(60);

const char* const kDeviceID = "MFG:Norvane;MDL:TXM-610C;CLS:PRINTER;";

using CFHolder = hosttools::CFOwned;

struct Ticket {
    PMTicketRef p = nullptr;
    Ticket() = default;
    ~Ticket() { PMTicketReleaseAndClear(&p); }
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;
};

CFStringRef MakeString(const std::string& s) {
    return CFStringCreateWithCString(kCFAllocatorDefault, s.c_str(), kCFStringEncodingUTF8);
}

// The job ticket the print system would hand over: document format, print settings with the module's own keys (and
// what the fax panel writes for fax numbers), and the paper-info ticket of the sheet.
void BuildJobTicket(const JobPlan& plan, Ticket* job) {
    CFStringRef client = CFSTR("faults");
    Ticket doc, settings, paper;
    ASSERT_EQ(PMTicketCreate(kCFAllocatorDefault, kPMJobTicket, &job->p), noErr);
    ASSERT_EQ(PMTicketCreate(kCFAllocatorDefault, kPMDocumentTicket, &doc.p), noErr);
    ASSERT_EQ(PMTicketCreate(kCFAllocatorDefault, kPMPrintSettingsTicket, &settings.p), noErr);
    ASSERT_EQ(PMTicketCreate(kCFAllocatorDefault, kPMPaperInfoTicket, &paper.p), noErr);
    ASSERT_EQ(PMTicketSetCFString(doc.p, client, CFSTR("com.apple.print.DocumentTicket.PMDocPMInputFormat"),
                                  CFSTR("application/vnd.apple.printing-raster"), false),
              noErr);
    const PMRect paperRect{-12, -18, plan.paperHeight - 12, plan.paperWidth - 18};
    const PMRect pageRect{0, 0, plan.paperHeight - 24, plan.paperWidth - 36};
    ASSERT_EQ(PMTicketSetPMRect(paper.p, client, CFSTR("com.apple.print.PaperInfo.PMUnadjustedPaperRect"), &paperRect,
                                false),
              noErr);
    ASSERT_EQ(PMTicketSetPMRect(paper.p, client, CFSTR("com.apple.print.PaperInfo.PMUnadjustedPageRect"), &pageRect,
                                false),
              noErr);
    ASSERT_EQ(PMTicketSetSInt32(settings.p, client, CFSTR("com.apple.print.PrintSettings.PMCopies"), 1, false), noErr);
    for (const auto& [key, value] : plan.settings) {
        CFHolder k(MakeString("Support.Norvane.Color." + key));
        ASSERT_EQ(PMTicketSetSInt32(settings.p, client, static_cast<CFStringRef>(k.p), value, false), noErr);
    }
    if (!plan.faxNumbers.empty()) {
        CFHolder array(CFArrayCreateMutable(kCFAllocatorDefault, 0, &kCFTypeArrayCallBacks));
        for (const std::string& n : plan.faxNumbers) {
            CFHolder s(MakeString(n));
            CFArrayAppendValue(static_cast<CFMutableArrayRef>(const_cast<void*>(array.p)), s.p);
        }
        ASSERT_EQ(PMTicketSetCFArray(settings.p, client, CFSTR("Support.Norvane.Color.DataBrowser"),
                                     static_cast<CFArrayRef>(array.p), false),
                  noErr);
        ASSERT_EQ(PMTicketSetSInt32(settings.p, client, CFSTR("Support.Norvane.Color.Output"), 2, false), noErr);
        ASSERT_EQ(PMTicketSetSInt32(settings.p, client, CFSTR("Support.Norvane.Color.Number"), 2, false), noErr);
    }
    ASSERT_EQ(PMTicketSetTicket(settings.p, paper.p, kPMTopLevel), noErr);
    ASSERT_EQ(PMTicketSetTicket(job->p, doc.p, kPMTopLevel), noErr);
    ASSERT_EQ(PMTicketSetTicket(job->p, settings.p, kPMTopLevel), noErr);
}

// The page size in dots as the module computes it: whole points times the resolution over 72, single precision.
uint32_t Dots(double points, double resolution) {
    const float v = static_cast<float>(static_cast<int32_t>(points)) * static_cast<float>(resolution) / 72.0f;
    return v > 0 ? static_cast<uint32_t>(v) : 0;
}

// The test picture as xRGB rows, made once per page size.
const std::vector<uint8_t>& PagePixels(uint32_t width, uint32_t height, uint32_t inkWidth) {
    static std::mutex lock;
    static std::map<std::tuple<uint32_t, uint32_t, uint32_t>, std::vector<uint8_t>> pages;
    std::lock_guard<std::mutex> g(lock);
    std::vector<uint8_t>& p = pages[{width, height, inkWidth}];
    if (p.empty()) {
        p.resize(std::size_t{width} * height * 4);
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x) {
                const uint32_t px =
                    inkWidth > 0 && x >= inkWidth
                        ? 0x00FFFFFFu
                        : qnmtest::PhotoPixel(static_cast<int>(x), static_cast<int>(y), static_cast<int>(width));
                uint8_t* d = &p[(std::size_t{y} * width + x) * 4];
                d[0] = 0;
                d[1] = static_cast<uint8_t>(px >> 16);
                d[2] = static_cast<uint8_t>(px >> 8);
                d[3] = static_cast<uint8_t>(px);
            }
    }
    return p;
}

// The print system's side of the job, reached by the band procedure.
struct HostJob {
    ni::IOStandIn io;
    const PMProcs* procs = nullptr;
    PMContext context = nullptr;
    const std::vector<uint8_t>* page = nullptr;
    uint32_t width = 0, height = 0, bandHeight = 512, nextRow = 0;
    std::vector<uint8_t> band;
    long bandsHanded = 0;
    long cancelAfter = -1;
    std::function<void(long)> bandHook;
};

HostJob* gJob = nullptr;  // one job at a time

OSStatus NextBand(PMJobContext, PMRasterBand* band) {
    HostJob* j = gJob;
    if (j->page == nullptr || j->nextRow >= j->height) {
        *band = PMRasterBand{};
        return kPMEndOfPage;
    }
    const uint32_t rows = std::min(j->bandHeight, j->height - j->nextRow);
    const std::size_t bytes = std::size_t{j->width} * rows * 4;
    j->band.assign(j->page->begin() + static_cast<std::ptrdiff_t>(std::size_t{j->nextRow} * j->width * 4),
                   j->page->begin() + static_cast<std::ptrdiff_t>(std::size_t{j->nextRow} * j->width * 4 + bytes));
    band->baseAddress = j->band.data();
    band->size = static_cast<UInt32>(bytes);
    band->yOffset = j->nextRow;
    band->height = rows;
    band->depth = 32;
    band->order = 0;
    j->nextRow += rows;
    ++j->bandsHanded;
    if (j->bandHook) j->bandHook(j->bandsHanded);
    if (j->cancelAfter > 0 && j->bandsHanded == j->cancelAfter) j->procs->CancelJob(j->context, &j->io);
    return noErr;
}

// Threads of the process that are still alive. A thread that has been joined is not always gone from
// /proc/self/task yet: the kernel wakes the joiner while the thread is on its way out (after it is marked exiting,
// before it is unlisted), so a plain count right after a join now and then still sees it, more often on a loaded
// machine. Such a thread carries the exiting flag in its stat record; a thread that really outlives the job (one
// nobody joined, still waiting or writing) does not. Counting only threads without the flag is exact.
long ThreadCount() {
    constexpr unsigned long kExiting = 0x4;  // the kernel's per-task flag of a task in its exit
    long n = 0;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator("/proc/self/task", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        std::ifstream in(it->path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // "tid (name) state ppid pgrp session tty tpgid flags ...": the name may hold anything, so the fields are
        // read after its closing parenthesis. A task gone before its record was read is no longer there.
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(stat.substr(close + 1));
        std::string field;
        unsigned long flags = 0;
        for (int i = 0; i < 7 && fields >> field; ++i)
            if (i == 6) flags = std::stoul(field);
        if (flags & kExiting) continue;
        ++n;
    }
    return n;
}

// The job itself, on the job's thread.
void DriveJob(const JobPlan& plan, const Fault& fault, HostJob& job, PMTicketRef jobTicket, RunResult& r) {
    const PMProcs& procs = *job.procs;
    auto record = [&](const char* what, OSStatus s) {
        r.calls.push_back({what, s, NIAllocationCount()});
        return s;
    };
    const PMIOProcs io = job.io.procs();
    if (fault.failAllocation > 0) {
        NIFailNthAllocation(fault.failAllocation);
    } else {
        NIResetAllocationSeam();
    }
    PMContext context = nullptr;
    if (record("Initialize", procs.Initialize(nullptr, &job.io, &io, nullptr, &context)) != noErr) {
        // A context that was not made is nothing to free; the print system may still end with Terminate.
        record("Terminate", procs.Terminate(&context, &job.io));
        r.allocations = NIAllocationCount();
        NIResetAllocationSeam();
        return;
    }
    job.context = context;
    OSStatus status;
    {
        Ticket printerInfo;
        PMTemplateRef pmTemplate = nullptr;
        status = record("CreatePrinterTickets", procs.CreatePrinterTickets(context, &printerInfo.p, &pmTemplate));
        PMTemplateDelete(&pmTemplate);
    }
    if (status == noErr) {
        Ticket converter;
        status = record("BeginJob", procs.BeginJob(context, &job.io, jobTicket, &converter.p));
        double resolution = 0;
        SInt32 bandHeight = 0;
        if (status == noErr &&
            PMTicketGetDouble(converter.p, kPMTopLevel, kPMTopLevel,
                              CFSTR("com.apple.print.ConverterSetup.PMConversionResVertcial"), &resolution) == noErr &&
            PMTicketGetSInt32(converter.p, kPMTopLevel, kPMTopLevel,
                              CFSTR("com.apple.print.ConverterSetup.PMRequiredBandHeight"), &bandHeight) == noErr &&
            resolution > 0 && bandHeight > 0) {
            job.bandHeight = static_cast<uint32_t>(bandHeight);
            job.width = Dots(plan.paperWidth - 36, resolution);
            job.height = Dots(plan.paperHeight - 24, resolution);
            const std::vector<uint8_t>& pixels =
                PagePixels(job.width, job.height, static_cast<uint32_t>(plan.inkWidth > 0 ? plan.inkWidth : 0));
            if (fault.cancelAfterBand == 0) record("CancelJob", procs.CancelJob(context, &job.io));
            for (int p = 0; p < plan.pages; ++p) {
                job.page = &pixels;
                job.nextRow = 0;
                status = record("PrintPage", procs.PrintPage(context, &job.io, jobTicket, &NextBand));
                job.page = nullptr;
                if (status != noErr) break;
            }
        }
        // Like the print system, the job that was begun is ended whatever happened on the way.
        record("EndJob", procs.EndJob(context, &job.io));
    }
    record("Terminate", procs.Terminate(&context, &job.io));
    r.allocations = NIAllocationCount();
    NIResetAllocationSeam();
}

}  // namespace

OSStatus RunResult::FirstFailure() const {
    for (const Call& c : calls)
        if (c.status != noErr) return c.status;
    return noErr;
}

std::string RunResult::Describe() const {
    std::ostringstream os;
    for (const Call& c : calls) os << c.what << "=" << c.status << " [" << c.allocationsAfter << "] ";
    os << "(" << bandsHanded << " bands, " << stream.size() << " bytes)";
    return os.str();
}

const PMProcs& ModuleProcs() {
    static std::unique_ptr<pmhost::Module> module = [] {
        const std::string dir = NI_BUNDLE_DIR;
        NISetBundleSearchPath(dir.c_str());
        pmhost::LoadError error;
        std::unique_ptr<pmhost::Module> m = pmhost::Module::load(dir + "/printmod-qnmini.plugin", error);
        if (!m) {
            std::fprintf(stderr, "cannot load the module: %s\n", error.message.c_str());
            std::abort();
        }
        return m;
    }();
    return module->procs();
}

RunResult RunJob(const JobPlan& plan, const Fault& fault, const std::function<void(long)>& bandHook,
                 const std::function<void(std::size_t, std::span<const std::uint8_t>)>& writeHook) {
    RunResult r;
    auto job = std::make_unique<HostJob>();
    job->procs = &ModuleProcs();
    job->io.setDeviceID(kDeviceID);
    job->cancelAfter = fault.cancelAfterBand;
    job->bandHook = bandHook;
    if (fault.failWriteAt >= 0) job->io.failWriteAt(static_cast<std::uint64_t>(fault.failWriteAt), fault.writeStatus);
    if (writeHook) job->io.setWriteHook(writeHook);
    Ticket jobTicket;
    BuildJobTicket(plan, &jobTicket);
    if (testing::Test::HasFatalFailure()) return r;

    const long threadsBefore = ThreadCount();
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    gJob = job.get();
    std::thread worker([&] {
        DriveJob(plan, fault, *job, jobTicket.p, r);
        std::lock_guard<std::mutex> g(lock);
        finished = true;
        done.notify_one();
    });
    {
        std::unique_lock<std::mutex> g(lock);
        if (!done.wait_for(g, kWatchdog, [&] { return finished; })) {
            std::fprintf(stderr, "faults: job %s (allocation %ld, write at %lld, cancel after %ld) hung; calls so far: %s\n",
                         plan.name.c_str(), fault.failAllocation, fault.failWriteAt, fault.cancelAfterBand,
                         r.Describe().c_str());
            std::fflush(stderr);
            std::abort();
        }
    }
    worker.join();
    gJob = nullptr;
    r.threadsLeft = ThreadCount() - threadsBefore;
    r.bandsHanded = job->bandsHanded;
    r.stream = job->io.captured();
    r.writeSizes = job->io.writeSizes();
    r.openConnections = job->io.openCount() - job->io.closeCount();
    r.writesWhileClosed = job->io.writesWhileClosed();
#if defined(NI_FAULTS_LEAK_CHECK)
    r.leaked = __lsan_do_recoverable_leak_check() != 0;
#endif
    return r;
}

// The Document choice 1 is the document type that halftones by error diffusion, 2 the one that dithers.
JobPlan DitherJob() {
    // 300 dpi, ordered dither: a page of 600 x 608 dots, two bands.
    return JobPlan{"dither", {{"Quality", 8}, {"Document", 2}}, {}, 180, 170, 2};
}

JobPlan DiffusionJob() {
    return JobPlan{"diffusion", {{"Quality", 8}, {"Document", 1}}, {}, 180, 170, 2};
}

JobPlan FaxJob() {
    // 198 dpi: a page of 396 x 558 dots, two bands; two pages.
    return JobPlan{"fax", {}, {"5551234", "0123-456"}, 180, 227, 2};
}

JobPlan NarrowInkJob() {
    // 150 dpi: a page of 300 x 1616 dots, four bands; ink in the leftmost 16 columns.
    return JobPlan{"narrow", {{"Quality", 1}, {"Document", 1}}, {}, 180, 800, 1, 16};
}

}  // namespace faults
