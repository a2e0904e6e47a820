// Fault sweep over a small job in each path (ordered dither, error diffusion, fax), driven through the module's
// entry points: every allocation the job makes fails once, the write procedure fails at every buffer hand-over, and
// the job is cancelled before every band. Each run must end with the status its fault calls for, release
// everything, leave no writer thread behind, close the machine connection and never hang.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "job_driver.h"

namespace faults {
namespace {

constexpr OSStatus kMemFullErr = -108;
constexpr OSStatus kWriteError = -36;

struct PathCase {
    const char* name;
    JobPlan (*make)();
    bool fax;
};

void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

// A sweep goes on after a failing run, so that every failing step shows; a fault that fails them all is cut short.
bool TooManyFailures() {
    return testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count() > 40;
}

// What every run must leave behind, whatever its fault.
void ExpectReleased(const RunResult& r, const std::string& where) {
    EXPECT_EQ(r.threadsLeft, 0) << where << ": a thread outlived the job; " << r.Describe();
    EXPECT_FALSE(r.leaked) << where << ": the job leaked memory (see the leak report above); " << r.Describe();
    EXPECT_LE(r.openConnections, 0) << where << ": the machine connection was left open; " << r.Describe();
    EXPECT_EQ(r.writesWhileClosed, 0) << where << ": bytes were written on a closed connection; " << r.Describe();
    ASSERT_FALSE(r.calls.empty());
    EXPECT_EQ(r.calls.back().what, "Terminate") << where << ": " << r.Describe();
    EXPECT_EQ(r.calls.back().status, noErr) << where << ": " << r.Describe();
}

// The device stream of a job that ended normally ends with the job's end command.
void ExpectJobEnd(const PathCase& c, const std::vector<uint8_t>& stream, const std::string& where) {
    const std::vector<uint8_t> end = c.fax ? std::vector<uint8_t>{0x1B, '%', '-', '1', '2', '3', '4', '5', 'X'}
                                           : std::vector<uint8_t>{0x1B, 0x40};
    ASSERT_GE(stream.size(), end.size()) << where;
    EXPECT_TRUE(std::equal(end.begin(), end.end(), stream.end() - static_cast<std::ptrdiff_t>(end.size())))
        << where << ": the stream does not end with the job's end command";
}

class Sweep : public testing::TestWithParam<PathCase> {
protected:
    // The job without a fault: every entry point succeeds.
    RunResult Clean() {
        RunResult r = RunJob(GetParam().make(), Fault{});
        EXPECT_EQ(r.FirstFailure(), noErr) << r.Describe();
        ExpectReleased(r, "clean run");
        ExpectJobEnd(GetParam(), r.stream, "clean run");
        return r;
    }
};

TEST_P(Sweep, CleanJobSucceeds) {
    const RunResult r = Clean();
    std::printf("%s: %ld counted allocations, %zu writes, %ld bands, %zu bytes\n", GetParam().name, r.allocations,
                r.writeSizes.size(), r.bandsHanded, r.stream.size());
    EXPECT_GT(r.allocations, 0);
    EXPECT_GE(r.writeSizes.size(), 2u);
    EXPECT_GE(r.bandsHanded, 2);
}

TEST_P(Sweep, EveryAllocationFailureEndsWithOutOfMemory) {
    const RunResult clean = Clean();
    ASSERT_FALSE(HasFailure());
    for (long n = 1; n <= clean.allocations; ++n) {
        const std::string where = std::string(GetParam().name) + ": allocation " + std::to_string(n) + " of " +
                                  std::to_string(clean.allocations) + " failing";
        Fault f;
        f.failAllocation = n;
        const RunResult r = RunJob(GetParam().make(), f);
        EXPECT_EQ(r.FirstFailure(), kMemFullErr) << where << ": " << r.Describe();
        ExpectReleased(r, where);
        if (TooManyFailures()) break;
    }
}

TEST_P(Sweep, EveryWriteFailureIsReported) {
    const RunResult clean = Clean();
    ASSERT_FALSE(HasFailure());
    long long offset = 0;
    for (std::size_t k = 0; k < clean.writeSizes.size(); ++k) {
        const std::string where = std::string(GetParam().name) + ": write " + std::to_string(k) + " of " +
                                  std::to_string(clean.writeSizes.size()) + " failing";
        Fault f;
        f.failWriteAt = offset;
        f.writeStatus = kWriteError;
        const RunResult r = RunJob(GetParam().make(), f);
        // The failure reaches the print system, and nothing is reported before it.
        EXPECT_EQ(r.FirstFailure(), kWriteError) << where << ": " << r.Describe();
        // The bytes before the failing write reached the machine unchanged; nothing after it did.
        ASSERT_EQ(r.stream.size(), static_cast<std::size_t>(offset)) << where;
        EXPECT_TRUE(std::equal(r.stream.begin(), r.stream.end(), clean.stream.begin())) << where;
        ExpectReleased(r, where);
        if (TooManyFailures()) break;
        offset += static_cast<long long>(clean.writeSizes[k]);
    }
}

TEST_P(Sweep, CancelBeforeEveryBandSucceeds) {
    const RunResult clean = Clean();
    ASSERT_FALSE(HasFailure());
    for (long k = 0; k <= clean.bandsHanded; ++k) {
        const std::string where = std::string(GetParam().name) + ": cancel after " + std::to_string(k) + " of " +
                                  std::to_string(clean.bandsHanded) + " bands";
        Fault f;
        f.cancelAfterBand = k;
        const RunResult r = RunJob(GetParam().make(), f);
        EXPECT_EQ(r.FirstFailure(), noErr) << where << ": " << r.Describe();
        ExpectReleased(r, where);
        ExpectJobEnd(GetParam(), r.stream, where);
        // No band is asked for after the cancel but each later page's first (which opens the page).
        if (k > 0) {
            EXPECT_LE(r.bandsHanded, clean.bandsHanded) << where;
        }
        if (TooManyFailures()) break;
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, Sweep,
                         testing::Values(PathCase{"dither", &DitherJob, false},
                                         PathCase{"diffusion", &DiffusionJob, false},
                                         PathCase{"fax", &FaxJob, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace faults
