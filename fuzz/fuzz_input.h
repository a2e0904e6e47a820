// Reads typed values off the front of a fuzz input; past its end every read gives zero / empty.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

class FuzzInput {
public:
    FuzzInput(const uint8_t* data, size_t size) : bytes_(data, size) {}

    bool empty() const { return bytes_.empty(); }
    size_t remaining() const { return bytes_.size(); }

    template <typename T>
    T take() {
        T value{};
        const size_t n = std::min(sizeof(T), bytes_.size());
        if (n > 0) std::memcpy(&value, bytes_.data(), n);
        bytes_ = bytes_.subspan(n);
        return value;
    }
    uint8_t byte() { return take<uint8_t>(); }
    // A number in [0, count).
    size_t pick(size_t count) { return count == 0 ? 0 : byte() % count; }
    // A length byte and that many bytes (fewer at the end of the input).
    std::span<const uint8_t> chunk(size_t maxLength = 255) {
        const size_t n = std::min<size_t>({size_t(byte()), maxLength, bytes_.size()});
        auto out = bytes_.first(n);
        bytes_ = bytes_.subspan(n);
        return out;
    }
    std::span<const uint8_t> rest() {
        auto out = bytes_;
        bytes_ = {};
        return out;
    }

private:
    std::span<const uint8_t> bytes_;
};
