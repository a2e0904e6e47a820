// Per-pixel colour conversion of the QNM core with the table and curve pointers taken once per run of pixels, for
// the row forms of the conversion (calbink.cpp) and for RgbToCmyk itself. Results are those of RgbToCmyk bit for
// bit; RgbToCmykPlain keeps the straightforward form as the oracle of the tests and as the path of the rare pixels.
//
// Why no colour memo beyond the previous pixel: the photographic test page holds about 9 million distinct colours
// in its 35 million pixels at 600 dpi, and a direct-mapped memo of even 256 K entries misses three times in four;
// the blend below costs little more than a memo miss.
#pragma once

#include <emmintrin.h>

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
