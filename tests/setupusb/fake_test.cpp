// The scripted fake device and the run loop, where the library's tests rely on them.
#include "fixture.h"

namespace setupusb_test {
namespace {

TEST(FakeScript, MalformedScriptsNameTheLine) {
    struct Case {
        const char* script;
        const char* message;
    } cases[] = {
        {"frobnicate", "line 1: unknown statement 'frobnicate'"},
        {"\ndevice 0x4E56", "line 2: missing value"},
        {"device 0x4E56 0x10000", "line 1: bad number '0x10000'"},
        {"device 1 2\n interface 2", "line 2: no configuration yet"},
        {"device 1 2\n config 1\n endpoint 0x01 bulk 64", "line 3: no interface yet"},
        {"device 1 2\n config 1\n interface 2\n endpoint 0x01 bulky 64", "line 4: unknown endpoint type 'bulky'"},
        {"setup C0 01 03 00 00 00 40", "line 1: a setup packet has 8 bytes"},
        {"setup C0 01 03 00 00 00 40 00 after 1", "line 1: unexpected 'after'"},
        {"in 0A after soon", "line 1: bad time 'soon'"},
        {"out 0A 0B status", "line 1: missing value"},
        {"fail USBDeviceOpen 1 at 2", "line 1: expected 'on N'"},
        {"in 0A 0B extra", "line 1: unexpected 'extra'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        try {
            nvusb::parseFakeScript(c.script);
            // Reached only if parsing did not throw; the failure is recorded and the remaining
            // cases still run.
            ADD_FAILURE() << "accepted";
        } catch (const nvusb::FakeScriptError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

class FakeStackTest : public SetupUsbTest {};

// A mismatched request uses up its script step: after the wrong send, the open request finds the
// script ended and is stalled. The 16 in the first message counts the lines that connect puts
// ahead of this step, so it changes if that preamble grows or shrinks.
TEST_F(FakeStackTest, RequestsTheScriptDoesNotExpectAreProblems) {
    connect("out 01 02\n");
    char other[] = {0x01, 0x03};
    sendData(other, sizeof other);
    EXPECT_EQ(openDevice(), kIOUSBPipeStalled);  // the script has ended
    EXPECT_EQ(fake().problems(),
              (std::vector<std::string>{"line 16: got out 0x05 01 03, expected out 01 02",
                                        "unexpected setup C0 01 03 00 00 00 40 00 (script ended)"}));
}

TEST_F(FakeStackTest, ARunLoopWithoutSourcesReturnsAtOnceAndAnIdleOneWaitsOnTheFakeClock) {
    load(kMachine);
    // With no source to wait for, the five seconds are not spent and the clock stays at its start,
    // 1000 seconds.
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 5, false), kCFRunLoopRunFinished);
    EXPECT_EQ(fake().manualClock().now(), nvusb::Millis{1000 * 1000});

    // Connecting gives the run loop a source, so the next run waits out its whole 2.5 seconds on
    // the fake clock. That makes 1002500 ms, which NIMonotonicSeconds cuts down to 1002.
    ASSERT_EQ(getIntf(), 1);
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 2.5, false), kCFRunLoopRunTimedOut);
    EXPECT_EQ(fake().manualClock().now(), nvusb::Millis{1000 * 1000 + 2500});
    EXPECT_EQ(NIMonotonicSeconds(), 1002u);
}

}  // namespace
}  // namespace setupusb_test
