// Stand-in colour conversion for the dither tests: every colour gets the ink amounts a test assigns to it.
#pragma once

#include <cstdint>
#include <map>

#include "pdev.h"

namespace fake {

struct Colour {
    // Ink amounts (0..1023) after calibration, by 24-bit RGB colour. Colours not listed get no ink.
    std::map<std::uint32_t, MYCMYKQUAD> inks;
    int conversions = 0;   // RgbToCmyk calls
    int calibrations = 0;  // CalbDitherBKS_CAL calls
    bool reservedByteSeen = false;  // a conversion was handed a non-zero first byte
};

Colour& colour();

constexpr std::uint32_t rgb(int r, int g, int b) {
    return (static_cast<std::uint32_t>(r) << 16) | (static_cast<std::uint32_t>(g) << 8) | static_cast<std::uint32_t>(b);
}

}  // namespace fake
