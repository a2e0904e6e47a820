// One small job through a module bundle, driven through its entry points the way the print system drives them
// (Initialize, CreatePrinterTickets, BeginJob, PrintPage per page, EndJob, Terminate), with one fault injected:
// an allocation that fails, a write procedure that fails from some byte on, or a cancel before some band.
//
// Each job runs on a thread of its own under a watchdog: a job that has not finished within the bound aborts the
// test program (a hung job cannot be recovered, and a hang is exactly what the watchdog is there to catch).
#pragma once

#include <platform/PrintSystem.h>
#include <platform/TestSeams.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace faults {

// What a job prints: the print-settings keys (short names after "Support.Norvane.Color."), fax numbers, the sheet
// in points and the number of pages.
struct JobPlan {
    std::string name;
    std::vector<std::pair<std::string, SInt32>> settings;
    std::vector<std::string> faxNumbers;
    double paperWidth = 180;   // points
    double paperHeight = 170;  // points
    int pages = 2;
    int inkWidth = 0;  // > 0: only the leftmost inkWidth columns carry the picture, the rest of the page is white
};

struct Fault {
    long failAllocation = 0;         // the nth counted allocation of the job fails (0: none)
    long long failWriteAt = -1;      // the write reaching this stream offset fails with writeStatus (-1: none)
    OSStatus writeStatus = -36;
    long cancelAfterBand = -1;       // CancelJob once this many bands were handed out (0: before the first page)
};

struct Call {
    std::string what;
    OSStatus status;
    long allocationsAfter;  // counted allocations of the job when the call returned
};

struct RunResult {
    std::vector<Call> calls;             // every entry point called, in order, with its status
    long allocations = 0;                // counted allocations the job made
    long bandsHanded = 0;                // bands the band procedure handed out
    std::vector<uint8_t> stream;         // every byte the machine accepted
    std::vector<std::size_t> writeSizes; // byte count of every write procedure call
    int openConnections = 0;             // opens minus closes of the I/O connection at the end
    int writesWhileClosed = 0;
    long threadsLeft = 0;                // threads of the process after the job minus before it
    bool leaked = false;                 // the leak checker found unreachable blocks after the job

    // The first non-zero status of any entry point (0 when there is none).
    OSStatus FirstFailure() const;
    // Entry points and statuses, for messages.
    std::string Describe() const;
};

// Loads the two-head bundle (once per program) and returns its interface table.
const PMProcs& ModuleProcs();

// Runs one job with the fault, on a thread of its own under the watchdog. `bandHook` (may be empty) is called on
// the job's thread each time the band procedure hands out a band, with the count of bands handed so far.
RunResult RunJob(const JobPlan& plan, const Fault& fault, const std::function<void(long)>& bandHook = {},
                 const std::function<void(std::size_t, std::span<const std::uint8_t>)>& writeHook = {});

// The three paths the sweep covers: ordered dither, error diffusion, fax.
JobPlan DitherJob();
JobPlan DiffusionJob();
JobPlan FaxJob();
// A taller dither page of four bands whose ink is a narrow column: little output per band, the full band loop.
JobPlan NarrowInkJob();

}  // namespace faults
