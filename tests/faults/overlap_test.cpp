// The writer is never the bottleneck: while the print system's write procedure is stuck on one buffer, rendering
// goes on with the next bands. The write procedure of the page header's buffer is held until the band procedure has
// been asked for the third band, i.e. until two whole bands were rendered behind it. Were the buffer written on the
// job's own thread, the job would wait for itself and the watchdog would fail the test; with the writer thread it
// completes, byte for byte as without the hold.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "job_driver.h"

namespace faults {
namespace {

TEST(WriterOverlap, RenderingGoesOnWhileAWriteIsHeld) {
    const JobPlan plan = NarrowInkJob();
    const RunResult clean = RunJob(plan, Fault{});
    ASSERT_EQ(clean.FirstFailure(), noErr) << clean.Describe();
    ASSERT_GE(clean.bandsHanded, 3);
    // Two bands' output must fit into the buffer being filled and the free hand-over slot, or the job's thread would
    // rightly wait for the held write: 16384 bytes of headers at most, then two buffers of 32768.
    ASSERT_LT(clean.stream.size() * 2 / static_cast<std::size_t>(clean.bandsHanded), 2u * 32768u)
        << "the page makes too much output per band for this test";

    std::mutex lock;
    std::condition_variable moved;
    long bands = 0;
    long bandsWhenHeld = -1;
    long bandsWhenReleased = -1;
    const auto bandHook = [&](long handed) {
        std::lock_guard<std::mutex> g(lock);
        bands = handed;
        moved.notify_all();
    };
    // Write 0 is the job header (BeginJob), write 1 the page header (the page's first band is then out).
    const auto writeHook = [&](std::size_t index, std::span<const std::uint8_t>) {
        if (index != 1) return;
        std::unique_lock<std::mutex> g(lock);
        bandsWhenHeld = bands;
        moved.wait(g, [&] { return bands >= 3; });
        bandsWhenReleased = bands;
    };
    const RunResult r = RunJob(plan, Fault{}, bandHook, writeHook);
    EXPECT_EQ(r.FirstFailure(), noErr) << r.Describe();
    EXPECT_GE(bandsWhenHeld, 1);
    EXPECT_GE(bandsWhenReleased, 3);
    EXPECT_EQ(r.stream, clean.stream);
    EXPECT_EQ(r.threadsLeft, 0);
}

}  // namespace
}  // namespace faults
