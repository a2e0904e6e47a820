// The four inks of an output column side by side: cyan, magenta, yellow and black in the 16-bit lanes of the low
// 64 bits of an SSE2 register. A diffusion routine's time goes into one long chain per ink (each column's error
// needs the one before it), so the inks run as one chain and the processor's time per column is that chain's
// length, not four times it.
//
// The arithmetic is the plain routines' 16-bit arithmetic: sums wrap as their casts to short do, the filter's
// division by 16 truncates toward zero.
#pragma once

#include <emmintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "diffusion_pixel.h"

namespace qnldiff::lanes {

inline __m128i Load4(const void* p) { return _mm_loadl_epi64(static_cast<const __m128i*>(p)); }
inline void Store4(void* p, __m128i v) { _mm_storel_epi64(static_cast<__m128i*>(p), v); }
inline __m128i Splat(int v) { return _mm_set1_epi16(static_cast<short>(v)); }

// The four values of a pixel's ink record (cyan, magenta, yellow, black: the lane order).
inline __m128i InkLanes(const SHORTCMYK& s) { return Load4(&s); }
// The noise of the four inks at band column x.
inline __m128i NoiseLanes(LONG x) { return Load4(&qnl::INITERR[(4 * x) & 255]); }

// a > b ? a - amount : a + amount, lane by lane.
inline __m128i StepAway(__m128i a, __m128i b, __m128i amount) {
    const __m128i gt = _mm_cmpgt_epi16(a, b);
    return _mm_add_epi16(a, _mm_sub_epi16(_mm_xor_si128(amount, gt), gt));
}

inline __m128i Select(__m128i mask, __m128i yes, __m128i no) {
    return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}

// A copy of the error rows' entries [first, first + count) with the four inks of an entry side by side, for one
// call: the routines keep the rows ink by ink, the chains want them together.
struct ErrorLanes {
    static constexpr LONG kMaxEntries = 4 * kLinePixels + 16;
    alignas(16) short e[kMaxEntries][4];
    LONG first = 0, count = 0;

    short* at(LONG entry) { return e[entry - first]; }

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

// The gather filter along one output row of the two-row layout (entry 2c + 4 + slot): the row being read with
// weights 1 2 4 2 1 around the column, the row being written with 2 and 4 behind it in the direction of travel.
// The five read entries and the two written ones stay in registers; a column is one load and one store.
template <int kDir>
struct Chain {
    static constexpr LONG D = 2 * kDir;  // entries a column
    short (*r)[4];
    short (*w)[4];
    __m128i rm2, rm1, r0, rp1, rp2, w1, w2;

    Chain(ErrorLanes& L, LONG c0, int rs, int ws)
        : r(reinterpret_cast<short(*)[4]>(L.at(2 * c0 + 4 + rs))),
          w(reinterpret_cast<short(*)[4]>(L.at(2 * c0 + 4 + ws))),
          rm2(Load4(r[-2 * D])), rm1(Load4(r[-D])), r0(Load4(r[0])), rp1(Load4(r[D])), rp2(), w1(Load4(w[-D])),
          w2(Load4(w[-2 * D])) {}

    // s plus the filtered error / 16 at the current column.
    __m128i value(__m128i s) {
        rp2 = Load4(r[2 * D]);
        const __m128i twos = _mm_slli_epi16(_mm_add_epi16(_mm_add_epi16(rm1, rp1), w2), 1);
        const __m128i rest = _mm_add_epi16(_mm_add_epi16(rm2, rp2), _mm_add_epi16(twos, _mm_slli_epi16(r0, 2)));
        const __m128i sum = _mm_add_epi16(rest, _mm_slli_epi16(w1, 2));
        const __m128i toward0 = _mm_srli_epi16(_mm_srai_epi16(sum, 15), 12);  // 15 where negative
        return _mm_add_epi16(s, _mm_srai_epi16(_mm_add_epi16(sum, toward0), 4));
    }
    // Writes the column's residual and moves on.
    void next(__m128i res) {
        Store4(w[0], res);
        w2 = w1;
        w1 = res;
        rm2 = rm1;
        rm1 = r0;
        r0 = rp1;
        rp1 = rp2;
        r += D;
        w += D;
    }
};

// Output bits of the four inks, shifted in from the right going forward and from the left in reverse, a byte per
// lane once complete.
template <int kDir, int kBits>
inline __m128i PushBits(__m128i acc, __m128i bits) {
    if constexpr (kDir > 0) return _mm_or_si128(_mm_slli_epi16(acc, kBits), bits);
    else return _mm_or_si128(_mm_srli_epi16(acc, kBits), _mm_slli_epi16(bits, 8 - kBits));
}

// Stores the byte of each ink lane at line + k * lineBytes; returns the four bytes (cyan in the low byte).
inline unsigned StoreLaneBytes(__m128i acc, BYTE* line, LONG lineBytes) {
    const auto v = static_cast<unsigned>(_mm_cvtsi128_si32(_mm_packus_epi16(acc, acc)));
    for (int k = 0; k < 4; ++k) line[k * lineBytes] = static_cast<BYTE>(v >> (8 * k));
    return v;
}

// A row's thresholds by matrix column, minus one (so that v >= t is v > t - 1), the same for the four inks.
inline void ThresholdLanes(const unsigned char* thr, std::uint64_t* out) {
    for (int m = 0; m < 128; ++m) out[m] = std::uint64_t{static_cast<std::uint16_t>(thr[m] - 1)} * 0x0001000100010001u;
}

// out[i] = table[(i + offset) & 127] for i < n: a row's per-column thresholds from its matrix row.
inline void RepeatRow(const std::uint64_t* table, LONG offset, LONG n, std::uint64_t* out) {
    LONG i = 0;
    while (i < n) {
        const LONG m = (i + offset) & 127;
        const LONG run = std::min<LONG>(128 - m, n - i);
        std::memcpy(out + i, table + m, static_cast<size_t>(run) * sizeof *out);
        i += run;
    }
}

inline void SetLane(std::uint64_t& v, int ink, int value) {
    const int shift = 16 * ink;
    v = (v & ~(std::uint64_t{0xFFFF} << shift)) | (std::uint64_t{static_cast<std::uint16_t>(value)} << shift);
}

}  // namespace qnldiff::lanes
