// What the USB stand-in (IOUSBLib.h) needs of a USB stack: device listing, descriptors, opening, configuration,
// claiming interfaces, control requests and asynchronous bulk transfers whose completions are delivered only while
// events are handled. Two implementations: libusb-1.0 for real devices (makeLibusbBackend) and a scripted fake
// device for tests and the setupusb tool (USBFake.h).
#pragma once

#include "USBClock.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nvusb {

// Statuses are the platform's I/O statuses (IOReturn, 0 = success); see IOUSBLib.h for the values.
using Status = std::int32_t;

enum class TransferType : std::uint8_t { Control = 0, Isochronous = 1, Bulk = 2, Interrupt = 3 };

struct EndpointInfo {
    std::uint8_t address = 0;  // bit 7 set: IN
    TransferType type = TransferType::Bulk;
    std::uint16_t maxPacketSize = 0;
    std::uint8_t interval = 0;
};

struct InterfaceInfo {
    std::uint8_t number = 0;
    std::uint8_t alternate = 0;
    std::uint8_t interfaceClass = 0xFF, interfaceSubClass = 0, interfaceProtocol = 0;
    std::vector<EndpointInfo> endpoints;
};

struct ConfigInfo {
    std::uint8_t value = 1;  // bConfigurationValue
    std::vector<InterfaceInfo> interfaces;
};

struct SetupPacket {
    std::uint8_t bmRequestType = 0;
    std::uint8_t bRequest = 0;
    std::uint16_t wValue = 0;
    std::uint16_t wIndex = 0;
    std::uint16_t wLength = 0;
};

// Completion of an asynchronous transfer: status and the number of bytes moved.
using Completion = std::function<void(Status status, std::uint32_t count)>;

// An asynchronous transfer in flight; cancel() makes it complete (with an aborted status unless it already finished).
class Transfer {
public:
    virtual ~Transfer() = default;
    virtual void cancel() = 0;
};

class Device {
public:
    virtual ~Device() = default;

    // Descriptors (no need to open the device).
    virtual Status vendor(std::uint16_t& id) = 0;
    virtual Status product(std::uint16_t& id) = 0;
    virtual Status configurationCount(std::uint8_t& count) = 0;
    virtual Status configuration(std::uint8_t index, ConfigInfo& out) = 0;
    // The interfaces of the current configuration (their current alternate settings).
    virtual Status interfaces(std::vector<InterfaceInfo>& out) = 0;
    // "bus B device D" or similar, for people.
    virtual std::string where() = 0;

    virtual Status open() = 0;
    virtual void close() = 0;
    virtual Status setConfiguration(std::uint8_t value) = 0;
    virtual Status claimInterface(std::uint8_t number) = 0;
    virtual void releaseInterface(std::uint8_t number) = 0;
    virtual Status clearHalt(std::uint8_t endpoint) = 0;
    // A control request on the default pipe; `done` gets the length of the data stage actually moved.
    virtual Status control(const SetupPacket& setup, std::span<std::uint8_t> data, std::uint32_t& done) = 0;
    // Starts a bulk transfer; the buffer must stay valid until the completion has run. The completion runs only
    // from within Backend::handleEvents, never from inside submitBulk.
    virtual Status submitBulk(std::uint8_t endpoint, std::span<std::uint8_t> buffer, Completion done,
                              std::shared_ptr<Transfer>& transfer) = 0;
};

class Backend {
public:
    virtual ~Backend() = default;

    virtual Status init() = 0;
    virtual Status list(std::vector<std::shared_ptr<Device>>& out) = 0;
    // Waits at most `limit` for transfers to complete and runs their completions.
    virtual void handleEvents(Millis limit) = 0;
    virtual const Clock& clock() const = 0;
    // A failure the backend wants a call of the stand-in to report (a test seam: the fake device's scripted
    // failures). `call` is the stand-in call's name; `device` and `interfaceNumber` (-1: the device itself) say
    // where. 0: no failure.
    virtual Status injected(std::string_view /*call*/, const Device* /*device*/, int /*interfaceNumber*/) { return 0; }
};

// The backend the stand-in uses: the one set last, or else a libusb backend made on first use.
std::shared_ptr<Backend> currentBackend();
// Sets the backend (nullptr: back to libusb on next use). Not to be changed while objects of the old one live.
void setBackend(std::shared_ptr<Backend> backend);

std::shared_ptr<Backend> makeLibusbBackend();

// Objects of the stand-in (registry objects, plug-ins, device and interface interfaces, event sources) alive now.
long liveObjects();

}  // namespace nvusb
