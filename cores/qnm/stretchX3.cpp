// Triple-width rows of the four-head machines.
#include "pdev.h"

#if NI_QNM_HEADS == 4

#include <array>

#include "sendbuf.h"

namespace {

// Twelve output pixels of a nibble of four, most significant first: two halves of six, the first drawn from the
// nibble's first two pixels, the second from its last two.
constexpr unsigned NibbleX3(unsigned nibble) {
    constexpr unsigned kFirstHalf[4] = {0b000000, 0b000111, 0b110100, 0b111111};
    constexpr unsigned kSecondHalf[4] = {0b000000, 0b000011, 0b111000, 0b111111};
    return (kFirstHalf[(nibble >> 2) & 3] << 6) | kSecondHalf[nibble & 3];
}

constexpr std::array<DWORD, 256> makeStretchX3() {
    std::array<DWORD, 256> t{};
    for (unsigned b = 0; b < 256; ++b) {
        const unsigned bits = (NibbleX3(b >> 4) << 12) | NibbleX3(b & 15);
        // Output bytes in row order, the first in the least significant byte of the word.
        t[b] = ((bits >> 16) & 0xFF) | (((bits >> 8) & 0xFF) << 8) | ((bits & 0xFF) << 16);
    }
    return t;
}

}  // namespace

constinit const std::array<DWORD, 256> stretchX3Tbl = makeStretchX3();

void stretchDataX3(INTERINFO* iiptr, LPBYTE* srcPtr0, WORD* srcLen) {
    stretchRowWith<3>(stretchX3Tbl.data(), iiptr, srcPtr0, srcLen);
}

#endif  // NI_QNM_HEADS == 4
