// Exact division of the calibration's ratios by a multiply: the quotients of the chroma stretch and of the ink
// limit have dividends below 2^20 and divisors of 1 to 4095, where floor(x / d) = (x * ceil(2^32 / d)) >> 32
// holds exactly (the rounding excess of the reciprocal, below d, times x stays below 2^32).
#pragma once

#include <array>

namespace qnmcalb {

constexpr unsigned kReciprocalCount = 4096;

constexpr std::array<unsigned long long, kReciprocalCount> kReciprocal = [] {
    std::array<unsigned long long, kReciprocalCount> r{};
    for (unsigned long long d = 1; d < kReciprocalCount; ++d) r[d] = ((1ull << 32) + d - 1) / d;
    return r;
}();

// x / d for x below 2^20 and d of 1 to 4095; any other pair falls back to the division itself.
inline unsigned Divide(unsigned x, unsigned d)
{
    if (d - 1 < kReciprocalCount - 1 && x < (1u << 20)) [[likely]]
        return static_cast<unsigned>((x * kReciprocal[d]) >> 32);
    return x / d;
}

}  // namespace qnmcalb
