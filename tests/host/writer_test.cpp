#include "PMIOHelper.h"
#include "writer_sink.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

namespace {

using hosttest::WriteSink;

constexpr OSStatus kIOErr = -36;

std::vector<uint8_t> Pattern(size_t n, uint32_t seed = 1) {
    std::vector<uint8_t> v(n);
    uint32_t x = seed;
    for (auto& b : v) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 16);
    }
    return v;
}

class Writer : public ::testing::Test {
protected:
    void SetUp() override {
        h = PMIOCreateHelper(kIOFirstBufferSize, kIOBufferSize, &sink, &WriteSink::WriteProc);
        ASSERT_NE(h, nullptr);
    }
    void TearDown() override {
        if (h != nullptr) PMIODelete(h);
    }
    OSStatus Delete() {
        const OSStatus s = PMIODelete(h);
        h = nullptr;
        return s;
    }
    // Waits (without a clock) until the writer thread has stored a failed write.
    void AwaitStoredError() {
        while (PMIOGetStoredError(h) == 0) std::this_thread::yield();
    }

    WriteSink sink;
    PMIOHelperRef h = nullptr;
};

TEST_F(Writer, CreateHoldsTheValuesAndNothingElse) {
    EXPECT_EQ(h->bufferBase, nullptr);
    EXPECT_EQ(h->bufferPtr, nullptr);
    EXPECT_EQ(h->bufferLength, 0u);
    EXPECT_EQ(h->initialBuffer, 16384u);
    EXPECT_EQ(h->nextBuffer, 32768u);
    EXPECT_EQ(h->job, &sink);
    EXPECT_EQ(h->io, nullptr);
}

TEST_F(Writer, FlushBeforeAnyWriteStartsNoThread) {
    EXPECT_EQ(PMIOFlush(h), 0);
    EXPECT_EQ(PMIOFlushWait(h), 0);
    EXPECT_EQ(h->io, nullptr);
    EXPECT_EQ(Delete(), 0);
    EXPECT_EQ(sink.Calls(), 0);
}

TEST_F(Writer, ZeroByteWriteThenFlushStartsNoThread) {
    EXPECT_EQ(PMIOWrite(h, "", 0), 0);
    EXPECT_EQ(PMIOFlush(h), 0);
    EXPECT_EQ(h->io, nullptr);
    EXPECT_EQ(Delete(), 0);
    EXPECT_EQ(sink.Calls(), 0);
}

// Writes are cut into buffers of exactly 16384 bytes, then 32768, whatever the write sizes; the stream keeps its
// order. Only the last buffer (handed over at deletion) is partly filled.
TEST_F(Writer, ChunkSizesAndByteOrderAcrossWrites) {
    struct Case {
        std::string name;
        std::vector<uint32_t> writes;
    };
    const std::vector<Case> cases = {
        {"one write of several buffers", {200000}},
        {"small then large", {10, 100000}},
        {"many small writes", std::vector<uint32_t>(300, 997)},
        {"exact buffer sizes", {16384, 32768, 32768, 1}},
        {"mixed", {7, 16384, 1, 40000, 32768 * 3 + 5, 0, 3}},
        {"less than one buffer", {100}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteSink s;
        PMIOHelperRef w = PMIOCreateHelper(kIOFirstBufferSize, kIOBufferSize, &s, &WriteSink::WriteProc);
        ASSERT_NE(w, nullptr);
        const uint32_t total = std::accumulate(c.writes.begin(), c.writes.end(), 0u);
        const auto data = Pattern(total, total);
        uint32_t at = 0;
        for (uint32_t n : c.writes) {
            ASSERT_EQ(PMIOWrite(w, data.data() + at, n), 0);
            at += n;
        }
        ASSERT_EQ(PMIODelete(w), 0);
        EXPECT_EQ(s.Stream(), data);
        const auto chunks = s.Chunks();
        uint32_t left = total;
        for (size_t i = 0; i < chunks.size(); ++i) {
            const uint32_t full = i == 0 ? 16384u : 32768u;
            EXPECT_EQ(chunks[i].size(), std::min(full, left)) << "chunk " << i;
            left -= static_cast<uint32_t>(chunks[i].size());
        }
        EXPECT_EQ(left, 0u);
        EXPECT_FALSE(s.SawEndOfJobFlag());
    }
}

TEST_F(Writer, ExactFillIsHandedOverByTheNextWrite) {
    const auto data = Pattern(16384 + 1);
    ASSERT_EQ(PMIOWrite(h, data.data(), 16384), 0);
    EXPECT_EQ(h->io, nullptr);  // full, but not handed over
    EXPECT_EQ(h->bufferPtr, h->bufferBase + 16384);
    ASSERT_EQ(PMIOWrite(h, data.data() + 16384, 1), 0);
    EXPECT_NE(h->io, nullptr);
    EXPECT_EQ(h->bufferLength, 32768u);
    EXPECT_EQ(h->bufferPtr, h->bufferBase + 1);
    ASSERT_EQ(Delete(), 0);
    const auto chunks = sink.Chunks();
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[0].size(), 16384u);
    EXPECT_EQ(chunks[1].size(), 1u);
    EXPECT_EQ(sink.Stream(), data);
}

TEST_F(Writer, FlushHandsOverAPartBufferAndLaterBuffersAreLarge) {
    const auto data = Pattern(100 + 40000);
    ASSERT_EQ(PMIOWrite(h, data.data(), 100), 0);
    ASSERT_EQ(PMIOFlush(h), 0);
    EXPECT_EQ(h->bufferLength, 32768u);
    ASSERT_EQ(PMIOWrite(h, data.data() + 100, 40000), 0);
    ASSERT_EQ(Delete(), 0);
    const auto chunks = sink.Chunks();
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[0].size(), 100u);
    EXPECT_EQ(chunks[1].size(), 32768u);
    EXPECT_EQ(chunks[2].size(), 40000u - 32768u);
    EXPECT_EQ(sink.Stream(), data);
}

TEST_F(Writer, FailedWriteIsStickyAndLaterBuffersAreDropped) {
    sink.FailCalls({0}, kIOErr);  // only the first call fails; later ones would succeed
    const auto data = Pattern(16384 + 1);
    ASSERT_EQ(PMIOWrite(h, data.data(), data.size()), 0);  // hands over the first buffer
    AwaitStoredError();
    EXPECT_EQ(PMIOGetStoredError(h), kIOErr);
    EXPECT_EQ(PMIOFlush(h), kIOErr);
    EXPECT_EQ(PMIOFlush(h), 0);  // nothing collected: no hand-over, nothing to report
    const auto more = Pattern(40000, 7);
    EXPECT_EQ(PMIOWrite(h, more.data(), more.size()), kIOErr);
    EXPECT_EQ(PMIOWrite(h, more.data(), 10), 0);  // fits: no hand-over
    EXPECT_EQ(PMIOFlushWait(h), kIOErr);
    EXPECT_EQ(PMIOWrite(h, more.data(), 5), 0);
    EXPECT_EQ(Delete(), kIOErr);
    EXPECT_EQ(sink.Calls(), 1);
    EXPECT_TRUE(sink.Chunks().empty());
}

// The stored error of the job's last buffer is known only after the writer thread ended; deletion reports it.
TEST_F(Writer, DeleteReportsAFailureOfTheLastBuffers) {
    sink.FailCalls({1}, kIOErr);
    const auto data = Pattern(16384 + 10);
    ASSERT_EQ(PMIOWrite(h, data.data(), data.size()), 0);
    EXPECT_EQ(Delete(), kIOErr);
    EXPECT_EQ(sink.Calls(), 2);
}

// One buffer on its way, one in the slot, one being filled: deletion returns only after all were written.
TEST_F(Writer, DeleteReturnsAfterEveryHandedOverBufferWasWritten) {
    sink.Hold();
    const auto data = Pattern(16384 + 32768 + 5);
    ASSERT_EQ(PMIOWrite(h, data.data(), data.size()), 0);  // #0 taken by the writer, #1 in the slot
    sink.AwaitEntered(1);
    OSStatus deleted = 1;
    std::thread deleter([&] { deleted = PMIODelete(h); });  // waits for the slot, then for the thread
    sink.Release();
    deleter.join();
    h = nullptr;
    EXPECT_EQ(deleted, 0);
    EXPECT_EQ(sink.Calls(), 3);
    EXPECT_EQ(sink.Stream(), data);
}

TEST_F(Writer, ManyHandOversUnderContention) {
    // Small buffers force a hand-over on almost every write; the order must survive.
    WriteSink s;
    PMIOHelperRef w = PMIOCreateHelper(3, 5, &s, &WriteSink::WriteProc);
    ASSERT_NE(w, nullptr);
    const auto data = Pattern(20000, 3);
    for (size_t at = 0; at < data.size(); at += 7) {
        const uint32_t n = static_cast<uint32_t>(std::min<size_t>(7, data.size() - at));
        ASSERT_EQ(PMIOWrite(w, data.data() + at, n), 0);
        if (at % 91 == 0) {
            ASSERT_EQ(PMIOFlush(w), 0);
        }
    }
    ASSERT_EQ(PMIODelete(w), 0);
    EXPECT_EQ(s.Stream(), data);
    for (const auto& c : s.Chunks()) EXPECT_LE(c.size(), 5u);
}

}  // namespace
