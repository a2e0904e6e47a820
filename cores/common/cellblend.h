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
// change).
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

// floor(s / 255) in each lane, for sums up to 255 * 255.
__attribute__((target("avx2"))) inline __m256i Div255(__m256i s) {
    return _mm256_srli_epi32(_mm256_add_epi32(_mm256_add_epi32(s, _mm256_srli_epi32(s, 8)), _mm256_set1_epi32(1)), 8);
}

// The blends' four inks of eight pixels from each pixel's two multiply-add results (cyan and magenta corner pairs,
// yellow and black corner pairs), pixel j in 32-bit lane j.
__attribute__((target("avx2"))) inline void SumEight(const __m256i* cm, const __m256i* yk, __m256i& c, __m256i& m,
                                                     __m256i& y, __m256i& k) {
    const __m256i cmLo = SumQuads(cm[0], cm[1], cm[2], cm[3]);  // c0..c3 | m0..m3
    const __m256i cmHi = SumQuads(cm[4], cm[5], cm[6], cm[7]);
    const __m256i ykLo = SumQuads(yk[0], yk[1], yk[2], yk[3]);
    const __m256i ykHi = SumQuads(yk[4], yk[5], yk[6], yk[7]);
    c = Div255(_mm256_permute2x128_si256(cmLo, cmHi, 0x20));
    m = Div255(_mm256_permute2x128_si256(cmLo, cmHi, 0x31));
    y = Div255(_mm256_permute2x128_si256(ykLo, ykHi, 0x20));
    k = Div255(_mm256_permute2x128_si256(ykLo, ykHi, 0x31));
}

// The blends of eight pixels: pixel j's cell at cells + cell[j], its eight corner weights (adding up to 255) at
// weights + weight[j]. The four inks come back with pixel j in 32-bit lane j.
__attribute__((target("avx2"))) inline void BlendEight(const std::uint8_t* cells, const std::uint32_t* cell,
                                                       const std::uint8_t* weights, const std::uint32_t* weight,
                                                       __m256i& c, __m256i& m, __m256i& y, __m256i& k) {
    __m256i cm[8], yk[8];
    for (int j = 0; j < 8; ++j) {
        double w8;
        __builtin_memcpy(&w8, weights + weight[j], 8);
        const __m256i w = _mm256_cvtepu8_epi16(_mm_castpd_si128(_mm_set1_pd(w8)));
        const std::uint8_t* p = cells + cell[j];
        cm[j] = _mm256_madd_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))), w);
        yk[j] = _mm256_madd_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16))), w);
    }
    SumEight(cm, yk, c, m, y, k);
}

// The same with each pixel's weights already widened: sixteen 16-bit lanes, the eight weights twice, 32-byte
// aligned at wide + weight[j] (bytes), which saves widening them pixel by pixel.
__attribute__((target("avx2"))) inline void BlendEightWide(const std::uint8_t* cells, const std::uint32_t* cell,
                                                           const std::uint8_t* wide, const std::uint32_t* weight,
                                                           __m256i& c, __m256i& m, __m256i& y, __m256i& k) {
    __m256i cm[8], yk[8];
    for (int j = 0; j < 8; ++j) {
        const __m256i w = _mm256_load_si256(reinterpret_cast<const __m256i*>(wide + weight[j]));
        const std::uint8_t* p = cells + cell[j];
        cm[j] = _mm256_madd_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))), w);
        yk[j] = _mm256_madd_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16))), w);
    }
    SumEight(cm, yk, c, m, y, k);
}

inline bool HaveAvx2() {
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}
#else
inline bool HaveAvx2() { return false; }
#endif

}  // namespace cellblend
