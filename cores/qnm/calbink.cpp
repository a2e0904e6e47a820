// Calibration, black generation and ink limit of the QNM core.
#include "calbink.h"

#include <algorithm>
#include <array>
#include <cstring>

#include <immintrin.h>

#include "calbink_divide.h"
#include "colorlut_fast.h"

namespace {

// Bytes of each area of the calibration buffer.
constexpr int kCurvePoints = 1024;  // enlarged curve length, 0..1023 input scale
constexpr int kTablePoints = 256;   // points of a built-in curve
constexpr int kGrayPoints = 256;

// A stored amount of 1 is below anything a halftone can show; it is dropped like 0.
inline WORD dropOne(unsigned out) { return out <= 1 ? 0 : static_cast<WORD>(out); }

// Ink amounts index the 1024-point curves; an amount past the scale reads the last point instead of past the curve.
inline DWORD onScale(WORD v) { return v > 1023 ? 1023 : v; }

// The four enlarged curves of one area, ink i at i * 1024.
inline const WORD* curves(LPBYTE area) { return reinterpret_cast<const WORD*>(area); }

}  // namespace

BOOL ConvCurveType16Z(WORD curve_count, const WORD* curve16, WORD pin, WORD* pout)
{
    if (curve_count == 0) {
        *pout = pin;
        return TRUE;
    }
    if (curve16 == nullptr)
        return FALSE;
    if (pin > 1023)
        pin = 1023;  // past the input scale: the last point rather than a read past the curve
    // The order of these operations is part of the result: the listed curve values depend on it.
    const double d = (pin / 1023.0) * (curve_count - 1.0);
    const unsigned n = static_cast<unsigned>(d);
    const double f = d - n;
    double v;
    if (f == 0 || n + 1 >= curve_count)
        v = (1 - f) * curve16[n];
    else
        v = curve16[n + 1] * f + (1 - f) * curve16[n];
    *pout = dropOne(static_cast<unsigned>((v * 1023.0) / 65535.0));
    return TRUE;
}

BOOL ConvCurveType16BZ(WORD curve_count, const WORD* curve16, WORD pin, WORD* pout)
{
    if (curve_count == 0) {
        *pout = pin;
        return TRUE;
    }
    if (curve16 == nullptr)
        return FALSE;
    if (pin >= curve_count)
        pin = static_cast<WORD>(curve_count - 1);  // a point past the curve reads its last one
    *pout = dropOne(static_cast<unsigned>((curve16[pin] * 1023.0) / 65535.0));
    return TRUE;
}

void EnlargeCalibrationTable(_DEVDATA* pdev)
{
    const bool full = pdev->dm.dmPublic.dmColor == 2 ||
                      (pdev->dm.dmPrivate.epInterlace & QNM_COMPOSITE_GREY) == QNM_COMPOSITE_GREY;
    if (full) {
        const WORD* cal = reinterpret_cast<const WORD*>(pdev->lpCalTbl);
        const WORD* bks = reinterpret_cast<const WORD*>(pdev->lpBksTbl);
        WORD* calOut = reinterpret_cast<WORD*>(pdev->lpCalPtr);
        WORD* bksOut = reinterpret_cast<WORD*>(pdev->lpBksPtr);
        for (int ink = 0; ink < 4; ++ink) {
            for (int x = 0; x < kCurvePoints; ++x) {
                ConvCurveType16Z(kTablePoints, cal + ink * kTablePoints, static_cast<WORD>(x),
                                 calOut + ink * kCurvePoints + x);
                ConvCurveType16Z(kTablePoints, bks + ink * kTablePoints, static_cast<WORD>(x),
                                 bksOut + ink * kCurvePoints + x);
            }
        }
    }
    const WORD* gray = reinterpret_cast<const WORD*>(pdev->lpGrayTbl);
    WORD* grayOut = reinterpret_cast<WORD*>(pdev->lpGrayPtr);
    for (int x = 0; x < kGrayPoints; ++x)
        ConvCurveType16BZ(kTablePoints, gray, static_cast<WORD>(x), grayOut + x);
    if (full)
        PrepareDiffuseInk(pdev);
    else
        pdev->diffuseBlackFrom = pdev->diffuseBlackCal = nullptr;
}

void PrepareDiffuseInk(_DEVDATA* pdev)
{
    pdev->diffuseBlackFrom = pdev->diffuseBlackCal = nullptr;
    if (pdev->lpBksPtr == nullptr || pdev->lpCalPtr == nullptr)
        return;
    const WORD* BKS = curves(pdev->lpBksPtr);
    const WORD* CAL = curves(pdev->lpCalPtr);
    for (int g = 0; g < kCurvePoints; ++g) {
        const unsigned long long bc = BKS[g], bm = BKS[kCurvePoints + g], by = BKS[2 * kCurvePoints + g];
        const unsigned k = BKS[3 * kCurvePoints + g];
        if (std::max({bc, bm, by, static_cast<unsigned long long>(k)}) > 1023)
            pdev->diffuseBlack[g] = 0xFFFF;  // the plain form's case
        else
            pdev->diffuseBlack[g] = bc | bm << 16 | by << 32 |
                                    static_cast<unsigned long long>(CAL[3 * kCurvePoints + k]) << 48;
    }
    pdev->diffuseBlackFrom = pdev->lpBksPtr;
    pdev->diffuseBlackCal = pdev->lpCalPtr;
}

namespace {

// Holds C + M + Y (+ K or - 2K, as the caller formed total) under the limit of the table row. K stays; when K
// alone reaches the limit, only black is printed, at the limit.
inline void limitInk(DWORD& C, DWORD& M, DWORD& Y, DWORD& K, DWORD total, DWORD inklimit)
{
    if (total <= inklimit)
        return;
    if (K >= inklimit) {
        C = M = Y = 0;
        K = inklimit;
        return;
    }
    // total - K > inklimit - K > 0 here.
    const DWORD r = qnmcalb::Divide((inklimit - K) * 256, total - K);
    C = (C * r) >> 8;
    M = (M * r) >> 8;
    Y = (Y * r) >> 8;
}

}  // namespace


namespace {

// The red, green and blue curves, one after the other, as the default settings make them.
constexpr std::array<BYTE, 3 * 256> kIdentityCurves = [] {
    std::array<BYTE, 3 * 256> a{};
    for (unsigned i = 0; i < a.size(); ++i) a[i] = static_cast<BYTE>(i);
    return a;
}();

// Whether the red, green and blue curves of adj leave every value as it is: then a pixel's cell and weight row
// follow from its bytes alone, eight pixels at a time.
bool identityCurves(const BYTE* adj)
{
    return std::memcmp(adj + QNM_CURVE_RED, kIdentityCurves.data(), kIdentityCurves.size()) == 0;
}

// The curve pointers and the ink limit of one device record, taken once per call.
struct CalibrationCurves {
    const WORD* CAL;
    const WORD* BKS;
    DWORD inklimit;

    explicit CalibrationCurves(const _DEVDATA* pdev)
        : CAL(curves(pdev->lpCalPtr)), BKS(curves(pdev->lpBksPtr)), inklimit(pdev->inklimit)
    {
    }
};

// Calibration of ordered dither.
struct DitherCalibration : CalibrationCurves {
    using CalibrationCurves::CalibrationCurves;

    MYCMYKQUAD operator()(const MYCMYKQUAD& src) const
    {
        const DWORD c = onScale(src.cmykCyan);
        const DWORD m = onScale(src.cmykMagenta);
        const DWORD y = onScale(src.cmykYellow);
        DWORD g = c < m ? c : m;
        if (y < g)
            g = y;

        if (c == m && m == y) {
            // A neutral prints black only, through the black curve, without black generation.
            return MYCMYKQUAD{0, 0, 0, CAL[3 * kCurvePoints + g]};
        }

        // Cyan, magenta and yellow stay whole: the dither removes them under each black dot.
        const DWORD k = BKS[3 * kCurvePoints + g];
        DWORD C = CAL[0 * kCurvePoints + c];
        DWORD M = CAL[1 * kCurvePoints + m];
        DWORD Y = CAL[2 * kCurvePoints + y];
        DWORD K = CAL[3 * kCurvePoints + k];
        const DWORD total = C + M + Y - 2 * K;  // never below zero with the built-in tables
        limitInk(C, M, Y, K, total, inklimit);
        return MYCMYKQUAD{static_cast<WORD>(C), static_cast<WORD>(M), static_cast<WORD>(Y), static_cast<WORD>(K)};
    }
};

// Calibration of error diffusion.
struct DiffuseCalibration : CalibrationCurves {
    using CalibrationCurves::CalibrationCurves;

    SHORTCMYK operator()(const MYCMYKQUAD& src) const
    {
        DWORD c = onScale(src.cmykCyan);
        DWORD m = onScale(src.cmykMagenta);
        DWORD y = onScale(src.cmykYellow);
        DWORD g = c < m ? c : m;
        if (y < g)
            g = y;
        DWORD h = c > m ? c : m;
        if (y > h)
            h = y;

        // Chroma: the part above the grey component, stretched so that the strongest ink keeps its amount once
        // the grey has gone to black generation.
        if (h == g) {
            c = m = y = 0;
        } else {
            // 1023 - g > 0 since h > g; h - ((g * rest) >> 8) >= h - g > 0.
            const DWORD rest = qnmcalb::Divide((h - g) * 256, 1023 - g);
            const DWORD rest2 = qnmcalb::Divide(h * 256, h - ((g * rest) >> 8));
            c = static_cast<WORD>(((c - g) * rest2) >> 8);
            m = static_cast<WORD>(((m - g) * rest2) >> 8);
            y = static_cast<WORD>(((y - g) * rest2) >> 8);
        }

        // Black generation, with the cyan, magenta and yellow that stay under that black.
        const DWORD bc = BKS[0 * kCurvePoints + g];
        const DWORD bm = BKS[1 * kCurvePoints + g];
        const DWORD by = BKS[2 * kCurvePoints + g];
        const DWORD k = BKS[3 * kCurvePoints + g];
        c = (c * (1023 - bc)) / 1023 + bc;
        m = (m * (1023 - bm)) / 1023 + bm;
        y = (y * (1023 - by)) / 1023 + by;
        if (c > 1023)
            c = 1023;
        if (m > 1023)
            m = 1023;
        if (y > 1023)
            y = 1023;

        DWORD C = CAL[0 * kCurvePoints + c];
        DWORD M = CAL[1 * kCurvePoints + m];
        DWORD Y = CAL[2 * kCurvePoints + y];
        DWORD K = CAL[3 * kCurvePoints + k];
        limitInk(C, M, Y, K, C + M + Y + K, inklimit);
        return SHORTCMYK{static_cast<short>(C), static_cast<short>(M), static_cast<short>(Y), static_cast<short>(K)};
    }
};

}  // namespace

LPMYCMYKQUAD CalbDitherBKS_CAL(const MYCMYKQUAD* lpSrcCmyk, LPMYCMYKQUAD lpDstCmyk, _DEVDATA* pdev)
{
    *lpDstCmyk = DitherCalibration(pdev)(*lpSrcCmyk);
    return lpDstCmyk;
}

LPSHORTCMYK CalbDiffuseBKS_CAL(const MYCMYKQUAD* lpSrcCmyk, LPSHORTCMYK pdst, _DEVDATA* pdev)
{
    *pdst = DiffuseCalibration(pdev)(*lpSrcCmyk);
    return pdst;
}

BOOL PrepareDitherInk(_DEVDATA* pdev, DitherInkRun* run)
{
    if (pdev->LUTpointer == nullptr || pdev->RGBadjsut == nullptr || pdev->lpCalPtr == nullptr ||
        pdev->lpBksPtr == nullptr)
        return FALSE;
    run->pdev = pdev;
    run->table = static_cast<const WORD*>(pdev->LUTpointer);
    run->cal = curves(pdev->lpCalPtr);
    run->inklimit = pdev->inklimit;
    const unsigned nodeStep[3] = {289 * 4, 17 * 4, 4};
    const unsigned weightStep[3] = {289, 17, 1};
    const int curve[3] = {QNM_CURVE_RED, QNM_CURVE_GREEN, QNM_CURVE_BLUE};
    for (int c = 0; c < 3; ++c)
        for (unsigned v = 0; v < 256; ++v) {
            const unsigned a = pdev->RGBadjsut[curve[c] + v];
            const unsigned f = (a & 15) + (a > 249);
            run->channel[c][v] = (a >> 4) * nodeStep[c] | (static_cast<unsigned long long>(f * weightStep[c]) << 16) |
                                 (static_cast<unsigned long long>(a) << (32 + 8 * c));
        }
    run->identity = identityCurves(pdev->RGBadjsut);
    const WORD* BKS = curves(pdev->lpBksPtr);
    for (unsigned g = 0; g < 1024; ++g)
        run->black[g] = run->cal[3 * kCurvePoints + BKS[3 * kCurvePoints + g]];
    std::memcpy(run->neutral, run->cal + 3 * kCurvePoints, kCurvePoints * sizeof(WORD));
    run->black[1024] = run->black[1025] = run->neutral[1024] = run->neutral[1025] = 0;
    return TRUE;
}

void RgbToDitherInkRowPlain(const DitherInkRun* run, const MYRGBTRIP* src, LONG count, WORD* cyan, WORD* magenta,
                            WORD* yellow, WORD* black)
{
    if (count <= 0)
        return;
    const WORD* const T = run->table;
    const WORD* const CAL = run->cal;
    const WORD* const grey = run->black;
    const DWORD inklimit = run->inklimit;
    const DitherCalibration calibrate(run->pdev);
    DWORD last = 0xFFFFFF;  // white: no ink
    MYCMYKQUAD ink = {0, 0, 0, 0};
    for (LONG i = 0; i < count; ++i) {
        const DWORD key = qnmcolour::RgbKey(src[i]);
        if (key != last) {
            last = key;
            const unsigned long long e = run->channel[0][src[i].rgbRed] + run->channel[1][src[i].rgbGreen] +
                                         run->channel[2][src[i].rgbBlue];
            const DWORD adjusted = static_cast<DWORD>(e >> 32);
            if (key == 0xFFFFFF) [[unlikely]] {
                ink = MYCMYKQUAD{0, 0, 0, 0};  // white paper
            } else if (adjusted == (adjusted & 0xFF) * 0x010101u) [[unlikely]] {
                // The grey axis: the plain conversion.
                ink = calibrate(RgbToCmykPlain(&src[i], run->pdev));
            } else {
                // On the curves' scale (a blend of nodes never leaves it with the built-in tables; the bound
                // keeps the curve reads inside whatever a table holds).
                const __m128i raw = _mm_min_epi16(qnmcolour::BlendVector(T + (e & 0xFFFF), WeightTbl[(e >> 16) & 0xFFFF]),
                                                  _mm_set1_epi16(1023));
                // The dither calibration with the black of the grey component looked up in one step.
                const DWORD c = static_cast<DWORD>(_mm_extract_epi16(raw, 0));
                const DWORD m = static_cast<DWORD>(_mm_extract_epi16(raw, 1));
                const DWORD y = static_cast<DWORD>(_mm_extract_epi16(raw, 2));
                if ((c == m) & (m == y)) [[unlikely]] {
                    // A neutral prints black only, through the black curve (K of the blend plays no part).
                    ink = MYCMYKQUAD{0, 0, 0, CAL[3 * kCurvePoints + c]};
                } else {
                    DWORD g = c < m ? c : m;
                    g = y < g ? y : g;
                    DWORD C = CAL[0 * kCurvePoints + c];
                    DWORD M = CAL[1 * kCurvePoints + m];
                    DWORD Y = CAL[2 * kCurvePoints + y];
                    DWORD K = grey[g];
                    limitInk(C, M, Y, K, C + M + Y - 2 * K, inklimit);
                    ink = MYCMYKQUAD{static_cast<WORD>(C), static_cast<WORD>(M), static_cast<WORD>(Y),
                                     static_cast<WORD>(K)};
                }
            }
        }
        cyan[i] = ink.cmykCyan;
        magenta[i] = ink.cmykMagenta;
        yellow[i] = ink.cmykYellow;
        black[i] = ink.cmykBlack;
    }
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define CALBINK_WIDE 1

namespace {

bool haveAvx2()
{
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}

// Word offsets of a cell in a table, per step of red, green and blue: the colour table's base nodes, and the cells
// of error diffusion's rearranged table.
struct CellSteps {
    unsigned red, green, blue;
};
constexpr CellSteps kNodeSteps = {289 * 4, 17 * 4, 4};
constexpr CellSteps kCellSteps = {qnmcolour::CellOffset(1, 0, 0), qnmcolour::CellOffset(0, 1, 0),
                                  qnmcolour::CellOffset(0, 0, 1)};

// Cells of eight pixels (x, R, G, B) under identity curves: the word offset of each cell (by steps) and its row
// of WeightTbl into node[0..7] and weight[0..7]; returns red | green << 8 | blue << 16 of each pixel.
template <CellSteps steps>
__attribute__((target("avx2"))) inline __m256i identityCells(const MYRGBTRIP* src, DWORD* node, DWORD* weight)
{
    static_assert(steps.red < 32768 && steps.green < 32768, "steps of a signed 16-bit multiply");
    const __m256i px = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src));
    const __m256i nibble = _mm256_set1_epi32(15);
    const __m256i r = _mm256_and_si256(_mm256_srli_epi32(px, 8), _mm256_set1_epi32(0xFF));
    const __m256i g = _mm256_and_si256(_mm256_srli_epi32(px, 16), _mm256_set1_epi32(0xFF));
    const __m256i b = _mm256_srli_epi32(px, 24);
    // Offsets within the cell, 250..255 spread over the last one: (v & 15) + (v > 249).
    const __m256i past = _mm256_set1_epi32(249);
    const __m256i fr = _mm256_sub_epi32(_mm256_and_si256(r, nibble), _mm256_cmpgt_epi32(r, past));
    const __m256i fg = _mm256_sub_epi32(_mm256_and_si256(g, nibble), _mm256_cmpgt_epi32(g, past));
    const __m256i fb = _mm256_sub_epi32(_mm256_and_si256(b, nibble), _mm256_cmpgt_epi32(b, past));
    // Red and green in the two 16-bit halves of each lane, then one multiply-add each.
    const __m256i rg = _mm256_or_si256(_mm256_srli_epi32(r, 4), _mm256_slli_epi32(_mm256_srli_epi32(g, 4), 16));
    const __m256i frg = _mm256_or_si256(fr, _mm256_slli_epi32(fg, 16));
    const __m256i n =
        _mm256_add_epi32(_mm256_madd_epi16(rg, _mm256_set1_epi32(static_cast<int>(steps.red | steps.green << 16))),
                         _mm256_mullo_epi32(_mm256_srli_epi32(b, 4), _mm256_set1_epi32(static_cast<int>(steps.blue))));
    const __m256i w = _mm256_add_epi32(_mm256_madd_epi16(frg, _mm256_set1_epi32(289 | 17 << 16)), fb);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(node), n);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(weight), w);
    return _mm256_srli_epi32(px, 8);
}

// Values 0..65535 of eight 32-bit lanes as eight 16-bit amounts.
__attribute__((target("avx2"))) inline void storeAmounts(WORD* dst, __m256i v)
{
    const __m256i p = _mm256_permute4x64_epi64(_mm256_packus_epi32(v, v), 0x08);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm256_castsi256_si128(p));
}

// The 16-bit entries table[index] of eight 32-bit lanes; each table has a spare entry after the last one read.
__attribute__((target("avx2"))) inline __m256i entries(const WORD* table, __m256i index)
{
    return _mm256_and_si256(_mm256_i32gather_epi32(reinterpret_cast<const int*>(table), index, 2),
                            _mm256_set1_epi32(0xFFFF));
}

// The quotient of two 32-bit lanes below 2^24 each: single precision is exact there (see ditherInkWide).
__attribute__((target("avx2"))) inline __m256i quotient(__m256i x, __m256i d)
{
    return _mm256_cvttps_epi32(_mm256_div_ps(_mm256_cvtepi32_ps(x), _mm256_cvtepi32_ps(d)));
}

// The ink limit on eight pixels whose total is `total` and black K: where the total is over the limit and black is
// under it, cyan, magenta and yellow are scaled by (limit - K) / (total - K) in 1/256 steps (`scaled`); where black
// alone reaches it, `cut` (the caller keeps black only, at the limit). `inRange`: the ratio's dividend and divisor
// lie below 2^24, where the single-precision quotient is exact. Limit and black compare unsigned (sign flipped).
struct InkLimitLanes {
    __m256i scaled, cut, inRange;
};

__attribute__((target("avx2"))) inline InkLimitLanes limitInks(__m256i total, __m256i K, __m256i limit, __m256i limitS,
                                                               __m256i& C, __m256i& M, __m256i& Y)
{
    const __m256i sign = _mm256_set1_epi32(static_cast<int>(0x80000000u));
    const __m256i over = _mm256_cmpgt_epi32(_mm256_xor_si256(total, sign), limitS);
    const __m256i kBelow = _mm256_cmpgt_epi32(limitS, _mm256_xor_si256(K, sign));
    InkLimitLanes lanes;
    lanes.scaled = _mm256_and_si256(over, kBelow);
    lanes.cut = _mm256_andnot_si256(kBelow, over);
    // Dividend and divisor of the limit's ratio (the divisor is not zero where the ratio applies).
    const __m256i x = _mm256_slli_epi32(_mm256_sub_epi32(limit, K), 8);
    const __m256i d = _mm256_sub_epi32(total, K);
    lanes.inRange = _mm256_cmpeq_epi32(_mm256_srli_epi32(_mm256_or_si256(x, d), 24), _mm256_setzero_si256());
    // Most pixels stay under the limit: no division for a group none of whose pixels is scaled.
    if (!_mm256_testz_si256(lanes.scaled, lanes.scaled)) {
        const __m256i r = quotient(x, d);
        C = _mm256_blendv_epi8(C, _mm256_srli_epi32(_mm256_mullo_epi32(C, r), 8), lanes.scaled);
        M = _mm256_blendv_epi8(M, _mm256_srli_epi32(_mm256_mullo_epi32(M, r), 8), lanes.scaled);
        Y = _mm256_blendv_epi8(Y, _mm256_srli_epi32(_mm256_mullo_epi32(Y, r), 8), lanes.scaled);
    }
    return lanes;
}

// Eight pixels per step: each pixel's blend as in the plain form, then the calibration and the ink limit of all
// eight in 32-bit lanes, without branches. The limit's quotient is a single-precision division, exact for dividends
// and divisors below 2^24 (the distance of a fraction x / d to the next integer, at least 1 / d, exceeds the
// rounding error, at most x / d * 2^-24). Lanes outside that range and the grey axis go through the plain form.
__attribute__((target("avx2"))) void ditherInkWide(const DitherInkRun* run, const MYRGBTRIP* src, LONG count,
                                                   WORD* cyan, WORD* magenta, WORD* yellow, WORD* black)
{
    const WORD* const T = run->table;
    const unsigned long long* const red = run->channel[0];
    const unsigned long long* const green = run->channel[1];
    const unsigned long long* const blue = run->channel[2];
    const __m256i low16 = _mm256_set1_epi32(0xFFFF);
    const __m256i sign = _mm256_set1_epi32(static_cast<int>(0x80000000u));
    const __m256i limit = _mm256_set1_epi32(static_cast<int>(run->inklimit));
    const __m256i limitS = _mm256_xor_si256(limit, sign);
    // Two passes over chunks of pixels: the blends, then the calibration eight at a time. One pass per pixel
    // group would chain every step of a group on the one before and leave nothing to overlap.
    constexpr LONG kChunk = 64;
    alignas(32) DWORD node[kChunk];      // word offset of the cell's base node
    alignas(32) DWORD weight[kChunk];    // row of WeightTbl
    alignas(32) DWORD adjusted[kChunk];  // red, green, blue on the adjusted scale, 8 bits each
    alignas(32) DWORD blend[3][kChunk];  // cyan, magenta, yellow of the blends
    LONG i = 0;
    while (count - i >= 8) {
        const LONG n = std::min<LONG>(kChunk, (count - i) & ~LONG{7});
        if (run->identity) {
            for (LONG j = 0; j < n; j += 8)
                _mm256_store_si256(reinterpret_cast<__m256i*>(adjusted + j),
                                   identityCells<kNodeSteps>(src + i + j, node + j, weight + j));
        } else {
            for (LONG j = 0; j < n; ++j) {
                const MYRGBTRIP& px = src[i + j];
                const unsigned long long e = red[px.rgbRed] + green[px.rgbGreen] + blue[px.rgbBlue];
                adjusted[j] = static_cast<DWORD>(e >> 32);
                node[j] = static_cast<DWORD>(e & 0xFFFF);
                weight[j] = static_cast<DWORD>((e >> 16) & 0xFFFF);
            }
        }
        for (LONG j = 0; j < n; j += 8) {
            __m256i c, m, y;
            qnmcolour::BlendEight(T, node + j, weight + j, c, m, y);
            _mm256_store_si256(reinterpret_cast<__m256i*>(blend[0] + j), c);
            _mm256_store_si256(reinterpret_cast<__m256i*>(blend[1] + j), m);
            _mm256_store_si256(reinterpret_cast<__m256i*>(blend[2] + j), y);
        }
        for (LONG j = 0; j < n; j += 8, i += 8) {
            const __m256i key = _mm256_srli_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i)), 8);
            const __m256i white = _mm256_cmpeq_epi32(key, _mm256_set1_epi32(0xFFFFFF));
            const __m256i adj = _mm256_load_si256(reinterpret_cast<const __m256i*>(adjusted + j));
            // Red = green and green = blue on the adjusted scale.
            const __m256i greyAxis = _mm256_cmpeq_epi32(_mm256_and_si256(adj, low16), _mm256_srli_epi32(adj, 8));

            // Cyan, magenta and yellow of the eight pixels, on the curves' scale.
            const __m256i c = _mm256_load_si256(reinterpret_cast<const __m256i*>(blend[0] + j));
            const __m256i m = _mm256_load_si256(reinterpret_cast<const __m256i*>(blend[1] + j));
            const __m256i y = _mm256_load_si256(reinterpret_cast<const __m256i*>(blend[2] + j));
            const __m256i neutral = _mm256_and_si256(_mm256_cmpeq_epi32(c, m), _mm256_cmpeq_epi32(m, y));
            const __m256i g = _mm256_min_epi32(_mm256_min_epi32(c, m), y);

            __m256i C = entries(run->cal, c);
            __m256i M = entries(run->cal, _mm256_add_epi32(m, _mm256_set1_epi32(kCurvePoints)));
            __m256i Y = entries(run->cal, _mm256_add_epi32(y, _mm256_set1_epi32(2 * kCurvePoints)));
            __m256i K = entries(run->black, g);
            const __m256i total =
                _mm256_sub_epi32(_mm256_add_epi32(_mm256_add_epi32(C, M), Y), _mm256_slli_epi32(K, 1));
            const auto [scaled, cut, inRange] = limitInks(total, K, limit, limitS, C, M, Y);
            // Black alone reaches the limit: black only, at the limit. A neutral: black only, through the black
            // curve. White paper: nothing.
            const __m256i blackOnly = _mm256_or_si256(_mm256_or_si256(cut, neutral), white);
            C = _mm256_andnot_si256(blackOnly, C);
            M = _mm256_andnot_si256(blackOnly, M);
            Y = _mm256_andnot_si256(blackOnly, Y);
            K = _mm256_blendv_epi8(K, limit, cut);
            if (!_mm256_testz_si256(neutral, neutral))
                K = _mm256_blendv_epi8(K, entries(run->neutral, c), neutral);
            K = _mm256_andnot_si256(white, K);
            storeAmounts(cyan + i, _mm256_and_si256(C, low16));
            storeAmounts(magenta + i, _mm256_and_si256(M, low16));
            storeAmounts(yellow + i, _mm256_and_si256(Y, low16));
            storeAmounts(black + i, _mm256_and_si256(K, low16));

            const __m256i outside = _mm256_andnot_si256(_mm256_or_si256(inRange, neutral), scaled);
            const unsigned whiteBits = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(white)));
            const unsigned outsideBits = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(outside)));
            const unsigned grey = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(greyAxis)));
            for (unsigned lanes = (grey | outsideBits) & ~whiteBits; lanes != 0; lanes &= lanes - 1) {
                const LONG at = i + __builtin_ctz(lanes);
                RgbToDitherInkRowPlain(run, src + at, 1, cyan + at, magenta + at, yellow + at, black + at);
            }
        }
    }
    RgbToDitherInkRowPlain(run, src + i, count - i, cyan + i, magenta + i, yellow + i, black + i);
}

}  // namespace
#endif

BOOL RgbToDitherInkRowWide(const DitherInkRun* run, const MYRGBTRIP* src, LONG count, WORD* cyan, WORD* magenta,
                           WORD* yellow, WORD* black)
{
#if defined(CALBINK_WIDE)
    if (haveAvx2()) {
        ditherInkWide(run, src, count, cyan, magenta, yellow, black);
        return TRUE;
    }
#endif
    (void)run, (void)src, (void)count, (void)cyan, (void)magenta, (void)yellow, (void)black;
    return FALSE;
}

void RgbToDitherInkRow(const DitherInkRun* run, const MYRGBTRIP* src, LONG count, WORD* cyan, WORD* magenta,
                       WORD* yellow, WORD* black)
{
    if (!RgbToDitherInkRowWide(run, src, count, cyan, magenta, yellow, black))
        RgbToDitherInkRowPlain(run, src, count, cyan, magenta, yellow, black);
}

void RgbToDiffuseInkRowPlain(_DEVDATA* pdev, const MYRGBTRIP* src, LONG count, LPSHORTCMYK dst)
{
    if (count <= 0)
        return;
    const qnmcolour::Converter convert(pdev);
    const DiffuseCalibration calibrate(pdev);
    DWORD key = qnmcolour::RgbKey(src[0]);
    SHORTCMYK ink = calibrate(convert(src[0]));
    for (LONG i = 0; i < count; ++i) {
        const DWORD k = qnmcolour::RgbKey(src[i]);
        if (k != key) {
            ink = calibrate(convert(src[i]));
            key = k;
        }
        dst[i] = ink;
    }
}

#if defined(CALBINK_WIDE)
namespace {

// Eight 16-bit entries curve[index] (index below 1024 past the start of the curve buffer).
__attribute__((target("avx2"))) inline __m256i firstCurve(const WORD* curves, __m256i index)
{
    return _mm256_and_si256(_mm256_i32gather_epi32(reinterpret_cast<const int*>(curves), index, 2),
                            _mm256_set1_epi32(0xFFFF));
}

// Likewise for an index of 1024 or more: the 32-bit word that ends at the entry, so that the last curve's last
// entry is read without a byte past the buffer.
__attribute__((target("avx2"))) inline __m256i laterCurve(const WORD* curves, __m256i index)
{
    return _mm256_srli_epi32(_mm256_i32gather_epi32(reinterpret_cast<const int*>(curves - 1), index, 2), 16);
}

// v (1 - b / 1023) + b on the 0..1023 scale, for v and b of 0..1023: the amount of an ink kept under black b.
// x / 1023 = (x + 1 + ((x + 1) >> 10)) >> 10 for every x up to 1023 * 1023.
__attribute__((target("avx2"))) inline __m256i underBlack(__m256i v, __m256i b)
{
    const __m256i top = _mm256_set1_epi32(1023);
    const __m256i x1 = _mm256_add_epi32(_mm256_mullo_epi32(v, _mm256_sub_epi32(top, b)), _mm256_set1_epi32(1));
    const __m256i q = _mm256_srli_epi32(_mm256_add_epi32(x1, _mm256_srli_epi32(x1, 10)), 10);
    return _mm256_min_epi32(_mm256_add_epi32(q, b), top);
}

// Eight pixels per step, as ditherInkWide: the blends of a chunk, then the chroma stretch, black generation,
// calibration and ink limit of eight pixels in 32-bit lanes without branches. White paper, the grey axis, curves
// that leave the 0..1023 scale and limits whose ratio leaves the exact range go through the plain form.
__attribute__((target("avx2"))) void diffuseInkWide(_DEVDATA* pdev, const MYRGBTRIP* src, LONG count,
                                                    LPSHORTCMYK dst)
{
    const WORD* const T = static_cast<const WORD*>(pdev->LUTpointer);
    const BYTE* const adj = pdev->RGBadjsut;
    const WORD* const CAL = curves(pdev->lpCalPtr);
    if (pdev->diffuseBlackFrom != pdev->lpBksPtr || pdev->diffuseBlackCal != pdev->lpCalPtr) [[unlikely]] {
        // No record of these curves: pixel by pixel.
        RgbToDiffuseInkRowPlain(pdev, src, count, dst);
        return;
    }
    const auto* const record = reinterpret_cast<const long long*>(pdev->diffuseBlack);
    const bool identity = identityCurves(adj);
    // The table arranged per cell where the record has it for the current table.
    const WORD* const cells = pdev->diffuseCellsFrom == pdev->LUTpointer ? pdev->diffuseCells : nullptr;
    const CellSteps steps = cells != nullptr ? kCellSteps : kNodeSteps;
    const __m256i low16 = _mm256_set1_epi32(0xFFFF);
    const __m256i top = _mm256_set1_epi32(1023);
    const __m256i sign = _mm256_set1_epi32(static_cast<int>(0x80000000u));
    const __m256i limit = _mm256_set1_epi32(static_cast<int>(pdev->inklimit));
    const __m256i limitS = _mm256_xor_si256(limit, sign);
    const __m256i curve1 = _mm256_set1_epi32(kCurvePoints);
    const __m256i curve2 = _mm256_set1_epi32(2 * kCurvePoints);
    const __m256i split = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
    constexpr LONG kChunk = 64;
    alignas(32) DWORD node[kChunk];    // word offset of the cell's base node
    alignas(32) DWORD weight[kChunk];  // row of WeightTbl
    alignas(32) DWORD blend[3][kChunk];  // cyan, magenta, yellow of the blends, then as kept under black
    alignas(32) DWORD black[kChunk];     // calibrated black
    alignas(32) DWORD off[kChunk];       // all ones where a curve or an amount leaves the 0..1023 scale
    LONG i = 0;
    while (count - i >= 8) {
        const LONG n = std::min<LONG>(kChunk, (count - i) & ~LONG{7});
        unsigned long long special = 0;  // white paper or the grey axis, pixel j at bit j
        if (identity) {
            for (LONG j = 0; j < n; j += 8) {
                const __m256i rgb = cells != nullptr ? identityCells<kCellSteps>(src + i + j, node + j, weight + j)
                                                     : identityCells<kNodeSteps>(src + i + j, node + j, weight + j);
                const __m256i white = _mm256_cmpeq_epi32(rgb, _mm256_set1_epi32(0xFFFFFF));
                const __m256i grey = _mm256_cmpeq_epi32(_mm256_and_si256(rgb, low16), _mm256_srli_epi32(rgb, 8));
                special |= static_cast<unsigned long long>(static_cast<unsigned>(
                               _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_or_si256(white, grey)))))
                           << j;
            }
        } else {
            for (LONG j = 0; j < n; ++j) {
                const MYRGBTRIP& px = src[i + j];
                const unsigned R = px.rgbRed, G = px.rgbGreen, B = px.rgbBlue;
                const unsigned r = adj[QNM_CURVE_RED + R], g = adj[QNM_CURVE_GREEN + G], b = adj[QNM_CURVE_BLUE + B];
                special |= static_cast<unsigned long long>(((R & G & B) == 255) | ((r == g) & (g == b))) << j;
                const unsigned fr = (r & 15) + (r > 249), fg = (g & 15) + (g > 249), fb = (b & 15) + (b > 249);
                node[j] = (r >> 4) * steps.red + (g >> 4) * steps.green + (b >> 4) * steps.blue;
                weight[j] = fr * 289 + fg * 17 + fb;
            }
        }
        for (LONG j = 0; j < n; j += 8) {
            __m256i c, m, y;
            if (cells != nullptr)
                qnmcolour::BlendEightCells(cells, node + j, weight + j, c, m, y);
            else
                qnmcolour::BlendEight(T, node + j, weight + j, c, m, y);
            _mm256_store_si256(reinterpret_cast<__m256i*>(blend[0] + j), c);
            _mm256_store_si256(reinterpret_cast<__m256i*>(blend[1] + j), m);
            _mm256_store_si256(reinterpret_cast<__m256i*>(blend[2] + j), y);
        }
        // The chroma stretch and black generation of the chunk.
        for (LONG j = 0; j < n; j += 8) {
            __m256i c = _mm256_load_si256(reinterpret_cast<const __m256i*>(blend[0] + j));
            __m256i m = _mm256_load_si256(reinterpret_cast<const __m256i*>(blend[1] + j));
            __m256i y = _mm256_load_si256(reinterpret_cast<const __m256i*>(blend[2] + j));
            const __m256i g = _mm256_min_epi32(_mm256_min_epi32(c, m), y);
            const __m256i h = _mm256_max_epi32(_mm256_max_epi32(c, m), y);

            // Chroma stretch; nothing where the three are equal (the quotients there are never used).
            const __m256i flat = _mm256_cmpeq_epi32(h, g);
            const __m256i rest = quotient(_mm256_slli_epi32(_mm256_sub_epi32(h, g), 8), _mm256_sub_epi32(top, g));
            const __m256i rest2 = quotient(_mm256_slli_epi32(h, 8),
                                           _mm256_sub_epi32(h, _mm256_srli_epi32(_mm256_mullo_epi32(g, rest), 8)));
            c = _mm256_andnot_si256(flat, _mm256_and_si256(
                                              _mm256_srli_epi32(_mm256_mullo_epi32(_mm256_sub_epi32(c, g), rest2), 8), low16));
            m = _mm256_andnot_si256(flat, _mm256_and_si256(
                                              _mm256_srli_epi32(_mm256_mullo_epi32(_mm256_sub_epi32(m, g), rest2), 8), low16));
            y = _mm256_andnot_si256(flat, _mm256_and_si256(
                                              _mm256_srli_epi32(_mm256_mullo_epi32(_mm256_sub_epi32(y, g), rest2), 8), low16));

            // Black generation with the cyan, magenta and yellow kept under it: the record of each pixel's grey
            // component (g is at most 1023), split into 32-bit lanes.
            const __m256i q0 = _mm256_permutevar8x32_epi32(
                _mm256_i32gather_epi64(record, _mm256_castsi256_si128(g), 8), split);
            const __m256i q1 = _mm256_permutevar8x32_epi32(
                _mm256_i32gather_epi64(record, _mm256_extracti128_si256(g, 1), 8), split);
            const __m256i cm = _mm256_permute2x128_si256(q0, q1, 0x20);
            const __m256i yk = _mm256_permute2x128_si256(q0, q1, 0x31);
            const __m256i bc = _mm256_and_si256(cm, low16);
            const __m256i bm = _mm256_srli_epi32(cm, 16);
            const __m256i by = _mm256_and_si256(yk, low16);
            // Curves past the scale (marked in the record), and stretched amounts past it (which the division
            // under black does not cover), go through the plain form.
            const __m256i offScale =
                _mm256_cmpgt_epi32(_mm256_or_si256(_mm256_or_si256(bc, c), _mm256_or_si256(m, y)), top);
            _mm256_store_si256(reinterpret_cast<__m256i*>(blend[0] + j), underBlack(c, bc));
            _mm256_store_si256(reinterpret_cast<__m256i*>(blend[1] + j), underBlack(m, bm));
            _mm256_store_si256(reinterpret_cast<__m256i*>(blend[2] + j), underBlack(y, by));
            _mm256_store_si256(reinterpret_cast<__m256i*>(black + j), _mm256_srli_epi32(yk, 16));
            _mm256_store_si256(reinterpret_cast<__m256i*>(off + j), offScale);
        }
        // Then their calibration and ink limit: a second pass, so that the curve reads of one group need not wait
        // for the black generation of the same group.
        for (LONG j = 0; j < n; j += 8, i += 8) {
            const __m256i c = _mm256_load_si256(reinterpret_cast<const __m256i*>(blend[0] + j));
            const __m256i m = _mm256_load_si256(reinterpret_cast<const __m256i*>(blend[1] + j));
            const __m256i y = _mm256_load_si256(reinterpret_cast<const __m256i*>(blend[2] + j));
            const __m256i offScale = _mm256_load_si256(reinterpret_cast<const __m256i*>(off + j));
            __m256i C = firstCurve(CAL, c);
            __m256i M = laterCurve(CAL, _mm256_add_epi32(m, curve1));
            __m256i Y = laterCurve(CAL, _mm256_add_epi32(y, curve2));
            __m256i K = _mm256_load_si256(reinterpret_cast<const __m256i*>(black + j));

            // The ink limit on C + M + Y + K.
            const __m256i total = _mm256_add_epi32(_mm256_add_epi32(C, M), _mm256_add_epi32(Y, K));
            const auto [scaled, cut, inRange] = limitInks(total, K, limit, limitS, C, M, Y);
            C = _mm256_andnot_si256(cut, C);
            M = _mm256_andnot_si256(cut, M);
            Y = _mm256_andnot_si256(cut, Y);
            K = _mm256_blendv_epi8(K, limit, cut);

            // Cyan and magenta, yellow and black as 16-bit pairs, then pixel by pixel.
            const __m256i cmOut = _mm256_or_si256(_mm256_and_si256(C, low16), _mm256_slli_epi32(M, 16));
            const __m256i ykOut = _mm256_or_si256(_mm256_and_si256(Y, low16), _mm256_slli_epi32(K, 16));
            const __m256i lo = _mm256_unpacklo_epi32(cmOut, ykOut);  // pixels 0, 1 | 4, 5
            const __m256i hi = _mm256_unpackhi_epi32(cmOut, ykOut);  // pixels 2, 3 | 6, 7
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), _mm256_permute2x128_si256(lo, hi, 0x20));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i + 4), _mm256_permute2x128_si256(lo, hi, 0x31));

            const __m256i outside = _mm256_or_si256(offScale, _mm256_andnot_si256(inRange, scaled));
            unsigned lanes = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(outside))) |
                             static_cast<unsigned>((special >> j) & 0xFF);
            for (; lanes != 0; lanes &= lanes - 1) {
                const LONG at = i + __builtin_ctz(lanes);
                RgbToDiffuseInkRowPlain(pdev, src + at, 1, dst + at);
            }
        }
    }
    RgbToDiffuseInkRowPlain(pdev, src + i, count - i, dst + i);
}

}  // namespace
#endif

BOOL RgbToDiffuseInkRowWide(_DEVDATA* pdev, const MYRGBTRIP* src, LONG count, LPSHORTCMYK dst)
{
#if defined(CALBINK_WIDE)
    if (haveAvx2()) {
        if (count > 0)
            diffuseInkWide(pdev, src, count, dst);
        return TRUE;
    }
#endif
    (void)pdev, (void)src, (void)count, (void)dst;
    return FALSE;
}

void RgbToDiffuseInkRow(_DEVDATA* pdev, const MYRGBTRIP* src, LONG count, LPSHORTCMYK dst)
{
    if (!RgbToDiffuseInkRowWide(pdev, src, count, dst))
        RgbToDiffuseInkRowPlain(pdev, src, count, dst);
}
