// Raster records of the QNL core.
#include "records.h"

#include <immintrin.h>

#include "shared.h"

namespace {

constexpr WORD kStretHalfBytes = 1276 / 2;  // plane bytes whose merged row fills a stretch half

constexpr std::array<WORD, 512> makeStretchHL() {
    std::array<WORD, 512> t{};
    for (int half = 0; half < 2; ++half) {
        for (int b = 0; b < 256; ++b) {
            int bytes[2] = {0, 0};
            for (int px = 0; px < 8; ++px) {
                if (b & (0x80 >> px)) {
                    const int shift = 6 - 2 * (px % 4) + half;  // low bit of the dot, or its high bit
                    bytes[px / 4] |= 1 << shift;
                }
            }
            t[static_cast<size_t>(256 * half + b)] = static_cast<WORD>(bytes[0] | (bytes[1] << 8));
        }
    }
    return t;
}

}  // namespace

constinit const std::array<WORD, 512> stretchX2TblHL = makeStretchHL();
static_assert(makeStretchHL()[0x80] == 0x0040 && makeStretchHL()[256 + 0x80] == 0x0080);
static_assert(makeStretchHL()[0x01] == 0x0100 && makeStretchHL()[256 + 0xFF] == 0xAAAA);

void MergeDotPairsPlain(LPBYTE out, const BYTE* low, const BYTE* high, WORD len) {
    for (WORD i = 0; i < len; ++i) {
        const WORD w = static_cast<WORD>(stretchX2TblHL[low[i]] | stretchX2TblHL[256 + high[i]]);
        out[2 * i] = static_cast<BYTE>(w & 0xFF);
        out[2 * i + 1] = static_cast<BYTE>(w >> 8);
    }
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
namespace {

// Sixteen plane bytes at a time: each nibble's four bits spread to every other bit (bit j to bit 2j) by a byte
// shuffle; the high nibble makes the first output byte, the low one the second, the high plane's bits go one up.
__attribute__((target("ssse3"))) void mergeSixteens(LPBYTE out, const BYTE* low, const BYTE* high, WORD blocks) {
    const __m128i spread = _mm_setr_epi8(0x00, 0x01, 0x04, 0x05, 0x10, 0x11, 0x14, 0x15, 0x40, 0x41, 0x44, 0x45,
                                         0x50, 0x51, 0x54, 0x55);
    const __m128i nibble = _mm_set1_epi8(0x0F);
    for (WORD b = 0; b < blocks; ++b) {
        const __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(low + 16 * b));
        const __m128i h = _mm_loadu_si128(reinterpret_cast<const __m128i*>(high + 16 * b));
        const __m128i first = _mm_or_si128(
            _mm_shuffle_epi8(spread, _mm_and_si128(_mm_srli_epi16(l, 4), nibble)),
            _mm_slli_epi16(_mm_shuffle_epi8(spread, _mm_and_si128(_mm_srli_epi16(h, 4), nibble)), 1));
        const __m128i second = _mm_or_si128(_mm_shuffle_epi8(spread, _mm_and_si128(l, nibble)),
                                            _mm_slli_epi16(_mm_shuffle_epi8(spread, _mm_and_si128(h, nibble)), 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32 * b), _mm_unpacklo_epi8(first, second));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32 * b + 16), _mm_unpackhi_epi8(first, second));
    }
}

bool haveSsse3() {
    static const bool yes = __builtin_cpu_supports("ssse3");
    return yes;
}

}  // namespace
#endif

void MergeDotPairs(LPBYTE out, const BYTE* low, const BYTE* high, WORD len) {
    WORD done = 0;
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    if (haveSsse3()) {
        mergeSixteens(out, low, high, static_cast<WORD>(len / 16));
        done = static_cast<WORD>(len / 16 * 16);
    }
#endif
    MergeDotPairsPlain(out + 2 * done, low + done, high + done, static_cast<WORD>(len - done));
}

void saveSendDataMulti(SENDBUF* buf, LPBYTE low, LPBYTE high, WORD len, INTERINFO* info) {
    if (len > kStretHalfBytes) len = kStretHalfBytes;
    MergeDotPairs(info->stretBuf1, low, high, len);
    saveSendDataBinary(buf, info->stretBuf1, static_cast<WORD>(2 * len), info);
}
