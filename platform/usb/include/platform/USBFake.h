// A scripted fake USB stack for tests and the setupusb tool: devices with their descriptors, failures of chosen
// calls, and the exchange the script expects (setup packets with their reply or status, OUT bytes, IN replies,
// delays, transfers that never complete). Time is a clock of its own that moves only by the script's delays and
// by waits that nothing ends, so no test depends on timing.
//
// Script, one statement a line, '#' starts a comment; numbers are decimal or 0x hex, times in seconds:
//   clock 1000                       the clock's start (default 1000 s)
//   fail CALL STATUS [on N]          CALL of the stand-in fails with STATUS (every call, or only the Nth); before
//                                    any device: the registry calls; after `device`: that device's calls; after
//                                    `interface`: that interface's calls
//   device VID PID                   a device on the bus, in listing order
//   configs N                        the number of configurations it reports (default: its `config` lines)
//   config VALUE                     a configuration (bConfigurationValue); index 0 is the first
//   interface NUMBER [ALTERNATE]     an interface of that configuration
//   endpoint ADDRESS TYPE MAXPACKET [INTERVAL]   TYPE: bulk, interrupt, isoc, control; ADDRESS bit 7: IN
//   setup BYTES [reply BYTES] [status S]         the next request must be these 8 setup bytes
//   out [BYTES|empty] [status S] [after T] [claims N] | out never
//   in [len N] [BYTES|empty] [status S] [after T] [claims N] | in [len N] never
// BYTES are hex pairs, spaced or not. Exchange steps are met in order by whichever device is in use: `len` checks
// the length asked for; `after` delays the completion; `claims` makes the completion report N bytes whatever moved
// (a lower layer that misreports); an IN reply longer than the read completes with the bytes that fit and
// kIOReturnOverrun, as babble does; `never` stays pending until cancelled.
#pragma once

#include "USBBackend.h"

#include <deque>
#include <optional>
#include <stdexcept>

namespace nvusb {

struct FakeFailure {
    std::string call;
    Status status = 0;
    int on = 0;  // 0: every call
    int seen = 0;
};

struct FakeInterface {
    InterfaceInfo info;
    std::vector<FakeFailure> failures;
};

struct FakeConfig {
    std::uint8_t value = 1;
    std::vector<FakeInterface> interfaces;
};

struct FakeDeviceDesc {
    std::uint16_t vendor = 0, product = 0;
    std::optional<std::uint8_t> configCount;
    std::vector<FakeConfig> configs;
    std::vector<FakeFailure> failures;
};

struct FakeStep {
    enum class Kind { Setup, Out, In } kind = Kind::Out;
    std::vector<std::uint8_t> bytes;  // setup: the 8 setup bytes; out: the bytes expected; in: the reply
    std::vector<std::uint8_t> reply;  // setup: the data stage's reply
    Status status = 0;
    Millis after{0};
    bool never = false;
    std::optional<std::uint32_t> len;
    std::optional<std::uint32_t> claims;
    int line = 0;
};

struct FakeScript {
    Millis clockStart{1000 * 1000};
    std::vector<FakeFailure> failures;
    std::vector<FakeDeviceDesc> devices;
    std::deque<FakeStep> steps;
};

struct FakeScriptError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Throws FakeScriptError ("line N: ...") on a malformed script.
FakeScript parseFakeScript(std::string_view text);

class FakeBackend final : public Backend {
public:
    explicit FakeBackend(FakeScript script);
    ~FakeBackend() override;

    Status init() override { return 0; }
    Status list(std::vector<std::shared_ptr<Device>>& out) override;
    void handleEvents(Millis limit) override;
    const Clock& clock() const override;
    Status injected(std::string_view call, const Device* device, int interfaceNumber) override;

    // Appends the exchange steps of `script` (its other statements are not allowed); throws FakeScriptError.
    void addSteps(std::string_view script);
    void pushStep(FakeStep step);
    // Forgets the exchange steps not met yet.
    void dropSteps();

    // What the devices saw, one entry per operation: "dev1 open", "dev1 config 1", "dev1 claim 2",
    // "dev1 clear-halt 0x02", "dev1 setup C0 01 03 00 00 00 40 00", "dev1 out 0x02 1B 40", "dev1 in 0x83 len 256",
    // "dev1 cancel 0x83", "dev1 release 2", "dev1 close".
    const std::vector<std::string>& log() const;
    // Requests the script did not expect, or that differ from what it expects.
    const std::vector<std::string>& problems() const;
    // Exchange steps not met yet.
    size_t stepsLeft() const;
    // Devices open or interfaces claimed now.
    bool anythingOpen() const;
    size_t pendingTransfers() const;
    ManualClock& manualClock();

    struct State;

private:
    std::shared_ptr<State> state_;
};

// Reads and parses a script file; throws FakeScriptError.
FakeScript loadFakeScript(const std::string& path);

}  // namespace nvusb
