// The writer against the platform's I/O stand-in: what reaches the print system's write procedure, and its failure.
#include "PMIOHelper.h"

#include <platform/TestSeams.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

std::vector<uint8_t> Pattern(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>((i * 7919u) >> 3);
    return v;
}

TEST(WriterStandIn, EveryByteReachesTheWriteProcedureInOrder) {
    ni::IOStandIn io;
    const PMIOProcs procs = io.procs();
    ASSERT_EQ(procs.PMIOOpenProc(io.jobContext()), noErr);
    PMIOHelperRef h = PMIOCreateHelper(kIOFirstBufferSize, kIOBufferSize, io.jobContext(), procs.PMIOWriteProc);
    ASSERT_NE(h, nullptr);
    const auto data = Pattern(150000);
    ASSERT_EQ(PMIOWrite(h, data.data(), 1000), 0);
    ASSERT_EQ(PMIOWrite(h, data.data() + 1000, 149000), 0);
    ASSERT_EQ(PMIODelete(h), 0);
    EXPECT_EQ(io.captured(), data);
    // 150000 = 16384 + 4 x 32768 + 2544
    EXPECT_EQ(io.writeSizes(), (std::vector<size_t>{16384, 32768, 32768, 32768, 32768, 2544}));
    EXPECT_EQ(io.writesWhileClosed(), 0);
    procs.PMIOCloseProc(io.jobContext());
}

TEST(WriterStandIn, FailureAtAByteOffsetIsReportedAtTheEnd) {
    ni::IOStandIn io;
    const PMIOProcs procs = io.procs();
    ASSERT_EQ(procs.PMIOOpenProc(io.jobContext()), noErr);
    io.failWriteAt(20000, -36);
    PMIOHelperRef h = PMIOCreateHelper(kIOFirstBufferSize, kIOBufferSize, io.jobContext(), procs.PMIOWriteProc);
    ASSERT_NE(h, nullptr);
    const auto data = Pattern(100000);
    PMIOWrite(h, data.data(), static_cast<uint32_t>(data.size()));  // hand-overs may or may not see the failure yet
    EXPECT_EQ(PMIODelete(h), -36);
    const auto got = io.captured();
    EXPECT_EQ(got, std::vector<uint8_t>(data.begin(), data.begin() + 20000));
    const auto sizes = io.writeSizes();
    ASSERT_GE(sizes.size(), 2u);
    EXPECT_EQ(sizes[0], 16384u);
    EXPECT_EQ(sizes[1], 32768u);
    procs.PMIOCloseProc(io.jobContext());
}

}  // namespace

// The writer's own memory and its thread count as allocations of the platform's seam, in the order a job makes
// them: the helper, the first buffer, then at the first flush the thread record, the thread, the fresh buffer.
TEST(WriterStandIn, EachOfItsAllocationsFailsThroughThePlatformSeam) {
    ni::IOStandIn io;
    const PMIOProcs procs = io.procs();
    ASSERT_EQ(procs.PMIOOpenProc(io.jobContext()), noErr);
    const auto data = Pattern(100);
    auto run = [&](long failing, OSStatus* write, OSStatus* flush, OSStatus* end) {
        NIFailNthAllocation(failing);
        PMIOHelperRef h = PMIOCreateHelper(kIOFirstBufferSize, kIOBufferSize, io.jobContext(), procs.PMIOWriteProc);
        if (h == nullptr) {
            NIResetAllocationSeam();
            return false;
        }
        *write = PMIOWrite(h, data.data(), 100);
        *flush = PMIOFlush(h);
        *end = PMIODelete(h);
        NIResetAllocationSeam();
        return true;
    };
    OSStatus write = 1, flush = 1, end = 1;
    ASSERT_TRUE(run(0, &write, &flush, &end));
    EXPECT_EQ(write, 0);
    EXPECT_EQ(flush, 0);
    EXPECT_EQ(end, 0);

    EXPECT_FALSE(run(1, &write, &flush, &end));  // the helper
    ASSERT_TRUE(run(2, &write, &flush, &end));   // the first buffer: nothing can be kept
    EXPECT_EQ(write, -108);
    EXPECT_EQ(flush, -108);
    EXPECT_EQ(end, -108);
    for (long n : {3, 4}) {  // the thread record, the thread: the bytes are lost and the loss reported
        ASSERT_TRUE(run(n, &write, &flush, &end)) << n;
        EXPECT_EQ(write, 0) << n;
        EXPECT_EQ(flush, -108) << n;
        EXPECT_EQ(end, -108) << n;
    }
    ASSERT_TRUE(run(5, &write, &flush, &end));  // the fresh buffer after the hand-over
    EXPECT_EQ(write, 0);
    EXPECT_EQ(flush, -108);
    EXPECT_EQ(end, -108);
    // Only the run whose bytes were handed over before the fresh buffer failed wrote them; none wrote twice.
    EXPECT_EQ(io.captured().size(), 200u);
    procs.PMIOCloseProc(io.jobContext());
}
