// The trilinear blend of a 17 x 17 x 17 colour table of four ink bytes, eight pixels at a time.
//
// The cores that keep their colour tables as bytes (node (i, j, k) at byte (i * 289 + j * 17 + k) * 4) blend a
// pixel as floor(sum over the cell's eight corners of weight * node / 255), the weights adding up to 255. Pixel by
// pixel that is eight scattered four-byte loads; here each cell is first laid out as one 32-byte run (per ink the
// eight corners, corner q at +i for bit 0, +j for bit 1, +k for bit 2), so a pixel's blend is one load and two
// multiply-adds, and the eight pixels' sums are added up across lanes.
#pragma once

#include <immintrin.h>

#include <cstdint>

namespace cellblend {

constexpr unsigned kCellBytes = 32;
constexpr unsigned kCellCount = 16 * 16 * 16;

// Byte offset of the cell whose base node is (i, j, k), each 0..15.
constexpr std::uint32_t CellOffset(unsigned i, unsigned j, unsigned k) { return ((i * 16 + j) * 16 + k) * kCellBytes; }

// Lays table T out as kCellCount cells (cells holds kCellCount * kCellBytes bytes).
void MakeCells(const std::uint8_t* T, std::uint8_t* cells);

// The cells of a built-in table, made on first use and kept for the life of the process (the built-in tables never
// change); null when they cannot be had.
const std::uint8_t* CellsFor(const std::uint8_t* T);

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define CELLBLEND_EIGHT 1

// The four 32-bit parts of each 128-bit half of a, b, c and d added up: a, b, c, d of the low halves in the low half,
// of the high halves in the high half.
__attribute__((target("avx2"))) inline __m256i SumQuads(__m256i a, __m256i b, __m256i c, __m256i d) {
    const __m256i ab = _mm256_add_epi32(_mm256_unpacklo_epi32(a, b), _mm256_unpackhi_epi32(a, b));
    const __m256i cd = _mm256_add_epi32(_mm256_unpacklo_epi32(c, d), _mm256_unpackhi_epi32(c, d));
    return _mm256_add_epi32(_mm256_unpacklo_epi64(ab, cd), _mm256_unpackhi_epi64(ab, cd));
}

// floor(s / 255) in each 16-bit lane, for sums up to 255 * 255.
__attribute__((target("avx2"))) inline __m256i Div255(__m256i s) {
    return _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(s, _mm256_srli_epi16(s, 8)), _mm256_set1_epi16(1)), 8);
}

// The blends of eight pixels, as bytes: pixel j's cell at cells + cell[j], its eight corner weights (adding up to
// 255) widened to 16 bits and repeated, sixteen lanes 32-byte aligned at wide + weight[j] (bytes). The four inks of
// pixel j go to c[j], m[j], y[j] and k[j]. Every sum fits 16 bits, so the sums are narrowed before the division.
__attribute__((target("avx2"))) inline void BlendEight(const std::uint8_t* cells, const std::uint32_t* cell,
                                                       const std::uint8_t* wide, const std::uint32_t* weight,
                                                       std::uint8_t* c, std::uint8_t* m, std::uint8_t* y,
                                                       std::uint8_t* k) {
    __m256i cm[8], yk[8];
    for (int j = 0; j < 8; ++j) {
        const __m256i w = _mm256_load_si256(reinterpret_cast<const __m256i*>(wide + weight[j]));
        const std::uint8_t* p = cells + cell[j];
        cm[j] = _mm256_madd_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))), w);
        yk[j] = _mm256_madd_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16))), w);
    }
    // c0..c7 | m0..m7 and y0..y7 | k0..k7 as 16-bit sums.
    const __m256i sumCM =
        _mm256_packus_epi32(SumQuads(cm[0], cm[1], cm[2], cm[3]), SumQuads(cm[4], cm[5], cm[6], cm[7]));
    const __m256i sumYK =
        _mm256_packus_epi32(SumQuads(yk[0], yk[1], yk[2], yk[3]), SumQuads(yk[4], yk[5], yk[6], yk[7]));
    const __m256i bytes = _mm256_packus_epi16(Div255(sumCM), Div255(sumYK));  // c, y | m, k
    const __m128i cy = _mm256_castsi256_si128(bytes), mk = _mm256_extracti128_si256(bytes, 1);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(c), cy);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(y), _mm_unpackhi_epi64(cy, cy));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(m), mk);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(k), _mm_unpackhi_epi64(mk, mk));
}

inline bool HaveAvx2() {
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}
#else
inline bool HaveAvx2() { return false; }
#endif

}  // namespace cellblend
