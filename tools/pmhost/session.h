// What every command that runs a module's jobs or tickets shares: the options that describe the machine and the
// system (device id, system version, region code), the I/O stand-in that plays the machine, and a module context
// made by Initialize and freed by Terminate.
#pragma once

#include "module.h"
#include "platform/TestSeams.h"

#include <optional>
#include <span>
#include <string>

namespace pmhost {

struct DeviceOptions {
    std::optional<std::string> deviceID;  // --device-id ID: the IEEE 1284 device id the machine reports
    std::optional<SInt32> systemVersion;  // --system-version V: what Gestalt reports (e.g. 0x1020)
    std::optional<long> region;           // --region N: the script manager's region code (14: Japan)
};

// The usage text of the shared options.
extern const char* const kDeviceOptionsUsage;

// Takes the shared option at args[i] (and its value) into options. Returns false when args[i] is not one of them;
// sets error when it is one but its value is missing or bad. On success i points at the last argument taken.
bool takeDeviceOption(std::span<char* const> args, std::size_t& i, DeviceOptions& options, std::string& error);

// Sets the system version and region code the module will see.
void applySystemOptions(const DeviceOptions& options);

// The machine on the other end of the I/O procedures and the module context that uses them.
class Session {
public:
    Session(const Module& module, const DeviceOptions& options);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    OSStatus initializeStatus() const { return status_; }
    PMContext context() const { return context_; }
    ni::IOStandIn& io() { return io_; }

private:
    const Module& module_;
    ni::IOStandIn io_;
    PMContext context_ = nullptr;
    OSStatus status_ = noErr;
};

// Prints a property list as XML to standard output; false when it cannot be written as one.
bool printPropertyList(CFPropertyListRef list);

}  // namespace pmhost
