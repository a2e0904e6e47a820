// Per-pixel colour conversion of the QNM core with the table and curve pointers taken once per run of pixels, for
// the row forms of the conversion (calbink.cpp) and for RgbToCmyk itself. Results are those of RgbToCmyk bit for
// bit; RgbToCmykPlain keeps the straightforward form as the oracle of the tests and as the path of the rare pixels.
//
// Why no colour memo beyond the previous pixel: the photographic test page holds about 9 million distinct colours
// in its 35 million pixels at 600 dpi, and a direct-mapped memo of even 256 K entries misses three times in four;
// the blend below costs little more than a memo miss.
#pragma once

#include <emmintrin.h>
#include <immintrin.h>

#include <cstring>

#include "colorlut.h"
#include "qnm_colour_tables.h"

// The whole conversion, case by case, as the tables define it (white, exact nodes, cube corners, the grey axis and
// the trilinear blend).
MYCMYKQUAD RgbToCmykPlain(const MYRGBTRIP* lpSrcRgb, _DEVDATA* pdev);

namespace qnmcolour {

// Trilinear blend of the cell of (r, g, b) on the adjusted scale, 250..255 spread over the last cell. Exact
// nodes and cube corners need no case of their own: their weight rows put all 255 on one corner. Node values
// stay below 32768 (the tables hold 0..1023), so the signed 16-bit multiply-add is exact, and so is the division
// by 255 of sums below 2^24.
// p is the cell's base node, weights its row of WeightTbl. The four inks in the low four 16-bit lanes.
inline __m128i BlendVector(const WORD* p, const unsigned char* weights)
{
    const __m128i zero = _mm_setzero_si128();
    // Tw0..Tw7 as 16-bit lanes; each dword pairs the weights of two corners.
    const __m128i w = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(weights)), zero);
    // Corner k + 4 lies next to corner k in the table (blue runs fastest): one load brings both.
    const __m128i n04 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i n15 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 289 * 4));
    const __m128i n26 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 17 * 4));
    const __m128i n37 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + (289 + 17) * 4));
    __m128i s = _mm_madd_epi16(_mm_unpacklo_epi16(n04, n15), _mm_shuffle_epi32(w, 0x00));
    s = _mm_add_epi32(s, _mm_madd_epi16(_mm_unpacklo_epi16(n26, n37), _mm_shuffle_epi32(w, 0x55)));
    s = _mm_add_epi32(s, _mm_madd_epi16(_mm_unpackhi_epi16(n04, n15), _mm_shuffle_epi32(w, 0xAA)));
    s = _mm_add_epi32(s, _mm_madd_epi16(_mm_unpackhi_epi16(n26, n37), _mm_shuffle_epi32(w, 0xFF)));
    // s / 255 = (s + 1 + ((s + 1 + (s >> 8)) >> 8)) >> 8 for every s below 2^24.
    const __m128i s1 = _mm_add_epi32(s, _mm_set1_epi32(1));
    const __m128i t = _mm_add_epi32(s1, _mm_srli_epi32(s, 8));
    const __m128i q = _mm_srli_epi32(_mm_add_epi32(s1, _mm_srli_epi32(t, 8)), 8);
    return _mm_packs_epi32(q, q);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QNM_BLEND_EIGHT 1

// The corner pair of a and the one of b at the same distance from their base nodes, a in the low half.
__attribute__((target("avx2"))) inline __m256i CornerPairs(const WORD* a, const WORD* b)
{
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a))),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(b)), 1);
}

// BlendVector's weighted sums, before the division, of two pixels at once: a's four inks in the low 128 bits, b's
// in the high ones (each 128-bit half does what BlendVector does).
__attribute__((target("avx2"))) inline __m256i BlendSumsTwo(const WORD* a, const unsigned char* wa, const WORD* b,
                                                            const unsigned char* wb)
{
    const __m256i w = _mm256_cvtepu8_epi16(_mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(wa)),
                                                              _mm_loadl_epi64(reinterpret_cast<const __m128i*>(wb))));
    const __m256i n04 = CornerPairs(a, b);
    const __m256i n15 = CornerPairs(a + 289 * 4, b + 289 * 4);
    const __m256i n26 = CornerPairs(a + 17 * 4, b + 17 * 4);
    const __m256i n37 = CornerPairs(a + (289 + 17) * 4, b + (289 + 17) * 4);
    __m256i s = _mm256_madd_epi16(_mm256_unpacklo_epi16(n04, n15), _mm256_shuffle_epi32(w, 0x00));
    s = _mm256_add_epi32(s, _mm256_madd_epi16(_mm256_unpacklo_epi16(n26, n37), _mm256_shuffle_epi32(w, 0x55)));
    s = _mm256_add_epi32(s, _mm256_madd_epi16(_mm256_unpackhi_epi16(n04, n15), _mm256_shuffle_epi32(w, 0xAA)));
    return _mm256_add_epi32(s, _mm256_madd_epi16(_mm256_unpackhi_epi16(n26, n37), _mm256_shuffle_epi32(w, 0xFF)));
}

// BlendVector's division by 255 in 32-bit lanes, then its amount as the calibration reads it: the 16-bit value
// bounded to the curves' 1023. (Any quotient past 1023, or one the 16-bit saturation would have made negative,
// reads 1023 either way.)
__attribute__((target("avx2"))) inline __m256i BlendQuotient(__m256i s)
{
    const __m256i s1 = _mm256_add_epi32(s, _mm256_set1_epi32(1));
    const __m256i t = _mm256_add_epi32(s1, _mm256_srli_epi32(s, 8));
    const __m256i q = _mm256_srli_epi32(_mm256_add_epi32(s1, _mm256_srli_epi32(t, 8)), 8);
    return _mm256_min_epu32(q, _mm256_set1_epi32(1023));
}

// The blends of eight pixels, pixel j's cell at T + node[j] with weight row weight[j] of WeightTbl: cyan, magenta
// and yellow, pixel j in 32-bit lane j, each min(BlendVector's amount, 1023) read as unsigned. The blend's black,
// which no calibration form reads, is left out.
__attribute__((target("avx2"))) inline void BlendEight(const WORD* T, const DWORD* node, const DWORD* weight,
                                                       __m256i& c, __m256i& m, __m256i& y)
{
    // Pixels j and j + 4 share a register, so that the transposition below leaves the lanes in pixel order.
    const __m256i s0 = BlendSumsTwo(T + node[0], WeightTbl[weight[0]], T + node[4], WeightTbl[weight[4]]);
    const __m256i s1 = BlendSumsTwo(T + node[1], WeightTbl[weight[1]], T + node[5], WeightTbl[weight[5]]);
    const __m256i s2 = BlendSumsTwo(T + node[2], WeightTbl[weight[2]], T + node[6], WeightTbl[weight[6]]);
    const __m256i s3 = BlendSumsTwo(T + node[3], WeightTbl[weight[3]], T + node[7], WeightTbl[weight[7]]);
    const __m256i cm01 = _mm256_unpacklo_epi32(s0, s1);  // c0 c1 m0 m1 | c4 c5 m4 m5
    const __m256i cm23 = _mm256_unpacklo_epi32(s2, s3);
    const __m256i yk01 = _mm256_unpackhi_epi32(s0, s1);
    const __m256i yk23 = _mm256_unpackhi_epi32(s2, s3);
    c = BlendQuotient(_mm256_unpacklo_epi64(cm01, cm23));
    m = BlendQuotient(_mm256_unpackhi_epi64(cm01, cm23));
    y = BlendQuotient(_mm256_unpacklo_epi64(yk01, yk23));
}

// The four pairwise sums of a, b, c and d, each holding four 32-bit parts per 128-bit half, as one sum per input:
// a, b, c, d of the low halves in the low half, of the high halves in the high half.
__attribute__((target("avx2"))) inline __m256i SumQuads(__m256i a, __m256i b, __m256i c, __m256i d)
{
    const __m256i ab = _mm256_add_epi32(_mm256_unpacklo_epi32(a, b), _mm256_unpackhi_epi32(a, b));
    const __m256i cd = _mm256_add_epi32(_mm256_unpacklo_epi32(c, d), _mm256_unpackhi_epi32(c, d));
    return _mm256_add_epi32(_mm256_unpacklo_epi64(ab, cd), _mm256_unpackhi_epi64(ab, cd));
}

// Weight row k of WeightTbl as 16-bit lanes, in both 128-bit halves.
__attribute__((target("avx2"))) inline __m256i CellWeights(const unsigned char* weights)
{
    return _mm256_cvtepu8_epi16(_mm_castpd_si128(_mm_loaddup_pd(reinterpret_cast<const double*>(weights))));
}

// BlendEight on the cells of MakeDiffuseCells: pixel j's cell at cells + cell[j] (a word offset), the same
// amounts. Each ink of a cell is one run of eight corners, so a pixel's weighted sum of an ink is one multiply-add
// of one load; the eight pixels' parts are then added up across lanes.
__attribute__((target("avx2"))) inline void BlendEightCells(const WORD* cells, const DWORD* cell, const DWORD* weight,
                                                            __m256i& c, __m256i& m, __m256i& y)
{
    __m256i w[8], cm[8];
    for (int j = 0; j < 8; ++j) {
        w[j] = CellWeights(WeightTbl[weight[j]]);
        cm[j] = _mm256_madd_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(cells + cell[j] + 8)), w[j]);
    }
    __m256i yy[4];
    for (int j = 0; j < 4; ++j) {
        const __m256i corners = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cells + cell[j]))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(cells + cell[j + 4])), 1);
        yy[j] = _mm256_madd_epi16(corners, _mm256_blend_epi32(w[j], w[j + 4], 0xF0));
    }
    const __m256i lo = SumQuads(cm[0], cm[1], cm[2], cm[3]);  // c0..c3 | m0..m3
    const __m256i hi = SumQuads(cm[4], cm[5], cm[6], cm[7]);  // c4..c7 | m4..m7
    c = BlendQuotient(_mm256_permute2x128_si256(lo, hi, 0x20));
    m = BlendQuotient(_mm256_permute2x128_si256(lo, hi, 0x31));
    y = BlendQuotient(SumQuads(yy[0], yy[1], yy[2], yy[3]));
}
#endif

// Words per cell of MakeDiffuseCells: yellow, cyan, magenta, each the eight corners in WeightTbl's order.
constexpr unsigned kCellWords = 24;
// Cells of the 17-node table: 16 steps per axis.
constexpr unsigned kCellCount = 16 * 16 * 16;

// The word offset in MakeDiffuseCells' form of the cell whose base node is (r, g, b) (0..15 each).
constexpr unsigned CellOffset(unsigned r, unsigned g, unsigned b) { return ((r * 16 + g) * 16 + b) * kCellWords; }

// Rearranges the colour table T (17 x 17 x 17 nodes of four inks, blue fastest) into kCellCount cells of
// kCellWords words for BlendEightCells; black, which no blend of error diffusion reads, is left out.
void MakeDiffuseCells(const WORD* T, WORD* cells);

// The cells of the built-in colour table T, made on first use and kept for the life of the process (the built-in
// tables never change); nullptr where T is null.
const WORD* DiffuseCellsFor(const WORD* T);

inline MYCMYKQUAD BlendAt(const WORD* p, const unsigned char* weights)
{
    MYCMYKQUAD out;
    _mm_storel_epi64(reinterpret_cast<__m128i*>(&out), BlendVector(p, weights));
    return out;
}

inline MYCMYKQUAD Blend(const WORD* T, unsigned r, unsigned g, unsigned b)
{
    const unsigned fr = (r & 15) + (r > 249), fg = (g & 15) + (g > 249), fb = (b & 15) + (b > 249);
    return BlendAt(T + ((r >> 4) * 289 + (g >> 4) * 17 + (b >> 4)) * 4, WeightTbl[fr * 289 + fg * 17 + fb]);
}

// The conversion of one device record's current tables and curves.
class Converter {
public:
    explicit Converter(_DEVDATA* pdev)
        : pdev_(pdev),
          T_(static_cast<const WORD*>(pdev->LUTpointer)),
          adj_(pdev->RGBadjsut)
    {
    }

    MYCMYKQUAD operator()(const MYRGBTRIP& px) const
    {
        const unsigned R = px.rgbRed, G = px.rgbGreen, B = px.rgbBlue;
        const unsigned r = adj_[QNM_CURVE_RED + R], g = adj_[QNM_CURVE_GREEN + G], b = adj_[QNM_CURVE_BLUE + B];
        // White paper and the grey axis have rules of their own; photographs rarely land there.
        if (((R & G & B) == 255) | ((r == g) & (g == b))) [[unlikely]]
            return RgbToCmykPlain(&px, pdev_);
        return Blend(T_, r, g, b);
    }

private:
    _DEVDATA* pdev_;
    const WORD* T_;
    const BYTE* adj_;
};

// x, R, G, B of a band pixel as one value with R in bits 16..23: the key of the previous-pixel memo.
inline DWORD RgbKey(const MYRGBTRIP& px)
{
    return (DWORD{px.rgbRed} << 16) | (DWORD{px.rgbGreen} << 8) | px.rgbBlue;
}

}  // namespace qnmcolour
