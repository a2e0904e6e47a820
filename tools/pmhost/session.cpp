/*
 * Reads the options that describe the machine and the system, applies them, and keeps one module
 * context alive for the life of a Session. takeDeviceOption fills a DeviceOptions; the Session
 * constructor applies it before calling Initialize, and the destructor hands the context to
 * Terminate. An option left out stays empty and its setting is not touched.
 */
#include "session.h"

#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstdlib>

namespace pmhost {

const char* const kDeviceOptionsUsage =
    "  --device-id ID         the IEEE 1284 device id the machine reports (e.g. \"MFG:Norvane;MDL:TXM-610C;\")\n"
    "  --system-version V     the system version the module sees (default 0x1039; e.g. 0x101F, 0x1020)\n"
    "  --region N             the script manager's region code (default 0; 14 is Japan)\n";

namespace {

bool number(const char* text, long& value) {
    // strtol sets errno on overflow but does not clear it, hence the reset. Base 0 takes 0x1020 as
    // hexadecimal, 14 as decimal and 010 as octal 8.
    errno = 0;
    char* end = nullptr;
    value = std::strtol(text, &end, 0);
    return errno == 0 && end != text && *end == '\0';
}

}  // namespace

// True means the option was recognised, even when error is set, so a caller has to look at both.
bool takeDeviceOption(std::span<char* const> args, std::size_t& i, DeviceOptions& options, std::string& error) {
    const std::string name = args[i];
    if (name != "--device-id" && name != "--system-version" && name != "--region") return false;
    if (i + 1 >= args.size()) {
        error = name + " needs a value";
        return true;
    }
    const char* value = args[++i];
    long n = 0;
    if (name == "--device-id") {
        options.deviceID = value;
    } else if (!number(value, n) || n < INT32_MIN || n > INT32_MAX) {
        error = "bad number '" + std::string(value) + "' for " + name;
    } else if (name == "--system-version") {
        options.systemVersion = SInt32(n);
    } else {
        options.region = n;
    }
    return true;
}

void applySystemOptions(const DeviceOptions& options) {
    if (options.systemVersion) NISetSystemVersion(*options.systemVersion, true);
    if (options.region) NISetRegionCode(SInt32(*options.region));
}

Session::Session(const Module& module, const DeviceOptions& options) : module_(module) {
    applySystemOptions(options);
    if (options.deviceID) io_.setDeviceID(*options.deviceID);
    const PMIOProcs procs = io_.procs();
    // Failure does not throw: the status is kept for initializeStatus().
    status_ = module_.procs().Initialize(nullptr, io_.jobContext(), &procs, nullptr, &context_);
}

Session::~Session() {
    if (context_ != nullptr) module_.procs().Terminate(&context_, io_.jobContext());
}

bool printPropertyList(CFPropertyListRef list) {
    CFDataRef xml = CFPropertyListCreateXMLData(kCFAllocatorDefault, list);
    if (xml == nullptr) return false;
    std::fwrite(CFDataGetBytePtr(xml), 1, std::size_t(CFDataGetLength(xml)), stdout);
    CFRelease(xml);
    return true;
}

}  // namespace pmhost
