#include "muldiv.h"

#include <cstdint>

int MULDIV(int a, int b, int c) {
    // The product wraps as 32-bit arithmetic does on the machine the settings were written for.
    const auto product = static_cast<std::int32_t>(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b));
    // No caller divides by zero; should one, the result is 0 rather than a trap, and the one quotient that does
    // not fit wraps like the product.
    if (c == 0) return 0;
    if (c == -1) return static_cast<int>(0u - static_cast<std::uint32_t>(product));
    return product / c;
}
