// Inked extent of a band, shared by the cores: the first and last columns that hold a pixel other than white.
//
// A core whose machine wants the span in whole groups of columns sets NI_CORE_SPAN_ALIGN in its records header
// (pdev.h): the left edge is then rounded down and the right edge (one past the last inked column) up to a multiple
// of it; a blank band gives the band width, rounded down, and 0. Without it the edges are exact.
#include <algorithm>
#include <bit>
#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "CoreEntry.h"

#ifndef NI_CORE_SPAN_ALIGN
#define NI_CORE_SPAN_ALIGN 1
#endif
static_assert(NI_CORE_SPAN_ALIGN > 0 && (NI_CORE_SPAN_ALIGN & (NI_CORE_SPAN_ALIGN - 1)) == 0,
              "NI_CORE_SPAN_ALIGN must be a power of two");

namespace {

constexpr LONG kAlign = NI_CORE_SPAN_ALIGN;

inline bool Inked24(const BYTE* px) { return px[1] != 0xFF || px[2] != 0xFF || px[3] != 0xFF; }
inline bool Inked8(const BYTE* px) { return px[0] != 0xFF; }

// Inked pixels among the 16 bytes at p (four 32-bit or sixteen 8-bit pixels): one bit per byte, set on the bytes
// of inked pixels (for 32-bit pixels all four bits of a pixel alike).
template <int kBytes>
inline unsigned InkedMask16(const BYTE* p) {
#if defined(__SSE2__)
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    if constexpr (kBytes == 4) {
        // The first byte of a 32-bit pixel is not part of its colour.
        v = _mm_or_si128(v, _mm_set1_epi32(0xFF));
        const __m128i white = _mm_cmpeq_epi32(v, _mm_set1_epi32(-1));
        return ~static_cast<unsigned>(_mm_movemask_epi8(white)) & 0xFFFFu;
    } else {
        const __m128i white = _mm_cmpeq_epi8(v, _mm_set1_epi8(-1));
        return ~static_cast<unsigned>(_mm_movemask_epi8(white)) & 0xFFFFu;
    }
#else
    unsigned m = 0;
    for (int i = 0; i < 16; i += kBytes) {
        const bool inked = kBytes == 4 ? Inked24(p + i) : Inked8(p + i);
        if (inked) m |= ((1u << kBytes) - 1) << i;
    }
    return m;
#endif
}

// The extent finders scan the rows the band really has: on the page's last band only its last rows, so a short
// final band is never read past its end. Full bands scan every row as before. The result equals a column-by-column
// scan: the first (last) inked column is the smallest (largest) of every row's first (last) inked column. Rows
// are read in memory order, sixteen bytes at a time, and a row stops at the best column found so far.
template <int kBytes, bool (*kInked)(const BYTE*)>
LONG ScanLeft(_DEVDATA* pdev, _SURFOBJ* pso) {
    constexpr LONG kLanes = 16 / kBytes;
    const LONG cx = pso->sizlBitmap.cx;
    const LONG rows = BandRows(pdev, pso);
    LONG best = cx;
    for (LONG r = 0; r < rows && best > 0; ++r) {
        const BYTE* row = static_cast<const BYTE*>(pso->pvScan0) + static_cast<std::ptrdiff_t>(r) * pso->lDelta;
        LONG x = 0;
        for (; x + kLanes <= best; x += kLanes) {
            const unsigned m = InkedMask16<kBytes>(row + static_cast<std::ptrdiff_t>(x) * kBytes);
            if (m) {
                best = x + static_cast<LONG>(std::countr_zero(m)) / kBytes;
                break;
            }
        }
        for (; x < best; ++x)
            if (kInked(row + static_cast<std::ptrdiff_t>(x) * kBytes)) {
                best = x;
                break;
            }
    }
    if (best < cx) {
        pdev->epMode |= 1;
        return best;
    }
    pdev->epMode &= ~1;
    return cx;
}

template <int kBytes, bool (*kInked)(const BYTE*)>
LONG ScanRight(_DEVDATA* pdev, _SURFOBJ* pso) {
    constexpr LONG kLanes = 16 / kBytes;
    const LONG cx = pso->sizlBitmap.cx;
    const LONG rows = BandRows(pdev, pso);
    LONG best = 0;  // one past the last inked column found so far
    for (LONG r = 0; r < rows && best < cx; ++r) {
        const BYTE* row = static_cast<const BYTE*>(pso->pvScan0) + static_cast<std::ptrdiff_t>(r) * pso->lDelta;
        LONG hi = cx;  // columns from hi on are blank in this row
        bool found = false;
        for (; hi - kLanes >= best; hi -= kLanes) {
            const unsigned m = InkedMask16<kBytes>(row + static_cast<std::ptrdiff_t>(hi - kLanes) * kBytes);
            if (m) {
                best = hi - kLanes + (31 - static_cast<LONG>(std::countl_zero(m))) / kBytes + 1;
                found = true;
                break;
            }
        }
        if (found) continue;
        for (LONG x = hi - 1; x >= best; --x)
            if (kInked(row + static_cast<std::ptrdiff_t>(x) * kBytes)) {
                best = x + 1;
                break;
            }
    }
    if (best > 0) pdev->epMode |= 1;
    else pdev->epMode &= ~1;
    return best;
}

LONG AlignDown(LONG x) { return x & ~(kAlign - 1); }
LONG AlignUp(LONG x) { return (x + kAlign - 1) & ~(kAlign - 1); }

}  // namespace

LONG BandRows(const _DEVDATA* pdev, const _SURFOBJ* pso) {
    LONG rows = pso->sizlBitmap.cy;
    if (static_cast<int>(pdev->NBand) == static_cast<int>(pdev->numBands) - 1)
        rows = std::min<LONG>(rows, pdev->LastBandSz);
    return std::max<LONG>(rows, 0);
}

LONG Cutspc_left24(_DEVDATA* pdev, _SURFOBJ* pso) { return AlignDown(ScanLeft<4, Inked24>(pdev, pso)); }
LONG Cutspc_left8(_DEVDATA* pdev, _SURFOBJ* pso) { return AlignDown(ScanLeft<1, Inked8>(pdev, pso)); }
LONG Cutspc_right24(_DEVDATA* pdev, _SURFOBJ* pso) { return AlignUp(ScanRight<4, Inked24>(pdev, pso)); }
LONG Cutspc_right8(_DEVDATA* pdev, _SURFOBJ* pso) { return AlignUp(ScanRight<1, Inked8>(pdev, pso)); }
