// setupusb: drives the setup-utility library the way the machine-setup utility does, on a real machine (libusb) or
// on a scripted fake device, and prints every status and every byte.
//
//   setupusb [--script FILE] [--bundle DIR] COMMAND...
//     list                 the USB devices on the bus (the maker's marked)
//     probe                getIntf: find the machine and take its interface 2
//     open                 openDevice: the open request of the setup exchange
//     send HEX             sendData
//     receive N TIMEOUT    receiveData until N bytes have come (TIMEOUT seconds for each reply)
//     tree LENGTH          getNextFuncTree
//     close                closeConnection
//
// Exit status: 0 when every command succeeded (and a script was met exactly), 1 when one failed, 2 on bad usage.
#include <platform/IOUSBLib.h>
#include <platform/USBFake.h>

#include <dlfcn.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Upper bound for the LENGTH of tree, 1,048,576 bytes, since a reply buffer of that size is
// allocated before the library is called.
constexpr unsigned long kTreeMax = 1ul << 20;

// The functions and globals of the setup library, looked up by name at run time. The pointers are
// usable only after load() has returned true; the pipe fields point at the library's own
// variables, so reading through them gives their current values.
struct Library {
    void* handle = nullptr;
    int (*getIntf)() = nullptr;
    IOReturn (*openDevice)() = nullptr;
    IOReturn (*closeConnection)() = nullptr;
    IOReturn (*sendData)(char*, UInt32) = nullptr;
    IOReturn (*receiveData)(UInt8*, UInt32*, unsigned long) = nullptr;
    IOReturn (*getNextFuncTree)(UInt32, UInt8*, UInt32*) = nullptr;
    UInt8* inPipeRef = nullptr;
    UInt8* outPipeRef = nullptr;
    UInt16* inPipeSize = nullptr;
    UInt16* outPipeSize = nullptr;

    // Never unloaded: like the utility, the tool keeps the library (and what its globals hold) to the end.

    template <class T>
    bool find(T& out, const char* name) {
        // dlsym returns an untyped address that is cast to the type of the field, so a signature
        // changed in the library has to be changed here by hand.
        out = reinterpret_cast<T>(dlsym(handle, name));
        if (!out) std::fprintf(stderr, "setupusb: the library has no '%s'\n", name);
        return out != nullptr;
    }

    bool load(const std::string& bundle) {
        std::string path = bundle + "/Contents/Linux/setupusb.so";
        // RTLD_NOW makes unresolved functions fail here instead of in the middle of a setup
        // exchange.
        handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            std::fprintf(stderr, "setupusb: cannot load %s: %s\n", path.c_str(), dlerror());
            return false;
        }
        return find(getIntf, "getIntf") && find(openDevice, "openDevice") &&
               find(closeConnection, "closeConnection") && find(sendData, "sendData") &&
               find(receiveData, "receiveData") && find(getNextFuncTree, "getNextFuncTree") &&
               find(inPipeRef, "inPipeRef") && find(outPipeRef, "outPipeRef") && find(inPipeSize, "inPipeSize") &&
               find(outPipeSize, "outPipeSize");
    }
};

std::string hex(const UInt8* bytes, size_t n) {
    std::string s;
    char b[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%s%02X", i ? " " : "", bytes[i]);
        s += b;
    }
    return s;
}

// Spaces and colons are separators and may stand anywhere: "1B 40:0a" becomes the digits 1B400a
// and then the bytes 1B, 40, 0A. Bytes are appended to out, which may hold some of them when the
// result is false. Empty text gives true and no bytes.
bool parseHex(std::string_view text, std::vector<char>& out) {
    std::string digits;
    for (char c : text)
        if (c != ' ' && c != ':') digits += c;
    if (digits.size() % 2) return false;
    for (size_t i = 0; i < digits.size(); i += 2) {
        unsigned v = 0;
        // sscanf alone would accept a sign, reading "+5" as 5, so both characters must also be hex
        // digits.
        if (std::sscanf(digits.substr(i, 2).c_str(), "%2x", &v) != 1 || !std::isxdigit(digits[i]) ||
            !std::isxdigit(digits[i + 1]))
            return false;
        out.push_back(static_cast<char>(v));
    }
    return true;
}

bool parseNumber(const char* text, unsigned long& out) {
    char* end = nullptr;
    errno = 0;
    out = std::strtoul(text, &end, 0);
    // strtoul would wrap "-1" to a huge value, so a minus in front is refused, as are empty text,
    // trailing characters and overflow.
    return *text && *text != '-' && !*end && errno == 0;
}

void printStatus(const char* what, IOReturn status) {
    std::printf("%s: 0x%08X\n", what, static_cast<unsigned>(status));
}

// Lines are collected first so that the count can be printed above them. A device whose vendor or
// product id cannot be read is left out of both.
int listDevices() {
    mach_port_t masterPort = MACH_PORT_NULL;
    IOReturn err = IOMasterPort(MACH_PORT_NULL, &masterPort);
    io_iterator_t iterator = nullptr;
    if (err == kIOReturnSuccess)
        err = IOServiceGetMatchingServices(masterPort, IOServiceMatching(kIOUSBDeviceClassName), &iterator);
    if (err != kIOReturnSuccess) {
        printStatus("list", err);
        return 1;
    }
    std::vector<std::string> lines;
    while (io_service_t service = IOIteratorNext(iterator)) {
        IOCFPlugInInterface* plugIn = nullptr;
        SInt32 score = 0;
        IOUSBDeviceInterface182* device = nullptr;
        if (IOCreatePlugInInterfaceForService(service, kIOUSBDeviceUserClientTypeID, kIOCFPlugInInterfaceID, &plugIn,
                                              &score) == kIOReturnSuccess) {
            // The query gives device a reference of its own, so the plug-in interface can be
            // released straight after it and device at the end of the pass.
            plugIn->QueryInterface(CFUUIDGetUUIDBytes(kIOUSBDeviceInterfaceID182), reinterpret_cast<void**>(&device));
            plugIn->Release();
        }
        UInt16 vendor = 0, product = 0;
        if (device && device->GetDeviceVendor(&vendor) == kIOReturnSuccess &&
            device->GetDeviceProduct(&product) == kIOReturnSuccess) {
            char line[160];
            std::snprintf(line, sizeof line, "  %04X:%04X %s%s", vendor, product, device->device()->where().c_str(),
                          vendor == SETUPUSB_VENDOR_ID ? " (the maker's)" : "");
            lines.push_back(line);
        }
        if (device) device->Release();
        IOObjectRelease(service);
    }
    IOObjectRelease(iterator);
    mach_port_deallocate(mach_task_self(), masterPort);
    std::printf("list: %zu device%s\n", lines.size(), lines.size() == 1 ? "" : "s");
    for (const std::string& l : lines) std::printf("%s\n", l.c_str());
    return 0;
}

// Returns the exit status for bad usage, so callers can return its result directly.
int usage() {
    std::fprintf(stderr,
                 "usage: setupusb [--script FILE] [--bundle DIR] COMMAND...\n"
                 "  list | probe | open | send HEX | receive N TIMEOUT | tree LENGTH | close\n");
    return 2;
}

}  // namespace

// Options come first and end at the first argument without a leading "--"; the rest are commands,
// checked in one pass and run in a second.
int main(int argc, char** argv) {
    std::string bundle = NI_SETUPUSB_BUNDLE;
    std::shared_ptr<nvusb::FakeBackend> fake;
    int i = 1;
    for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; ++i) {
        if (i + 1 >= argc) return usage();
        if (!std::strcmp(argv[i], "--script")) {
            try {
                // The index moves to the file name before the script is loaded, so argv[i] in the
                // handler names the script.
                fake = std::make_shared<nvusb::FakeBackend>(nvusb::loadFakeScript(argv[++i]));
            } catch (const nvusb::FakeScriptError& e) {
                std::fprintf(stderr, "setupusb: %s: %s\n", argv[i], e.what());
                return 2;
            }
            // Installed before the library is loaded and any command runs; fake is kept so that
            // its findings can be read at the end.
            nvusb::setBackend(fake);
        } else if (!std::strcmp(argv[i], "--bundle")) {
            bundle = argv[++i];
        } else {
            return usage();
        }
    }
    if (i >= argc) return usage();

    // Every command is checked before the first runs, so that a typing error does not leave a machine half set up.
    for (int j = i; j < argc; ++j) {
        // j steps over the arguments a command uses, so they are not taken for commands; the
        // parsed values are dropped here and parsed again in the run.
        std::string_view cmd = argv[j];
        std::vector<char> bytes;
        unsigned long n = 0, t = 0;
        if (cmd == "list" || cmd == "probe" || cmd == "open" || cmd == "close") continue;
        if (cmd == "send" && j + 1 < argc && parseHex(argv[j + 1], bytes)) ++j;
        else if (cmd == "receive" && j + 2 < argc && parseNumber(argv[j + 1], n) && parseNumber(argv[j + 2], t)) j += 2;
        else if (cmd == "tree" && j + 1 < argc && parseNumber(argv[j + 1], n) && n > 0 && n <= kTreeMax) ++j;
        else return usage();
    }

    Library lib;
    if (!lib.load(bundle)) return 2;

    int failed = 0;
    // A failed command does not stop the ones after it: a close still runs after a failed send,
    // and failed remembers the failure for the exit status.
    for (; i < argc; ++i) {
        std::string_view cmd = argv[i];
        unsigned long a = 0, b = 0;
        if (cmd == "list") {
            failed |= listDevices();
        } else if (cmd == "probe") {
            // The pipe variables are read only after a machine was found.
            int found = lib.getIntf();
            if (found)
                std::printf("probe: 1 (out pipe %u, %u bytes; in pipe %u, %u bytes)\n", *lib.outPipeRef,
                            *lib.outPipeSize, *lib.inPipeRef, *lib.inPipeSize);
            else
                std::printf("probe: 0 (no machine)\n");
            failed |= !found;
        } else if (cmd == "open") {
            IOReturn err = lib.openDevice();
            printStatus("open", err);
            failed |= err != kIOReturnSuccess;
        } else if (cmd == "close") {
            IOReturn err = lib.closeConnection();
            printStatus("close", err);
            failed |= err != kIOReturnSuccess;
        } else if (cmd == "send") {
            std::vector<char> bytes;
            // The result can be ignored because the first pass accepted the same text.
            parseHex(argv[++i], bytes);
            IOReturn err = lib.sendData(bytes.data(), static_cast<UInt32>(bytes.size()));
            std::printf("send %zu bytes: 0x%08X\n", bytes.size(), static_cast<unsigned>(err));
            failed |= err != kIOReturnSuccess;
        } else if (cmd == "receive") {
            parseNumber(argv[i + 1], a);
            parseNumber(argv[i + 2], b);
            i += 2;
            unsigned long total = 0;
            // N counts bytes over several replies: with N = 10 and replies of 6 bytes, the second
            // makes total 12 and ends the loop. At least one call is made, even for N = 0.
            do {
                UInt8 reply[256];
                UInt32 count = 0;
                IOReturn err = lib.receiveData(reply, &count, b);
                if (err != kIOReturnSuccess) {
                    printStatus("receive", err);
                    failed = 1;
                    break;
                }
                std::printf("receive: 0x00000000, %u bytes: %s\n", count, hex(reply, count).c_str());
                total += count;
            } while (total < a);
        } else if (cmd == "tree") {
            parseNumber(argv[++i], a);
            // The first pass let through only 1 to kTreeMax, so the buffer is not empty and the
            // cast to UInt32 loses nothing.
            std::vector<UInt8> reply(a);
            UInt32 count = 0;
            IOReturn err = lib.getNextFuncTree(static_cast<UInt32>(a), reply.data(), &count);
            if (err != kIOReturnSuccess) {
                printStatus("tree", err);
                failed = 1;
            } else {
                std::printf("tree: 0x00000000, %u bytes: %s\n", count, hex(reply.data(), count).c_str());
            }
        }
    }

    // Script steps that were not met count as a failure too, even when every command succeeded.
    if (fake) {
        for (const std::string& p : fake->problems()) std::fprintf(stderr, "script: %s\n", p.c_str());
        if (fake->stepsLeft()) std::fprintf(stderr, "script: %zu steps not met\n", fake->stepsLeft());
        failed |= !fake->problems().empty() || fake->stepsLeft() != 0;
    }
    return failed ? 1 : 0;
}
