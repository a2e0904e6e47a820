// The error diffusion with the four inks of a dot side by side in one vector: over two interleaved error rows (the
// multi-drop routines, and the single-drop routine of the finest step) and over one (the single-drop routine of the
// coarser steps). The same errors, dots and planes as the routines of diffm.h, difs2prn.cpp and diffsn.cpp, which
// stay as the reference.
//
// What is cheap to do for a whole row is done before the row's dots, so that the loop over the dots holds little
// more than the path from one dot's error to the next: the row's ink values (colour conversion eight pixels at a
// time), every dot's threshold (the perturbation and the jitter depend on the ink values and the column only), and
// the read row's part of the gather filter. The inks never meet in the filter or the decision, and 16-bit lane arithmetic wraps
// exactly as the stored errors do, so one vector step per dot gives the four inks' results.
#include "diffm.h"

#include <bit>
#include <cstdint>
#include <memory>
#include <new>

#include "colorconv.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define QR6_DIFFM_AVX2 1
#endif

namespace qr6diff {

#if defined(QR6_DIFFM_AVX2)

namespace {

constexpr LONG kMaxSpan = QR6_PLANE_PIXELS;
constexpr LONG kMaxColumns = 2 * kMaxSpan;  // output columns: two a band pixel at the finest step

// Per-call working rows, kept for the thread: output columns of the span (two more each side for the carried rows),
// four 16-bit lanes a column in the error rows' ink order (cyan, magenta, yellow, black).
struct Scratch {
    alignas(32) short ink[kMaxColumns][4];
    alignas(32) short thre[kMaxColumns][4];
    alignas(32) short noise[2][kMaxColumns][4];  // forward and reverse rows
    alignas(32) short carried[2][kMaxColumns + 4][4];
    alignas(32) CMYKQUAD quad[kMaxSpan];
    // The columns and layout `noise` holds (it depends on nothing else, and the span seldom changes).
    LONG noiseC0 = -1, noiseN = -1;
    int noiseDup = 0;
};

Scratch* scratch() {
    thread_local std::unique_ptr<Scratch> s(new (std::nothrow) Scratch);
    return s.get();
}

// The ink values of one band row over the span (memory order), as InkSource gives them.
__attribute__((target("avx2"))) void rowInks(const _DEVDATA* pdev, const _SURFOBJ* pso, const BYTE* row, LONG st,
                                              LONG n, bool mono, const short (*ucr)[4], int yCap,
                                              const qr6conv::RowConverter& conv, Scratch& s) {
    const LONG inside = row ? std::clamp<LONG>(pso->sizlBitmap.cx - st, 0, n) : 0;
    if (mono) {
        const BYTE* grey = pdev->RGBadjsut + 6 * 256;
        for (LONG i = 0; i < n; ++i) {
            const BYTE g = i < inside ? row[st + i] : 255;
            s.ink[i][0] = s.ink[i][1] = s.ink[i][2] = 0;
            s.ink[i][3] = static_cast<short>(255 - (g < 255 ? grey[g] : 255));
        }
        return;
    }
    if (inside > 0) conv.Row(reinterpret_cast<const MYRGBTRIP*>(row) + st, inside, s.quad);
    std::memset(s.quad + inside, 255, static_cast<size_t>(n - inside) * sizeof(CMYKQUAD));
    const __m128i full = _mm_set1_epi16(255);
    const __m128i cap = _mm_setr_epi16(32767, 32767, static_cast<short>(yCap), 32767, 32767, 32767,
                                       static_cast<short>(yCap), 32767);
    for (LONG i = 0; i < n; i += 2) {
        const __m128i q = _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s.quad + i)));
        __m128i u = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(ucr[255 - s.quad[i].cmykBlack]));
        u = _mm_castpd_si128(
            _mm_loadh_pd(_mm_castsi128_pd(u), reinterpret_cast<const double*>(ucr[255 - s.quad[i + 1].cmykBlack])));
        const __m128i v = _mm_min_epi16(_mm_sub_epi16(_mm_sub_epi16(full, q), u), cap);
        _mm_store_si128(reinterpret_cast<__m128i*>(s.ink[i]), v);
    }
}

// Four pixels' ink lanes (cyan, magenta, yellow, black each) in the routine's order of the inks, and back.
__attribute__((target("avx2"), always_inline)) inline __m256i inRoutineOrder(__m256i x) {
    const __m256i order = _mm256_setr_epi8(6, 7, 0, 1, 2, 3, 4, 5, 14, 15, 8, 9, 10, 11, 12, 13,  //
                                           6, 7, 0, 1, 2, 3, 4, 5, 14, 15, 8, 9, 10, 11, 12, 13);
    return _mm256_shuffle_epi8(x, order);
}
__attribute__((target("avx2"), always_inline)) inline __m256i inMemoryOrder(__m256i x) {
    const __m256i order = _mm256_setr_epi8(2, 3, 4, 5, 6, 7, 0, 1, 10, 11, 12, 13, 14, 15, 8, 9,  //
                                           2, 3, 4, 5, 6, 7, 0, 1, 10, 11, 12, 13, 14, 15, 8, 9);
    return _mm256_shuffle_epi8(x, order);
}

// How many lanes of `takes` (all ones) come before each of sixteen lanes taken in order.
__attribute__((target("avx2"), always_inline)) inline __m256i takenBefore(__m256i takes) {
    const __m256i count = _mm256_and_si256(takes, _mm256_set1_epi16(1));
    __m256i run = _mm256_add_epi16(count, _mm256_slli_si256(count, 2));
    run = _mm256_add_epi16(run, _mm256_slli_si256(run, 4));
    run = _mm256_add_epi16(run, _mm256_slli_si256(run, 8));
    // The low half's total carried into the high half.
    run = _mm256_add_epi16(run, _mm256_shuffle_epi8(_mm256_permute2x128_si256(run, run, 0x08), _mm256_set1_epi16(0x0F0E)));
    return _mm256_sub_epi16(run, count);
}

// The perturbed thresholds by cursor position, four more at the end from the start again, so that four positions
// on from any cursor are read at once.
const short* raisedThresholds() {
    static const auto* table = [] {
        static short t[1024 + 4];
        for (int i = 0; i < 1024 + 4; ++i) t[i] = static_cast<short>((qr6::threP[i & 1023] >> 4) + 200);
        return t;
    }();
    return table;
}

// Every dot's threshold: the matrix entry, or in forward rows the perturbed one where the rule holds, the cursor
// taking the inks in the routine's order. The rule holds only at even columns.
__attribute__((target("avx2"))) void rowThresholds(const BYTE* thr, LONG st, LONG n, bool forward, bool oddPair,
                                                   bool allTwoMod, Perturbation& pert, Scratch& s) {
    for (LONG i = 0; i < n; i += 8) {
        // Eight matrix entries (st is a multiple of 16: they do not wrap), each into the four lanes of its pixel.
        const __m128i x = _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(thr + ((st + i) & 127))));
        const __m128i lo = _mm_unpacklo_epi16(x, x), hi = _mm_unpackhi_epi16(x, x);
        __m128i* out = reinterpret_cast<__m128i*>(s.thre[i]);
        _mm_store_si128(out, _mm_unpacklo_epi32(lo, lo));
        _mm_store_si128(out + 1, _mm_unpackhi_epi32(lo, lo));
        _mm_store_si128(out + 2, _mm_unpacklo_epi32(hi, hi));
        _mm_store_si128(out + 3, _mm_unpackhi_epi32(hi, hi));
    }
    if (!forward) return;
    // The lanes (pixel p of four, ink k) whose column and ink the rule takes: m mod 4 = 0 for every ink in even
    // pairs; in odd pairs m mod 4 = 2 for black and cyan, 0 for magenta and yellow, or 2 for every ink (st is a
    // multiple of 16, so m mod 4 = p).
    const __m256i where = !oddPair   ? _mm256_setr_epi16(-1, -1, -1, -1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0)
                          : allTwoMod ? _mm256_setr_epi16(0, 0, 0, 0, 0, 0, 0, 0, -1, -1, -1, -1, 0, 0, 0, 0)
                                      : _mm256_setr_epi16(0, -1, -1, 0, 0, 0, 0, 0, -1, 0, 0, -1, 0, 0, 0, 0);
    const __m256i above = _mm256_set1_epi16(oddPair ? 120 : 30), below = _mm256_set1_epi16(oddPair ? 200 : 166);
    // At most the four lanes of `where` take the rule in four pixels: the k-th of them in the routine's order takes
    // the entry k on from the cursor, picked out of the four from the cursor by byte shuffle.
    const short* raised = raisedThresholds();
    for (LONG i = 0; i < n; i += 4) {
        const __m256i v = _mm256_load_si256(reinterpret_cast<const __m256i*>(s.ink[i]));
        const __m256i in = _mm256_and_si256(_mm256_and_si256(_mm256_cmpgt_epi16(v, above), _mm256_cmpgt_epi16(below, v)), where);
        if (_mm256_testz_si256(in, in)) continue;
        const __m256i k = takenBefore(inRoutineOrder(in));
        const __m256i pick = _mm256_add_epi16(_mm256_mullo_epi16(k, _mm256_set1_epi16(0x0202)), _mm256_set1_epi16(0x0100));
        std::int64_t four;
        std::memcpy(&four, raised + pert.p, 8);
        const __m256i r = inMemoryOrder(_mm256_shuffle_epi8(_mm256_set1_epi64x(four), pick));
        const __m256i t = _mm256_load_si256(reinterpret_cast<const __m256i*>(s.thre[i]));
        _mm256_store_si256(reinterpret_cast<__m256i*>(s.thre[i]), _mm256_blendv_epi8(t, r, in));
        pert.p = (pert.p + std::popcount(static_cast<unsigned>(_mm256_movemask_epi8(in))) / 2) & 1023;
    }
}

// What a call needs to give the ink values of its band rows.
struct RowSource {
    _DEVDATA* pdev;
    _SURFOBJ* pso;
    bool mono;
    const short (*ucr)[4];
    int yCap = 255;
    qr6conv::RowConverter conv;
    LONG bandRows;

    RowSource(_DEVDATA* p, _SURFOBJ* surface)
        : pdev(p), pso(surface), mono(p->dm.dmPublic.dmColor != 2), ucr(ucrTable(p)),
          conv(p->RGBadjsut, static_cast<const BYTE*>(p->LUTpointer)), bandRows(BandRows(p, surface)) {
        if (!mono) {
            MYRGBTRIP black{0, 0, 0, 0};
            CMYKQUAD q{};
            RgbToCmyk(&black, &q, pdev);
            yCap = 255 - q.cmykYellow;
        }
    }
    // Band row y's ink values over the span into s.ink.
    void inks(LONG y, LONG st, LONG n, Scratch& s) const {
        const BYTE* row = y >= 0 && y < bandRows ? static_cast<const BYTE*>(pso->pvScan0) + y * pso->lDelta : nullptr;
        rowInks(pdev, pso, row, st, n, mono, ucr, yCap, conv, s);
    }
};

constexpr int kChunk = 64;  // pixels whose lanes are prepared at a time (they stay in the first-level cache)
constexpr short kNever = 32767;

// What the loop over the dots needs of each dot beyond the error, four 16-bit lanes a pixel. The decision compares
// the gathered sum S itself, before the division: with U = T - ink + 1, ink + trunc(S / 16) > T exactly when
// S > 16 U - 1 (U > 0) or S > 16 U - 16 (U <= 0); so the comparisons need not wait for the division. Nor need the
// drop taken off: the levels nest, so what is left besides S / 16 is one of four values picked by the comparisons.
struct Lanes {
    alignas(32) short s1[kChunk][4], s2[kChunk][4], s3[kChunk][4];  // the three levels on the scale of S
    // ink + what a special lane adds, less what the levels up to the first, second and third take off
    alignas(32) short y0[kChunk][4], y1[kChunk][4], y2[kChunk][4], y3[kChunk][4];
    alignas(32) short notZero[kChunk][4], full[kChunk][4], general[kChunk][4];
    // The read row's part of the gather of the interleaved routines: R(x-2) + R(x+2) + 2 (R(x-1) + R(x+1)) + 4 R(x).
    alignas(32) short rest[kChunk][4];
};

// The level T of ink v as a bound on S (see Lanes), for a filter whose sum is divided by 2^Shift.
template <int Shift>
__attribute__((target("avx2"), always_inline)) inline __m256i onS(__m256i T, __m256i v) {
    const __m256i one = _mm256_set1_epi16(1);
    const __m256i U = _mm256_add_epi16(_mm256_sub_epi16(T, v), one);
    const __m256i step =
        _mm256_blendv_epi8(_mm256_set1_epi16(1 << Shift), one, _mm256_cmpgt_epi16(U, _mm256_setzero_si256()));
    return _mm256_sub_epi16(_mm256_slli_epi16(U, Shift), step);
}

// Four columns' lanes from column c on.
__attribute__((target("avx2"), always_inline)) inline __m256i columns(const short (*row)[4], LONG c) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row[c]));
}

__attribute__((target("avx2"), always_inline)) inline void store(short (*to)[4], int j, __m256i x) {
    _mm256_store_si256(reinterpret_cast<__m256i*>(to[j]), x);
}

// Ink 255 (where the routine has the rule) takes the large drop and moves `step` toward the noise; ink 0 takes none
// and relaxes toward it (never above 0 from below). Both are the general rule with other lanes: the first level
// compares with the noise (after the large drop's 255 for ink 255), the others never hold.
// Levels: the routine's levels (the others never hold, and are not prepared); Full: 0 without the rule of ink 255,
// 1 with it and the large drop in the second plane only, 2 in both planes (L.fullInk, L.largeLow). read: the read
// row of the interleaved routines at index x - st + 2, or null.
template <int Shift, int Levels, int Full>
__attribute__((target("avx2"))) void prepareLanes(const DropLevels& L, LONG i0, int len, const short (*noiseRow)[4],
                                                  const short (*read)[4], const Scratch& s, Lanes& lanes) {
    const __m256i k255 = _mm256_set1_epi16(255), zeroV = _mm256_setzero_si256();
    const __m256i never = _mm256_set1_epi16(kNever);
    const __m256i d1 = _mm256_set1_epi16(L.d1), d2 = _mm256_set1_epi16(L.d2), d3 = _mm256_set1_epi16(L.d3);
    const __m256i fullK = _mm256_set1_epi16(static_cast<short>(-255 + L.step)), zeroK = _mm256_set1_epi16(L.step);
    const __m256i a1 = _mm256_set1_epi16(L.a1), relax = _mm256_set1_epi16(static_cast<short>(2 * L.step));
    const __m256i a2 = _mm256_set1_epi16(L.a2), a3 = _mm256_set1_epi16(L.a3);
    for (int j = 0; j < len; j += 4) {
        const LONG i = i0 + j;
        const __m256i v = _mm256_load_si256(reinterpret_cast<const __m256i*>(s.ink[i]));
        const __m256i t = _mm256_load_si256(reinterpret_cast<const __m256i*>(s.thre[i]));
        const __m256i noise = _mm256_load_si256(reinterpret_cast<const __m256i*>(noiseRow[i]));
        const __m256i full = Full != 0 ? _mm256_cmpeq_epi16(v, k255) : zeroV, zero = _mm256_cmpeq_epi16(v, zeroV);
        const __m256i special = _mm256_or_si256(full, zero);
        const __m256i t1 =
            _mm256_blendv_epi8(_mm256_adds_epi16(t, d1), _mm256_add_epi16(noise, _mm256_and_si256(full, k255)), special);
        store(lanes.s1, j, onS<Shift>(t1, v));
        if constexpr (Levels >= 2)
            store(lanes.s2, j, _mm256_blendv_epi8(onS<Shift>(_mm256_add_epi16(t, d2), v), never, special));
        if constexpr (Levels >= 3)
            store(lanes.s3, j, _mm256_blendv_epi8(onS<Shift>(_mm256_add_epi16(t, d3), v), never, special));
        const __m256i y0 =
            _mm256_add_epi16(v, _mm256_or_si256(_mm256_and_si256(full, fullK), _mm256_and_si256(zero, zeroK)));
        const __m256i y1 = _mm256_sub_epi16(y0, _mm256_blendv_epi8(a1, relax, special));
        store(lanes.y0, j, y0);
        store(lanes.y1, j, y1);
        if constexpr (Levels >= 2) store(lanes.y2, j, _mm256_sub_epi16(y1, a2));
        if constexpr (Levels >= 3) store(lanes.y3, j, _mm256_sub_epi16(_mm256_sub_epi16(y1, a2), a3));
        store(lanes.notZero, j, _mm256_cmpeq_epi16(zero, zeroV));
        store(lanes.general, j, _mm256_cmpeq_epi16(special, zeroV));
        if constexpr (Full != 0) store(lanes.full, j, full);
        if (read) {
            // Columns i - 2 .. i + 5 of the read row around the four.
            const __m256i r0 = columns(read, i), r1 = columns(read, i + 1), r2 = columns(read, i + 2);
            const __m256i r3 = columns(read, i + 3), r4 = columns(read, i + 4);
            store(lanes.rest, j,
                  _mm256_add_epi16(_mm256_add_epi16(_mm256_add_epi16(r0, r4), _mm256_slli_epi16(_mm256_add_epi16(r1, r3), 1)),
                                   _mm256_slli_epi16(r2, 2)));
        }
    }
}

// The part of a dot's sum that does not wait for the dot before it, formed as such: the compiler would otherwise
// reorder the additions and put one more of them on the path from dot to dot, which bounds the loops' speed.
__attribute__((always_inline)) inline __m128i ahead(__m128i x) {
    asm("" : "+x"(x));
    return x;
}

// Stores the bytes of a group of eight dots: acc holds the bits of the second plane (hi) in its low four lanes, of
// the first (lo) in its high four, each lane a byte filled from bit 7 down. hiLine null: a single-drop routine, whose
// second plane stays untouched.
template <bool Forward>
__attribute__((target("avx2"), always_inline)) inline void storeGroup(__m128i acc, BYTE* hiLine, BYTE* loLine,
                                                                       long planeBytes, LONG byte, __m128i& any) {
    __m128i bytes = _mm_packus_epi16(acc, acc);
    if (!Forward) {
        // Reverses the bits of each byte: a reverse row's byte gathers its first pixel (the rightmost) first.
        const __m128i nibbleRev = _mm_setr_epi8(0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15);
        const __m128i lowNibble = _mm_set1_epi8(0x0F);
        bytes = _mm_or_si128(_mm_slli_epi16(_mm_shuffle_epi8(nibbleRev, _mm_and_si128(bytes, lowNibble)), 4),
                             _mm_shuffle_epi8(nibbleRev, _mm_and_si128(_mm_srli_epi16(bytes, 4), lowNibble)));
    }
    any = _mm_or_si128(any, bytes);
    alignas(8) BYTE b[8];
    _mm_storel_epi64(reinterpret_cast<__m128i*>(b), bytes);
    for (int k = 0; k < 4; ++k) {
        if (hiLine) hiLine[k * planeBytes + byte] = b[k];
        loLine[k * planeBytes + byte] = b[4 + k];
    }
}

// One row's dots in the row's direction. cur holds the row being written at index x - st + 2 (its two columns
// either side are the error row's own, never written here); read the row read, likewise.
// hiLine null: see storeGroup. Levels, Full: see prepareLanes.
template <bool Forward, int Levels, int Full>
__attribute__((target("avx2"))) void rowDots(const DropLevels& L, LONG st, LONG n, const short (*read)[4],
                                             short (*cur)[4], BYTE* hiLine, BYTE* loLine, long planeBytes,
                                             const short (*noiseRow)[4], const Scratch& s, Lanes& lanes, __m128i& any) {
    constexpr int d = Forward ? 1 : -1;
    auto load = [](const short* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); };
    LONG i = Forward ? 0 : n - 1;
    __m128i w1 = load(cur[i + 2 - d]);
    __m128i w2 = load(cur[i + 2 - 2 * d]);
    LONG byte = (st + i) / 8;
    // Chunks of whole groups of sixteen pixels (the span is made of such groups), so that bytes stay whole.
    for (LONG chunk = 0; chunk < n; chunk += kChunk) {
        const int len = static_cast<int>(std::min<LONG>(kChunk, n - chunk));
        const LONG i0 = Forward ? chunk : n - chunk - len;
        prepareLanes<4, Levels, Full>(L, i0, len, noiseRow, read, s, lanes);
        for (int group = 0; group < len; group += 8) {
            // The eight dots' bits, each lane a byte being filled from bit 7 down: first plane (lo) in the high four
            // lanes, second plane (hi) in the low four.
            __m128i acc = _mm_setzero_si128();
            for (int step = 0; step < 8; ++step, i += d) {
                const int j = static_cast<int>(i - i0);
                // S = rest + 2 W(x - 2d) + 4 W(x - d) in 16 bits; the new value is ink + S / 16 truncated.
                const __m128i S = _mm_add_epi16(ahead(_mm_add_epi16(load(lanes.rest[j]), _mm_add_epi16(w2, w2))),
                                                _mm_slli_epi16(w1, 2));
                const __m128i m1 = _mm_cmpgt_epi16(S, load(lanes.s1[j]));
                const __m128i m2 = Levels >= 2 ? _mm_cmpgt_epi16(S, load(lanes.s2[j])) : _mm_setzero_si128();
                const __m128i m3 = Levels >= 3 ? _mm_cmpgt_epi16(S, load(lanes.s3[j])) : _mm_setzero_si128();
                // |S| / 16 with the sign of S (|-32768| reads as 32768 unsigned).
                const __m128i q = _mm_sign_epi16(_mm_srli_epi16(_mm_abs_epi16(S), 4), S);
                __m128i y = _mm_blendv_epi8(load(lanes.y0[j]), load(lanes.y1[j]), m1);
                if constexpr (Levels >= 2) y = _mm_blendv_epi8(y, load(lanes.y2[j]), m2);
                if constexpr (Levels >= 3) y = _mm_blendv_epi8(y, load(lanes.y3[j]), m3);
                const __m128i ceiling = _mm_srli_epi16(_mm_or_si128(m1, load(lanes.notZero[j])), 1);
                const __m128i out = _mm_min_epi16(_mm_add_epi16(y, q), ceiling);
                _mm_storel_epi64(reinterpret_cast<__m128i*>(cur[i + 2]), out);
                w2 = w1;
                w1 = out;
                // The drop's two bits: the second plane's (hi) for medium and large, the first plane's (lo) for
                // small, and large where the routine's large drop has it. The levels nest, so small or large is
                // m1 ^ m2 ^ m3.
                __m128i hi = m2;
                __m128i lo = _mm_and_si128(_mm_xor_si128(_mm_xor_si128(m1, m2), m3), load(lanes.general[j]));
                if constexpr (Full != 0) {
                    const __m128i full = load(lanes.full[j]);
                    hi = _mm_or_si128(hi, full);
                    if constexpr (Full == 2) lo = _mm_or_si128(lo, full);
                }
                acc = _mm_sub_epi16(_mm_add_epi16(acc, acc), _mm_unpacklo_epi64(hi, lo));
            }
            storeGroup<Forward>(acc, hiLine, loLine, planeBytes, byte, any);
            byte += d;
        }
    }
}

// The error rows' entries of one slot of columns c0 .. c0 + n - 1 (n a multiple of 4) into row[0 .. n - 1], the four
// inks side by side.
__attribute__((target("avx2"))) void takeRow(ED_BUF_T* const E[4], LONG c0, LONG n, int slot, short (*row)[4]) {
    for (LONG i = 0; i < n; i += 4) {
        // Columns i .. i + 3 of each ink, both slots.
        __m128i a[4];
        for (int k = 0; k < 4; ++k) a[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(E[k] + 2 * (c0 + i) + 4));
        const __m128i lo01 = _mm_unpacklo_epi16(a[0], a[1]), hi01 = _mm_unpackhi_epi16(a[0], a[1]);
        const __m128i lo23 = _mm_unpacklo_epi16(a[2], a[3]), hi23 = _mm_unpackhi_epi16(a[2], a[3]);
        // Column c: slot 0's four inks, then slot 1's.
        const __m128i c0v = _mm_unpacklo_epi32(lo01, lo23), c1v = _mm_unpackhi_epi32(lo01, lo23);
        const __m128i c2v = _mm_unpacklo_epi32(hi01, hi23), c3v = _mm_unpackhi_epi32(hi01, hi23);
        __m128i* to = reinterpret_cast<__m128i*>(row[i]);
        if (slot == 0) {
            _mm_storeu_si128(to, _mm_unpacklo_epi64(c0v, c1v));
            _mm_storeu_si128(to + 1, _mm_unpacklo_epi64(c2v, c3v));
        } else {
            _mm_storeu_si128(to, _mm_unpackhi_epi64(c0v, c1v));
            _mm_storeu_si128(to + 1, _mm_unpackhi_epi64(c2v, c3v));
        }
    }
}

// Rows of columns c0 .. c0 + n - 1 (n a multiple of 4) back into both slots of the error rows of inks first .. 3.
__attribute__((target("avx2"))) void putRows(const short (*slot0)[4], const short (*slot1)[4], LONG c0, LONG n,
                                              int first, ED_BUF_T* const E[4]) {
    for (LONG i = 0; i < n; i += 4) {
        auto at = [](const short (*row)[4], LONG c) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(row[c])); };
        const __m128i a0 = at(slot0, i), a1 = at(slot0, i + 2), b0 = at(slot1, i), b1 = at(slot1, i + 2);
        // Entries in the error rows' order (column i slot 0, column i slot 1, column i + 1 slot 0, ...), four inks
        // each; then transposed to four inks of eight entries.
        const __m128i r01 = _mm_unpacklo_epi64(a0, b0), r23 = _mm_unpackhi_epi64(a0, b0);
        const __m128i r45 = _mm_unpacklo_epi64(a1, b1), r67 = _mm_unpackhi_epi64(a1, b1);
        const __m128i t0 = _mm_unpacklo_epi16(r01, r23), t1 = _mm_unpackhi_epi16(r01, r23);
        const __m128i t2 = _mm_unpacklo_epi16(r45, r67), t3 = _mm_unpackhi_epi16(r45, r67);
        const __m128i u0 = _mm_unpacklo_epi16(t0, t1), u1 = _mm_unpackhi_epi16(t0, t1);
        const __m128i u2 = _mm_unpacklo_epi16(t2, t3), u3 = _mm_unpackhi_epi16(t2, t3);
        const __m128i ink[4] = {_mm_unpacklo_epi64(u0, u2), _mm_unpackhi_epi64(u0, u2), _mm_unpacklo_epi64(u1, u3),
                                _mm_unpackhi_epi64(u1, u3)};
        for (int k = first; k < 4; ++k) _mm_storeu_si128(reinterpret_cast<__m128i*>(E[k] + 2 * (c0 + i) + 4), ink[k]);
    }
}

// Noise of each output column's inks: that of its band pixel, but in the finest step's reverse rows that of the
// pair's odd column (where the reverse row fetches the pixel).
void columnNoise(LONG c0, LONG n, int dup, Scratch& s) {
    if (s.noiseC0 == c0 && s.noiseN == n && s.noiseDup == dup) return;
    s.noiseC0 = c0;
    s.noiseN = n;
    s.noiseDup = dup;
    for (LONG i = 0; i < n; ++i)
        for (int k = 0; k < 4; ++k) {
            const LONG u = c0 + i;
            s.noise[0][i][k] = qr6::INITERR[(4 * (u / dup) + k) & 255];
            s.noise[1][i][k] = qr6::INITERR[(4 * (dup == 2 ? (u | 1) : u) + k) & 255];
        }
}

// dup: output columns and rows a band pixel gives (1, or 2 at the finest step); the band's span st, dt in pixels.
__attribute__((target("avx2"))) BOOL diffuseRows(const DropLevels& L, int dup, _DEVDATA* pdev, LONG height,
                                                 _SURFOBJ* pso, int line, LONG st, LONG dt, Scratch& s) {
    const RowSource src(pdev, pso);
    const bool mono = src.mono;
    const long pageRow = static_cast<long>(pdev->NBand) * pdev->BandDepth + height;
    Perturbation pert{static_cast<int>(pdev->threPcnt) & 1023};
    const LONG c0 = dup * st, n = dup * dt;  // output columns
    int ws, rs;
    setEDLines(pdev, 2 * c0, ws, rs);
    ED_BUF_T* E[4] = {pdev->ErrorBuff0, pdev->ErrorBuff1, pdev->ErrorBuff2, pdev->ErrorBuff3};

    columnNoise(c0, n, dup, s);

    // The carried rows, column u at index u - c0 + 2: the read row whole, the written row's two columns either side
    // (those the row starts from), all from the error rows. Columns outside the span are never written in a call.
    short (*read)[4] = s.carried[0];
    short (*write)[4] = s.carried[1];
    for (const LONG i : {LONG{-2}, LONG{-1}, n, n + 1})
        for (int k = 0; k < 4; ++k) {
            read[i + 2][k] = E[k][2 * (c0 + i) + 4 + rs];
            write[i + 2][k] = E[k][2 * (c0 + i) + 4 + ws];
        }
    takeRow(E, c0, n, rs, read + 2);

    Lanes lanes;
    __m128i any = _mm_setzero_si128();
    const long planeBytes = dup == 2 ? QR6_PLANE_BYTES_FINE : QR6_PLANE_BYTES;
    const LONG stride = 4 * planeBytes;
    int out = 0;  // output rows done
    for (int r = 0; r < line; ++r) {
        src.inks(height + r, st, dt, s);
        if (dup == 2)
            // Each pixel's lanes into its two columns, from the end (four pixels to eight columns at a time).
            for (LONG i = dt - 4; i >= 0; i -= 4) {
                const __m256i p = _mm256_load_si256(reinterpret_cast<const __m256i*>(s.ink[i]));
                _mm256_store_si256(reinterpret_cast<__m256i*>(s.ink[2 * i + 4]), _mm256_permute4x64_epi64(p, 0xFA));
                _mm256_store_si256(reinterpret_cast<__m256i*>(s.ink[2 * i]), _mm256_permute4x64_epi64(p, 0x50));
            }
        const BYTE* thr = qr6::THRE_BN[(pageRow + r) & 127];
        // One output row a band row, serpentine (the rule's parity that of the pair); or two, forward then reverse
        // on the same band row (the rule's parity that of the band row).
        for (int half = 0; half < dup; ++half, ++out) {
            const bool forward = (out & 1) == 0;
            rowThresholds(thr, c0, n, forward, dup == 2 ? (r & 1) != 0 : ((r / 2) & 1) != 0, dup == 2, pert, s);
            BYTE* hi = dup == 2 ? nullptr : pdev->CMYKbuffer1 + out * stride;
            BYTE* lo = pdev->CMYKbuffer + out * stride;
            const short (*noise)[4] = s.noise[!forward && dup == 2 ? 1 : 0];
            const int levels = L.d2 == kNever ? 1 : L.d3 == kNever ? 2 : 3;
            // The routines' forms (diffuseFast takes no other): one level without the rule of ink 255 (the finest
            // step), two with it, three with it and the large drop in both planes.
            if (levels == 1)
                (forward ? rowDots<true, 1, 0> : rowDots<false, 1, 0>)(L, c0, n, read, write, hi, lo, planeBytes, noise,
                                                                       s, lanes, any);
            else if (levels == 2)
                (forward ? rowDots<true, 2, 1> : rowDots<false, 2, 1>)(L, c0, n, read, write, hi, lo, planeBytes, noise,
                                                                       s, lanes, any);
            else
                (forward ? rowDots<true, 3, 2> : rowDots<false, 3, 2>)(L, c0, n, read, write, hi, lo, planeBytes, noise,
                                                                       s, lanes, any);
            std::swap(read, write);
            std::swap(ws, rs);
        }
    }
    // The last two rows go back into the error rows (the one written last is now `read`, in slot rs).
    const int inks = mono ? 1 : 4;
    const int first = mono ? kK : 0;
    if (out >= 2) {
        putRows(rs == 0 ? read + 2 : write + 2, rs == 0 ? write + 2 : read + 2, c0, n, first, E);
    } else if (out == 1) {
        for (int k = first; k < first + inks; ++k)
            for (LONG i = 0; i < n; ++i) E[k][2 * (c0 + i) + 4 + rs] = read[i + 2][k];
    }
    pdev->errline = static_cast<short>((pdev->errline + dup * line) % 2);
    return _mm_movemask_epi8(_mm_cmpeq_epi8(any, _mm_setzero_si128())) != 0xFFFF;
}

// The single-drop routine of the coarser steps keeps one error row an ink, entry x + 2 for column x: ahead of the
// dot the row being diffused, behind it the next row. A dot's value is its ink plus an eighth of its entry, to
// which the two dots before it have added twice and once their residuals; two columns behind it goes the sum of the
// residual, three times the one before it and the one before that with the remainder of its eighth. The dots ahead
// need only the two residuals before them, kept in registers; what goes behind is kept in step and stored as the
// routine stores it, and the row's end left as the routine leaves it.

// The three parts of the jitter table (whole, halved, quartered), each with its first sixteen entries again at its
// end, so that sixteen entries on from any cursor are read at once.
const BYTE (*jitterParts())[256 + 16] {
    static const auto* table = [] {
        static BYTE t[3][256 + 16];
        for (int part = 0; part < 3; ++part)
            for (int i = 0; i < 256 + 16; ++i) t[part][i] = qr6::RANDTBL[256 * part + (i & 255)];
        return t;
    }();
    return table;
}

// Sixteen entries of a jitter part from the cursor on, to the lanes by pick.
__attribute__((target("avx2"), always_inline)) inline __m256i jitterAt(const BYTE* part, __m256i pick) {
    const __m128i sixteen = _mm_loadu_si128(reinterpret_cast<const __m128i*>(part));
    return _mm256_shuffle_epi8(_mm256_broadcastsi128_si256(sixteen), pick);
}

// Every dot's threshold: the row's matrix entry, raised for every ink that is neither 0 nor 255 by the next jitter
// entry, each rise kept for the inks after it in the pixel (the routine's order), the pixels in the row's direction.
// Four pixels at a time: their sixteen inks put in the routine's order, the jitter entry of each ink is where the
// cursor stands after the inks before it that take one.
__attribute__((target("avx2"))) void rowJitter(const BYTE* thr, LONG st, LONG n, bool forward, BYTE& randpos,
                                                Scratch& s) {
    const __m256i zero = _mm256_setzero_si256(), k255 = _mm256_set1_epi16(255);
    const BYTE (*parts)[256 + 16] = jitterParts();
    for (LONG k = 0; k < n; k += 4) {
        const LONG i = forward ? k : n - 4 - k;  // the four pixels i .. i + 3
        __m256i v = _mm256_load_si256(reinterpret_cast<const __m256i*>(s.ink[i]));
        if (!forward) v = _mm256_permute4x64_epi64(v, 0x1B);
        v = inRoutineOrder(v);
        const __m256i takes = _mm256_andnot_si256(_mm256_or_si256(_mm256_cmpeq_epi16(v, zero), _mm256_cmpeq_epi16(v, k255)),
                                                  _mm256_cmpeq_epi16(v, v));
        // The k-th lane that takes a jitter entry takes the one k on from the cursor, of its part: each part's sixteen
        // from the cursor on, picked by byte shuffle (the high byte of each lane's pick zeroes its high byte).
        const __m256i pick = _mm256_or_si256(takenBefore(takes), _mm256_set1_epi16(static_cast<short>(0x8000)));
        // The jitter's part for the ink value: whole in the middle tones, halved and quartered toward the ends.
        const __m256i mid = _mm256_and_si256(_mm256_cmpgt_epi16(v, _mm256_set1_epi16(63)),
                                             _mm256_cmpgt_epi16(_mm256_set1_epi16(192), v));
        const __m256i inner = _mm256_and_si256(_mm256_cmpgt_epi16(v, _mm256_set1_epi16(15)),
                                               _mm256_cmpgt_epi16(_mm256_set1_epi16(240), v));
        const __m256i jitter = _mm256_blendv_epi8(
            _mm256_blendv_epi8(jitterAt(parts[2] + randpos, pick), jitterAt(parts[1] + randpos, pick), inner),
            jitterAt(parts[0] + randpos, pick), mid);
        __m256i rise = _mm256_and_si256(jitter, takes);
        // Each ink's rise with those before it in the pixel.
        rise = _mm256_add_epi16(rise, _mm256_slli_epi64(rise, 16));
        rise = _mm256_add_epi16(rise, _mm256_slli_epi64(rise, 32));
        rise = inMemoryOrder(rise);
        if (!forward) rise = _mm256_permute4x64_epi64(rise, 0x1B);
        randpos = static_cast<BYTE>(randpos + std::popcount(static_cast<unsigned>(_mm256_movemask_epi8(takes))) / 2);
        // The four pixels' matrix entries, each into the four lanes of its pixel (st is a multiple of 16: they do
        // not wrap).
        std::uint32_t m;
        std::memcpy(&m, thr + ((st + i) & 127), 4);
        const __m128i x = _mm_cvtepu8_epi16(_mm_cvtsi32_si128(static_cast<int>(m)));
        const __m128i pairs = _mm_unpacklo_epi16(x, x);
        const __m256i matrix = _mm256_set_m128i(_mm_unpackhi_epi32(pairs, pairs), _mm_unpacklo_epi32(pairs, pairs));
        _mm256_store_si256(reinterpret_cast<__m256i*>(s.thre[i]), _mm256_add_epi16(matrix, rise));
    }
}

// A dot from its threshold on taking 255 off; ink 255 always a dot, moving 16 toward the noise; ink 0 relaxing by 16.
constexpr DropLevels kSingle{-1, kNever, kNever, 255, 0, 0, true, true, 16};

// One row's dots in the row's direction over A, the error rows' entries st .. st + n + 3 at index i - st.
template <bool Forward>
__attribute__((target("avx2"))) void rowDotsSingle(LONG st, LONG n, short (*A)[4], BYTE* line,
                                                   const short (*noiseRow)[4], const Scratch& s, Lanes& lanes,
                                                   __m128i& any) {
    constexpr int d = Forward ? 1 : -1;
    auto load = [](const short* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); };
    auto keep = [](short* p, __m128i x) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), x); };
    const __m128i zero = _mm_setzero_si128();
    __m128i a1 = zero, a2 = zero;  // the residuals of the two dots before
    __m128i S1 = zero, S2 = zero;  // and their sums
    __m128i P0 = zero, P1 = zero;  // what the next row's entries one and two columns behind hold so far
    LONG i = Forward ? 0 : n - 1;  // the dot's entry is A[i + 2]
    LONG byte = (st + i) / 8;
    for (LONG chunk = 0; chunk < n; chunk += kChunk) {
        const int len = static_cast<int>(std::min<LONG>(kChunk, n - chunk));
        const LONG i0 = Forward ? chunk : n - chunk - len;
        prepareLanes<3, 1, 2>(kSingle, i0, len, noiseRow, nullptr, s, lanes);
        for (int group = 0; group < len; group += 8) {
            __m128i acc = zero;
            for (int step = 0; step < 8; ++step, i += d) {
                const int j = static_cast<int>(i - i0);
                const __m128i S = _mm_add_epi16(ahead(_mm_add_epi16(load(A[i + 2]), a2)), _mm_add_epi16(a1, a1));
                const __m128i m1 = _mm_cmpgt_epi16(S, load(lanes.s1[j]));
                // S / 8 truncated, and what the truncation left.
                const __m128i q = _mm_sign_epi16(_mm_srli_epi16(_mm_abs_epi16(S), 3), S);
                const __m128i ceiling = _mm_srli_epi16(_mm_or_si128(m1, load(lanes.notZero[j])), 1);
                const __m128i y = _mm_blendv_epi8(load(lanes.y0[j]), load(lanes.y1[j]), m1);
                const __m128i out = _mm_min_epi16(_mm_add_epi16(y, q), ceiling);
                const __m128i rest = _mm_sub_epi16(S, _mm_slli_epi16(q, 3));
                keep(A[i + 2 - 2 * d], _mm_add_epi16(P0, out));
                P0 = _mm_add_epi16(P1, _mm_add_epi16(out, _mm_add_epi16(out, out)));
                P1 = _mm_add_epi16(out, rest);
                a2 = a1;
                a1 = out;
                S2 = S1;
                S1 = S;
                const __m128i dot = _mm_or_si128(_mm_and_si128(m1, load(lanes.general[j])), load(lanes.full[j]));
                acc = _mm_sub_epi16(_mm_add_epi16(acc, acc), _mm_unpacklo_epi64(zero, dot));
            }
            storeGroup<Forward>(acc, nullptr, line, QR6_PLANE_BYTES, byte, any);
            byte += d;
        }
    }
    // The row's end: the entry of the dot before the last keeps its sum, the next two take what was kept in step,
    // the one after them the last residual.
    const LONG h = (Forward ? n - 1 : 0) + 2;
    keep(A[h - d], S2);
    keep(A[h], P0);
    keep(A[h + d], P1);
    keep(A[h + 2 * d], _mm_add_epi16(load(A[h + 2 * d]), a1));
}

__attribute__((target("avx2"))) BOOL diffuseSingleRows(_DEVDATA* pdev, LONG height, _SURFOBJ* pso, int line, LONG st,
                                                       LONG dt, Scratch& s) {
    const RowSource src(pdev, pso);
    const long pageRow = static_cast<long>(pdev->NBand) * pdev->BandDepth + height;
    ED_BUF_T* E[4] = {pdev->ErrorBuff0, pdev->ErrorBuff1, pdev->ErrorBuff2, pdev->ErrorBuff3};
    short (*A)[4] = s.carried[0];
    for (LONG i = 0; i < dt + 4; ++i)
        for (int k = 0; k < 4; ++k) A[i][k] = E[k][st + i];
    columnNoise(st, dt, 1, s);
    Lanes lanes;
    __m128i any = _mm_setzero_si128();
    // The jitter starts at the same entry on every call.
    BYTE randpos = 0;
    for (int r = 0; r < line; ++r) {
        src.inks(height + r, st, dt, s);
        rowJitter(qr6::THRE_DIF_LOW[(pageRow + r) & 127], st, dt, (r & 1) == 0, randpos, s);
        BYTE* lo = pdev->CMYKbuffer + r * 4 * QR6_PLANE_BYTES;
        if ((r & 1) == 0)
            rowDotsSingle<true>(st, dt, A, lo, s.noise[0], s, lanes, any);
        else
            rowDotsSingle<false>(st, dt, A, lo, s.noise[0], s, lanes, any);
    }
    if (line > 0)
        for (int k = src.mono ? kK : 0; k < 4; ++k)
            for (LONG i = 0; i < dt + 4; ++i) E[k][st + i] = A[i][k];
    return _mm_movemask_epi8(_mm_cmpeq_epi8(any, _mm_setzero_si128())) != 0xFFFF;
}

// The scratch rows when the fast forms serve this call (processor, colour table, memory), else null.
Scratch* servingScratch(const _DEVDATA* pdev) {
    if (!qr6conv::RowConverter::Fast()) return nullptr;
    if (pdev->dm.dmPublic.dmColor == 2) {
        // The call's colour cache starts as white with no ink: the table must give white no ink too.
        const BYTE* table = static_cast<const BYTE*>(pdev->LUTpointer);
        if (table == nullptr) return nullptr;
        const BYTE* white = table + 1156 * 16 + 68 * 16 + 4 * 16;
        if ((white[0] | white[1] | white[2] | white[3]) != 0) return nullptr;
    }
    return scratch();
}

bool diffuseFast(const DropLevels& levels, int dup, _DEVDATA* pdev, LONG height, _SURFOBJ* pso, int line, LONG st,
                 LONG dt, BOOL& result) {
    const int count = levels.d2 == kNever ? 1 : levels.d3 == kNever ? 2 : 3;
    const int full = levels.fullInk ? (levels.largeLow ? 2 : 1) : 0;
    if (full != count - 1) return false;
    Scratch* s = servingScratch(pdev);
    if (s == nullptr) return false;
    clipSpan(pdev, pso, 2 * dup, st, dt);
    if (dt == 0) {
        result = 0;
        return true;
    }
    result = diffuseRows(levels, dup, pdev, height, pso, line, st, dt, *s) ? 1 : 0;
    return true;
}

}  // namespace

bool diffuseMultiFast(const DropLevels& levels, _DEVDATA* pdev, LONG height, _SURFOBJ* pso, int line, LONG st,
                      LONG dt, BOOL& result) {
    return diffuseFast(levels, 1, pdev, height, pso, line, st, dt, result);
}

bool diffuseFineFast(_DEVDATA* pdev, LONG height, _SURFOBJ* pso, int line, LONG st, LONG dt, BOOL& result) {
    // One dot size: a dot from t + 5 on, taking 350 off; ink 255 has no rule of its own; ink 0 relaxes by 16.
    constexpr DropLevels kFine{4, kNever, kNever, 350, 0, 0, false, false, 16};
    return diffuseFast(kFine, 2, pdev, height, pso, line, st, dt, result);
}

bool diffuseSingleFast(_DEVDATA* pdev, LONG height, _SURFOBJ* pso, int line, LONG st, LONG dt, BOOL& result) {
    Scratch* s = servingScratch(pdev);
    if (s == nullptr) return false;
    clipSpan(pdev, pso, 1, st, dt);
    result = dt == 0 ? 0 : diffuseSingleRows(pdev, height, pso, line, st, dt, *s) ? 1 : 0;
    return true;
}

#else

bool diffuseMultiFast(const DropLevels&, _DEVDATA*, LONG, _SURFOBJ*, int, LONG, LONG, BOOL&) { return false; }
bool diffuseFineFast(_DEVDATA*, LONG, _SURFOBJ*, int, LONG, LONG, BOOL&) { return false; }
bool diffuseSingleFast(_DEVDATA*, LONG, _SURFOBJ*, int, LONG, LONG, BOOL&) { return false; }

#endif

}  // namespace qr6diff
