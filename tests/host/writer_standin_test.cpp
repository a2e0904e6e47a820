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
