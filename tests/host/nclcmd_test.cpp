/*
 * Checks the bytes that printer and fax commands put into the job stream, and how write errors
 * come back to the sender. Commands and data go through a PMIO helper, which collects them in
 * buffers and hands these to a WriteSink that records them or fails on request. The stream can be
 * compared only after the helper is deleted, because that delivers what is still buffered. Sending
 * can raise, so most sends run inside RunGuarded.
 */
#include "Exception.h"
#include "NCLCmd.h"
#include "PMIOHelper.h"
#include "writer_sink.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using hosttest::WriteSink;
using namespace std::string_literals;

// Deletes the helper before reading the sink, so the buffered rest is included; the handle is dead
// afterwards. It expects status 0 and so does not suit a writer that has failed.
std::string Sent(WriteSink& sink, PMIOHelperRef h) {
    EXPECT_EQ(PMIODelete(h), 0);
    const auto bytes = sink.Stream();
    return std::string(bytes.begin(), bytes.end());
}

// The command bytes as the machine's command reference gives them, typed out independently of the records.
TEST(NCLCmd, EveryRecordSendsExactlyItsBytes) {
    const std::string esc = "\x1B";
    const std::string uel = esc + "%-12345X";
    struct Case {
        const char* name;
        const TNCLCmd& record;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {"NCLFormFeed", NCLFormFeed, "\x0C"},
        {"HBPOut", HBPOut, "\x1B\x40"},
        {"PCFAXCmdBegin", PCFAXCmdBegin, "\0"s},
        {"PCFAXCmdEnter", PCFAXCmdEnter, uel + "@PJL\n"},
        {"PCFAXLanguage", PCFAXLanguage, "@PJL ENTER LANGUAGE=FCL\n"},
        {"PCFAXFine", PCFAXFine, esc + "RESOLUTION[FINE]\n"},
        {"PCFAXMono", PCFAXMono, esc + "COLOR[MONO]\n"},
        {"PCFAXDialStart", PCFAXDialStart, esc + "DIALNUM["},
        {"PCFAXDial", PCFAXDial, "]\n"},
        {"PCFAXDialSend", PCFAXDialSend, esc + "SENDFAX[]\n"},
        {"PCFAXSendUpdata", PCFAXSendUpdata, esc + "PUTDATA["},
        {"PCFAXSendCmdData", PCFAXSendCmdData, ","},
        {"PCFAXSendEnd", PCFAXSendEnd, "]\n"},
        {"PCFAXTerminate", PCFAXTerminate, uel},
    };
    // Typed separately as a check on the strings above: the lone NUL of PCFAXCmdBegin must count
    // as one byte, and PCFAXCmdEnter is 9 bytes of exit sequence plus 5 of text, 14 in all.
    const std::vector<size_t> lengths = {1, 2, 1, 14, 24, 18, 13, 9, 2, 11, 9, 1, 2, 9};
    ASSERT_EQ(cases.size(), lengths.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.bytes.size(), lengths[i]);
        EXPECT_EQ(static_cast<size_t>(c.record.length), lengths[i]);
        for (size_t k = static_cast<size_t>(c.record.length); k < sizeof c.record.cmd; ++k) {
            EXPECT_EQ(c.record.cmd[k], 0) << "trailing byte " << k;
        }
        WriteSink sink;
        PMIOHelperRef h = PMIOCreateHelper(kIOFirstBufferSize, kIOBufferSize, &sink, &WriteSink::WriteProc);
        ASSERT_NE(h, nullptr);
        // Starts at 1 so that the 0 checked below must come from NCLSendCommand.
        OSStatus result = 1;
        EXPECT_EQ(RunGuarded([&] { result = NCLSendCommand(h, c.record); }), 0);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(Sent(sink, h), c.bytes);
    }
}

TEST(NCLCmd, FaxFrameInOrder) {
    WriteSink sink;
    PMIOHelperRef h = PMIOCreateHelper(kIOFirstBufferSize, kIOBufferSize, &sink, &WriteSink::WriteProc);
    ASSERT_NE(h, nullptr);
    const FAILCode code = RunGuarded([&] {
        NCLSendCommand(h, PCFAXCmdEnter);
        NCLSendCommand(h, PCFAXDialStart);
        NCLSendData(h, "0123", 4);
        NCLSendCommand(h, PCFAXDial);
        NCLSendCommand(h, PCFAXTerminate);
    });
    EXPECT_EQ(code, 0);
    // The literal is split after the second escape because D is a hex digit and would otherwise be
    // read as part of it.
    EXPECT_EQ(Sent(sink, h), "\x1B%-12345X@PJL\n\x1B" "DIALNUM[0123]\n\x1B%-12345X");
}

TEST(NCLCmd, LengthBelowOneSendsNothingAndLeavesTheWriterAlone) {
    WriteSink sink;
    PMIOHelperRef h = PMIOCreateHelper(kIOFirstBufferSize, kIOBufferSize, &sink, &WriteSink::WriteProc);
    ASSERT_NE(h, nullptr);
    TNCLCmd empty{};
    empty.cmd[0] = 'x';
    TNCLCmd negative{};
    // The length is a signed char: 0x80 is -128 and 0xFF is -1. Read as unsigned they would ask
    // for 128 and 255 bytes.
    negative.length = static_cast<signed char>(0x80);
    negative.cmd[0] = 'y';
    TNCLCmd minusOne{};
    minusOne.length = static_cast<signed char>(0xFF);
    const FAILCode code = RunGuarded([&] {
        EXPECT_EQ(NCLSendCommand(h, empty), 0);
        EXPECT_EQ(NCLSendCommand(h, negative), 0);
        EXPECT_EQ(NCLSendCommand(h, minusOne), 0);
        EXPECT_EQ(NCLSendData(h, "abc", 0), 0);
        EXPECT_EQ(NCLSendData(h, "abc", -5), 0);
        EXPECT_EQ(NCLSendData(h, nullptr, 0), 0);
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(h->bufferLength, 0u);  // not even the first buffer was made
    EXPECT_EQ(Sent(sink, h), "");
}

TEST(NCLCmd, WriteErrorRaisesTheStoredStatus) {
    constexpr OSStatus kIOErr = -36;
    WriteSink sink;
    // Call 0, the first write to reach the sink, is the one that fails.
    sink.FailCalls({0}, kIOErr);
    PMIOHelperRef h = PMIOCreateHelper(kIOFirstBufferSize, kIOBufferSize, &sink, &WriteSink::WriteProc);
    ASSERT_NE(h, nullptr);
    // The first send must be large enough to hand over a buffer, as the wait loop below ends only
    // when the failed write has stored its status.
    const std::vector<char> page(32768, 'p');
    // The failing buffer is handed over without a stored error yet: no raise.
    EXPECT_EQ(RunGuarded([&] { NCLSendData(h, page.data(), 16384 + 1); }), 0);
    while (PMIOGetStoredError(h) == 0) std::this_thread::yield();
    // A write that fits raises nothing; the next hand-over raises the stored status and skips the rest.
    EXPECT_EQ(RunGuarded([&] { NCLSendCommand(h, NCLFormFeed); }), 0);
    bool after = false;
    const FAILCode code = RunGuarded([&] {
        NCLSendData(h, page.data(), 32768);
        after = true;
    });
    EXPECT_EQ(code, kIOErr);
    EXPECT_EQ(GetError(code), kIOErr);
    EXPECT_FALSE(after);
    EXPECT_EQ(ExceptionChainHead(), nullptr);
    // Deleting reports the stored status again, which is why Sent is not used here.
    EXPECT_EQ(PMIODelete(h), kIOErr);
}

}  // namespace
