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

// A copy of the error rows' entries [first, first + count) with the four inks of an entry side by side, for one
// call: the routines keep the rows ink by ink, the chain wants them together.
struct ErrorLanes {
    static constexpr LONG kMaxEntries = 4 * kLinePixels + 16;
    alignas(16) short e[kMaxEntries][4];
    LONG first = 0, count = 0;

    short (*at(LONG entry))[4] { return e + (entry - first); }

    // E: the rows of cyan, magenta, yellow and black.
    void load(ED_BUF_T* const* E, LONG from, LONG n) {
        first = from;
        count = n;
        LONG i = 0;
        for (; i + 8 <= n; i += 8) {
            const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(E[0] + from + i));
            const __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(E[1] + from + i));
            const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(E[2] + from + i));
            const __m128i k = _mm_loadu_si128(reinterpret_cast<const __m128i*>(E[3] + from + i));
            const __m128i cmLo = _mm_unpacklo_epi16(c, m), cmHi = _mm_unpackhi_epi16(c, m);
            const __m128i ykLo = _mm_unpacklo_epi16(y, k), ykHi = _mm_unpackhi_epi16(y, k);
            __m128i* out = reinterpret_cast<__m128i*>(e[i]);
            _mm_store_si128(out + 0, _mm_unpacklo_epi32(cmLo, ykLo));
            _mm_store_si128(out + 1, _mm_unpackhi_epi32(cmLo, ykLo));
            _mm_store_si128(out + 2, _mm_unpacklo_epi32(cmHi, ykHi));
            _mm_store_si128(out + 3, _mm_unpackhi_epi32(cmHi, ykHi));
        }
        for (; i < n; ++i)
            for (int k = 0; k < 4; ++k) e[i][k] = E[k][from + i];
    }

    // Writes the entries back: all four inks, or black alone (plain mono leaves the colour rows as they are).
    void store(ED_BUF_T* const* E, bool blackOnly) const {
        LONG i = 0;
        if (blackOnly) {
            for (; i < count; ++i) E[3][first + i] = e[i][3];
            return;
        }
        for (; i + 8 <= count; i += 8) {
            const __m128i* in = reinterpret_cast<const __m128i*>(e[i]);
            const __m128i a0 = _mm_load_si128(in), a1 = _mm_load_si128(in + 1);
            const __m128i a2 = _mm_load_si128(in + 2), a3 = _mm_load_si128(in + 3);
            const __m128i t0 = _mm_unpacklo_epi16(a0, a1), t1 = _mm_unpackhi_epi16(a0, a1);
            const __m128i t2 = _mm_unpacklo_epi16(a2, a3), t3 = _mm_unpackhi_epi16(a2, a3);
            const __m128i u0 = _mm_unpacklo_epi16(t0, t1), u1 = _mm_unpackhi_epi16(t0, t1);  // c0-3 m0-3 | y0-3 k0-3
            const __m128i u2 = _mm_unpacklo_epi16(t2, t3), u3 = _mm_unpackhi_epi16(t2, t3);  // the same of 4-7
            _mm_storeu_si128(reinterpret_cast<__m128i*>(E[0] + first + i), _mm_unpacklo_epi64(u0, u2));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(E[1] + first + i), _mm_unpackhi_epi64(u0, u2));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(E[2] + first + i), _mm_unpacklo_epi64(u1, u3));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(E[3] + first + i), _mm_unpackhi_epi64(u1, u3));
        }
        for (; i < count; ++i)
            for (int k = 0; k < 4; ++k) E[k][first + i] = e[i][k];
    }
};

// The gather filter of the two-row layout (entry 2c + 4 + slot) without the written row's newest entry: the row
// being read with weights 1 2 4 2 1 around the column, the written entry two columns back (w2) with weight 2. The
// chain adds 4 x the last residual. `r` is the read entry of the column, D the entries a column.
template <LONG D>
inline __m128i ReadRowSum(const short (*r)[4], __m128i w2) {
    const __m128i twos = _mm_add_epi16(_mm_add_epi16(Load4(r[-D]), Load4(r[D])), w2);
    const __m128i ends = _mm_add_epi16(Load4(r[-2 * D]), Load4(r[2 * D]));
    return _mm_add_epi16(_mm_add_epi16(ends, _mm_slli_epi16(Load4(r[0]), 2)), _mm_add_epi16(twos, twos));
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
