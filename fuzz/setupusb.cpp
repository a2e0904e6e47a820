// The setup-utility library against a fake machine whose behaviour the input chooses: failing calls, replies of any
// length (also longer than asked, or misreported), empty replies, errors, delays and transfers that never end, under
// sends, reads and tree reads of any size and limit. Every reply must fit the caller's buffer, every count must be
// within what was asked, no transfer may outlive its call, and closing must leave nothing behind.
#include "fuzz_input.h"
#include "main.h"

#include <platform/USBFake.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

const char* const kCalls[] = {"USBDeviceOpen",  "SetConfiguration", "USBInterfaceOpen",
                              "GetPipeProperties", "ClearPipeStall", "WritePipeAsync",
                              "ReadPipeAsync",  "DeviceRequest",    "CreateInterfaceAsyncEventSource"};
const IOReturn kStatuses[] = {kIOReturnSuccess, kIOUSBPipeStalled, kIOReturnNoDevice, kIOReturnAborted,
                              kIOReturnNotResponding, kIOReturnOverrun, kIOReturnError};

#define check(ok) ((ok) ? void() : fail(#ok))
[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "setupusb fuzz check failed: %s\n", what);
    std::abort();
}

nvusb::FakeScript machine(FuzzInput& in) {
    nvusb::FakeScript s;
    nvusb::FakeDeviceDesc d;
    d.vendor = 0x4E56;
    nvusb::FakeConfig c;
    nvusb::FakeInterface i;
    i.info.number = 2;
    i.info.endpoints = {{0x01, nvusb::TransferType::Bulk, 512, 0}, {0x82, nvusb::TransferType::Bulk, 64, 0}};
    if (in.byte() & 1) i.info.endpoints.insert(i.info.endpoints.begin(), {0x83, nvusb::TransferType::Interrupt, 8, 4});
    if (in.byte() % 4 == 0) {
        nvusb::FakeFailure f;
        f.call = kCalls[in.pick(std::size(kCalls))];
        f.status = kStatuses[1 + in.pick(std::size(kStatuses) - 1)];
        f.on = static_cast<int>(in.pick(4));
        i.failures.push_back(f);
    }
    c.interfaces.push_back(i);
    d.configs.push_back(c);
    s.devices.push_back(d);
    nvusb::FakeStep open;
    open.kind = nvusb::FakeStep::Kind::Setup;
    open.bytes = {0xC0, 0x01, 0x03, 0x00, 0x00, 0x00, 0x40, 0x00};
    s.steps.push_back(open);
    return s;
}

nvusb::FakeStep step(FuzzInput& in, nvusb::FakeStep::Kind kind, std::span<const uint8_t> out) {
    nvusb::FakeStep st;
    st.kind = kind;
    uint8_t shape = in.byte();
    if (kind == nvusb::FakeStep::Kind::Out) {
        st.bytes.assign(out.begin(), out.end());
        if (shape & 1 && !st.bytes.empty()) st.bytes[0] ^= 1;  // not what is sent
    } else {
        size_t n = (shape & 3) == 0 ? 0 : in.pick(4) * 150 + in.pick(80);  // up to past 256
        st.bytes.assign(n, 0x5A);
    }
    if (shape & 4) st.status = kStatuses[in.pick(std::size(kStatuses))];
    if (shape & 8) st.after = nvusb::Millis{static_cast<long long>(in.pick(16)) * 400};
    if (shape & 16) st.claims = static_cast<uint32_t>(in.pick(8) * 100);
    st.never = (shape & 0xE0) == 0xE0;
    return st;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    auto fake = std::make_shared<nvusb::FakeBackend>(machine(in));
    nvusb::setBackend(fake);

    if (getIntf() == 1 && openDevice() == kIOReturnSuccess) {
        for (int op = 0; op < 8 && !in.empty(); ++op) {
            switch (in.pick(3)) {
            case 0: {
                auto bytes = in.chunk(64);
                std::vector<char> command(bytes.begin(), bytes.end());
                fake->pushStep(step(in, nvusb::FakeStep::Kind::Out, bytes));
                sendData(command.data(), static_cast<UInt32>(command.size()));
                break;
            }
            case 1:
            case 2: {
                bool tree = in.byte() & 1;
                UInt32 length = tree ? 1 + static_cast<UInt32>(in.pick(600)) : 256;
                unsigned long timeout = in.pick(4);
                for (size_t k = 0, n = 1 + in.pick(4); k < n; ++k)
                    fake->pushStep(step(in, nvusb::FakeStep::Kind::In, {}));
                std::vector<UInt8> buffer(length);  // exactly what the call may fill
                UInt32 count = 0xFFFFFFFF;
                IOReturn err = tree ? getNextFuncTree(length, buffer.data(), &count)
                                    : receiveData(buffer.data(), &count, timeout);
                check(err != kIOReturnSuccess ? count == 0xFFFFFFFF : count > 0 && count <= length);
                break;
            }
            }
            check(fake->pendingTransfers() == 0);
        }
    }
    if (dev && intf) {
        fake->dropSteps();  // what a failed call left unasked
        fake->addSteps("setup C0 02 03 00 00 00 40 00");
        check(closeConnection() == kIOReturnSuccess);
    }
    check(!dev && !intf && !cfSource);
    check(!fake->anythingOpen());
    check(nvusb::liveObjects() == 0);
    nvusb::setBackend(nullptr);
    return 0;
}
