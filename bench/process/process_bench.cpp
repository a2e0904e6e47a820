// The print system's own cost: `pmhost print` of an A4 page from a PPM file to /dev/null, as a whole process, next
// to the module's own time for the same page (the module loaded in this process through its factory, the page's
// bands copied out of memory). Each iteration runs both; the counters give the two times, their ratio (the target
// is at most 1.3) and the process's peak memory from the kernel. Run through scripts/bench.sh process.
//
// The PPM is the photographic test picture at exactly the page's size in dots, so that pmhost draws it one pixel per
// dot and both runs hand the module the same pixels: the two device streams must be the same length, or the run
// stops with an error.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "module.h"
#include "platform/TestSeams.h"
#include "test_image.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The same path goes to the in-process loader and onto pmhost's command line, so both runs load
// the same module.
const std::string kBundle = std::string(NI_BUNDLE_DIR) + "/printmod-qnmini.plugin";

// Quality keys of the two resolutions.
int QualityFor(int dpi) { return dpi == 600 ? 13 : 8; }

// ---- The module in this process ----------------------------------------------------------------------------------

struct Page {
    // Size in dots; the buffer holds four bytes a dot, rows packed with no padding between them.
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> xrgb;
};

// Passed to the module as its job context, which the callbacks below cast back to reach the page
// and the byte count. Nothing resets nextRow or bytes, so one Job serves one page and every run
// makes a new one.
struct Job {
    const Page* page = nullptr;
    uint32_t nextRow = 0;
    uint32_t bandHeight = 512;
    uint64_t bytes = 0;  // device stream written
};

OSStatus IoNoop(PMJobContext) { return noErr; }
OSStatus IoConn(PMJobContext, CFStringRef* type, CFStringRef* address) {
    if (type) *type = CFSTR("USB");
    if (address) *address = CFSTR("");
    return noErr;
}
// Reports success with zero bytes, so the module never gets an answer back from a device.
OSStatus IoRead(PMJobContext, Ptr, UInt32* size) {
    *size = 0;
    return noErr;
}
// The data is only counted and dropped, which keeps output cost out of the module's time. *size
// stays as it came, so no short write is reported.
OSStatus IoWrite(PMJobContext job, Ptr, UInt32* size, Boolean) {
    static_cast<Job*>(job)->bytes += *size;
    return noErr;
}
OSStatus IoStatus(PMJobContext, CFStringRef* status) {
    if (status) *status = nullptr;
    return noErr;
}
// Gives the same device identification string whichever attribute is asked for.
OSStatus IoGetAttr(PMJobContext, CFStringRef, CFTypeRef* result) {
    *result = CFSTR("MFG:Norvane;MDL:TXM-610C;CLS:PRINTER;");
    return noErr;
}
OSStatus IoSetAttr(PMJobContext, CFStringRef, CFTypeRef) { return paramErr; }

// Hands the module the next strip of the page as a pointer into the page buffer and moves nextRow
// on. A page of 1200 rows goes out as bands of 512, 512 and 176 rows, and the fourth call returns
// kPMEndOfPage with an empty band.
OSStatus NextBand(PMJobContext context, PMRasterBand* band) {
    Job* j = static_cast<Job*>(context);
    if (j->nextRow >= j->page->height) {
        band->baseAddress = nullptr;
        band->size = 0;
        band->height = 0;
        return kPMEndOfPage;
    }
    const uint32_t rows = std::min(j->bandHeight, j->page->height - j->nextRow);
    // The band structure takes a non-const pointer, hence the cast. The same buffer serves every
    // iteration, so the pixels have to stay unchanged for later runs to print the same page.
    band->baseAddress = const_cast<uint8_t*>(j->page->xrgb.data()) + size_t{j->nextRow} * j->page->width * 4;
    band->size = static_cast<UInt32>(size_t{j->page->width} * rows * 4);
    band->yOffset = j->nextRow;
    band->height = rows;
    band->depth = 32;
    band->order = 0;
    j->nextRow += rows;
    return noErr;
}

// The A4 sheet and page of the module's paper list, as pmhost takes them.
bool A4Rects(const PMProcs& procs, PMContext context, PMRect* paper, PMRect* page) {
    PMTicketRef info = nullptr;
    PMTemplateRef tmpl = nullptr;
    bool found = false;
    PMTicketRef list = nullptr;
    if (procs.CreatePrinterTickets(context, &info, &tmpl) == noErr &&
        PMTemplateGetPMTicketListConstraint(tmpl, CFSTR("com.apple.print.TemplateSpecific.PMTemplatePaperInfoTicket"),
                                            &list) == noErr &&
        list != nullptr) {
        // Ticket indices start at 1. The list's length is not asked for: the first index that
        // fails or gives null ends the search, as does the first match.
        for (UInt32 i = 1; !found; ++i) {
            PMTicketRef p = nullptr;
            if (PMTicketGetTicket(list, kPMPaperInfoTicket, i, &p) != noErr || p == nullptr) break;
            PMRect sheet{}, rect{};
            // The sheet is recognised by its size in points, 595 x 842 with 1 point of tolerance
            // each way, not by its name. A sheet of 595.28 x 841.89 passes.
            if (PMTicketGetPMRect(p, kPMTopLevel, kPMTopLevel, CFSTR("com.apple.print.PaperInfo.PMUnadjustedPaperRect"),
                                  &sheet) == noErr &&
                PMTicketGetPMRect(p, kPMTopLevel, kPMTopLevel, CFSTR("com.apple.print.PaperInfo.PMUnadjustedPageRect"),
                                  &rect) == noErr &&
                std::fabs(sheet.right - sheet.left - 595) <= 1 && std::fabs(sheet.bottom - sheet.top - 842) <= 1) {
                *paper = sheet;
                *page = rect;
                found = true;
            }
        }
    }
    // Reached whether or not a sheet was found, so the printer tickets are released on both paths.
    PMTicketReleaseAndClear(&info);
    PMTemplateDelete(&tmpl);
    return found;
}

// Truncates twice: the points to a whole number first, then the dots. For example, 559.4 points at
// 300 dpi become 559 * 300 / 72 = 2329.17, so 2329 dots. Both the page in memory and the PPM take
// their size from this, so a change in rounding changes both.
uint32_t Dots(double points, double dpi) {
    return static_cast<uint32_t>(static_cast<float>(static_cast<int32_t>(points)) * static_cast<float>(dpi) / 72.0f);
}

// Builds the ticket tree for one job: the paper inside the print settings, and the settings and
// the document inside the job. The caller owns the returned job ticket and has to release it.
PMTicketRef JobTicket(const PMRect& paperRect, const PMRect& pageRect, int quality) {
    PMTicketRef job = nullptr, doc = nullptr, settings = nullptr, paper = nullptr;
    CFStringRef me = CFSTR("bench");
    PMTicketCreate(kCFAllocatorDefault, kPMJobTicket, &job);
    PMTicketCreate(kCFAllocatorDefault, kPMDocumentTicket, &doc);
    PMTicketCreate(kCFAllocatorDefault, kPMPrintSettingsTicket, &settings);
    PMTicketCreate(kCFAllocatorDefault, kPMPaperInfoTicket, &paper);
    PMTicketSetCFString(doc, me, CFSTR("com.apple.print.DocumentTicket.PMDocPMInputFormat"),
                        CFSTR("application/vnd.apple.printing-raster"), false);
    PMTicketSetCFString(paper, me, CFSTR("com.apple.print.PaperInfo.PMPaperName"), CFSTR("A4"), false);
    PMTicketSetPMRect(paper, me, CFSTR("com.apple.print.PaperInfo.PMUnadjustedPaperRect"), &paperRect, false);
    PMTicketSetPMRect(paper, me, CFSTR("com.apple.print.PaperInfo.PMUnadjustedPageRect"), &pageRect, false);
    PMTicketSetSInt32(settings, me, CFSTR("com.apple.print.PrintSettings.PMCopies"), 1, false);
    // This has to be the quality that RunPmhost passes on the command line, or the two runs would
    // print in different modes.
    PMTicketSetSInt32(settings, me, CFSTR("Support.Norvane.Color.Quality"), quality, false);
    // Each ticket is filled before it is put into its parent, and the local references are
    // released only after that.
    PMTicketSetTicket(settings, paper, kPMTopLevel);
    PMTicketSetTicket(job, doc, kPMTopLevel);
    PMTicketSetTicket(job, settings, kPMTopLevel);
    PMTicketReleaseAndClear(&paper);
    PMTicketReleaseAndClear(&settings);
    PMTicketReleaseAndClear(&doc);
    return job;
}

// Everything one resolution needs: the module, the page in memory and as a PPM file.
struct Setup {
    // Stays loaded as long as the Setup lives, because ModuleJob calls through its procedure
    // table.
    std::unique_ptr<pmhost::Module> module;
    PMRect paper{}, page{};
    Page image;
    fs::path ppm;
    // Empty when the Setup is usable. The constructor reports its failures here, so this has to be
    // checked before ModuleJob or RunPmhost is called.
    std::string error;

    explicit Setup(int dpi) {
        pmhost::LoadError e;
        module = pmhost::Module::load(kBundle, e);
        if (!module) {
            error = e.message;
            return;
        }
        NISetBundleSearchPath(fs::path(module->bundlePath()).parent_path().c_str());
        // This job serves only the paper query; its page stays null because no page is printed
        // with it.
        Job job;
        const PMIOProcs io = {0, IoConn, IoNoop, IoRead, IoWrite, IoStatus, IoGetAttr, IoSetAttr, IoNoop};
        PMContext context = nullptr;
        const PMProcs& procs = module->procs();
        const bool found = procs.Initialize(nullptr, &job, &io, nullptr, &context) == noErr &&
                           A4Rects(procs, context, &paper, &page);
        // Closes the session before the result is looked at, so the failure path closes it too.
        procs.Terminate(&context, &job);
        if (!found) {
            error = "the module lists no A4 paper";
            return;
        }
        image.width = Dots(page.right - page.left, dpi);
        image.height = Dots(page.bottom - page.top, dpi);
        image.xrgb.resize(size_t{image.width} * image.height * 4);
        // The process id and the resolution in the name keep parallel runs, and the two setups of
        // one run, from overwriting each other's file.
        ppm = fs::temp_directory_path() / ("ni-process-bench-" + std::to_string(getpid()) + "-" +
                                           std::to_string(dpi) + ".ppm");
        std::ofstream out(ppm, std::ios::binary);
        out << "P6\n" << image.width << " " << image.height << "\n255\n";
        std::vector<char> row(size_t{image.width} * 3);
        for (uint32_t y = 0; y < image.height; ++y) {
            for (uint32_t x = 0; x < image.width; ++x) {
                const uint32_t px = qnmtest::PhotoPixel(static_cast<int>(x), static_cast<int>(y),
                                                        static_cast<int>(image.width));
                // One pixel goes to both outputs: a zero byte and then red, green and blue in
                // memory, the three colours alone in the PPM row. A px of 0x112233 gives 00 11 22
                // 33 and 11 22 33. The passage through char keeps all eight bits.
                uint8_t* p = &image.xrgb[(size_t{y} * image.width + x) * 4];
                p[0] = 0;
                p[1] = row[x * 3] = static_cast<char>(px >> 16);
                p[2] = row[x * 3 + 1] = static_cast<char>(px >> 8);
                p[3] = row[x * 3 + 2] = static_cast<char>(px);
            }
            out.write(row.data(), static_cast<std::streamsize>(row.size()));
        }
        // A failed write leaves the stream in its error state, so this one test also catches
        // failures in the header or any earlier row.
        if (!out.flush()) error = "cannot write " + ppm.string();
    }
    ~Setup() {
        // The path is still empty when the constructor gave up before naming the file.
        if (!ppm.empty()) fs::remove(ppm);
    }

    // One whole job of the page in this process; the bytes of its stream, or 0 when a step failed.
    uint64_t ModuleJob(int dpi) const {
        Job job;
        job.page = &image;
        const PMIOProcs io = {0, IoConn, IoNoop, IoRead, IoWrite, IoStatus, IoGetAttr, IoSetAttr, IoNoop};
        const PMProcs& procs = module->procs();
        PMContext context = nullptr;
        PMTicketRef ticket = JobTicket(paper, page, QualityFor(dpi));
        PMTicketRef converter = nullptr;
        // From here each step runs only if all earlier ones succeeded, while the clean-up calls
        // run regardless.
        bool ok = procs.Initialize(nullptr, &job, &io, nullptr, &context) == noErr;
        PMTicketRef info = nullptr;
        PMTemplateRef tmpl = nullptr;
        // Only the status matters here; the two results are released unread.
        ok = ok && procs.CreatePrinterTickets(context, &info, &tmpl) == noErr;
        PMTicketReleaseAndClear(&info);
        PMTemplateDelete(&tmpl);
        ok = ok && procs.BeginJob(context, &job, ticket, &converter) == noErr;
        ok = ok && procs.PrintPage(context, &job, ticket, &NextBand) == noErr;
        // EndJob stands to the left of the && so that it is called even after a failed step; the
        // other order would skip it.
        ok = procs.EndJob(context, &job) == noErr && ok;
        procs.Terminate(&context, &job);
        PMTicketReleaseAndClear(&converter);
        PMTicketReleaseAndClear(&ticket);
        return ok ? job.bytes : 0;
    }
};

// Processor time of this process, every thread.
double ProcessCpu() {
    // This clock leaves out child processes, so pmhost's processor time comes from the helper's
    // wait4 instead.
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The defaults describe a failed run, which is what RunPmhost returns when the helper cannot be
// reached.
struct ProcessRun {
    bool ok = false;
    double seconds = 0;
    double cpuSeconds = 0;
    long peakKiB = 0;
    uint64_t bytes = 0;
};

// Children are started by a small helper process forked before anything large is allocated: the kernel counts the
// memory a child inherits at fork (or shares until exec) in its peak, so a child of this process, which holds the
// pages, would seem to take their memory too.
class Spawner {
public:
    static Spawner& get() {
        static Spawner s;
        return s;
    }
    // Call once, before any run(). If a pipe cannot be made, to_ stays -1 and every later run()
    // returns false.
    void start() {
        int toHelper[2], fromHelper[2];
        if (pipe(toHelper) != 0 || pipe(fromHelper) != 0) return;
        const pid_t pid = fork();
        if (pid == 0) {
            // The helper must not keep its own copy of the request pipe's write end, or it would
            // never see end of file and never leave serve().
            close(toHelper[1]);
            close(fromHelper[0]);
            serve(toHelper[0], fromHelper[1]);
            // Leaves without running the static destructors and exit handlers that the helper
            // inherited from its parent.
            _exit(0);
        }
        // With the parent's copy of the reply pipe's write end closed, a helper that dies shows up
        // as end of file in run() and not as an endless wait.
        close(toHelper[0]);
        close(fromHelper[1]);
        to_ = toHelper[1];
        from_ = fromHelper[0];
        helper_ = pid;
    }
    // Runs argv to completion; false when it could not be run.
    bool run(const std::vector<std::string>& argv, ProcessRun* r) {
        std::string request;
        // Every argument is closed by a NUL and the total length is sent ahead: {"a", "bc"}
        // becomes the five bytes a, NUL, b, c, NUL.
        for (const std::string& a : argv) request += a + '\0';
        const uint64_t size = request.size();
        if (to_ < 0 || !writeAll(to_, &size, sizeof size) || !writeAll(to_, request.data(), request.size()))
            return false;
        Reply reply{};
        // Blocks until the child has finished. A false return means the helper failed; a child
        // that ran badly gives true with ok false.
        if (!readAll(from_, &reply, sizeof reply)) return false;
        r->ok = reply.exit == 0;
        r->seconds = reply.seconds;
        r->cpuSeconds = reply.cpuSeconds;
        r->peakKiB = reply.peakKiB;
        return true;
    }
    ~Spawner() {
        // Closing the request pipe is what ends the helper's loop, so it has to come before the
        // waitpid, which would otherwise wait forever.
        if (to_ >= 0) close(to_);
        if (from_ >= 0) close(from_);
        if (helper_ > 0) waitpid(helper_, nullptr, 0);
    }

private:
    // Sent as raw bytes. That works because the helper is a fork of this same program, so both
    // ends share one layout.
    struct Reply {
        int exit;
        double seconds, cpuSeconds;
        long peakKiB;
    };
    // A pipe may take fewer bytes than asked for, so this and readAll loop until all n are
    // through; a result of zero or less counts as failure.
    static bool writeAll(int fd, const void* p, size_t n) {
        for (auto* c = static_cast<const char*>(p); n > 0;) {
            const ssize_t w = write(fd, c, n);
            if (w <= 0) return false;
            c += w;
            n -= static_cast<size_t>(w);
        }
        return true;
    }
    static bool readAll(int fd, void* p, size_t n) {
        for (auto* c = static_cast<char*>(p); n > 0;) {
            const ssize_t r = read(fd, c, n);
            if (r <= 0) return false;
            c += r;
            n -= static_cast<size_t>(r);
        }
        return true;
    }
    // The helper's loop: one request in, one child run to its end, one reply out. It returns when
    // the request pipe closes or a transfer fails.
    static void serve(int in, int out) {
        uint64_t size = 0;
        while (readAll(in, &size, sizeof size)) {
            std::string request(size, '\0');
            if (!readAll(in, request.data(), size)) return;
            std::vector<char*> args;
            // The pointers go straight into request, which must not change until the child has
            // been started. For the five bytes of "a" and "bc" with their NULs, at goes 0, 2, 5
            // and two arguments result.
            for (size_t at = 0; at < request.size(); at += std::strlen(&request[at]) + 1) args.push_back(&request[at]);
            args.push_back(nullptr);
            // The exit code of -1 stands if the fork or the wait fails, so run() then sets ok to
            // false.
            Reply reply{-1, 0, 0, 0};
            // Taken before the fork, so the time covers process start, loading and exit as well as
            // the printing.
            const auto start = Clock::now();
            const pid_t pid = fork();
            if (pid == 0) {
                // execv does not search PATH, so the first argument has to be a path to the
                // program. If it returns at all it has failed, and 127 reports that as an ordinary
                // non-zero exit.
                execv(args[0], args.data());
                _exit(127);
            }
            int status = 0;
            rusage usage{};
            // wait4 and not waitpid, because it also returns the resource usage of this one child
            // rather than a total over all children so far.
            if (pid > 0 && wait4(pid, &status, 0, &usage) == pid) {
                reply.seconds = std::chrono::duration<double>(Clock::now() - start).count();
                // A child ended by a signal has no exit code; 128 makes it count as failed.
                reply.exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
                reply.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                                   static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
                // Linux gives this figure in KiB, which the division by 1024 in the peak counter
                // relies on.
                reply.peakKiB = usage.ru_maxrss;
            }
            if (!writeAll(out, &reply, sizeof reply)) return;
        }
    }

    int to_ = -1, from_ = -1;
    pid_t helper_ = -1;
};

// `pmhost print` of the PPM to a file in the temporary folder (its length is compared), as a child process.
ProcessRun RunPmhost(const Setup& s, int dpi) {
    const fs::path out = fs::path(s.ppm).replace_extension(".prn");
    const std::vector<std::string> argv = {NI_PMHOST, "print", kBundle,  "--paper", "A4", "--set",
                                           "Quality=" + std::to_string(QualityFor(dpi)), "-o", out.string(),
                                           s.ppm.string()};
    ProcessRun r;
    if (!Spawner::get().run(argv, &r)) return ProcessRun{};
    std::error_code ec;
    // If the file is missing, file_size returns the largest possible value instead of throwing, so
    // the length comparison fails for a run that claimed success.
    r.bytes = fs::file_size(out, ec);
    fs::remove(out, ec);
    return r;
}

void BM_HostAndModule(benchmark::State& state) {
    const int dpi = static_cast<int>(state.range(0));
    // Kept between calls, so each resolution's module, page and PPM are made once, outside the
    // timed loop. Their destructors remove the PPM files at normal exit.
    static std::unique_ptr<Setup> setups[2];
    auto& setup = setups[dpi == 600 ? 0 : 1];
    if (!setup) setup = std::make_unique<Setup>(dpi);
    if (!setup->error.empty()) {
        state.SkipWithError(setup->error.c_str());
        return;
    }
    double module = 0, moduleCpu = 0, process = 0, cpu = 0;
    long peak = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        const double cpuStart = ProcessCpu();
        const uint64_t moduleBytes = setup->ModuleJob(dpi);
        const double moduleSeconds = std::chrono::duration<double>(Clock::now() - start).count();
        moduleCpu += ProcessCpu() - cpuStart;
        const ProcessRun run = RunPmhost(*setup, dpi);
        // Tested before the lengths, so that a failed job is not reported as a difference between
        // streams.
        if (moduleBytes == 0 || !run.ok) {
            state.SkipWithError("a job failed");
            return;
        }
        if (run.bytes != moduleBytes) {
            state.SkipWithError("pmhost and the module alone wrote streams of different lengths");
            return;
        }
        // The benchmark's own time column shows the pmhost process alone; the module's time
        // appears only in the counters.
        state.SetIterationTime(run.seconds);
        module += moduleSeconds;
        process += run.seconds;
        cpu += run.cpuSeconds;
        // The peak is the highest of all iterations, while the times are summed and averaged
        // below.
        peak = std::max(peak, run.peakKiB);
    }
    const double n = static_cast<double>(state.iterations());
    // Wall times, and processor times (all threads), which a loaded machine disturbs less.
    state.counters["module s"] = module / n;
    state.counters["process s"] = process / n;
    // A ratio of totals, so longer iterations weigh more: 10 s of module time against 12 s of
    // process time gives 1.2.
    state.counters["process/module"] = process / module;
    state.counters["module cpu s"] = moduleCpu / n;
    state.counters["process cpu s"] = cpu / n;
    state.counters["cpu process/module"] = cpu / moduleCpu;
    // The two memory counters use different units: this one is in 1024 * 1024 bytes, so 102400 KiB
    // shows as 100, and the page size is in millions of bytes.
    state.counters["peak MB"] = static_cast<double>(peak) / 1024.0;
    state.counters["page MB"] = static_cast<double>(setup->image.xrgb.size()) / 1e6;
}

// UseManualTime is what makes the benchmark take the value given to SetIterationTime. The
// iteration count is fixed at five page pairs per resolution.
BENCHMARK(BM_HostAndModule)->Arg(600)->Arg(300)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    Spawner::get().start();  // first, while this process is small
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
