// Rows of pixels to calibrated ink amounts for ordered dither and for error diffusion.
#include "inkrow.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "cellblend.h"
#include "colorlut.h"
#include "diffusion.h"
#include "qnl_colour_tables.h"

namespace {

constexpr DWORD kNoKey = 0xFFFFFFFF;  // no pixel has it: keys have 24 bits

// WeightTbl's rows as the blend reads them. Not usable when some row's seven weights add up to more than 255 (the
// fast form then stays off).
struct WeightRows {
    cellblend::WideWeights wide;
    bool usable;
    WeightRows() {
        usable = cellblend::FillWideWeights(wide, [](int i, int q) {
            const qnl::tagWEIGHTQUAD& w = qnl::WeightTbl[i];
            const unsigned seven[8] = {0, w.Tw1, w.Tw2, w.Tw3, w.Tw4, w.Tw5, w.Tw6, w.Tw7};
            return seven[q];
        });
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

// RgbToCmyk of a pixel the blend leaves to the plain form, remembered for the next such pixel.
CMYKQUAD plainConversion(InkBlendRun* run, const MYRGBTRIP& px) {
    const DWORD key = DitherKey(px);
    if (key != run->lastKey) {
        RgbToCmyk(&px, &run->lastConv, run->pdev);
        run->lastKey = key;
    }
    return run->lastConv;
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

// Byte look-up in a 256-entry table, 32 at a time: each of the table's sixteen rows of sixteen is indexed by the
// low four bits, and the high four bits choose among the sixteen results.
__attribute__((target("avx2"))) inline __m256i lookup32(const __m256i* rows, __m256i idx) {
    const __m256i low = _mm256_and_si256(idx, _mm256_set1_epi8(0x0F));
    __m256i r[16];
    for (int k = 0; k < 16; ++k) r[k] = _mm256_shuffle_epi8(_mm256_load_si256(rows + k), low);
    // blendv reads the top bit of each byte: bits 4, 5, 6 and 7 of the index brought there in turn.
    __m256i sel = _mm256_slli_epi16(idx, 3);
    for (int k = 0; k < 8; ++k) r[k] = _mm256_blendv_epi8(r[2 * k], r[2 * k + 1], sel);
    sel = _mm256_slli_epi16(idx, 2);
    for (int k = 0; k < 4; ++k) r[k] = _mm256_blendv_epi8(r[2 * k], r[2 * k + 1], sel);
    sel = _mm256_slli_epi16(idx, 1);
    for (int k = 0; k < 2; ++k) r[k] = _mm256_blendv_epi8(r[2 * k], r[2 * k + 1], sel);
    return _mm256_blendv_epi8(r[0], r[1], idx);
}

// Eight bytes from p as 32-bit lanes.
__attribute__((target("avx2"))) inline __m256i widen8(const BYTE* p) {
    return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}

// The rest of CalbDitherBKS_CAL on eight pixels: c, m, y the blend's amounts, cv .. kv their calibrated values
// (kv that of the least of c, m, y); the inks to oc .. ok.
__attribute__((target("avx2"))) void limitEight(WORD inklimit, __m256i c, __m256i m, __m256i y, __m256i cv,
                                                __m256i mv, __m256i yv, __m256i kv, BYTE* oc, BYTE* om, BYTE* oy,
                                                BYTE* ok) {
    const __m256i limit = _mm256_set1_epi32(inklimit);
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

// Lanes holding 0 or 255.
__attribute__((target("avx2"))) inline __m256i edgeOf(__m256i a) {
    return _mm256_or_si256(_mm256_cmpeq_epi32(a, _mm256_setzero_si256()), _mm256_cmpeq_epi32(a, _mm256_set1_epi32(255)));
}

// Cell offsets, weight row offsets and the pixels with rules of their own, of eight pixels whose fields (as
// DitherInkRun::channel adds them up) are at v.
__attribute__((target("avx2"))) inline unsigned locateEight(__m256i x, std::uint32_t* cell, std::uint32_t* weight) {
    const __m256i byte = _mm256_set1_epi32(0xFF);
    const __m256i c = _mm256_and_si256(x, byte);
    const __m256i m = _mm256_and_si256(_mm256_srli_epi32(x, 8), byte);
    const __m256i y = _mm256_and_si256(_mm256_srli_epi32(x, 16), byte);
    // Nodes: c >> 4, m >> 4, y >> 4 as ((c >> 4) * 256 + (m >> 4) * 16 + (y >> 4)) * 32; fractions likewise, * 32
    // (the widened weight rows).
    const __m256i hi = _mm256_set1_epi32(0xF0), lo = _mm256_set1_epi32(0x0F);
    const __m256i node = _mm256_or_si256(
        _mm256_or_si256(_mm256_slli_epi32(_mm256_and_si256(c, hi), 9), _mm256_slli_epi32(_mm256_and_si256(m, hi), 5)),
        _mm256_slli_epi32(_mm256_and_si256(y, hi), 1));
    const __m256i frac = _mm256_or_si256(
        _mm256_or_si256(_mm256_slli_epi32(_mm256_and_si256(c, lo), 13), _mm256_slli_epi32(_mm256_and_si256(m, lo), 9)),
        _mm256_slli_epi32(_mm256_and_si256(y, lo), 5));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(cell), node);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(weight), frac);
    // White paper (255 in all three before the curves), the grey axis, and the cube's corners.
    const __m256i whiteBits = _mm256_set1_epi32(0x07000000);
    const __m256i white = _mm256_cmpeq_epi32(_mm256_and_si256(x, whiteBits), whiteBits);
    const __m256i grey = _mm256_and_si256(_mm256_cmpeq_epi32(c, m), _mm256_cmpeq_epi32(m, y));
    const __m256i corner = _mm256_and_si256(_mm256_and_si256(edgeOf(c), edgeOf(m)), edgeOf(y));
    return static_cast<unsigned>(
        _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_or_si256(_mm256_or_si256(white, grey), corner))));
}

// The blend's amounts of pixels px[0 .. n-1] (n <= kInkSegment): c, m, y, k each take n rounded up to eight.
__attribute__((target("avx2"))) void blendRow(InkBlendRun* run, const MYRGBTRIP* px, long n, BYTE* c, BYTE* m,
                                              BYTE* y, BYTE* k) {
    const auto& ch = run->channel;
    const auto* rows = reinterpret_cast<const std::uint8_t*>(weightRows().wide.row[0]);
    // Cells and weight rows of the whole stretch first, then the blends: each pass's steps are short enough for
    // the processor to run several groups of eight at once.
    alignas(32) std::uint32_t cell[kInkSegment], weight[kInkSegment];
    // The groups holding pixels with rules of their own (white paper, the grey axis, the cube's corners), and which.
    long specialGroup[kInkSegment / 8];
    BYTE specialBits[kInkSegment / 8];
    long specials = 0;
    auto fields = [&](long at) {
        const MYRGBTRIP& p = px[at];
        return static_cast<int>(ch[0][p.rgbRed] + ch[1][p.rgbGreen] + ch[2][p.rgbBlue]);
    };
    for (long i = 0; i < n; i += 8) {
        const int count = n - i < 8 ? static_cast<int>(n - i) : 8;
        // Band rows come from memory, not cache: ask for them well before they are read.
        _mm_prefetch(reinterpret_cast<const char*>(px + i) + 1024, _MM_HINT_T0);
        __m256i x;
        if (count == 8 && run->plainCurves) {
            // 255 minus red, green and blue straight from the pixels. The white bits can stay clear: white lies on
            // the grey axis, which has its own rule anyway.
            const __m256i toFields = _mm256_setr_epi8(1, 2, 3, -1, 5, 6, 7, -1, 9, 10, 11, -1, 13, 14, 15, -1, 1, 2, 3,
                                                      -1, 5, 6, 7, -1, 9, 10, 11, -1, 13, 14, 15, -1);
            x = _mm256_xor_si256(
                _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(px + i)), toFields),
                _mm256_set1_epi32(0x00FFFFFF));
        } else if (count == 8) {
            x = _mm256_setr_epi32(fields(i), fields(i + 1), fields(i + 2), fields(i + 3), fields(i + 4),
                                  fields(i + 5), fields(i + 6), fields(i + 7));
        } else {
            alignas(32) std::uint32_t v[8];
            for (int j = 0; j < 8; ++j) v[j] = j < count ? static_cast<std::uint32_t>(fields(i + j)) : 0x00010203u;
            x = _mm256_load_si256(reinterpret_cast<const __m256i*>(v));
        }
        const unsigned bits = locateEight(x, cell + i, weight + i) & ((1u << count) - 1);
        if (bits) {
            specialGroup[specials] = i;
            specialBits[specials++] = static_cast<BYTE>(bits);
        }
    }
    for (long i = 0; i < n; i += 8)
        cellblend::BlendEight(run->cells, cell + i, rows, weight + i, c + i, m + i, y + i, k + i);
    for (long g = 0; g < specials; ++g) {
        for (unsigned bits = specialBits[g]; bits; bits &= bits - 1) {
            const long at = specialGroup[g] + __builtin_ctz(bits);
            const CMYKQUAD q = plainConversion(run, px[at]);
            c[at] = static_cast<BYTE>(255 - q.cmykCyan);
            m[at] = static_cast<BYTE>(255 - q.cmykMagenta);
            y[at] = static_cast<BYTE>(255 - q.cmykYellow);
            k[at] = static_cast<BYTE>(255 - q.cmykBlack);
        }
    }
}

__attribute__((target("avx2"))) void fastRow(DitherInkRun* run, const MYRGBTRIP* px, long n, BYTE* c, BYTE* m,
                                             BYTE* y, BYTE* k) {
    DitherInkRun::Segment& seg = run->seg;
    for (long s0 = 0; s0 < n; s0 += kInkSegment) {
        const long len = n - s0 < kInkSegment ? n - s0 : kInkSegment;
        // The blend's black is not used here (black comes from the least colour): kv takes it until its own values.
        blendRow(&run->blend, px + s0, len, seg.c, seg.m, seg.y, seg.kv);
        // Calibration, 32 pixels at a time, then the ink limit eight at a time.
        for (long i = 0; i < len; i += 32) {
            const __m256i bc = _mm256_load_si256(reinterpret_cast<const __m256i*>(seg.c + i));
            const __m256i bm = _mm256_load_si256(reinterpret_cast<const __m256i*>(seg.m + i));
            const __m256i by = _mm256_load_si256(reinterpret_cast<const __m256i*>(seg.y + i));
            const __m256i bk = _mm256_min_epu8(bc, _mm256_min_epu8(bm, by));
            _mm256_store_si256(reinterpret_cast<__m256i*>(seg.cv + i), lookup32(reinterpret_cast<const __m256i*>(run->lut[0]), bc));
            _mm256_store_si256(reinterpret_cast<__m256i*>(seg.mv + i), lookup32(reinterpret_cast<const __m256i*>(run->lut[1]), bm));
            _mm256_store_si256(reinterpret_cast<__m256i*>(seg.yv + i), lookup32(reinterpret_cast<const __m256i*>(run->lut[2]), by));
            _mm256_store_si256(reinterpret_cast<__m256i*>(seg.kv + i), lookup32(reinterpret_cast<const __m256i*>(run->lut[3]), bk));
            for (long j = i; j < i + 32 && j < len; j += 8)
                limitEight(run->cal->inklimit, widen8(seg.c + j), widen8(seg.m + j), widen8(seg.y + j),
                           widen8(seg.cv + j), widen8(seg.mv + j), widen8(seg.yv + j), widen8(seg.kv + j),
                           c + s0 + j, m + s0 + j, y + s0 + j, k + s0 + j);
        }
    }
}

// Bytes a[0..31] less take, none below 0: the separation never takes a colour below none.
__attribute__((target("avx2"))) inline __m256i takenOff(const BYTE* a, __m256i take) {
    return _mm256_subs_epu8(_mm256_load_si256(reinterpret_cast<const __m256i*>(a)), take);
}

// Half h of 32 bytes as sixteen 16-bit lanes.
__attribute__((target("avx2"))) inline __m256i widenHalf(__m256i v, int h) {
    return _mm256_cvtepu8_epi16(h ? _mm256_extracti128_si256(v, 1) : _mm256_castsi256_si128(v));
}

// share / t, truncated, of eight 16-bit totals t; a zero total is taken as 1 (its quotient is not used).
__attribute__((target("avx2"))) inline __m256i quotientEight(__m256 share, __m128i t) {
    const __m256i total = _mm256_max_epi32(_mm256_cvtepu16_epi32(t), _mm256_set1_epi32(1));
    return _mm256_cvttps_epi32(_mm256_div_ps(share, _mm256_cvtepi32_ps(total)));
}

// v * f / 256 of 16-bit lanes, v below 256 and f at most 256: the 16-bit product is the whole product.
__attribute__((target("avx2"))) inline __m256i scaled16(__m256i v, __m256i f) {
    return _mm256_srli_epi16(_mm256_mullo_epi16(v, f), 8);
}

// The diffusion's calibration of a stretch of len pixels whose blend amounts are in run->seg: black separation,
// calibration curves and ink limit, 32 pixels at a time, into out[0 .. len-1].
__attribute__((target("avx2"))) void calibrateDiffusion(DiffusionInkRun* run, long len, SHORTCMYK* out) {
    DiffusionInkRun::Segment& seg = run->seg;
    // Each pixel's separation by its black, a byte per ink: four loads a pixel where a shuffle look-up would take a
    // tree of blends per table.
    {
        const std::uint32_t* __restrict separation = run->separation;
        const BYTE* __restrict k = seg.k;
        std::uint32_t* __restrict sep = seg.sep;
        for (long i = 0; i < len; i += 4) {
            const std::uint32_t k4 = static_cast<std::uint32_t>(k[i]) | static_cast<std::uint32_t>(k[i + 1]) << 8 |
                                     static_cast<std::uint32_t>(k[i + 2]) << 16 | static_cast<std::uint32_t>(k[i + 3]) << 24;
            sep[i] = separation[k4 & 0xFF];
            sep[i + 1] = separation[(k4 >> 8) & 0xFF];
            sep[i + 2] = separation[(k4 >> 16) & 0xFF];
            sep[i + 3] = separation[k4 >> 24];
        }
    }
    // Totals above 1020 cannot occur, so a larger limit is never passed and the 16-bit compare stays signed-safe.
    const __m256i limit = _mm256_set1_epi16(static_cast<short>(run->inklimit < 1020 ? run->inklimit : 1020));
    const __m256 share = _mm256_set1_ps(static_cast<float>(run->inklimit < 1020 ? run->inklimit * 256 : 0));
    const __m256i whole = _mm256_set1_epi16(256);
    // Per 128-bit lane: the four pixels' cyan bytes, then magenta, yellow, black; then the lanes' quads paired.
    const __m256i byInk = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 0, 4, 8, 12, 1, 5, 9,
                                           13, 2, 6, 10, 14, 3, 7, 11, 15);
    const __m256i pairQuads = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    for (long i = 0; i < len; i += 32) {
        __m256i q[4];  // eight pixels each: cyan, magenta, yellow, black separation bytes as four 64-bit parts
        for (int j = 0; j < 4; ++j)
            q[j] = _mm256_permutevar8x32_epi32(
                _mm256_shuffle_epi8(_mm256_load_si256(reinterpret_cast<const __m256i*>(seg.sep + i + 8 * j)), byInk),
                pairQuads);
        const __m256i cy01 = _mm256_unpacklo_epi64(q[0], q[1]), cy23 = _mm256_unpacklo_epi64(q[2], q[3]);
        const __m256i mk01 = _mm256_unpackhi_epi64(q[0], q[1]), mk23 = _mm256_unpackhi_epi64(q[2], q[3]);
        const __m256i takeC = _mm256_permute2x128_si256(cy01, cy23, 0x20);
        const __m256i takeY = _mm256_permute2x128_si256(cy01, cy23, 0x31);
        const __m256i takeM = _mm256_permute2x128_si256(mk01, mk23, 0x20);
        const __m256i kv = _mm256_permute2x128_si256(mk01, mk23, 0x31);
        const __m256i cv = lookup32(reinterpret_cast<const __m256i*>(run->lut[0]), takenOff(seg.c + i, takeC));
        const __m256i mv = lookup32(reinterpret_cast<const __m256i*>(run->lut[1]), takenOff(seg.m + i, takeM));
        const __m256i yv = lookup32(reinterpret_cast<const __m256i*>(run->lut[2]), takenOff(seg.y + i, takeY));
        for (int h = 0; h < 2; ++h) {
            const long at = i + 16 * h;
            if (at >= len) break;
            __m256i sc = widenHalf(cv, h), sm = widenHalf(mv, h), sy = widenHalf(yv, h), sk = widenHalf(kv, h);
            const __m256i total = _mm256_add_epi16(_mm256_add_epi16(sc, sm), _mm256_add_epi16(sy, sk));
            const __m256i over = _mm256_cmpgt_epi16(total, limit);
            if (!_mm256_testz_si256(over, over)) {
                // limit x 256 / total truncated: exact in single precision (see limitEight); 256 where under the
                // limit, which leaves a value as it is.
                const __m256i rest = _mm256_permute4x64_epi64(
                    _mm256_packus_epi32(quotientEight(share, _mm256_castsi256_si128(total)),
                                        quotientEight(share, _mm256_extracti128_si256(total, 1))),
                    0xD8);
                const __m256i f = _mm256_blendv_epi8(whole, rest, over);
                sc = scaled16(sc, f);
                sm = scaled16(sm, f);
                sy = scaled16(sy, f);
                sk = scaled16(sk, f);
            }
            const __m256i cmLo = _mm256_unpacklo_epi16(sc, sm), cmHi = _mm256_unpackhi_epi16(sc, sm);
            const __m256i ykLo = _mm256_unpacklo_epi16(sy, sk), ykHi = _mm256_unpackhi_epi16(sy, sk);
            const __m256i p01 = _mm256_unpacklo_epi32(cmLo, ykLo), p23 = _mm256_unpackhi_epi32(cmLo, ykLo);
            const __m256i p45 = _mm256_unpacklo_epi32(cmHi, ykHi), p67 = _mm256_unpackhi_epi32(cmHi, ykHi);
            alignas(32) SHORTCMYK sixteen[16];
            const bool whole16 = len - at >= 16;
            SHORTCMYK* o = whole16 ? out + at : sixteen;
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), _mm256_permute2x128_si256(p01, p23, 0x20));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + 4), _mm256_permute2x128_si256(p45, p67, 0x20));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + 8), _mm256_permute2x128_si256(p01, p23, 0x31));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + 12), _mm256_permute2x128_si256(p45, p67, 0x31));
            if (!whole16) std::memcpy(out + at, sixteen, static_cast<size_t>(len - at) * sizeof(SHORTCMYK));
        }
    }
}

__attribute__((target("avx2"))) void diffusionRow(DiffusionInkRun* run, const MYRGBTRIP* px, long n,
                                                  SHORTCMYK* out) {
    DiffusionInkRun::Segment& seg = run->seg;
    for (long s0 = 0; s0 < n; s0 += kInkSegment) {
        const long len = n - s0 < kInkSegment ? n - s0 : kInkSegment;
        blendRow(&run->blend, px + s0, len, seg.c, seg.m, seg.y, seg.k);
        calibrateDiffusion(run, len, out + s0);
    }
}

#endif

}  // namespace

bool PrepareInkBlend(_DEVDATA* pdev, InkBlendRun* blend) {
    blend->pdev = pdev;
    blend->cells = nullptr;
    blend->plainCurves = false;
    blend->lastKey = kNoKey;
    blend->lastConv = CMYKQUAD{0, 0, 0, 0};
#ifdef CELLBLEND_EIGHT
    if (!cellblend::HaveAvx2() || !builtInTable(pdev->LUTpointer) || !weightRows().usable) return false;
    blend->cells = cellblend::CellsFor(static_cast<const BYTE*>(pdev->LUTpointer));
    const BYTE* curves = pdev->RGBadjsut;
    blend->plainCurves = true;
    for (int v = 0; v < 256; ++v)
        for (int ch = 0; ch < 3; ++ch) {
            const BYTE to = curves[256 * (kCurveRed + ch) + v];
            blend->channel[ch][v] = ((255u - to) << (8 * ch)) | (std::uint32_t{v == 255} << (24 + ch));
            blend->plainCurves = blend->plainCurves && to == v;
        }
    return blend->cells != nullptr;
#else
    return false;
#endif
}

void BlendInkRow(InkBlendRun* blend, const MYRGBTRIP* px, long n, BYTE* c, BYTE* m, BYTE* y, BYTE* k) {
#ifdef CELLBLEND_EIGHT
    if (blend->cells && n > 0 && n <= kInkSegment) blendRow(blend, px, n, c, m, y, k);
#endif
}

void PrepareDitherInkPlain(_DEVDATA* pdev, const _CALBDATA* cal, DitherInkRun* run) {
    run->pdev = pdev;
    run->cal = cal;
    run->blend.pdev = pdev;
    run->blend.cells = nullptr;
    run->lastKey = kNoKey;
    run->lastInk = CMYKQUAD{0, 0, 0, 0};
}

void PrepareDitherInk(_DEVDATA* pdev, const _CALBDATA* cal, DitherInkRun* run) {
    PrepareDitherInkPlain(pdev, cal, run);
    if (!PrepareInkBlend(pdev, &run->blend)) return;
    for (int i = 0; i < 1024; ++i) run->lut[i / 256][i % 256 / 16][i % 16] = cal->lpCalPtr[i];
    for (auto& table : run->lut)
        for (auto& row : table) std::memcpy(row + 16, row, 16);
}

void RgbToDitherInkRow(DitherInkRun* run, const MYRGBTRIP* px, long n, BYTE* c, BYTE* m, BYTE* y, BYTE* k) {
#ifdef CELLBLEND_EIGHT
    if (run->blend.cells) {
        fastRow(run, px, n, c, m, y, k);
        return;
    }
#endif
    for (long i = 0; i < n; ++i) put(i, plainInk(run, px[i]), c, m, y, k);
}

bool PrepareDiffusionInk(_DEVDATA* pdev, const _CALBDATA* cal, DiffusionInkRun* run) {
    if (!PrepareInkBlend(pdev, &run->blend)) return false;
    run->blend.cells = nullptr;  // until the calibration set is known to suit
    const short* bks = cal->lpBksPtr;
    const BYTE* curves = cal->lpCalPtr;
    for (int b = 0; b < 256; ++b) {
        std::uint32_t entry = std::uint32_t{curves[768 + std::clamp<int>(bks[768 + b], 0, 255)]} << 24;
        for (int ink = 0; ink < 3; ++ink) {
            const short take = bks[256 * ink + b];
            if (take < 0 || take > 255) return false;
            entry |= static_cast<std::uint32_t>(take) << (8 * ink);
        }
        run->separation[b] = entry;
    }
    run->seg = DiffusionInkRun::Segment{};
    for (int i = 0; i < 768; ++i) run->lut[i / 256][i % 256 / 16][i % 16] = curves[i];
    for (auto& table : run->lut)
        for (auto& row : table) std::memcpy(row + 16, row, 16);
    run->inklimit = cal->inklimit;
    // The plain form starts each call as if white, without ink, had just been converted; the same holds here only
    // when white converts to no ink (it does with every built-in table).
    const MYRGBTRIP white{0, 255, 255, 255};
    CMYKQUAD conv;
    RgbToCmyk(&white, &conv, pdev);
    const SHORTCMYK ink = CalbDiffuseBKS_CAL(&conv, nullptr, cal);
    if (ink.cyan | ink.magenta | ink.yellow | ink.black) return false;
    run->blend.cells = cellblend::CellsFor(static_cast<const BYTE*>(pdev->LUTpointer));
    return run->blend.cells != nullptr;
}

void RgbToDiffusionInkRow(DiffusionInkRun* run, const MYRGBTRIP* px, long n, SHORTCMYK* out) {
#ifdef CELLBLEND_EIGHT
    if (run->blend.cells && n > 0) diffusionRow(run, px, n, out);
#endif
}
