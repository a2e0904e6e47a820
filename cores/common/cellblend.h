// The trilinear blend of a 17 x 17 x 17 colour table of four ink bytes, eight pixels at a time, for the cores whose
// tables have that form (QNL, QR6). Each core keeps its own curves and its own rules for white, the cube's corners
// and the grey axis; this is only the blend of the other pixels.
//
// A table's node (i, j, k) is at byte (i * 289 + j * 17 + k) * 4, and a pixel's blend is floor(sum over its cell's
// eight corners of weight * node / 255), the weights adding up to 255. Pixel by pixel that is eight scattered
// four-byte loads; here each cell is first laid out as one 32-byte run (per ink the eight corners, corner q at +i
// for bit 0, +j for bit 1, +k for bit 2: the order of the cores' weight tables), so a pixel's blend is one load and
// two multiply-adds, and the eight pixels' sums are added up across lanes. Every ink's sum stays below 65,536 and
// the division by 255 is exact in integers.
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

// A weight table as the blends read it: row i's eight corner weights widened to 16 bits and repeated, 32 bytes a
// row (row i at byte 32 i).
struct WideWeights {
    alignas(32) std::uint16_t row[4096][16];
};

// Fills `out` from a core's weight table: weight(i, q) the weight of corner q (1..7) in row i; corner 0 takes what
// the other seven leave of 255, as the cores' pixel forms reckon it. False when some row's seven add up to more
// than 255 (the blend would not be the pixel form's).
template <class Weight>
bool FillWideWeights(WideWeights& out, Weight weight) {
    bool usable = true;
    for (int i = 0; i < 4096; ++i) {
        unsigned rest = 0;
        for (int q = 1; q < 8; ++q) {
            const unsigned w = weight(i, q);
            rest += w;
            out.row[i][q] = out.row[i][q + 8] = static_cast<std::uint16_t>(w);
        }
        if (rest > 255) usable = false;
        out.row[i][0] = out.row[i][8] = static_cast<std::uint16_t>(255 - rest);
    }
    return usable;
}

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

// The blends of eight pixels, floor(sum / 255) in 16-bit lanes: pixel j's cell at cells + cell[j], its weights at
// wide + weight[j] (bytes, a WideWeights row). Inks 0 and 1 come back as c0..c7 | m0..m7 in cm, inks 2 and 3 as
// y0..y7 | k0..k7 in yk. Every sum fits 16 bits, so the sums are narrowed before the division.
__attribute__((target("avx2"))) inline void BlendSums(const std::uint8_t* cells, const std::uint32_t* cell,
                                                      const std::uint8_t* wide, const std::uint32_t* weight,
                                                      __m256i& cm, __m256i& yk) {
    __m256i pc[8], py[8];
    for (int j = 0; j < 8; ++j) {
        const __m256i w = _mm256_load_si256(reinterpret_cast<const __m256i*>(wide + weight[j]));
        const std::uint8_t* p = cells + cell[j];
        pc[j] = _mm256_madd_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))), w);
        py[j] = _mm256_madd_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16))), w);
    }
    cm = Div255(_mm256_packus_epi32(SumQuads(pc[0], pc[1], pc[2], pc[3]), SumQuads(pc[4], pc[5], pc[6], pc[7])));
    yk = Div255(_mm256_packus_epi32(SumQuads(py[0], py[1], py[2], py[3]), SumQuads(py[4], py[5], py[6], py[7])));
}

// The blends of eight pixels as bytes, one plane an ink: the four inks of pixel j to c[j], m[j], y[j] and k[j].
__attribute__((target("avx2"))) inline void BlendEight(const std::uint8_t* cells, const std::uint32_t* cell,
                                                       const std::uint8_t* wide, const std::uint32_t* weight,
                                                       std::uint8_t* c, std::uint8_t* m, std::uint8_t* y,
                                                       std::uint8_t* k) {
    __m256i cm, yk;
    BlendSums(cells, cell, wide, weight, cm, yk);
    const __m256i bytes = _mm256_packus_epi16(cm, yk);  // c, y | m, k
    const __m128i cy = _mm256_castsi256_si128(bytes), mk = _mm256_extracti128_si256(bytes, 1);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(c), cy);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(y), _mm_unpackhi_epi64(cy, cy));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(m), mk);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(k), _mm_unpackhi_epi64(mk, mk));
}

// The same as 255 - blend, the four inks of a pixel together: pixel j at out[4j .. 4j + 3] in the table's ink
// order (the form of the tables whose bytes are 255 less the amount).
__attribute__((target("avx2"))) inline void BlendEightComplement(const std::uint8_t* cells, const std::uint32_t* cell,
                                                                 const std::uint8_t* wide, const std::uint32_t* weight,
                                                                 std::uint8_t* out) {
    __m256i cm, yk;
    BlendSums(cells, cell, wide, weight, cm, yk);
    const __m256i bytes = _mm256_packus_epi16(cm, yk);  // c, y | m, k
    const __m128i cy = _mm256_castsi256_si128(bytes), mk = _mm256_extracti128_si256(bytes, 1);
    const __m128i c_m = _mm_unpacklo_epi8(cy, mk), y_k = _mm_unpackhi_epi8(cy, mk);  // c0 m0 c1 m1 .., y0 k0 ..
    const __m128i ones = _mm_set1_epi8(static_cast<char>(0xFF));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_xor_si128(_mm_unpacklo_epi16(c_m, y_k), ones));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_xor_si128(_mm_unpackhi_epi16(c_m, y_k), ones));
}

inline bool HaveAvx2() {
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}
#else
inline bool HaveAvx2() { return false; }
#endif

}  // namespace cellblend
