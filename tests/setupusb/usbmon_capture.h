// Writes what a USB capture tool records of a session with a device (a pcap file of usbmon packets, link type
// USB_LINUX_MMAPPED), and the sysfs and udev description of that device, for replay under umockdev.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace setupusb_test {

// Builds a usbmon capture in memory and saves it as a pcap file. Each transfer method turns one
// USB request into two packets, a submission 'S' and its completion 'C', tied together by a shared
// id. packet() puts a pcap record header before each one and appends both to records_, and write()
// adds the file header in front. Clock and id counter run on over the whole session, so the calls
// must come in the order the traffic is to have.
class UsbmonCapture {
public:
    UsbmonCapture(std::uint16_t bus, std::uint8_t device) : bus_(bus), device_(device) {}

    // A control request from the device (data stage IN) and the machine's reply.
    void controlIn(const std::vector<std::uint8_t>& setup, const std::vector<std::uint8_t>& reply) {
        std::uint64_t id = ++urb_;
        // wLength sits low byte first in bytes 6 and 7 of the setup packet: 12 01 gives 0x0112, or
        // 274. The submission carries this asked length, the completion the length of the reply.
        unsigned wLength = setup[6] | (setup[7] << 8);
        packet('S', 2, 0x80, id, &setup, wLength, {});
        packet('C', 2, 0x80, id, nullptr, static_cast<unsigned>(reply.size()), reply);
    }
    void bulkOut(std::uint8_t endpoint, const std::vector<std::uint8_t>& data) {
        std::uint64_t id = ++urb_;
        packet('S', 3, endpoint, id, nullptr, static_cast<unsigned>(data.size()), data);
        // The data went with the submission, so the completion gives only its length.
        packet('C', 3, endpoint, id, nullptr, static_cast<unsigned>(data.size()), {});
    }
    void bulkIn(std::uint8_t endpoint, unsigned asked, const std::vector<std::uint8_t>& reply) {
        std::uint64_t id = ++urb_;
        packet('S', 3, endpoint, id, nullptr, asked, {});
        packet('C', 3, endpoint, id, nullptr, static_cast<unsigned>(reply.size()), reply);
    }

    bool write(const std::string& path) const {
        std::vector<std::uint8_t> out;
        put32(out, 0xA1B2C3D4);
        put16(out, 2);
        put16(out, 4);
        put32(out, 0);
        put32(out, 0);
        put32(out, 65535);
        put32(out, 220);  // USB_LINUX_MMAPPED: a 64-byte usbmon header before the data
        out.insert(out.end(), records_.begin(), records_.end());
        FILE* f = std::fopen(path.c_str(), "wb");
        if (!f) return false;
        bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
        // fclose comes first so that the file is closed even after a short write. Its result
        // counts because buffered bytes may fail only when they are flushed.
        return std::fclose(f) == 0 && ok;
    }

private:
    static void put16(std::vector<std::uint8_t>& v, unsigned x) {
        v.push_back(static_cast<std::uint8_t>(x));
        v.push_back(static_cast<std::uint8_t>(x >> 8));
    }
    static void put32(std::vector<std::uint8_t>& v, std::uint32_t x) {
        put16(v, x & 0xFFFF);
        put16(v, x >> 16);
    }
    static void put64(std::vector<std::uint8_t>& v, std::uint64_t x) {
        put32(v, static_cast<std::uint32_t>(x));
        put32(v, static_cast<std::uint32_t>(x >> 32));
    }

    // Lays out the 64-byte header field by field, low byte first, so neither order nor widths may
    // change. A setup must hold at least 8 bytes, as the loop below reads that many.
    void packet(char type, std::uint8_t transfer, std::uint8_t endpoint, std::uint64_t id,
                const std::vector<std::uint8_t>* setup, unsigned length, const std::vector<std::uint8_t>& data) {
        std::vector<std::uint8_t> p;
        put64(p, id);
        p.push_back(static_cast<std::uint8_t>(type));
        p.push_back(transfer);
        p.push_back(endpoint);
        p.push_back(device_);
        put16(p, bus_);
        p.push_back(setup ? 0 : '-');                                // a setup packet follows
        p.push_back(!data.empty() ? 0 : type == 'S' ? '<' : '>');  // data follows
        put64(p, seconds_);
        put32(p, micros_);
        put32(p, 0);  // status
        // Transfer length and the bytes that follow can differ: a bulkIn that asks for 512 submits
        // 512 here and 0 on the next line.
        put32(p, length);
        put32(p, static_cast<std::uint32_t>(data.size()));
        for (int i = 0; i < 8; ++i) p.push_back(setup ? (*setup)[i] : 0);
        put32(p, 0);  // interval
        put32(p, 0);  // start frame
        put32(p, 0);  // transfer flags
        put32(p, 0);  // iso descriptors
        p.insert(p.end(), data.begin(), data.end());

        put32(records_, static_cast<std::uint32_t>(seconds_));
        put32(records_, micros_);
        // Captured and original length are equal, as no packet is cut.
        put32(records_, static_cast<std::uint32_t>(p.size()));
        put32(records_, static_cast<std::uint32_t>(p.size()));
        records_.insert(records_.end(), p.begin(), p.end());
        micros_ += 500;
    }

    std::uint16_t bus_;
    std::uint8_t device_;
    std::uint64_t urb_ = 0x1000;
    std::uint64_t seconds_ = 1000;
    std::uint32_t micros_ = 0;
    std::vector<std::uint8_t> records_;
};

}  // namespace setupusb_test
