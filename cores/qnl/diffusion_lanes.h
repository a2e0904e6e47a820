// The four inks of an output column side by side: cyan, magenta, yellow and black in the 16-bit lanes of 64 bits.
// A diffusion routine's time goes into one long chain per ink (each column's error needs the one before it), so
// the inks run as one chain, and everything that does not depend on the chain (thresholds, the decisions' bounds,
// what a drop takes off) is worked out for a whole row beforehand, four pixels at a time.
//
// The arithmetic is the plain routines' 16-bit arithmetic: sums wrap as their casts to short do, the filter's
// division by 16 truncates toward zero.
#pragma once

#include <immintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "diffusion_pixel.h"

namespace qnldiff::lanes {

// Four 16-bit lanes, one per ink.
using Lanes = std::uint64_t;

inline __m128i Load4(const void* p) { return _mm_loadl_epi64(static_cast<const __m128i*>(p)); }
inline void Store4(void* p, __m128i v) { _mm_storel_epi64(static_cast<__m128i*>(p), v); }
inline __m128i Splat(int v) { return _mm_set1_epi16(static_cast<short>(v)); }

// The first 256 entries of the noise row twice over: the noise of band columns x, x + 1, ... is one run from entry
// (4x) & 255.
inline const short* NoiseRun() {
    static const struct Run {
        alignas(32) short v[512];
        Run() {
            for (int i = 0; i < 512; ++i) v[i] = qnl::INITERR[i & 255];
        }
    } run;
    return run.v;
}

// The two error rows of a call over output columns [c0, c0 + cols), two columns more either side, as one row per
// slot with the inks of a column side by side: the routines keep the rows ink by ink with the slots interleaved
// (entry 2c + 4 + slot), the chain wants a row's columns together.
struct ErrorRows {
    static constexpr LONG kMaxColumns = 2 * kLinePixels + 4;
    alignas(32) short row[2][kMaxColumns][4];
    LONG first = 0, count = 0;  // columns

    short (*at(int slot, LONG c))[4] { return row[slot] + (c - first); }

    // E: the rows of cyan, magenta, yellow and black.
    void load(ED_BUF_T* const* E, LONG c0, LONG cols) {
        first = c0 - 2;
        count = cols + 4;
        const LONG from = 2 * first + 4;
        LONG j = 0;
        for (; j + 4 <= count; j += 4) {  // eight entries: four columns of both slots
            const LONG e = from + 2 * j;
            const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(E[0] + e));
            const __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(E[1] + e));
            const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(E[2] + e));
            const __m128i k = _mm_loadu_si128(reinterpret_cast<const __m128i*>(E[3] + e));
            const __m128i cmLo = _mm_unpacklo_epi16(c, m), cmHi = _mm_unpackhi_epi16(c, m);
            const __m128i ykLo = _mm_unpacklo_epi16(y, k), ykHi = _mm_unpackhi_epi16(y, k);
            const __m128i cols4[4] = {_mm_unpacklo_epi32(cmLo, ykLo), _mm_unpackhi_epi32(cmLo, ykLo),
                                      _mm_unpacklo_epi32(cmHi, ykHi), _mm_unpackhi_epi32(cmHi, ykHi)};
            for (int q = 0; q < 4; ++q) {  // slot 0 in the low half, slot 1 in the high half
                Store4(row[0][j + q], cols4[q]);
                Store4(row[1][j + q], _mm_unpackhi_epi64(cols4[q], cols4[q]));
            }
        }
        for (; j < count; ++j)
            for (int slot = 0; slot < 2; ++slot)
                for (int k = 0; k < 4; ++k) row[slot][j][k] = E[k][from + 2 * j + slot];
    }

    // Writes the entries back: all four inks, or black alone (plain mono leaves the colour rows as they are).
    void store(ED_BUF_T* const* E, bool blackOnly) const {
        const LONG from = 2 * first + 4;
        LONG j = 0;
        if (!blackOnly) {
            for (; j + 4 <= count; j += 4) {
                __m128i a[4];
                for (int q = 0; q < 4; ++q) a[q] = _mm_unpacklo_epi64(Load4(row[0][j + q]), Load4(row[1][j + q]));
                const __m128i t0 = _mm_unpacklo_epi16(a[0], a[1]), t1 = _mm_unpackhi_epi16(a[0], a[1]);
                const __m128i t2 = _mm_unpacklo_epi16(a[2], a[3]), t3 = _mm_unpackhi_epi16(a[2], a[3]);
                const __m128i u0 = _mm_unpacklo_epi16(t0, t1), u1 = _mm_unpackhi_epi16(t0, t1);  // c0-3 m0-3 | y0-3 k0-3
                const __m128i u2 = _mm_unpacklo_epi16(t2, t3), u3 = _mm_unpackhi_epi16(t2, t3);  // the same of 4-7
                const LONG e = from + 2 * j;
                _mm_storeu_si128(reinterpret_cast<__m128i*>(E[0] + e), _mm_unpacklo_epi64(u0, u2));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(E[1] + e), _mm_unpackhi_epi64(u0, u2));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(E[2] + e), _mm_unpacklo_epi64(u1, u3));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(E[3] + e), _mm_unpackhi_epi64(u1, u3));
            }
        }
        for (; j < count; ++j)
            for (int slot = 0; slot < 2; ++slot)
                for (int k = blackOnly ? 3 : 0; k < 4; ++k) E[k][from + 2 * j + slot] = row[slot][j][k];
    }
};

// The read row's part of the gather filter at every column of the span: weights 1 2 4 2 1 around the column. The
// written row's part (2 and 4 behind the column in the direction of travel) is the chain's. `R` is the read row
// from two columns left of the span, `out` by span column.
__attribute__((target("avx2"))) inline void ReadRowSums(const short (*R)[4], LONG cols, short (*out)[4]) {
    for (LONG c = 0; c < cols; c += 4) {
        const short (*r)[4] = R + c + 2;
        const __m256i twos = _mm256_add_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(r - 1)),
                                              _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r + 1)));
        const __m256i ends = _mm256_add_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(r - 2)),
                                              _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r + 2)));
        const __m256i centre = _mm256_slli_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(r)), 2);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + c),
                            _mm256_add_epi16(_mm256_add_epi16(ends, centre), _mm256_add_epi16(twos, twos)));
    }
}

// The filter's sum at a column: the read row's part, 2 x the residual two columns back and 4 x the last one.
inline __m128i FilterSum(const short* readPart, __m128i w1, __m128i w2) {
    return _mm_add_epi16(_mm_add_epi16(Load4(readPart), _mm_add_epi16(w2, w2)), _mm_slli_epi16(w1, 2));
}

// sum / 16, truncated toward zero.
inline __m128i Sixteenth(__m128i sum) {
    const __m128i toward0 = _mm_srli_epi16(_mm_srai_epi16(sum, 15), 12);  // 15 where negative
    return _mm_srai_epi16(_mm_add_epi16(sum, toward0), 4);
}

// Stores the low byte of each ink lane at line + k * lineBytes; returns the four bytes (cyan in the low byte).
inline unsigned StoreLaneBytes(__m128i acc, BYTE* line, LONG lineBytes) {
    const auto v = static_cast<unsigned>(_mm_cvtsi128_si32(_mm_packus_epi16(acc, acc)));
    for (int k = 0; k < 4; ++k) line[k * lineBytes] = static_cast<BYTE>(v >> (8 * k));
    return v;
}

// Eight two-bit levels a lane (first column in the top bits) as a byte of high bits and a byte of low bits.
inline void SplitLevels(__m128i levels, __m128i& hi, __m128i& lo) {
    auto gather = [](__m128i x) {  // bits 0, 2, .. 14 to bits 0..7
        x = _mm_and_si128(x, Splat(0x5555));
        x = _mm_and_si128(_mm_or_si128(x, _mm_srli_epi16(x, 1)), Splat(0x3333));
        x = _mm_and_si128(_mm_or_si128(x, _mm_srli_epi16(x, 2)), Splat(0x0F0F));
        return _mm_and_si128(_mm_or_si128(x, _mm_srli_epi16(x, 4)), Splat(0x00FF));
    };
    hi = gather(_mm_srli_epi16(levels, 1));
    lo = gather(levels);
}

// The bound b of k with sum > b exactly when sum / 16 (truncated) > k: the decisions are taken on the sum, so they
// need not wait for the division.
__attribute__((target("avx2"))) inline __m256i SumBound(__m256i k) {
    return _mm256_add_epi16(_mm256_slli_epi16(k, 4), _mm256_andnot_si256(_mm256_srai_epi16(k, 15), _mm256_set1_epi16(15)));
}
// A bound no sum exceeds.
__attribute__((target("avx2"))) inline __m256i Never() { return _mm256_set1_epi16(0x7FFF); }

__attribute__((target("avx2"))) inline __m256i Load16(const void* p) {
    return _mm256_loadu_si256(static_cast<const __m256i*>(p));
}
__attribute__((target("avx2"))) inline void Store16(void* p, __m256i v) {
    _mm256_storeu_si256(static_cast<__m256i*>(p), v);
}

// A row's thresholds by matrix column, minus one (so that v >= t is v > t - 1), the same for the four inks.
inline void ThresholdLanes(const unsigned char* thr, Lanes* out) {
    for (int m = 0; m < 128; ++m) out[m] = Lanes{static_cast<std::uint16_t>(thr[m] - 1)} * 0x0001000100010001u;
}

// out[i] = table[(i + offset) & 127] for i < n: a row's per-column thresholds from its matrix row.
inline void RepeatRow(const Lanes* table, LONG offset, LONG n, Lanes* out) {
    LONG i = 0;
    while (i < n) {
        const LONG m = (i + offset) & 127;
        const LONG run = std::min<LONG>(128 - m, n - i);
        std::memcpy(out + i, table + m, static_cast<size_t>(run) * sizeof *out);
        i += run;
    }
}

inline void SetLane(Lanes& v, int ink, int value) {
    const int shift = 16 * ink;
    v = (v & ~(Lanes{0xFFFF} << shift)) | (Lanes{static_cast<std::uint16_t>(value)} << shift);
}

}  // namespace qnldiff::lanes
