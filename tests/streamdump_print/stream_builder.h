// Builds print streams byte by byte from the command descriptions, for decoder tests.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace sdtest {

struct StreamBuilder {
    std::vector<uint8_t> b;

    StreamBuilder& bytes(std::initializer_list<uint8_t> v) {
        b.insert(b.end(), v);
        return *this;
    }
    StreamBuilder& bytes(const std::vector<uint8_t>& v) {
        b.insert(b.end(), v.begin(), v.end());
        return *this;
    }
    StreamBuilder& job_header(std::size_t filler = 2560) {
        b.insert(b.end(), filler, 0);
        return bytes({0x1B, 0x7C, 0x01, 0x00, 0x06, 0x1B, 0x40});
    }
    // A two-head page header: resolution (h, v), colour byte, first nozzle.
    StreamBuilder& page_header(uint8_t h, uint8_t v, uint8_t colour, uint8_t first_nozzle = 0) {
        bytes({0x1B, 0x7C, 0x01, 0x00, 0x06});
        bytes({'R', h, v, 'I', colour, 'M', 0x06, 'D', 0xFF, 'N', 0x04, 0x00, 'N', 0x05, 0x00});
        bytes({'P', 0x80, first_nozzle, 0x4A, 'T', 0x01, 's', 0x01});
        bytes({'S', 0x20, 0x00, 0x30, 0x00, 0x50, 0x00, 0x50, 0x00});
        return bytes({'Y', 0, 0, 'X', 0, 0});
    }
    StreamBuilder& feed(uint16_t f) { return bytes({'F', uint8_t(f & 0xFF), uint8_t(f >> 8)}); }
    StreamBuilder& pass() { return bytes({'i', 0xB1}); }
    StreamBuilder& blank(std::size_t n = 1) {
        b.insert(b.end(), n, 'Z');
        return *this;
    }
    // A raw record (bit 15 set in the length).
    StreamBuilder& raw(const std::vector<uint8_t>& row) {
        const uint16_t L = static_cast<uint16_t>(row.size() | 0x8000);
        bytes({'G', uint8_t(L & 0xFF), uint8_t(L >> 8)});
        return bytes(row);
    }
    // A coded record carrying the given coded bytes.
    StreamBuilder& coded(const std::vector<uint8_t>& data) {
        const uint16_t L = static_cast<uint16_t>(data.size());
        bytes({'G', uint8_t(L & 0xFF), uint8_t(L >> 8)});
        return bytes(data);
    }
    StreamBuilder& form_feed() { return bytes({0x0C}); }
    StreamBuilder& reset() { return bytes({0x1B, 0x40}); }
};

}  // namespace sdtest
