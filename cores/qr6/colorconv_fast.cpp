// The row form of the QR6 colour conversion.
#include <cstring>

#include "blend17.h"
#include "colorconv.h"

namespace qr6conv {

namespace {

const blend17::Weights* weights() {
    static const auto* w = [] {
        static blend17::Weights rows[4096];
        blend17::PrepareWeights(reinterpret_cast<const std::uint8_t(*)[8]>(&qr6::WeightTbl[0][0][0][0]), rows);
        return rows;
    }();
    return w;
}

// White before the curves, or a pixel that the blend does not give: all three adjusted values 0 or 255 (the
// corners, and black and white after the curves), or all three equal (the grey axis).
inline bool special(const MYRGBTRIP& px, std::uint32_t key) {
    const bool white = (px.rgbRed & px.rgbGreen & px.rgbBlue) == 255;
    return white || (key >> 24) == 7 || ((key ^ (key >> 4)) & 0x0FF0FF) == 0;
}

#if defined(BLEND17_AVX2)
__attribute__((target("avx2"))) void rowAvx2(const BYTE* curves, const BYTE* table, const BYTE* cells,
                                              const std::uint32_t (*key)[256], const MYRGBTRIP* px, long n,
                                              CMYKQUAD* out) {
    const blend17::Weights* W = weights();
    long i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint32_t node[8];
        std::uint16_t frac[8];
        unsigned odd = 0;
        for (int j = 0; j < 8; ++j) {
            const MYRGBTRIP& p = px[i + j];
            const std::uint32_t k = key[0][p.rgbRed] + key[1][p.rgbGreen] + key[2][p.rgbBlue];
            node[j] = (k & 0xFFF) * 32;
            frac[j] = static_cast<std::uint16_t>((k >> 12) & 0xFFF);
            odd |= static_cast<unsigned>(special(p, k)) << j;
        }
        blend17::Blend8Cells(cells, node, frac, W, reinterpret_cast<std::uint8_t*>(out + i));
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
    : curves_(curves), table_(table), cells_(Fast() && table ? blend17::CellsFor(table) : nullptr) {
    if (!cells_) return;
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

bool RowConverter::Fast() {
#if defined(BLEND17_AVX2)
    return blend17::HaveAvx2();
#else
    return false;
#endif
}

void RowConverter::Row(const MYRGBTRIP* px, long n, CMYKQUAD* out) const {
#if defined(BLEND17_AVX2)
    if (cells_) {
        rowAvx2(curves_, table_, cells_, key_, px, n, out);
        return;
    }
#endif
    for (long i = 0; i < n; ++i) Convert(curves_, table_, px[i].rgbRed, px[i].rgbGreen, px[i].rgbBlue, &out[i]);
}

}  // namespace qr6conv
