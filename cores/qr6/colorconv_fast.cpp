// The row form of the QR6 colour conversion.
#include <algorithm>
#include <cstring>

#include "cellblend.h"
#include "colorconv.h"

namespace qr6conv {

namespace {

// WeightTbl's rows as the blend reads them; null when the table does not suit the blend (the pixel form runs).
const std::uint8_t* wideWeights() {
    static const auto* w = []() -> const std::uint8_t* {
        static cellblend::WideWeights rows;
        const bool usable = cellblend::FillWideWeights(
            rows, [](int i, int q) { return unsigned{(&qr6::WeightTbl[0][0][0][0])[8 * i + q]}; });
        return usable ? reinterpret_cast<const std::uint8_t*>(rows.row[0]) : nullptr;
    }();
    return w;
}

// White before the curves, or a pixel that the blend does not give: all three adjusted values 0 or 255 (the
// corners, and black and white after the curves), or all three equal (the grey axis).
inline bool special(const MYRGBTRIP& px, std::uint32_t key) {
    const bool white = (px.rgbRed & px.rgbGreen & px.rgbBlue) == 255;
    return white || (key >> 24) == 7 || ((key ^ (key >> 4)) & 0x0FF0FF) == 0;
}

#ifdef CELLBLEND_EIGHT
// Lanes of c that are 0 or 255.
__attribute__((target("avx2"), always_inline)) inline __m256i edge(__m256i c) {
    return _mm256_or_si256(_mm256_cmpeq_epi32(c, _mm256_setzero_si256()), _mm256_cmpeq_epi32(c, _mm256_set1_epi32(0xFF)));
}

// Without colour adjustment (the red, green and blue curves are the identity, as the default settings make them)
// a pixel's cell, fraction and special cases come from its bytes alone: eight pixels at a time in vector registers.
__attribute__((target("avx2"))) long plainCurvesAvx2(const BYTE* cells, const std::uint8_t* W, const MYRGBTRIP* px,
                                                     long n, CMYKQUAD* out, std::uint32_t* odd) {
    const __m256i byteMask = _mm256_set1_epi32(0xFF), high = _mm256_set1_epi32(0xF0), low = _mm256_set1_epi32(0x0F);
    long i = 0;
    for (; i + 8 <= n; i += 8) {
        // x, R, G, B: R in bits 8..15 of each dword.
        const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(px + i));
        const __m256i r = _mm256_and_si256(_mm256_srli_epi32(p, 8), byteMask);
        const __m256i g = _mm256_and_si256(_mm256_srli_epi32(p, 16), byteMask);
        const __m256i b = _mm256_srli_epi32(p, 24);
        // Cell (r >> 4, g >> 4, b >> 4) at byte 32 (256 r + 16 g + b); weight row 256 fr + 16 fg + fb at 32 times
        // that.
        const __m256i cell = _mm256_or_si256(
            _mm256_or_si256(_mm256_slli_epi32(_mm256_and_si256(r, high), 9), _mm256_slli_epi32(_mm256_and_si256(g, high), 5)),
            _mm256_slli_epi32(_mm256_and_si256(b, high), 1));
        const __m256i frac = _mm256_or_si256(
            _mm256_or_si256(_mm256_slli_epi32(_mm256_and_si256(r, low), 13), _mm256_slli_epi32(_mm256_and_si256(g, low), 9)),
            _mm256_slli_epi32(_mm256_and_si256(b, low), 5));
        alignas(32) std::uint32_t node[8];
        alignas(32) std::uint32_t f[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(node), cell);
        _mm256_store_si256(reinterpret_cast<__m256i*>(f), frac);
        // White is grey: the grey axis (all three equal) and the corners (each 0 or 255) go to the pixel form.
        const __m256i corner = _mm256_and_si256(_mm256_and_si256(edge(r), edge(g)), edge(b));
        const __m256i grey = _mm256_and_si256(_mm256_cmpeq_epi32(r, g), _mm256_cmpeq_epi32(g, b));
        odd[i / 8] = static_cast<std::uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_or_si256(corner, grey))));
        cellblend::BlendEightComplement(cells, node, W, f, reinterpret_cast<std::uint8_t*>(out + i));
    }
    return i;
}

__attribute__((target("avx2"))) void rowAvx2(const BYTE* curves, const BYTE* table, const BYTE* cells,
                                              const std::uint32_t (*key)[256], bool plainCurves, const MYRGBTRIP* px,
                                              long n, CMYKQUAD* out) {
    const std::uint8_t* W = wideWeights();
    long i = 0;
    if (plainCurves) {
        // Runs of 256 pixels: their special pixels after the run's blends.
        std::uint32_t odd[32];
        while (i + 8 <= n) {
            const long m = std::min<long>(256, (n - i) / 8 * 8);
            plainCurvesAvx2(cells, W, px + i, m, out + i, odd);
            for (long g = 0; g < m / 8; ++g)
                for (std::uint32_t o = odd[g]; o != 0; o &= o - 1) {
                    const long j = i + 8 * g + __builtin_ctz(o);
                    Convert(curves, table, px[j].rgbRed, px[j].rgbGreen, px[j].rgbBlue, &out[j]);
                }
            i += m;
        }
    }
    for (; i + 8 <= n; i += 8) {
        std::uint32_t node[8];
        std::uint32_t frac[8];  // bytes into the weight rows
        unsigned odd = 0;
        for (int j = 0; j < 8; ++j) {
            const MYRGBTRIP& p = px[i + j];
            const std::uint32_t k = key[0][p.rgbRed] + key[1][p.rgbGreen] + key[2][p.rgbBlue];
            node[j] = (k & 0xFFF) * 32;
            frac[j] = ((k >> 12) & 0xFFF) * 32;
            odd |= static_cast<unsigned>(special(p, k)) << j;
        }
        cellblend::BlendEightComplement(cells, node, W, frac, reinterpret_cast<std::uint8_t*>(out + i));
        for (; odd != 0; odd &= odd - 1) {
            const int j = __builtin_ctz(odd);
            const MYRGBTRIP& p = px[i + j];
            Convert(curves, table, p.rgbRed, p.rgbGreen, p.rgbBlue, &out[i + j]);
        }
    }
    for (; i < n; ++i) Convert(curves, table, px[i].rgbRed, px[i].rgbGreen, px[i].rgbBlue, &out[i]);
}
#endif

}  // namespace

RowConverter::RowConverter(const BYTE* curves, const BYTE* table)
    : curves_(curves), table_(table), cells_(Fast() && table && wideWeights() ? cellblend::CellsFor(table) : nullptr) {
    if (!cells_) return;
    plainCurves_ = true;
    for (int c = 0; c < 3; ++c)
        for (int v = 0; v < 256; ++v) plainCurves_ = plainCurves_ && curves[(2 + c) * kCurve + v] == v;
    for (int c = 0; c < 3; ++c) {
        const BYTE* curve = curves + (2 + c) * kCurve;
        const int shift = 4 * (2 - c);  // red the high nibble, blue the low one
        for (int v = 0; v < 256; ++v) {
            const std::uint32_t a = curve[v];
            key_[c][v] = ((a >> 4) << shift) + ((a & 15) << (12 + shift)) +
                         (static_cast<std::uint32_t>(a == 0 || a == 255) << (24 + c));
        }
    }
}

bool RowConverter::Fast() { return cellblend::HaveAvx2(); }

void RowConverter::Row(const MYRGBTRIP* px, long n, CMYKQUAD* out) const {
#ifdef CELLBLEND_EIGHT
    if (cells_) {
        rowAvx2(curves_, table_, cells_, key_, plainCurves_, px, n, out);
        return;
    }
#endif
    for (long i = 0; i < n; ++i) Convert(curves_, table_, px[i].rgbRed, px[i].rgbGreen, px[i].rgbBlue, &out[i]);
}

}  // namespace qr6conv
