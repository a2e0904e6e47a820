// The multi-drop error diffusion with the four inks of a pixel side by side in one vector: the same errors, drops
// and planes as the routine of diffm.h, which stays as the reference.
//
// What is cheap to do for a whole row is done before the row's dots, so that the loop over the dots holds little
// more than the path from one dot's error to the next: the row's ink values (colour conversion eight pixels at a
// time), every dot's threshold (the perturbation depends on the ink values and the column only), and the read row's
// part of the gather filter. The inks never meet in the filter or the decision, and 16-bit lane arithmetic wraps
// exactly as the stored errors do, so one vector step per dot gives the four inks' results.
#include "diffm.h"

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

// Per-call working rows, kept for the thread: columns of the span (two more each side for the carried rows), four
// 16-bit lanes a column in the error rows' ink order (cyan, magenta, yellow, black).
struct Scratch {
    alignas(32) short ink[kMaxSpan][4];
    alignas(32) short thre[kMaxSpan][4];
    alignas(32) short rest[kMaxSpan][4];
    alignas(32) short carried[2][kMaxSpan + 4][4];
    alignas(32) CMYKQUAD quad[kMaxSpan];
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

// Every dot's threshold: the matrix entry, or in forward rows the perturbed one where the rule holds, the cursor
// taking the inks in the routine's order.
void rowThresholds(const BYTE* thr, LONG st, LONG n, bool forward, bool oddPair, Perturbation& pert, Scratch& s) {
    for (LONG i = 0; i < n; ++i) {
        const int m = static_cast<int>((st + i) & 127);
        const short t = thr[m];
        short* out = s.thre[i];
        out[0] = out[1] = out[2] = out[3] = t;
        if (!forward || (m & 1) != 0) continue;
        for (int ink : kInkOrder) {
            const bool twoMod = ink == kK || ink == kC;
            out[ink] = static_cast<short>(pert.threshold(perturbs(oddPair, twoMod, m, s.ink[i][ink]), t));
        }
    }
}

// The read row's part of the gather for each column: R(x-2) + R(x+2) + 2 (R(x-1) + R(x+1)) + 4 R(x).
__attribute__((target("avx2"))) void rowRest(const short (*read)[4], LONG n, Scratch& s) {
    for (LONG i = 0; i < n; i += 4) {
        const __m256i* p = reinterpret_cast<const __m256i*>(read[i]);  // columns i - 2 .. i + 1
        const __m256i r0 = _mm256_loadu_si256(p), r4 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(read[i + 4]));
        const __m256i r1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(read[i + 1]));
        const __m256i r3 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(read[i + 3]));
        const __m256i r2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(read[i + 2]));
        const __m256i sum = _mm256_add_epi16(_mm256_add_epi16(_mm256_add_epi16(r0, r4), _mm256_slli_epi16(_mm256_add_epi16(r1, r3), 1)),
                                             _mm256_slli_epi16(r2, 2));
        _mm256_store_si256(reinterpret_cast<__m256i*>(s.rest[i]), sum);
    }
}

// One row's dots in the row's direction. cur holds the row being written at index x - st + 2 (its two columns
// either side are the error row's own, never written here).
template <bool Forward>
__attribute__((target("avx2"))) void rowDots(const DropLevels& L, LONG st, LONG n, short (*cur)[4], BYTE* hiLine,
                                             BYTE* loLine, const Scratch& s, __m128i& any) {
    constexpr int d = Forward ? 1 : -1;
    const __m128i k255 = _mm_set1_epi16(255), kMax = _mm_set1_epi16(32767);
    const __m128i d1 = _mm_set1_epi16(L.d1), d2 = _mm_set1_epi16(L.d2), d3 = _mm_set1_epi16(L.d3);
    const __m128i a1 = _mm_set1_epi16(L.a1), a2 = _mm_set1_epi16(L.a2), a3 = _mm_set1_epi16(L.a3);
    const __m128i fullLow = _mm_set1_epi16(L.largeLow ? -1 : 0);
    const __m128i fullK = _mm_set1_epi16(-255 - 32 + 64), zeroK = _mm_set1_epi16(32), relax = _mm_set1_epi16(64);
    const __m128i bit = _mm_set1_epi16(Forward ? 1 : 0x80);
    LONG i = Forward ? 0 : n - 1;
    __m128i w1 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cur[i + 2 - d]));
    __m128i w2 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cur[i + 2 - 2 * d]));
    __m128i acc = _mm_setzero_si128();
    LONG byte = (st + i) / 8;
    for (LONG done = 0; done < n; ++done, i += d) {
        const LONG x = st + i;
        const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s.ink[i]));
        const __m128i t = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s.thre[i]));
        const __m128i noise = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(qr6::INITERR + ((4 * x) & 255)));
        // Ink 255 takes the large drop and moves 32 toward the noise; ink 0 takes none and relaxes toward it (never
        // above 0 from below). Both are the general rule with other levels: the first compares with the noise,
        // the others never hold.
        const __m128i full = _mm_cmpeq_epi16(v, k255), zero = _mm_cmpeq_epi16(v, _mm_setzero_si128());
        const __m128i special = _mm_or_si128(full, zero);
        const __m128i t1 = _mm_blendv_epi8(_mm_adds_epi16(t, d1), _mm_add_epi16(noise, _mm_and_si128(full, k255)), special);
        const __m128i t2 = _mm_blendv_epi8(_mm_adds_epi16(t, d2), kMax, special);
        const __m128i t3 = _mm_blendv_epi8(_mm_adds_epi16(t, d3), kMax, special);
        const __m128i K = _mm_or_si128(_mm_and_si128(full, fullK), _mm_and_si128(zero, zeroK));
        const __m128i A1 = _mm_blendv_epi8(a1, relax, special);
        const __m128i A2 = _mm_andnot_si128(special, a2), A3 = _mm_andnot_si128(special, a3);
        // The dot: S = rest + 2 W(x - 2d) + 4 W(x - d), new value = ink + S / 16 truncated.
        // The dot: S = rest + 2 W(x - 2d) + 4 W(x - d) (16-bit), new value = ink + S / 16 truncated.
        const __m128i sum = _mm_add_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s.rest[i])),
                                          _mm_add_epi16(_mm_add_epi16(w2, w2), _mm_slli_epi16(w1, 2)));
        const __m128i q = _mm_srai_epi16(_mm_add_epi16(sum, _mm_and_si128(_mm_srai_epi16(sum, 15), _mm_set1_epi16(15))), 4);
        const __m128i e = _mm_add_epi16(v, q);
        const __m128i m1 = _mm_cmpgt_epi16(e, t1), m2 = _mm_cmpgt_epi16(e, t2), m3 = _mm_cmpgt_epi16(e, t3);
        const __m128i taken = _mm_add_epi16(_mm_and_si128(m1, A1), _mm_add_epi16(_mm_and_si128(m2, A2), _mm_and_si128(m3, A3)));
        const __m128i ceiling = _mm_srli_epi16(_mm_or_si128(m1, _mm_cmpeq_epi16(zero, _mm_setzero_si128())), 1);
        const __m128i out = _mm_min_epi16(_mm_sub_epi16(_mm_add_epi16(e, K), taken), ceiling);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(cur[i + 2]), out);
        w2 = w1;
        w1 = out;
        // The drop's two bits: the second plane's (hi) for medium and large, the first plane's (lo) for small, and
        // large where the routine's large drop has it.
        const __m128i hi = _mm_or_si128(m2, full);
        const __m128i lo = _mm_or_si128(_mm_andnot_si128(special, _mm_or_si128(_mm_andnot_si128(m2, m1), m3)),
                                        _mm_and_si128(full, fullLow));
        const __m128i both = _mm_and_si128(_mm_unpacklo_epi64(hi, lo), bit);
        acc = Forward ? _mm_or_si128(_mm_slli_epi16(acc, 1), both) : _mm_or_si128(_mm_srli_epi16(acc, 1), both);
        if ((done & 7) == 7) {
            const __m128i bytes = _mm_packus_epi16(acc, acc);
            any = _mm_or_si128(any, bytes);
            alignas(8) BYTE b[8];
            _mm_storel_epi64(reinterpret_cast<__m128i*>(b), bytes);
            for (int k = 0; k < 4; ++k) {
                hiLine[k * QR6_PLANE_BYTES + byte] = b[k];
                loLine[k * QR6_PLANE_BYTES + byte] = b[4 + k];
            }
            acc = _mm_setzero_si128();
            byte += d;
        }
    }
}

__attribute__((target("avx2"))) BOOL diffuseRows(const DropLevels& L, _DEVDATA* pdev, LONG height, _SURFOBJ* pso,
                                                 int line, LONG st, LONG n, Scratch& s) {
    const bool mono = pdev->dm.dmPublic.dmColor != 2;
    const short (*ucr)[4] = ucrTable(pdev);
    int yCap = 255;
    if (!mono) {
        MYRGBTRIP black{0, 0, 0, 0};
        CMYKQUAD q{};
        RgbToCmyk(&black, &q, pdev);
        yCap = 255 - q.cmykYellow;
    }
    const qr6conv::RowConverter conv(pdev->RGBadjsut, static_cast<const BYTE*>(pdev->LUTpointer));
    const LONG bandRows = BandRows(pdev, pso);
    const long pageRow = static_cast<long>(pdev->NBand) * pdev->BandDepth + height;
    Perturbation pert{static_cast<int>(pdev->threPcnt) & 1023};
    int ws, rs;
    setEDLines(pdev, 2 * st, ws, rs);
    ED_BUF_T* E[4] = {pdev->ErrorBuff0, pdev->ErrorBuff1, pdev->ErrorBuff2, pdev->ErrorBuff3};

    // The carried rows, column x at index x - st + 2: the read row whole, the written row's two columns either side
    // (those the row starts from), all from the error rows. Columns outside the span are never written in a call.
    short (*read)[4] = s.carried[0];
    short (*write)[4] = s.carried[1];
    for (LONG i = -2; i < n + 2; ++i)
        for (int k = 0; k < 4; ++k) {
            read[i + 2][k] = E[k][2 * (st + i) + 4 + rs];
            if (i < 0 || i >= n) write[i + 2][k] = E[k][2 * (st + i) + 4 + ws];
        }

    __m128i any = _mm_setzero_si128();
    constexpr LONG kStride = 4 * QR6_PLANE_BYTES;
    for (int r = 0; r < line; ++r) {
        const bool forward = (r & 1) == 0;
        const LONG y = height + r;
        const BYTE* row = y >= 0 && y < bandRows ? static_cast<const BYTE*>(pso->pvScan0) + y * pso->lDelta : nullptr;
        rowInks(pdev, pso, row, st, n, mono, ucr, yCap, conv, s);
        rowThresholds(qr6::THRE_BN[(pageRow + r) & 127], st, n, forward, ((r / 2) & 1) != 0, pert, s);
        rowRest(read, n, s);
        BYTE* hi = pdev->CMYKbuffer1 + r * kStride;
        BYTE* lo = pdev->CMYKbuffer + r * kStride;
        if (forward)
            rowDots<true>(L, st, n, write, hi, lo, s, any);
        else
            rowDots<false>(L, st, n, write, hi, lo, s, any);
        std::swap(read, write);
        std::swap(ws, rs);
    }
    // The last two rows go back into the error rows (the one written last is now `read`, in slot rs).
    const int inks = mono ? 1 : 4;
    const int first = mono ? kK : 0;
    for (int back = 0; back < std::min(line, 2); ++back) {
        const short (*rowData)[4] = back == 0 ? read : write;
        const int slot = back == 0 ? rs : ws;
        for (int k = first; k < first + inks; ++k)
            for (LONG i = 0; i < n; ++i) E[k][2 * (st + i) + 4 + slot] = rowData[i + 2][k];
    }
    pdev->errline = static_cast<short>((pdev->errline + line) % 2);
    return _mm_movemask_epi8(_mm_cmpeq_epi8(any, _mm_setzero_si128())) != 0xFFFF;
}

}  // namespace

bool diffuseMultiFast(const DropLevels& levels, _DEVDATA* pdev, LONG height, _SURFOBJ* pso, int line, LONG st,
                      LONG dt, BOOL& result) {
    if (!qr6conv::RowConverter::Fast()) return false;
    if (pdev->dm.dmPublic.dmColor == 2) {
        // The call's colour cache starts as white with no ink: the table must give white no ink too.
        const BYTE* table = static_cast<const BYTE*>(pdev->LUTpointer);
        if (table == nullptr) return false;
        const BYTE* white = table + 1156 * 16 + 68 * 16 + 4 * 16;
        if ((white[0] | white[1] | white[2] | white[3]) != 0) return false;
    }
    Scratch* s = scratch();
    if (s == nullptr) return false;
    clipSpan(pdev, pso, 2, st, dt);
    if (dt == 0) {
        result = 0;
        return true;
    }
    result = diffuseRows(levels, pdev, height, pso, line, st, dt, *s) ? 1 : 0;
    return true;
}

#else

bool diffuseMultiFast(const DropLevels&, _DEVDATA*, LONG, _SURFOBJ*, int, LONG, LONG, BOOL&) { return false; }

#endif

}  // namespace qr6diff
