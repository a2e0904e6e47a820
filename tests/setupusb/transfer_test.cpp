// Bulk transfers of the setup exchange: writes, replies, repeated empty reads, time limits and failures.
#include "fixture.h"

#include <array>
#include <numeric>

namespace setupusb_test {
namespace {

using Log = std::vector<std::string>;
using Bytes = std::vector<UInt8>;

constexpr UInt32 kUntouched = 0xDEADBEEF;

// The start of the fake clock in kMachine scripts (1000 s) plus `seconds`.
nvusb::Millis at(double seconds) { return nvusb::Millis{static_cast<long long>((1000 + seconds) * 1000)}; }

// The caller's 256-byte reply buffer, followed by a guard that no read may reach.
struct ReplyBuffer {
    std::array<UInt8, 256 + 64> bytes{};
    ReplyBuffer() { bytes.fill(0xA5); }
    UInt8* data() { return bytes.data(); }
    Bytes first(size_t n) const { return Bytes(bytes.begin(), bytes.begin() + static_cast<long>(n)); }
    bool guardIntact() const {
        return std::all_of(bytes.begin() + 256, bytes.end(), [](UInt8 b) { return b == 0xA5; });
    }
};

std::string lastLog(nvusb::FakeBackend& f) { return f.log().empty() ? "" : f.log().back(); }

TEST_F(SetupUsbTest, SendWritesTheBytesToTheFirstBulkOutPipe) {
    connect("out 1B 40 00 FF\nout empty\n");
    char command[] = {0x1B, 0x40, 0x00, static_cast<char>(0xFF)};
    EXPECT_EQ(sendData(command, sizeof command), kIOReturnSuccess);
    EXPECT_EQ(lastLog(fake()), "dev0 out 0x05 1B 40 00 FF");
    EXPECT_EQ(sendData(command, 0), kIOReturnSuccess);
    EXPECT_EQ(sendData(nullptr, 1), kIOReturnBadArgument);
    expectScriptMet();
}

TEST_F(SetupUsbTest, ReceiveReturnsTheReplyThatFollowsEmptyReads) {
    connect(R"(
in len 256 empty after 0.2
in len 256 empty after 0.2
in len 256 empty after 0.2
in len 256 01 02 03 04 05 after 0.2
)");
    ReplyBuffer reply;
    UInt32 count = kUntouched;
    EXPECT_EQ(receiveData(reply.data(), &count, 5), kIOReturnSuccess);
    EXPECT_EQ(count, 5u);
    EXPECT_EQ(receiveDataNum, 5u);
    EXPECT_EQ(reply.first(6), (Bytes{1, 2, 3, 4, 5, 0xA5}));
    EXPECT_EQ(lastLog(fake()), "dev0 in 0x86 len 256");
    EXPECT_EQ(fake().manualClock().now(), at(0.8));
    expectScriptMet();
}

// The limit counts whole seconds of the clock: a read ends with the time-out at the first empty reply that
// completes once the clock's seconds are more than `timeout` past those at the start; every read before is repeated.
TEST_F(SetupUsbTest, ReceiveGivesUpAfterEmptyReadsOutlastTheLimit) {
    struct Case {
        double start;      // clock at the call, seconds past 1000
        unsigned timeout;  // seconds
        double every;      // one empty reply per this many seconds
        int reads;         // reads made, the last one ending the call
    } cases[] = {
        {0.0, 0, 0.4, 3},  // 0.4 0.8 | 1.2
        {0.9, 0, 0.4, 1},  // | 1.3
        {0.0, 2, 0.5, 6},  // 0.5 .. 2.5 | 3.0
        {0.5, 1, 1.0, 2},  // 1.5 | 2.5
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "start " << c.start << " timeout " << c.timeout);
        std::string steps;
        for (int i = 0; i < c.reads; ++i) steps += "in len 256 empty after " + std::to_string(c.every) + "\n";
        connect(steps);
        fake().manualClock().set(at(c.start));
        ReplyBuffer reply;
        UInt32 count = kUntouched;
        EXPECT_EQ(receiveData(reply.data(), &count, c.timeout), kIOReturnNotResponding);
        EXPECT_EQ(count, kUntouched);
        EXPECT_EQ(commInfo, kIOReturnNotResponding);
        EXPECT_TRUE(sourceInRunLoop());
        expectScriptMet();
        fake().addSteps(kCloseRequest);
        ASSERT_EQ(closeConnection(), kIOReturnSuccess);
    }
}

TEST_F(SetupUsbTest, FuncTreeReadsWithTheAskedLengthAndReturnsTheFirstReply) {
    connect(R"(
in len 1000 empty after 1
in len 1000 empty after 1
in len 1000 0A 0B 0C after 1
)");
    std::vector<UInt8> buffer(1000, 0xA5);
    UInt32 count = kUntouched;
    EXPECT_EQ(getNextFuncTree(1000, buffer.data(), &count), kIOReturnSuccess);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(ct, 1000u);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 4), (Bytes{0x0A, 0x0B, 0x0C, 0xA5}));
    expectScriptMet();
}

TEST_F(SetupUsbTest, FuncTreeGivesUpAfterTwentySecondsOfEmptyReads) {
    std::string steps;
    for (int i = 0; i < 7; ++i) steps += "in len 64 empty after 3\n";  // 3 6 .. 18 | 21
    connect(steps);
    UInt8 buffer[64];
    UInt32 count = kUntouched;
    EXPECT_EQ(getNextFuncTree(64, buffer, &count), kIOReturnNotResponding);
    EXPECT_EQ(count, kUntouched);
    EXPECT_EQ(fake().manualClock().now(), at(21));
    expectScriptMet();
}

TEST_F(SetupUsbTest, FuncTreeRefusesBadArguments) {
    connect();
    UInt8 buffer[16];
    UInt32 count = kUntouched;
    EXPECT_EQ(getNextFuncTree(0, buffer, &count), kIOReturnBadArgument);
    EXPECT_EQ(getNextFuncTree(16, nullptr, &count), kIOReturnBadArgument);
    EXPECT_EQ(getNextFuncTree(16, buffer, nullptr), kIOReturnBadArgument);
    EXPECT_EQ(receiveData(nullptr, &count, 1), kIOReturnBadArgument);
    EXPECT_EQ(receiveData(buffer, nullptr, 1), kIOReturnBadArgument);
    EXPECT_EQ(count, kUntouched);
    expectScriptMet();
}

// A failed transfer returns its status, leaves the caller's count alone, and leaves the connection working: the
// event source stays in the run loop, so the next transfer completes.
TEST_F(SetupUsbTest, AFailedTransferLeavesTheNextOneWorking) {
    struct Case {
        const char* name;
        const char* failure;  // device-level fail line, or ""
        const char* step;     // the failing exchange step
        IOReturn expected;
        int call;  // 0 send, 1 receive, 2 func tree
    } cases[] = {
        {"write completes with an error", "", "out 01 02 status 0xE000404F", kIOUSBPipeStalled, 0},
        {"write cannot start", "fail WritePipeAsync 0xE00002C0 on 1", "", kIOReturnNoDevice, 0},
        {"read completes with an error", "", "in status 0xE000404F", kIOUSBPipeStalled, 1},
        {"read cannot start", "fail ReadPipeAsync 0xE00002C0 on 1", "", kIOReturnNoDevice, 1},
        {"repeated read cannot start", "fail ReadPipeAsync 0xE00002C0 on 2", "in empty after 0.1", kIOReturnNoDevice,
         1},
        {"tree read completes with an error", "", "in status 0xE00002BC", kIOReturnError, 2},
        {"repeated tree read cannot start", "fail ReadPipeAsync 0xE00002C0 on 2", "in empty after 0.1",
         kIOReturnNoDevice, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string script = kMachine;
        script.insert(script.find("  config"), std::string("  ") + c.failure + "\n");
        script += std::string(kOpenRequest) + "\n" + c.step + "\nout 1B\nin 7F\n" + kCloseRequest + "\n";
        load(script);
        ASSERT_EQ(getIntf(), 1);
        ASSERT_EQ(openDevice(), kIOReturnSuccess);

        char command[] = {0x01, 0x02};
        UInt8 buffer[256];
        UInt32 count = kUntouched;
        IOReturn result = c.call == 0   ? sendData(command, sizeof command)
                          : c.call == 1 ? receiveData(buffer, &count, 5)
                                        : getNextFuncTree(256, buffer, &count);
        EXPECT_EQ(result, c.expected);
        EXPECT_EQ(count, kUntouched);
        EXPECT_TRUE(sourceInRunLoop());

        char next[] = {0x1B};
        EXPECT_EQ(sendData(next, 1), kIOReturnSuccess);
        EXPECT_EQ(receiveData(buffer, &count, 5), kIOReturnSuccess);
        EXPECT_EQ(count, 1u);
        EXPECT_EQ(closeConnection(), kIOReturnSuccess);
        expectReleased();
        expectScriptMet();
    }
}

// A transfer that never completes is cancelled a margin past its limit and ends with the time-out; nothing arrives
// in the buffer later, and the connection goes on working.
TEST_F(SetupUsbTest, ATransferThatNeverCompletesIsCancelled) {
    struct Case {
        const char* name;
        const char* step;
        int call;
        double endsBy;  // seconds of fake time at most
    } cases[] = {
        {"write", "out never", 0, 23},
        {"read", "in never", 1, 3 + 3},
        {"read after empty ones", "in empty after 0.5\nin never", 1, 3 + 3},
        {"tree read", "in never", 2, 23},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        connect(std::string(c.step) + "\nin 42\n");
        char command[] = {0x01};
        ReplyBuffer reply;
        UInt32 count = kUntouched;
        IOReturn result = c.call == 0   ? sendData(command, 1)
                          : c.call == 1 ? receiveData(reply.data(), &count, 3)
                                        : getNextFuncTree(256, reply.data(), &count);
        EXPECT_EQ(result, kIOReturnNotResponding);
        EXPECT_EQ(count, kUntouched);
        EXPECT_EQ(fake().pendingTransfers(), 0u);
        EXPECT_LE(fake().manualClock().now(), at(c.endsBy));
        EXPECT_GT(fake().manualClock().now(), at(c.call == 0 || c.call == 2 ? 20 : 3));
        EXPECT_EQ(lastLog(fake()).substr(0, 11), "dev0 cancel");

        EXPECT_EQ(receiveData(reply.data(), &count, 3), kIOReturnSuccess);
        EXPECT_EQ(count, 1u);
        EXPECT_EQ(reply.first(2), (Bytes{0x42, 0xA5}));
        expectScriptMet();
        fake().addSteps(kCloseRequest);
        ASSERT_EQ(closeConnection(), kIOReturnSuccess);
    }
}

// A device taken without the rest of the search (no event source in the run loop, no pipe stall cleared) is no
// connection for transfers: each one says so at once, starts nothing on the bus and lets no time pass, where it
// used to wait for a completion that could never be delivered and then report the write as done.
TEST_F(SetupUsbTest, TransfersWithoutTheSearchedConnectionAnswerNotOpenAtOnce) {
    load(std::string(kMachine) + "out 1B\nin 42\n");
    mach_port_t masterPort = MACH_PORT_NULL;
    ASSERT_EQ(IOMasterPort(MACH_PORT_NULL, &masterPort), kIOReturnSuccess);
    io_iterator_t devices = nullptr;
    ASSERT_EQ(IOServiceGetMatchingServices(masterPort, IOServiceMatching(kIOUSBDeviceClassName), &devices),
              kIOReturnSuccess);
    io_service_t machine = IOIteratorNext(devices);
    ASSERT_NE(machine, nullptr);
    ASSERT_EQ(dealWithDevice(machine), 1);
    IOObjectRelease(machine);
    IOObjectRelease(devices);
    mach_port_deallocate(mach_task_self(), masterPort);
    ASSERT_NE(intf, nullptr);
    ASSERT_EQ(cfSource, nullptr);

    const nvusb::Millis start = fake().manualClock().now();
    const size_t logged = fake().log().size();
    char command[] = {0x1B};
    ReplyBuffer reply;
    UInt32 count = kUntouched;
    EXPECT_EQ(sendData(command, sizeof command), kIOReturnNotOpen);
    EXPECT_EQ(receiveData(reply.data(), &count, 3), kIOReturnNotOpen);
    EXPECT_EQ(getNextFuncTree(16, reply.data(), &count), kIOReturnNotOpen);
    EXPECT_EQ(count, kUntouched);
    EXPECT_EQ(fake().log().size(), logged);
    EXPECT_EQ(fake().pendingTransfers(), 0u);
    EXPECT_EQ(fake().stepsLeft(), 2u);
    EXPECT_EQ(fake().manualClock().now(), start);
    fake().dropSteps();
}

// However the layer below reports a read, no more than the buffer holds is ever reported as read into it.
TEST_F(SetupUsbTest, AReplyLongerThanTheReadIsAnOverrunNeverACount) {
    std::string longReply;
    for (int i = 0; i < 300; ++i) longReply += "5A";
    struct Case {
        const char* name;
        std::string step;
    } cases[] = {
        {"the machine sends more than asked", "in len 256 " + longReply},
        {"the layer below claims more than asked", "in len 256 01 02 claims 300"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        connect(c.step + "\n");
        ReplyBuffer reply;
        UInt32 count = kUntouched;
        EXPECT_EQ(receiveData(reply.data(), &count, 3), kIOReturnOverrun);
        EXPECT_EQ(count, kUntouched);
        EXPECT_LE(receiveDataNum, 256u);
        EXPECT_TRUE(reply.guardIntact());
        expectScriptMet();
        fake().addSteps(kCloseRequest);
        ASSERT_EQ(closeConnection(), kIOReturnSuccess);
    }

    connect("in len 16 01 02 claims 17\n");
    UInt8 small[16];
    UInt32 count = kUntouched;
    EXPECT_EQ(getNextFuncTree(16, small, &count), kIOReturnOverrun);
    EXPECT_EQ(count, kUntouched);
    EXPECT_LE(receiveDataNum, 16u);
}

// The limit is 32 bits wide: a larger one is the longest limit, not the low bits of the number.
TEST_F(SetupUsbTest, AHugeTimeLimitIsTakenAsTheLongest) {
    connect("in len 256 empty after 2\nin 01\n");
    UInt8 buffer[256];
    UInt32 count = 0;
    unsigned long timeout = (1ul << 32) + 1;
    EXPECT_EQ(receiveData(buffer, &count, timeout), kIOReturnSuccess);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(timeOut, 0xFFFFFFFFu);
    expectScriptMet();
}

}  // namespace
}  // namespace setupusb_test
