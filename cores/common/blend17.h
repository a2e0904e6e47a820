// The trilinear blend of the 17 x 17 x 17 byte colour tables (four inks a node, blue fastest: node (r, g, b) at byte
// 1156 r + 68 g + 4 b), eight pixels at a time, for the cores whose tables have that form (QR6, QNL). Each core keeps
// its own curves and its own rules for white, the cube's corners and the grey axis; this is only the blend of the
// other pixels, 255 - (sum of the eight corners times their weights) / 255, exactly as a core's scalar form has it.
//
// Every ink's weighted sum stays below 65,536 (the weights of a cell add up to 255): each pixel is two 16-bit
// multiply-adds of one load of its cell's corners, and the division by 255 is exact in integers.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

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

// A table rearranged by cell: cell (r, g, b) (base node, 0..15 each) at byte 32 (256 r + 16 g + b) holds each
// ink's eight corners in the order of Weights, cyan first, so that a pixel's corners are one load.
constexpr std::size_t kCellBytes = 4096 * 32;

inline void MakeCells(const std::uint8_t* T, std::uint8_t* cells) {
    // Corners in the order of Weights: 000, 001, 100, 101, 010, 011, 110, 111 (red, green, blue offsets).
    static const int corner[8][3] = {{0, 0, 0}, {0, 0, 1}, {1, 0, 0}, {1, 0, 1}, {0, 1, 0}, {0, 1, 1}, {1, 1, 0}, {1, 1, 1}};
    for (int r = 0; r < 16; ++r)
        for (int g = 0; g < 16; ++g)
            for (int b = 0; b < 16; ++b) {
                std::uint8_t* cell = cells + 32 * (256 * r + 16 * g + b);
                for (int k = 0; k < 8; ++k) {
                    const std::uint8_t* node =
                        T + 1156 * (r + corner[k][0]) + 68 * (g + corner[k][1]) + 4 * (b + corner[k][2]);
                    for (int ink = 0; ink < 4; ++ink) cell[8 * ink + k] = node[ink];
                }
            }
}

// The cells of table T, made on first use and kept for the life of the process (the tables are built-in and never
// change); null when they cannot be had.
inline const std::uint8_t* CellsFor(const std::uint8_t* T) {
    struct alignas(64) Line {
        std::uint8_t b[64];
    };
    static std::mutex lock;
    static std::vector<std::pair<const std::uint8_t*, std::unique_ptr<Line[]>>> made;
    const std::lock_guard<std::mutex> hold(lock);
    for (const auto& [table, cells] : made)
        if (table == T) return cells[0].b;
    std::unique_ptr<Line[]> cells(new (std::nothrow) Line[kCellBytes / sizeof(Line)]);
    if (!cells) return nullptr;
    MakeCells(T, cells[0].b);
    made.emplace_back(T, std::move(cells));
    return made.back().second[0].b;
}

#if defined(BLEND17_AVX2)

// Pixel j of eight: its cell at cells + cell[j] (bytes), weights W[frac[j]]. Writes 255 - blend / 255 of each ink,
// four bytes a pixel in the table's ink order, to out[0..31].
__attribute__((target("avx2"))) inline void Blend8Cells(const std::uint8_t* cells, const std::uint32_t* cell,
                                                        const std::uint16_t* frac, const Weights* W, std::uint8_t* out) {
    __m256i h[4];
    for (int i = 0; i < 4; ++i) {
        __m256i part[2];
        for (int k = 0; k < 2; ++k) {
            const int j = 2 * i + k;
            const std::uint8_t* c = cells + cell[j];
            std::int64_t w;
            std::memcpy(&w, W[frac[j]].w, 8);
            const __m256i wv = _mm256_cvtepu8_epi16(_mm_set1_epi64x(w));
            // C: four sums of corner pairs | M: four; Y | K.
            const __m256i cm = _mm256_madd_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c))), wv);
            const __m256i yk =
                _mm256_madd_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c + 16))), wv);
            part[k] = _mm256_hadd_epi32(cm, yk);  // C, C, Y, Y | M, M, K, K
        }
        h[i] = _mm256_hadd_epi32(part[0], part[1]);  // C_j, Y_j, C_j+1, Y_j+1 | M_j, K_j, M_j+1, K_j+1
    }
    __m256i q[4];
    for (int i = 0; i < 4; ++i)
        q[i] = _mm256_srli_epi32(_mm256_add_epi32(_mm256_add_epi32(h[i], _mm256_srli_epi32(h[i], 8)), _mm256_set1_epi32(1)), 8);
    // Bytes C0 Y0 .. C7 Y7 | M0 K0 .. M7 K7, then interleaved into four bytes a pixel.
    const __m256i x = _mm256_packus_epi16(_mm256_packus_epi32(q[0], q[1]), _mm256_packus_epi32(q[2], q[3]));
    const __m128i cy = _mm256_castsi256_si128(x), mk = _mm256_extracti128_si256(x, 1);
    const __m128i ones = _mm_set1_epi8(static_cast<char>(0xFF));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_xor_si128(_mm_unpacklo_epi8(cy, mk), ones));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_xor_si128(_mm_unpackhi_epi8(cy, mk), ones));
}

inline bool HaveAvx2() {
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}

#endif

}  // namespace blend17
