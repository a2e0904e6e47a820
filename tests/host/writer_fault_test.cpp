// The writer when it cannot get memory or start its thread: -108, never a null dereference, nothing leaked, and
// nothing more reaches the machine after bytes were lost.
#include "Exception.h"
#include "NCLCmd.h"
#include "PMIOHelper.h"
#include "writer_sink.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
std::string gFailStep;
int gFailAt = 0;  // fail the nth time (1-based) the step comes up
int gSeen = 0;
}  // namespace

bool ni_pmio_fault(const char* step) {
    if (gFailStep != step) return false;
    return ++gSeen == gFailAt;
}

namespace {

using hosttest::WriteSink;

struct Fault {
    Fault(const char* step, int nth) {
        gFailStep = step;
        gFailAt = nth;
        gSeen = 0;
    }
    ~Fault() { gFailStep.clear(); }
};

TEST(WriterFaults, HelperNotAllocated) {
    Fault f("helper", 1);
    WriteSink sink;
    EXPECT_EQ(PMIOCreateHelper(kIOFirstBufferSize, kIOBufferSize, &sink, &WriteSink::WriteProc), nullptr);
    EXPECT_EQ(PMIODelete(nullptr), 0);
}

// Each step that can fail, and the point of the job where it fails.
TEST(WriterFaults, LostBytesAreReportedAndNothingMoreIsWritten) {
    struct Case {
        const char* step;
        int nth;
        int writtenBefore;  // buffers the write procedure got before the failure
    };
    const std::vector<Case> cases = {
        {"buffer", 1, 0},  // first buffer
        {"record", 1, 0},  // thread record at the first hand-over
        {"thread", 1, 0},  // thread creation at the first hand-over
        {"buffer", 2, 1},  // fresh buffer after the first hand-over
        {"buffer", 3, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.step) + " #" + std::to_string(c.nth));
        WriteSink sink;
        PMIOHelperRef h = PMIOCreateHelper(kIOFirstBufferSize, kIOBufferSize, &sink, &WriteSink::WriteProc);
        ASSERT_NE(h, nullptr);
        const std::vector<char> data(200000, 'd');
        OSStatus first;
        {
            Fault f(c.step, c.nth);
            first = PMIOWrite(h, data.data(), static_cast<uint32_t>(data.size()));
        }
        EXPECT_EQ(first, -108);
        EXPECT_EQ(PMIOGetStoredError(h), -108);
        EXPECT_EQ(PMIOWrite(h, data.data(), 10), -108);
        EXPECT_EQ(PMIOFlush(h), -108);
        EXPECT_EQ(PMIOFlushWait(h), -108);
        // A host command write raises it.
        EXPECT_EQ(GetError(RunGuarded([&] { NCLSendCommand(h, NCLFormFeed); })), -108);
        EXPECT_EQ(PMIODelete(h), -108);
        const auto chunks = sink.Chunks();
        EXPECT_EQ(static_cast<int>(chunks.size()), c.writtenBefore);
    }
}

}  // namespace
