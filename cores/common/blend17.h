// The trilinear blend of the 17 x 17 x 17 byte colour tables (four inks a node, blue fastest: node (r, g, b) at byte
// 1156 r + 68 g + 4 b), eight pixels at a time, for the cores whose tables have that form (QR6, QNL). Each core keeps
// its own curves and its own rules for white, the cube's corners and the grey axis; this is only the blend of the
// other pixels, 255 - (sum of the eight corners times their weights) / 255, exactly as a core's scalar form has it.
//
// Every ink's weighted sum stays below 65,536 (the weights of a cell add up to 255), so each pixel is two 16-bit
// multiply-adds; the division by 255 is exact in integers.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define BLEND17_AVX2 1
#endif

namespace blend17 {

// One row of weights in the order the kernel reads a cell's corners: 000, 001, 100, 101, 010, 011, 110, 111 (first
// digit red, last blue), the 000 weight being 255 less the other seven (what the scalar forms take).
struct Weights {
    std::uint8_t w[8];
};

// The kernel's 4096 rows (fraction index 256 fr + 16 fg + fb) from a core's weight table, whose rows hold the
// corners in the order 000, 100, 010, 110, 001, 101, 011, 111.
inline void PrepareWeights(const std::uint8_t (*source)[8], Weights* out) {
    for (int i = 0; i < 4096; ++i) {
        const std::uint8_t* s = source[i];
        const int rest = s[1] + s[2] + s[3] + s[4] + s[5] + s[6] + s[7];
        const std::uint8_t w0 = static_cast<std::uint8_t>(255 - rest);
        const std::uint8_t row[8] = {w0, s[4], s[1], s[5], s[2], s[6], s[3], s[7]};
        std::memcpy(out[i].w, row, 8);
    }
}

#if defined(BLEND17_AVX2)

inline bool HaveAvx2() {
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}

// Pixel j of eight: base node at T + node[j] (bytes), weights W[frac[j]]. Writes 255 - blend / 255 of each ink, four
// bytes a pixel in the table's ink order, to out[0..31].
__attribute__((target("avx2"))) inline void Blend8(const std::uint8_t* T, const std::uint32_t* node,
                                                   const std::uint16_t* frac, const Weights* W, std::uint8_t* out) {
    // Four corners of four inks, corner-major, into ink-major order.
    const __m128i byInk = _mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
    __m256i sum[8];
    for (int j = 0; j < 8; ++j) {
        const std::uint8_t* p = T + node[j];
        // Blue neighbours lie next to each other: corners 000|001, 100|101, 010|011, 110|111 are one 8-byte load each.
        __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
        a = _mm_castpd_si128(_mm_loadh_pd(_mm_castsi128_pd(a), reinterpret_cast<const double*>(p + 1156)));
        __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 68));
        b = _mm_castpd_si128(_mm_loadh_pd(_mm_castsi128_pd(b), reinterpret_cast<const double*>(p + 1224)));
        const __m256i A = _mm256_cvtepu8_epi16(_mm_shuffle_epi8(a, byInk));  // C x4, M x4 | Y x4, K x4
        const __m256i B = _mm256_cvtepu8_epi16(_mm_shuffle_epi8(b, byInk));
        std::int32_t wa, wb;
        std::memcpy(&wa, W[frac[j]].w, 4);
        std::memcpy(&wb, W[frac[j]].w + 4, 4);
        const __m256i WA = _mm256_cvtepu8_epi16(_mm_set1_epi32(wa));
        const __m256i WB = _mm256_cvtepu8_epi16(_mm_set1_epi32(wb));
        // Dwords: C, C, M, M | Y, Y, K, K, each the part of two corner pairs.
        sum[j] = _mm256_add_epi32(_mm256_madd_epi16(A, WA), _mm256_madd_epi16(B, WB));
    }
    // One horizontal add finishes two pixels: C_j, M_j, C_j+1, M_j+1 | Y_j, K_j, Y_j+1, K_j+1.
    __m256i q[4];
    for (int i = 0; i < 4; ++i) {
        const __m256i s = _mm256_hadd_epi32(sum[2 * i], sum[2 * i + 1]);
        // s / 255 = (s + s / 256 + 1) / 256 for every s up to 65,534 (the sums stay within 65,025).
        q[i] = _mm256_srli_epi32(_mm256_add_epi32(_mm256_add_epi32(s, _mm256_srli_epi32(s, 8)), _mm256_set1_epi32(1)), 8);
    }
    // Bytes C0 M0 .. C7 M7 | Y0 K0 .. Y7 K7, then interleaved into four bytes a pixel.
    const __m256i x = _mm256_packus_epi16(_mm256_packus_epi32(q[0], q[1]), _mm256_packus_epi32(q[2], q[3]));
    const __m128i cm = _mm256_castsi256_si128(x), yk = _mm256_extracti128_si256(x, 1);
    const __m128i ones = _mm_set1_epi8(static_cast<char>(0xFF));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_xor_si128(_mm_unpacklo_epi16(cm, yk), ones));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_xor_si128(_mm_unpackhi_epi16(cm, yk), ones));
}

#endif

}  // namespace blend17
