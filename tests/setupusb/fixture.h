// Runs the setup-utility library against the scripted fake device.
#pragma once

#include "main.h"

#include <platform/USBFake.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace setupusb_test {

// The machine: vendor 0x4E56, interface 2 with an interrupt pipe, then bulk OUT (pipe 2, 512), bulk IN (pipe 3, 64)
// and a second bulk pair that must not be chosen. Interfaces 0 and 1 come first and are passed over.
inline const char* const kMachine = R"(
device 0x4E56 0x0101
  config 1
  interface 0
    endpoint 0x81 interrupt 8
  interface 1
    endpoint 0x02 bulk 512
    endpoint 0x83 bulk 512
  interface 2
    endpoint 0x84 interrupt 16 4
    endpoint 0x05 bulk 512
    endpoint 0x86 bulk 64
    endpoint 0x07 bulk 32
    endpoint 0x88 bulk 16
)";

// What getIntf does to kMachine when it is the only device.
inline const std::vector<std::string> kMachineSearchLog = {
    "dev0 open",      "dev0 config 1", "dev0 claim 0",          "dev0 release 0", "dev0 claim 1",
    "dev0 release 1", "dev0 claim 2",  "dev0 clear-halt 0x05",
};

inline const char* const kOpenRequest = "setup C0 01 03 00 00 00 40 00";
inline const char* const kCloseRequest = "setup C0 02 03 00 00 00 40 00";

class SetupUsbTest : public ::testing::Test {
protected:
    // Installs a fake stack running `script`.
    nvusb::FakeBackend& load(std::string_view script) {
        fake_ = std::make_shared<nvusb::FakeBackend>(nvusb::parseFakeScript(script));
        nvusb::setBackend(fake_);
        return *fake_;
    }
    nvusb::FakeBackend& fake() { return *fake_; }

    // kMachine found and its exchange opened; the steps of `exchange` follow.
    void connect(std::string_view exchange = "") {
        load(std::string(kMachine) + kOpenRequest + "\n" + std::string(exchange));
        ASSERT_EQ(getIntf(), 1);
        ASSERT_EQ(openDevice(), kIOReturnSuccess);
    }

    bool sourceInRunLoop() const {
        return cfSource && CFRunLoopContainsSource(CFRunLoopGetCurrent(), cfSource, kCFRunLoopDefaultMode);
    }

    // Nothing held: no reference in the globals, no object alive, nothing open on the bus.
    void expectReleased() {
        EXPECT_EQ(dev, nullptr);
        EXPECT_EQ(intf, nullptr);
        EXPECT_EQ(cfSource, nullptr);
        EXPECT_EQ(inPipeRef, 0);
        EXPECT_EQ(outPipeRef, 0);
        EXPECT_EQ(nvusb::liveObjects(), 0);
        if (fake_) {
            EXPECT_FALSE(fake_->anythingOpen());
        }
    }

    void expectScriptMet() {
        EXPECT_EQ(fake_->problems(), std::vector<std::string>{});
        EXPECT_EQ(fake_->stepsLeft(), 0u);
        EXPECT_EQ(fake_->pendingTransfers(), 0u);
    }

    void TearDown() override {
        if (dev && intf && fake_) {
            fake_->addSteps(kCloseRequest);
            EXPECT_EQ(closeConnection(), kIOReturnSuccess);
        }
        EXPECT_EQ(nvusb::liveObjects(), 0);
        nvusb::setBackend(nullptr);
        fake_.reset();
    }

    std::shared_ptr<nvusb::FakeBackend> fake_;
};

}  // namespace setupusb_test
