// Test stand-in for the colour conversion and the diffusion form of the calibration: a colour maps to exactly the
// ink values a test registered for it, so a routine's input is fully under the test's control.
#pragma once

#include <cstdint>

namespace colourstub {

struct Inks {
    short c = 0, m = 0, y = 0, k = 0;
    short operator[](int ink) const { return ink == 0 ? c : ink == 1 ? m : ink == 2 ? y : k; }
};

// Registers the ink values of one colour; unregistered colours get a fixed rule (white gives no ink).
void set(std::uint8_t r, std::uint8_t g, std::uint8_t b, Inks inks);
void reset();
Inks lookup(std::uint8_t r, std::uint8_t g, std::uint8_t b);
// Calls of the conversion since the last reset.
int conversions();

}  // namespace colourstub
