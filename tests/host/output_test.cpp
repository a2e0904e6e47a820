/*
 * Tests the core's output calls, pswrite and psflush, which turn the job writer's status into true
 * or false. Each test gets a zeroed device record whose ioh collects bytes for a WriteSink. A
 * failed write becomes visible only at a later hand-over, so the failure test waits for the stored
 * error first.
 */
#include "PMIOHelper.h"
#include "HostServices.h"
#include "pdev.h"
#include "writer_sink.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

namespace {

using hosttest::WriteSink;

class CoreOutput : public ::testing::Test {
protected:
    void SetUp() override {
        dev = std::make_unique<_DEVDATA>();
        dev->ioh = PMIOCreateHelper(kIOFirstBufferSize, kIOBufferSize, &sink, &WriteSink::WriteProc);
        ASSERT_NE(dev->ioh, nullptr);
    }
    void TearDown() override {
        if (dev->ioh != nullptr) PMIODelete(dev->ioh);
    }
    // Clears the handle after deleting it, so that TearDown does not delete it a second time.
    std::string Finish() {
        EXPECT_EQ(PMIODelete(dev->ioh), 0);
        dev->ioh = nullptr;
        const auto b = sink.Stream();
        return std::string(b.begin(), b.end());
    }

    // Declared before the device so that it outlives it; the writer holds a pointer to the sink.
    WriteSink sink;
    std::unique_ptr<_DEVDATA> dev;
};

TEST_F(CoreOutput, WritesAndFlushesThroughTheJobWriter) {
    EXPECT_TRUE(pswrite(dev.get(), "\x1B|", 2));
    EXPECT_TRUE(pswrite(dev.get(), "ignored", 0));
    EXPECT_TRUE(psflush(dev.get()));
    EXPECT_TRUE(psflush(dev.get()));  // nothing collected
    EXPECT_TRUE(pswrite(dev.get(), "Z", 1));
    EXPECT_EQ(Finish(), "\x1B|Z");
    const auto chunks = sink.Chunks();
    // One chunk for each flush with data; the empty flush adds none.
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[0].size(), 2u);
}

TEST_F(CoreOutput, ZeroCountNeedsNoWriter) {
    // Its ioh is null, so a count of 0 must succeed before the writer is looked at.
    _DEVDATA none{};
    EXPECT_TRUE(pswrite(&none, nullptr, 0));
    EXPECT_FALSE(pswrite(&none, "x", 1));
    EXPECT_FALSE(psflush(&none));
}

TEST_F(CoreOutput, WriteFailureBecomesFalse) {
    sink.FailCalls({0}, -36);
    ASSERT_TRUE(pswrite(dev.get(), "a", 1));
    ASSERT_TRUE(psflush(dev.get()));  // handed over; its failure is not known yet
    while (PMIOGetStoredError(dev->ioh) == 0) std::this_thread::yield();
    EXPECT_TRUE(pswrite(dev.get(), "b", 1));  // fits in the buffer: no hand-over
    EXPECT_FALSE(psflush(dev.get()));
    const std::string big(40000, 'c');
    EXPECT_FALSE(pswrite(dev.get(), big.data(), static_cast<DWORD>(big.size())));
    EXPECT_EQ(PMIODelete(dev->ioh), -36);
    dev->ioh = nullptr;
}

}  // namespace
