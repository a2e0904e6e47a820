// The event source of an interface: a CF object (CFRetain/CFRelease) whose work is to let the backend deliver
// completions.
#pragma once

#include "../../src/cf_internal.h"
#include "platform/IOUSBLib.h"
#include "platform/USBBackend.h"

namespace nvusb::detail {
void countLive(int delta);
}

struct NICFRunLoopSource : ni::CFObject {
    static constexpr CFTypeID kType = 0x5553;  // apart from the stand-in's own CF types
    explicit NICFRunLoopSource(std::shared_ptr<nvusb::Backend> b) : ni::CFObject(kType), backend(std::move(b)) {
        nvusb::detail::countLive(1);
    }
    ~NICFRunLoopSource() override { nvusb::detail::countLive(-1); }
    std::shared_ptr<nvusb::Backend> backend;
};
