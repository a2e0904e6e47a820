// Rows of pixels to calibrated ink amounts for ordered dither.
#include "inkrow.h"

#include <array>
#include <cstring>

#include "cellblend.h"
#include "colorlut.h"
#include "qnl_colour_tables.h"

namespace {

constexpr DWORD kNoKey = 0xFFFFFFFF;  // no pixel has it: keys have 24 bits

// WeightTbl's rows as the blend reads them: corner 0 takes what the other seven leave of 255, as RgbToCmyk
// reckons it. Empty when some row's other seven add up to more than 255 (the fast form then stays off).
struct WeightRows {
    alignas(8) std::uint8_t row[4096][8];
    bool usable = true;
    WeightRows() {
        for (int i = 0; i < 4096; ++i) {
            const qnl::tagWEIGHTQUAD& w = qnl::WeightTbl[i];
            const unsigned rest = w.Tw1 + w.Tw2 + w.Tw3 + w.Tw4 + w.Tw5 + w.Tw6 + w.Tw7;
            if (rest > 255) usable = false;
            const std::uint8_t r[8] = {static_cast<std::uint8_t>(255 - rest), w.Tw1, w.Tw2, w.Tw3, w.Tw4, w.Tw5,
                                       w.Tw6, w.Tw7};
            std::memcpy(row[i], r, 8);
        }
    }
};

const WeightRows& weightRows() {
    static const WeightRows rows;
    return rows;
}

bool builtInTable(const void* T) {
    using namespace qnl;
    for (const std::uint8_t* t : {rgb17, cdi1200m, cdi1200v, cdi0150m, cdi0150v, cd31200m, cd31200v})
        if (T == t) return true;
    return false;
}

CMYKQUAD plainInk(DitherInkRun* run, const MYRGBTRIP& px) {
    const DWORD key = DitherKey(px);
    if (key != run->lastKey) {
        CMYKQUAD conv;
        RgbToCmyk(&px, &conv, run->pdev);
        CalbDitherBKS_CAL(&conv, &run->lastInk, run->cal);
        run->lastKey = key;
    }
    return run->lastInk;
}

void put(long i, CMYKQUAD q, BYTE* c, BYTE* m, BYTE* y, BYTE* k) {
    c[i] = q.cmykCyan;
    m[i] = q.cmykMagenta;
    y[i] = q.cmykYellow;
    k[i] = q.cmykBlack;
}

#ifdef CELLBLEND_EIGHT

// v * f / 256 where over is set, v elsewhere. v and f are below 256 where they count: the 16-bit product is the
// whole product.
__attribute__((target("avx2"))) inline __m256i scaledWhere(__m256i v, __m256i f, __m256i over) {
    return _mm256_blendv_epi8(v, _mm256_srli_epi32(_mm256_mullo_epi16(v, f), 8), over);
}

// What CalbDitherBKS_CAL does, on eight pixels' c, m, y (floor of the blend over 255) at once.
__attribute__((target("avx2"))) void calibrateEight(const DitherInkRun& run, __m256i c, __m256i m, __m256i y,
                                                    BYTE* oc, BYTE* om, BYTE* oy, BYTE* ok) {
    const int* t = run.curve;
    const __m256i limit = _mm256_set1_epi32(run.cal->inklimit);
    const __m256i k = _mm256_min_epi32(c, _mm256_min_epi32(m, y));
    const __m256i cv = _mm256_i32gather_epi32(t, c, 4);
    const __m256i mv = _mm256_i32gather_epi32(t + 256, m, 4);
    const __m256i yv = _mm256_i32gather_epi32(t + 512, y, 4);
    const __m256i kv = _mm256_i32gather_epi32(t + 768, k, 4);
    const __m256i grey = _mm256_and_si256(_mm256_cmpeq_epi32(c, m), _mm256_cmpeq_epi32(m, y));
    const __m256i sum = _mm256_sub_epi32(_mm256_add_epi32(_mm256_add_epi32(cv, mv), yv), _mm256_slli_epi32(kv, 1));
    const __m256i over = _mm256_andnot_si256(grey, _mm256_cmpgt_epi32(sum, limit));
    const __m256i room = _mm256_cmpgt_epi32(limit, kv);
    // The share of the limit left to the colours, (limit - k) * 256 / (sum - k) truncated: the single-precision
    // quotient truncates exactly, its error (below 2^-16) being far under the distance 1/(sum - k) of any
    // non-integral quotient from the next integer.
    const __m256 num = _mm256_cvtepi32_ps(_mm256_slli_epi32(_mm256_sub_epi32(limit, kv), 8));
    const __m256 den = _mm256_cvtepi32_ps(_mm256_sub_epi32(sum, kv));
    const __m256i f = _mm256_cvttps_epi32(_mm256_div_ps(num, den));
    // No colour where the pixel is grey or black alone takes the limit.
    const __m256i noColour = _mm256_or_si256(grey, _mm256_andnot_si256(room, over));
    const __m256i outC = _mm256_andnot_si256(noColour, scaledWhere(cv, f, over));
    const __m256i outM = _mm256_andnot_si256(noColour, scaledWhere(mv, f, over));
    const __m256i outY = _mm256_andnot_si256(noColour, scaledWhere(yv, f, over));
    const __m256i outK = _mm256_blendv_epi8(kv, _mm256_and_si256(limit, _mm256_set1_epi32(0xFF)),
                                            _mm256_andnot_si256(room, over));
    const __m256i cm = _mm256_packus_epi32(outC, outM);  // c0..3 m0..3 | c4..7 m4..7
    const __m256i yk = _mm256_packus_epi32(outY, outK);
    const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(cm, yk),
                                                      _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
    const __m128i lo = _mm256_castsi256_si128(bytes), hi = _mm256_extracti128_si256(bytes, 1);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(oc), lo);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(om), _mm_unpackhi_epi64(lo, lo));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(oy), hi);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(ok), _mm_unpackhi_epi64(hi, hi));
}

__attribute__((target("avx2"))) void fastRow(DitherInkRun* run, const MYRGBTRIP* px, long n, BYTE* c, BYTE* m,
                                             BYTE* y, BYTE* k) {
    const auto& ch = run->channel;
    const auto& rows = weightRows().row;
    for (long i = 0; i < n; i += 8) {
        const int count = n - i < 8 ? static_cast<int>(n - i) : 8;
        std::uint32_t cell[8];
        const std::uint8_t* weight[8];
        unsigned special = 0;
        for (int j = 0; j < 8; ++j) {
            if (j >= count) {
                cell[j] = 0;
                weight[j] = rows[0];
                continue;
            }
            const MYRGBTRIP& p = px[i + j];
            const std::uint64_t s = ch[0][p.rgbRed] + ch[1][p.rgbGreen] + ch[2][p.rgbBlue];
            const auto v = static_cast<std::uint32_t>(s >> 40);  // c | m << 8 | y << 16
            const bool white = (p.rgbRed & p.rgbGreen & p.rgbBlue) == 255;
            const bool corner = ((s >> 32) & 7) == 7;
            const bool grey = v == (v & 0xFF) * 0x010101u;
            special |= static_cast<unsigned>(white | corner | grey) << j;
            cell[j] = static_cast<std::uint32_t>(s & 0xFFF) * cellblend::kCellBytes;
            weight[j] = rows[(s >> 16) & 0xFFF];
        }
        __m256i bc, bm, by, bk;
        cellblend::BlendEight(run->cells, cell, weight, bc, bm, by, bk);
        calibrateEight(*run, bc, bm, by, c + i, m + i, y + i, k + i);
        // White paper, the grey axis and the cube's corners have rules of their own.
        while (special) {
            const int j = __builtin_ctz(special);
            special &= special - 1;
            put(i + j, plainInk(run, px[i + j]), c, m, y, k);
        }
    }
}

#endif

}  // namespace

void PrepareDitherInkPlain(_DEVDATA* pdev, const _CALBDATA* cal, DitherInkRun* run) {
    run->pdev = pdev;
    run->cal = cal;
    run->cells = nullptr;
    run->lastKey = kNoKey;
    run->lastInk = CMYKQUAD{0, 0, 0, 0};
}

void PrepareDitherInk(_DEVDATA* pdev, const _CALBDATA* cal, DitherInkRun* run) {
    PrepareDitherInkPlain(pdev, cal, run);
    if (!cellblend::HaveAvx2() || !builtInTable(pdev->LUTpointer) || !weightRows().usable) return;
    run->cells = cellblend::CellsFor(static_cast<const BYTE*>(pdev->LUTpointer));
    const BYTE* curves = pdev->RGBadjsut;
    for (int v = 0; v < 256; ++v) {
        for (int ch = 0; ch < 3; ++ch) {
            const std::uint64_t a = 255u - curves[256 * (kCurveRed + ch) + v];
            const std::uint64_t shift = 4 * static_cast<unsigned>(2 - ch);  // red 8, green 4, blue 0
            run->channel[ch][v] = ((a >> 4) << shift) | (((a & 15) << shift) << 16) |
                                  (std::uint64_t{a == 0 || a == 255} << (32 + ch)) | (a << (40 + 8 * ch));
        }
    }
    for (int i = 0; i < 1024; ++i) run->curve[i] = cal->lpCalPtr[i];
}

void RgbToDitherInkRow(DitherInkRun* run, const MYRGBTRIP* px, long n, BYTE* c, BYTE* m, BYTE* y, BYTE* k) {
#ifdef CELLBLEND_EIGHT
    if (run->cells) {
        fastRow(run, px, n, c, m, y, k);
        return;
    }
#endif
    for (long i = 0; i < n; ++i) put(i, plainInk(run, px[i]), c, m, y, k);
}
