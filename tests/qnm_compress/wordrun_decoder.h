// Decoder of the machine's word-run row format, written from the format's description alone:
//   control 0x00-0x7F: the next c + 1 bytes are literal;
//   control 0x80-0xFF: bits 0-1 the unit size (0: 1 byte, 1: 2 bytes, 3: 4 bytes; 2 is invalid), bits 2-6 the
//   count - 1; one unit follows and is repeated count times.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace qnmtest {

// The decoded row, or nothing when the data is malformed (unit size 2, or a command cut short).
inline std::optional<std::vector<std::uint8_t>> DecodeWordRun(std::span<const std::uint8_t> in) {
    std::vector<std::uint8_t> out;
    std::size_t i = 0;
    while (i < in.size()) {
        const std::uint8_t c = in[i++];
        if (c < 0x80) {
            const std::size_t n = std::size_t{c} + 1;
            if (in.size() - i < n) return std::nullopt;
            out.insert(out.end(), in.begin() + static_cast<std::ptrdiff_t>(i),
                       in.begin() + static_cast<std::ptrdiff_t>(i + n));
            i += n;
            continue;
        }
        std::size_t unit;
        switch (c & 3) {
            case 0: unit = 1; break;
            case 1: unit = 2; break;
            case 3: unit = 4; break;
            default: return std::nullopt;
        }
        const std::size_t count = ((c >> 2) & 31u) + 1;
        if (in.size() - i < unit) return std::nullopt;
        for (std::size_t k = 0; k < count; ++k)
            out.insert(out.end(), in.begin() + static_cast<std::ptrdiff_t>(i),
                       in.begin() + static_cast<std::ptrdiff_t>(i + unit));
        i += unit;
    }
    return out;
}

}  // namespace qnmtest
