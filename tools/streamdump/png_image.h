// Writing of one-bit pages as PNG files.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace streamdump {

// Writes a width x height page whose rows are (width + 7) / 8 bytes of packed dots, leftmost dot in the top bit,
// 1 = black, as a 1-bit greyscale PNG (black on white). Returns false with a reason when it cannot.
bool write_bilevel_png(const std::string& path, uint32_t width, uint32_t height, std::span<const uint8_t> bits,
                       std::string* why);

// 8-bit RGB, three bytes per pixel, rows one after the other.
bool write_rgb_png(const std::string& path, uint32_t width, uint32_t height, std::span<const uint8_t> rgb,
                   std::string* why);

}  // namespace streamdump
