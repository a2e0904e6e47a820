// Finding the machine and taking its interface 2.
#include "fixture.h"

#include <regex>

namespace setupusb_test {
namespace {

using Log = std::vector<std::string>;

// Pipe numbers are 1-based positions within the interface, not endpoint addresses: 0x84 is pipe 1,
// 0x05 pipe 2 and 0x86 pipe 3. The later bulk pair, 0x07 and 0x88, would have shown up as pipes 4
// and 5 with sizes 32 and 16.
TEST_F(SetupUsbTest, TakesInterfaceTwoOfTheMachineWithItsFirstBulkPipes) {
    load(kMachine);
    ASSERT_EQ(getIntf(), 1);
    EXPECT_EQ(fake().log(), kMachineSearchLog);
    EXPECT_NE(dev, nullptr);
    EXPECT_NE(intf, nullptr);
    EXPECT_EQ(outPipeRef, 2);
    EXPECT_EQ(outPipeSize, 512);
    EXPECT_EQ(inPipeRef, 3);
    EXPECT_EQ(inPipeSize, 64);
    EXPECT_TRUE(sourceInRunLoop());
    expectScriptMet();
}

// The foreign device has an interface 2 with a bulk pipe each way, so nothing but its vendor
// number can rule it out.
TEST_F(SetupUsbTest, PassesOverOtherMakersDevicesUntouched) {
    load(std::string(R"(
device 0x1234 0x0001
  config 1
  interface 2
    endpoint 0x01 bulk 64
    endpoint 0x82 bulk 64
)") + kMachine);
    ASSERT_EQ(getIntf(), 1);
    Log expected;
    // The machine is now second on the bus, so the four characters "dev0" are swapped for "dev1"
    // and the rest of each entry must match unchanged.
    for (const std::string& e : kMachineSearchLog) expected.push_back("dev1" + e.substr(4));
    EXPECT_EQ(fake().log(), expected);  // nothing at all for dev0
}

// The first configuration has value 3 and the second value 1, which tells the value taken from the
// descriptor apart from a fixed 1 or a plain index.
TEST_F(SetupUsbTest, SetsTheValueOfTheFirstConfiguration) {
    load(R"(
device 0x4E56 0x0101
  config 3
  interface 2
    endpoint 0x01 bulk 64
    endpoint 0x82 bulk 64
  config 1
  interface 2
    endpoint 0x01 bulk 64
    endpoint 0x82 bulk 64
)");
    ASSERT_EQ(getIntf(), 1);
    EXPECT_EQ(fake().log(), (Log{"dev0 open", "dev0 config 3", "dev0 claim 2", "dev0 clear-halt 0x01"}));
}

TEST_F(SetupUsbTest, FindsNothingWithoutTheMachine) {
    for (const char* script : {"", "device 0x1234 0x0001\n config 1\n interface 2\n endpoint 0x01 bulk 64\n"}) {
        SCOPED_TRACE(script);
        load(script);
        EXPECT_EQ(getIntf(), 0);
        EXPECT_EQ(fake().log(), Log{});
        expectReleased();
    }
}

// First the search ends with the unsuitable device, then the same device is followed by a proper
// one. The first device leaves five log entries, 0 to 4, so entry 5 is where the second one is
// opened.
TEST_F(SetupUsbTest, ClosesAMachineWithoutInterfaceTwoAndGoesOn) {
    const char* withoutTwo = R"(
device 0x4E56 0x0101
  config 1
  interface 0
    endpoint 0x01 bulk 64
    endpoint 0x82 bulk 64
)";
    load(withoutTwo);
    EXPECT_EQ(getIntf(), 0);
    EXPECT_EQ(fake().log(), (Log{"dev0 open", "dev0 config 1", "dev0 claim 0", "dev0 release 0", "dev0 close"}));
    expectReleased();

    load(std::string(withoutTwo) + kMachine);
    EXPECT_EQ(getIntf(), 1);
    EXPECT_EQ(fake().log().at(5), "dev1 open");
    EXPECT_EQ(outPipeRef, 2);
}

// Interface 2 is only of use with a bulk pipe each way; without, it is let go and the search goes on.
TEST_F(SetupUsbTest, RefusesInterfaceTwoWithoutBothBulkPipes) {
    // The cases are no pipes, OUT alone, IN alone, and a pair in which one side is interrupt or
    // isochronous. A pipe of the right direction but the wrong type must not count.
    struct Case {
        const char* endpoints;
    } cases[] = {
        {""},
        {"endpoint 0x01 bulk 64\n"},
        {"endpoint 0x82 bulk 64\n"},
        {"endpoint 0x01 bulk 64\n endpoint 0x82 interrupt 64\n"},
        {"endpoint 0x01 isoc 64\n endpoint 0x82 bulk 64\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.endpoints);
        load(std::string("device 0x4E56 1\n config 1\n interface 2\n") + c.endpoints);
        EXPECT_EQ(getIntf(), 0);
        // There is no clear-halt between claim and release: the pipes are judged before any of
        // them is touched.
        EXPECT_EQ(fake().log(), (Log{"dev0 open", "dev0 config 1", "dev0 claim 2", "dev0 release 2", "dev0 close"}));
        expectReleased();
    }
}

// A search starts from nothing: the pipes of an earlier search (or of an earlier device) are not kept.
TEST_F(SetupUsbTest, ASecondSearchRecordsTheNewDevicesPipes) {
    // The first device leaves OUT pipe 2 and IN pipe 3 behind, and closing resets them. The new
    // device has its bulk IN endpoint last, after two interrupt ones, so the right answers are 1
    // and 4 and a leftover value would be noticed.
    connect();
    fake().addSteps(kCloseRequest);
    ASSERT_EQ(closeConnection(), kIOReturnSuccess);
    EXPECT_EQ(outPipeRef, 0);

    load(R"(
device 0x4E56 0x0102
  config 1
  interface 2
    endpoint 0x01 bulk 64
    endpoint 0x82 interrupt 8
    endpoint 0x83 interrupt 8
    endpoint 0x84 bulk 128
)");
    ASSERT_EQ(getIntf(), 1);
    EXPECT_EQ(outPipeRef, 1);
    EXPECT_EQ(outPipeSize, 64);
    EXPECT_EQ(inPipeRef, 4);
    EXPECT_EQ(inPipeSize, 128);
}

TEST_F(SetupUsbTest, ASecondSearchWithoutClosingLetsGoOfTheFirst) {
    load(kMachine);
    ASSERT_EQ(getIntf(), 1);
    ASSERT_EQ(getIntf(), 1);
    Log expected = kMachineSearchLog;
    // The old interface and device are let go before the new search opens anything; in the other
    // order the device would be opened while still held.
    expected.insert(expected.end(), {"dev0 release 2", "dev0 close"});
    expected.insert(expected.end(), kMachineSearchLog.begin(), kMachineSearchLog.end());
    EXPECT_EQ(fake().log(), expected);
    EXPECT_EQ(nvusb::liveObjects(), 3);  // device, interface, event source
}

// Every failure on the way: getIntf answers 0 and nothing stays open, claimed, referenced or in the run loop.
TEST_F(SetupUsbTest, EveryFailedStepOfTheSearchLeavesNothingBehind) {
    // Each case makes one call fail with the given status. "on N" picks the Nth call of that name,
    // so "IOCreatePlugInInterfaceForService ... on 1" hits the one for the device and not the
    // later ones for its interfaces.
    struct Case {
        const char* where;  // global, device, iface2
        const char* fail;
        Log logTail;  // the last log entries; none: nothing was touched
    } cases[] = {
        {"global", "IOMasterPort 0xE00002BC", {}},
        {"global", "IOServiceMatching 0xE00002BD", {}},
        {"global", "IOServiceGetMatchingServices 0xE00002BE", {}},
        {"device", "IOCreatePlugInInterfaceForService 0xE00002BC on 1", {}},
        {"device", "QueryInterface 0xE00002BC on 1", {}},
        {"device", "GetDeviceVendor 0xE00002C0", {}},
        {"device", "USBDeviceOpen 0xE00002C5", {}},
        {"device", "GetNumberOfConfigurations 0xE00002C0", {"dev0 open", "dev0 close"}},
        {"device", "GetConfigurationDescriptorPtr 0xE00002C0", {"dev0 open", "dev0 close"}},
        {"device", "SetConfiguration 0xE000404F", {"dev0 open", "dev0 close"}},
        {"device", "CreateInterfaceIterator 0xE00002BD", {"dev0 config 1", "dev0 close"}},
        {"iface2", "IOCreatePlugInInterfaceForService 0xE00002BC", {"dev0 release 1", "dev0 close"}},
        {"iface2", "QueryInterface 0xE00002BC", {"dev0 release 1", "dev0 close"}},
        {"iface2", "USBInterfaceOpen 0xE00002C5", {"dev0 release 1", "dev0 close"}},
        {"iface2", "GetInterfaceNumber 0xE00002C0", {"dev0 claim 2", "dev0 release 2", "dev0 close"}},
        {"iface2", "GetNumEndpoints 0xE00002C0", {"dev0 claim 2", "dev0 release 2", "dev0 close"}},
        {"iface2", "GetPipeProperties 0xE00002C0 on 3", {"dev0 claim 2", "dev0 release 2", "dev0 close"}},
        {"iface2", "CreateInterfaceAsyncEventSource 0xE00002BD", {"dev0 claim 2", "dev0 release 2", "dev0 close"}},
        {"iface2", "ClearPipeStall 0xE000404F", {"dev0 claim 2", "dev0 release 2", "dev0 close"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fail);
        std::string failLine = std::string("  fail ") + c.fail + "\n";
        std::string script = kMachine;
        // The position of the fail line sets its scope: ahead of the device it is global, before
        // the first "  config" it belongs to the device, and at the end of the script it belongs
        // to interface 2, the last one described.
        if (std::string_view(c.where) == "global") script = failLine + script;
        else if (std::string_view(c.where) == "device") script.insert(script.find("  config"), failLine);
        else script += failLine;
        load(script);
        EXPECT_EQ(getIntf(), 0);
        expectReleased();
        EXPECT_FALSE(CFRunLoopContainsSource(CFRunLoopGetCurrent(), cfSource, kCFRunLoopDefaultMode));
        const Log& log = fake().log();
        // An empty tail is the strict case: the whole log has to be empty, since the search failed
        // before the device was opened. Otherwise the final entries are compared, and those show
        // the undoing: a claimed interface is released before the device is closed.
        if (c.logTail.empty()) {
            EXPECT_EQ(log, Log{});
        } else {
            ASSERT_GE(log.size(), c.logTail.size());
            EXPECT_EQ(Log(log.end() - static_cast<long>(c.logTail.size()), log.end()), c.logTail);
        }
    }
}

TEST_F(SetupUsbTest, AMachineReportingNoConfigurationIsClosed) {
    std::string script = kMachine;
    // The script still describes configuration 1, but the device reports a count of 0. The log has
    // no "config" entry, so the count is what decides.
    script.insert(script.find("  config"), "  configs 0\n");
    load(script);
    EXPECT_EQ(getIntf(), 0);
    EXPECT_EQ(fake().log(), (Log{"dev0 open", "dev0 close"}));
    expectReleased();
}

TEST_F(SetupUsbTest, DealWithInterfaceNeedsTheOpenDevice) {
    load(kMachine);
    // No search has run in this test, so there is no open device for an interface to belong to.
    // Both functions answer 0 for null and leave the globals empty.
    EXPECT_EQ(dealWithInterface(nullptr), 0);
    EXPECT_EQ(dealWithDevice(nullptr), 0);
    expectReleased();
}

}  // namespace
}  // namespace setupusb_test
