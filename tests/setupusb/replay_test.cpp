// The library on the libusb backend, against a machine replayed by umockdev from a usbmon capture: the descriptors
// come from sysfs, every request and transfer goes through usbfs, and the replay only answers what the capture
// holds, in its order and with its bytes.
#include "usbmon_capture.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace setupusb_test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Device, configuration, interface 0 (one interrupt pipe) and interface 2 (bulk OUT 0x01, bulk IN 0x82).
Bytes machineDescriptors() {
    // Multi-byte fields are little-endian: 0x56, 0x4E is vendor 0x4E56, and the 0x0101 after it is
    // the product. Both are repeated as text in description() and must be changed in both places.
    Bytes d = {18, 1, 0x00, 0x02, 0, 0, 0, 64, 0x56, 0x4E, 0x01, 0x01, 0x00, 0x01, 0, 0, 0, 1};
    // A packet size of 0x00, 0x02 reads as 0x0200, the 512 bytes that the probe line reports for
    // both bulk pipes.
    Bytes body = {9, 4, 0, 0, 1, 0xFF, 0, 0, 0, 7, 5, 0x81, 3, 8, 0, 10,
                  9, 4, 2, 0, 2, 0xFF, 0, 0, 0, 7, 5, 0x01, 2, 0x00, 0x02, 0, 7, 5, 0x82, 2, 0x00, 0x02, 0};
    // The total length covers the configuration header too: 9 + (16 + 23) = 48, stored as low byte
    // 0x30 and high byte 0.
    size_t total = 9 + body.size();
    Bytes config = {9, 2, static_cast<std::uint8_t>(total), static_cast<std::uint8_t>(total >> 8), 2, 1, 0, 0x80, 50};
    d.insert(d.end(), config.begin(), config.end());
    d.insert(d.end(), body.begin(), body.end());
    return d;
}

const char* const kSysfsPath = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-1";

// Builds the umockdev text record of the machine. Bus 1 and device 2 here have to agree with the
// numbers given to UsbmonCapture and with the tool's expected listing.
std::string description() {
    std::string hex;
    char b[3];
    for (std::uint8_t v : machineDescriptors()) {
        std::snprintf(b, sizeof b, "%02x", v);
        hex += b;
    }
    // The P: line takes the device path without its mount point, so the four characters of "/sys"
    // are skipped.
    return std::string("P: ") + (kSysfsPath + 4) +
           "\nN: bus/usb/001/002\nE: BUSNUM=001\nE: DEVNAME=/dev/bus/usb/001/002\nE: DEVNUM=002\n"
           "E: DEVTYPE=usb_device\nE: DRIVER=usb\nE: PRODUCT=4e56/101/100\nE: SUBSYSTEM=usb\n"
           "A: bConfigurationValue=1\nA: bNumConfigurations=1\nA: busnum=1\nA: devnum=2\nA: idProduct=0101\n"
           "A: idVendor=4e56\nA: speed=480\nH: descriptors=" +
           hex + "\n";
}

struct Result {
    int status;
    std::string out, err;
};

// A file that cannot be opened gives an empty string, which then fails the output comparison
// instead of stopping the test.
std::string slurp(const std::string& path) {
    std::ifstream f(path);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

TEST(SetupUsbReplay, ASessionWithAReplayedMachineThroughLibusb) {
    if (std::system("command -v umockdev-run >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "umockdev-run is not installed";

    // The process id keeps test processes running at the same time out of each other's files.
    const std::string dir = testing::TempDir() + "setupusb_replay_" + std::to_string(getpid());
    ASSERT_EQ(std::system(("mkdir -p '" + dir + "'").c_str()), 0);
    {
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the command below reads it.
        std::ofstream(dir + "/machine.umockdev") << description();
    }
    // The records follow the order of the tool's commands: open, send, receive, tree, close. The
    // empty 256-byte read ahead of 41 42 43 makes the library read again, and the output shows
    // just the one reply that carried data.
    UsbmonCapture capture(1, 2);
    capture.controlIn({0xC0, 0x01, 0x03, 0x00, 0x00, 0x00, 0x40, 0x00}, {0x00});
    capture.bulkOut(0x01, {0x1B, 0x53, 0x45, 0x54});
    capture.bulkIn(0x82, 256, {});
    capture.bulkIn(0x82, 256, {0x41, 0x42, 0x43});
    capture.bulkIn(0x82, 32, {0x01, 0x02});
    capture.controlIn({0xC0, 0x02, 0x03, 0x00, 0x00, 0x00, 0x40, 0x00}, {0x00});
    ASSERT_TRUE(capture.write(dir + "/session.pcap"));

    const char* asan = std::getenv("ASAN_OPTIONS");
    // umockdev-run preloads its own library, which AddressSanitizer would reject for not coming
    // first itself. The link-order check is therefore turned off, after any options the caller
    // already set.
    std::string cmd = "ASAN_OPTIONS='" + std::string(asan ? asan : "") +
                      ":verify_asan_link_order=0' umockdev-run -d '" + dir + "/machine.umockdev' -p '" + kSysfsPath +
                      "=" + dir + "/session.pcap' -- " + NI_SETUPUSB_TOOL +
                      " list probe open send 1B534554 receive 3 2 tree 32 close > '" + dir + "/out' 2> '" + dir +
                      "/err'";
    // system() returns a wait status, not an exit code. A shell that did not exit normally is
    // recorded as -1, so it cannot pass for the expected 0.
    int st = std::system(cmd.c_str());
    Result r{WIFEXITED(st) ? WEXITSTATUS(st) : -1, slurp(dir + "/out"), slurp(dir + "/err")};
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "list: 1 device\n"
              "  4E56:0101 bus 1 device 2 (the maker's)\n"
              "probe: 1 (out pipe 1, 512 bytes; in pipe 2, 512 bytes)\n"
              "open: 0x00000000\n"
              "send 4 bytes: 0x00000000\n"
              "receive: 0x00000000, 3 bytes: 41 42 43\n"
              "tree: 0x00000000, 2 bytes: 01 02\n"
              "close: 0x00000000\n")
        << r.err;
    std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
}  // namespace setupusb_test
