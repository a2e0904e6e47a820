// The vendor requests that open and close the setup exchange, and the end of the connection.
#include "fixture.h"

namespace setupusb_test {
namespace {

using Log = std::vector<std::string>;

// The expected bytes are USB setup packets in wire order: C0 is a vendor request to the device
// with data coming back, then the request number, then three little-endian words, so the final 40
// 00 asks for 64 bytes. The scripted answers are shorter, three bytes and none, and both calls
// must still succeed.
TEST_F(SetupUsbTest, OpenAndCloseRequestsCarryTheExactSetupBytes) {
    load(std::string(kMachine) + kOpenRequest + " reply 01 02 03\n" + kCloseRequest + "\n");
    ASSERT_EQ(getIntf(), 1);
    EXPECT_EQ(openDevice(), kIOReturnSuccess);
    EXPECT_EQ(closeDevice(), kIOReturnSuccess);
    Log log = fake().log();
    EXPECT_EQ(Log(log.end() - 2, log.end()),
              (Log{"dev0 setup C0 01 03 00 00 00 40 00", "dev0 setup C0 02 03 00 00 00 40 00"}));
    expectScriptMet();
}

TEST_F(SetupUsbTest, RequestsReturnTheMachinesStatusUnchanged) {
    // The one status is scripted for both requests, so neither call may translate it or turn it
    // into success.
    for (IOReturn status : {kIOUSBPipeStalled, kIOReturnNoDevice, kIOReturnNotResponding}) {
        char hexStatus[16];
        std::snprintf(hexStatus, sizeof hexStatus, "0x%08X", static_cast<unsigned>(status));
        load(std::string(kMachine) + kOpenRequest + " status " + hexStatus + "\n" + kCloseRequest + " status " +
             hexStatus + "\n");
        ASSERT_EQ(getIntf(), 1);
        EXPECT_EQ(openDevice(), status);
        EXPECT_EQ(closeDevice(), status);
        expectScriptMet();
        // The script is used up by now, and closeConnection sends a close request of its own.
        // Without this added step that request would be refused and the connection would stay open
        // into the next round.
        fake().addSteps(kCloseRequest);
        EXPECT_EQ(closeConnection(), kIOReturnSuccess);
    }
}

TEST_F(SetupUsbTest, CloseConnectionSendsTheCloseRequestAndLetsGoOfEverything) {
    connect(kCloseRequest);
    // Marks where connecting ended in the log, so that the comparison covers closing alone,
    // including its order: the request goes out first, then the interface is released, then the
    // device is closed.
    size_t before = fake().log().size();
    EXPECT_EQ(closeConnection(), kIOReturnSuccess);
    EXPECT_EQ(Log(fake().log().begin() + static_cast<long>(before), fake().log().end()),
              (Log{"dev0 setup C0 02 03 00 00 00 40 00", "dev0 release 2", "dev0 close"}));
    expectReleased();
    expectScriptMet();
}

// Nothing of a closed (or never made) connection may be used: every call says so and touches nothing.
TEST_F(SetupUsbTest, WithoutAConnectionEveryCallAnswersNotOpen) {
    auto everyCall = [] {
        UInt8 buffer[256];
        // An arbitrary count that a refused call must leave as it is; checked at the end.
        UInt32 count = 7;
        char command[] = "x";
        EXPECT_EQ(openDevice(), kIOReturnNotOpen);
        EXPECT_EQ(closeDevice(), kIOReturnNotOpen);
        EXPECT_EQ(sendData(command, 1), kIOReturnNotOpen);
        EXPECT_EQ(receiveData(buffer, &count, 1), kIOReturnNotOpen);
        EXPECT_EQ(getNextFuncTree(16, buffer, &count), kIOReturnNotOpen);
        EXPECT_EQ(closeConnection(), kIOReturnNotOpen);
        EXPECT_EQ(count, 7u);
    };
    load(kMachine);
    everyCall();
    EXPECT_EQ(fake().log(), Log{});

    // The second round runs after a real connection has been closed. The log is no longer empty,
    // so its unchanged length shows that no call reached the device.
    connect(kCloseRequest);
    ASSERT_EQ(closeConnection(), kIOReturnSuccess);
    size_t before = fake().log().size();
    everyCall();
    EXPECT_EQ(fake().log().size(), before);
    expectScriptMet();
}

TEST_F(SetupUsbTest, ARefusedCloseLeavesTheConnectionWorking) {
    // The first close is answered with a stall, then one send and a second close are expected, in
    // that order.
    connect(std::string(kCloseRequest) + " status 0xE000404F\nout 1B 40\n" + kCloseRequest + "\n");
    EXPECT_EQ(closeConnection(), kIOUSBPipeStalled);
    EXPECT_NE(dev, nullptr);
    EXPECT_NE(intf, nullptr);
    EXPECT_TRUE(fake().anythingOpen());
    EXPECT_TRUE(sourceInRunLoop());

    char command[] = {0x1B, 0x40};
    EXPECT_EQ(sendData(command, sizeof command), kIOReturnSuccess);
    EXPECT_EQ(closeConnection(), kIOReturnSuccess);
    expectReleased();
    expectScriptMet();
}

}  // namespace
}  // namespace setupusb_test
