// Ordered dither of the QNM core.
//
// Each source pixel becomes n output dots; output dot x of a row meets threshold column x mod 128 of the row's
// matrix row, and the matrix rows run on down the page across chunks and bands. Bits are gathered per ink in a
// shift byte and stored eight dots at a time, so only the bytes that cover the span are written.
#include "dither.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>

#include <emmintrin.h>

#include "calbink.h"
#include "colorlut.h"

namespace {

constexpr LONG kPlaneDots = kDitherPlaneBytes * 8;
constexpr int kGreyCurve = 1280;  // curve 5 of RGBadjsut

// The part of the requested chunk that lies inside the band, the plane rows and the chunk buffer. For what the band
// driver passes this is the request itself; anything else is cut down rather than read or written out of bounds.
struct Span {
    LONG rows = 0;   // rows to halftone
    LONG first = 0;  // first source column
    LONG cols = 0;   // source columns
    LONG X0 = 0;     // first output dot
    LONG N = 0;      // output dots per row
    unsigned t = 0;  // threshold row of the first row
};

bool makeSpan(const _DEVDATA* pdev, LONG height, const _SURFOBJ* pso, int nRasterSize, LONG OffsetS, LONG loopC,
              int n, Span& s) {
    if (pdev == nullptr || pso == nullptr || pdev->CMYKbuffer == nullptr || pso->pvScan0 == nullptr) return false;
    if (height < 0 || nRasterSize <= 0 || loopC <= 0) return false;
    long long rows = std::min(nRasterSize, static_cast<int>(kDitherMaxRows));
    if (pso->sizlBitmap.cy > 0) rows = std::min<long long>(rows, static_cast<long long>(pso->sizlBitmap.cy) - height);
    long long first = std::max<long long>(OffsetS, 0);
    long long end = static_cast<long long>(OffsetS) + loopC;
    end = std::min<long long>(end, pso->sizlBitmap.cx);
    end = std::min<long long>(end, kPlaneDots / n);
    if (rows <= 0 || end <= first) return false;
    s.rows = static_cast<LONG>(rows);
    s.first = static_cast<LONG>(first);
    s.cols = static_cast<LONG>(end - first);
    s.X0 = s.first * n;
    s.N = s.cols * n;
    s.t = static_cast<unsigned>((static_cast<unsigned long long>(pdev->NBand) * pdev->BandDepth +
                                 static_cast<unsigned long long>(height)) & 127u);
    return true;
}

const BYTE* sourceRow(const _SURFOBJ* pso, LONG row) {
    return static_cast<const BYTE*>(pso->pvScan0) + static_cast<std::ptrdiff_t>(row) * pso->lDelta;
}

// Colour rows go through in segments of output dots: the segment's pixels are converted in one run straight into
// four planes of 16-bit ink amounts (one entry per dot; pixels of several dots are spread afterwards), and the
// planes are compared with the row's thresholds sixteen dots at a time.
template <int n>
struct Segment {
    // Dots per segment: a multiple of 16 (the comparison step) and of n (whole pixels in the middle segments).
    static constexpr LONG kDots = n == 3 ? 480 : 512;
    // Slack before and after the segment for the dots of pixels that straddle its ends and for the spreading's
    // last group of eight pixels.
    static constexpr LONG kLead = 16;
    static constexpr LONG kPlane = (kLead + kDots + 8 * n + 16 + 7) & ~LONG{7};
    // Pixels touching a segment, with room for the spreading's last group of eight (whole 16-byte rows).
    static constexpr LONG kPixels = (kDots / n + 2 + 7 + 7) & ~LONG{7};

    alignas(16) short plane[4][kPlane];
    alignas(16) short pixel[4][n == 1 ? 1 : kPixels];  // amounts per pixel, before spreading
};

// Byte with its bits in the opposite order: the comparison's masks hold the first dot in the low bit.
constexpr std::array<BYTE, 256> kReversed = [] {
    std::array<BYTE, 256> r{};
    for (unsigned v = 0; v < 256; ++v) {
        unsigned b = 0;
        for (unsigned i = 0; i < 8; ++i) b |= ((v >> i) & 1u) << (7 - i);
        r[v] = static_cast<BYTE>(b);
    }
    return r;
}();

// Levels of a matrix row: four times each threshold.
void levelRow(unsigned t, short* level)
{
    const unsigned char* thre = DITHER128[t];
    for (unsigned i = 0; i < 128; ++i) level[i] = static_cast<short>(thre[i] * 4);
}

// Bits of sixteen dots whose amounts exceed their levels, dot i in bit i.
inline unsigned dotMask(const short* amounts, __m128i level0, __m128i level1)
{
    const __m128i a0 = _mm_load_si128(reinterpret_cast<const __m128i*>(amounts));
    const __m128i a1 = _mm_load_si128(reinterpret_cast<const __m128i*>(amounts + 8));
    return static_cast<unsigned>(
        _mm_movemask_epi8(_mm_packs_epi16(_mm_cmpgt_epi16(a0, level0), _mm_cmpgt_epi16(a1, level1))));
}

// Pixel amounts [0, count) to dots from dst on, n dots each; may write up to 8 n - 1 dots past the last pixel's.
template <int n>
inline void spread(const short* from, LONG count, short* dst)
{
    if constexpr (n == 2 || n == 4) {
        for (LONG i = 0; i < count; i += 8, dst += 8 * n) {
            const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(from + i));
            const __m128i lo = _mm_unpacklo_epi16(v, v), hi = _mm_unpackhi_epi16(v, v);
            if constexpr (n == 2) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), lo);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 8), hi);
            } else {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_unpacklo_epi32(lo, lo));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 8), _mm_unpackhi_epi32(lo, lo));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16), _mm_unpacklo_epi32(hi, hi));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 24), _mm_unpackhi_epi32(hi, hi));
            }
        }
    } else if constexpr (n == 3) {
        // Eight pixels a b c d e f g h make the three rows aaabbbcc, cdddeeef and ffggghhh: each a pair of word
        // shuffles of the low or high four, or of a half repeated.
        for (LONG i = 0; i < count; i += 8, dst += 24) {
            const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(from + i));
            const __m128i lo = _mm_unpacklo_epi64(v, v), hi = _mm_unpackhi_epi64(v, v);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst),
                             _mm_shufflehi_epi16(_mm_shufflelo_epi16(lo, _MM_SHUFFLE(1, 0, 0, 0)), _MM_SHUFFLE(2, 2, 1, 1)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 8),
                             _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, _MM_SHUFFLE(3, 3, 3, 2)), _MM_SHUFFLE(1, 0, 0, 0)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16),
                             _mm_shufflehi_epi16(_mm_shufflelo_epi16(hi, _MM_SHUFFLE(2, 2, 1, 1)), _MM_SHUFFLE(3, 3, 3, 2)));
        }
    } else {
        for (LONG i = 0; i < count; ++i, dst += n)
            for (int d = 0; d < n; ++d) dst[d] = from[i];
    }
}

template <int n>
BOOL ditherColour(_DEVDATA* pdev, LONG height, _SURFOBJ* pso, int nRasterSize, LONG OffsetS, LONG loopC) {
    Span s;
    if (!makeSpan(pdev, height, pso, nRasterSize, OffsetS, loopC, n, s)) return 0;
    using Seg = Segment<n>;
    Seg seg;
    DitherInkRun chain;
    if (!PrepareDitherInk(pdev, &chain)) return 0;
    alignas(16) short level[128];

    const LONG D0 = s.X0 & ~LONG{7};  // first dot of the first output byte
    const LONG end = s.X0 + s.N;      // one past the last dot
    unsigned flag = 0;
    unsigned t = s.t;
    for (LONG r = 0; r < s.rows; ++r, t = (t + 1) & 127u) {
        const auto* src = reinterpret_cast<const MYRGBTRIP*>(sourceRow(pso, height + r)) + s.first;
        BYTE* const rowStart = pdev->CMYKbuffer + static_cast<std::ptrdiff_t>(r) * kDitherRowBytes;
        levelRow(t, level);
        for (LONG x0 = D0; x0 < end; x0 += Seg::kDots) {
            const LONG lo = std::max(x0, s.X0);
            const LONG hi = std::min(x0 + Seg::kDots, end);
            const LONG bytes = (hi - x0 + 7) / 8;
            const LONG iA = (lo - s.X0) / n, iB = (hi - 1 - s.X0) / n;  // pixels touching the segment
            const LONG at = Seg::kLead + s.X0 + iA * n - x0;             // plane entry of pixel iA's first dot

            if constexpr (n == 1) {
                RgbToDitherInkRow(&chain, src + iA, iB - iA + 1, reinterpret_cast<WORD*>(seg.plane[0] + at),
                                  reinterpret_cast<WORD*>(seg.plane[1] + at), reinterpret_cast<WORD*>(seg.plane[2] + at),
                                  reinterpret_cast<WORD*>(seg.plane[3] + at));
            } else {
                RgbToDitherInkRow(&chain, src + iA, iB - iA + 1, reinterpret_cast<WORD*>(seg.pixel[0]),
                                  reinterpret_cast<WORD*>(seg.pixel[1]), reinterpret_cast<WORD*>(seg.pixel[2]),
                                  reinterpret_cast<WORD*>(seg.pixel[3]));
                for (int k = 0; k < 4; ++k) spread<n>(seg.pixel[k], iB - iA + 1, seg.plane[k] + at);
            }
            // Dots of the segment that no pixel covers print nothing: the first byte's lead and the last group's
            // tail.
            for (LONG x = x0; x < lo; ++x)
                for (auto& p : seg.plane) p[Seg::kLead + x - x0] = 0;
            for (LONG x = hi; x < x0 + ((hi - x0 + 15) & ~LONG{15}); ++x)
                for (auto& p : seg.plane) p[Seg::kLead + x - x0] = 0;

            BYTE* dst = rowStart + x0 / 8;
            for (LONG b = 0; b < bytes; b += 2) {
                const LONG j = Seg::kLead + b * 8;
                const unsigned col = static_cast<unsigned>(x0 + b * 8) & 127u;
                const __m128i l0 = _mm_load_si128(reinterpret_cast<const __m128i*>(level + col));
                const __m128i l1 = _mm_load_si128(reinterpret_cast<const __m128i*>(level + ((col + 8) & 127u)));
                const unsigned k = dotMask(seg.plane[3] + j, l0, l1);
                unsigned c = dotMask(seg.plane[0] + j, l0, l1);
                unsigned m = dotMask(seg.plane[1] + j, l0, l1);
                unsigned y = dotMask(seg.plane[2] + j, l0, l1);
                flag |= k | c | m | y;
                // Where black prints, no colour ink prints.
                c &= ~k;
                m &= ~k;
                y &= ~k;
                dst[b] = kReversed[c & 0xFF];
                dst[b + kDitherPlaneBytes] = kReversed[m & 0xFF];
                dst[b + 2 * kDitherPlaneBytes] = kReversed[y & 0xFF];
                dst[b + 3 * kDitherPlaneBytes] = kReversed[k & 0xFF];
                if (b + 1 < bytes) {
                    dst[b + 1] = kReversed[c >> 8];
                    dst[b + 1 + kDitherPlaneBytes] = kReversed[m >> 8];
                    dst[b + 1 + 2 * kDitherPlaneBytes] = kReversed[y >> 8];
                    dst[b + 1 + 3 * kDitherPlaneBytes] = kReversed[k >> 8];
                }
            }
        }
    }
    // The flag is the OR of the bytes written (before black removal), in their bit order.
    return kReversed[(flag | (flag >> 8)) & 0xFF];
}

template <int n>
BOOL ditherGrey(_DEVDATA* pdev, LONG height, _SURFOBJ* pso, int nRasterSize, LONG OffsetS, LONG loopC) {
    Span s;
    if (!makeSpan(pdev, height, pso, nRasterSize, OffsetS, loopC, n, s)) return 0;
    if (pdev->RGBadjsut == nullptr || pdev->lpGrayPtr == nullptr) return 0;

    // Black amount (0..255) of every grey value through the grey curve and the enlarged grey calibration.
    BYTE black[256];
    for (int v = 0; v < 256; ++v) {
        if (v == 255) {
            black[v] = 0;
            continue;
        }
        WORD g;
        std::memcpy(&g, pdev->lpGrayPtr + 2 * (255 - pdev->RGBadjsut[kGreyCurve + v]), sizeof g);
        black[v] = static_cast<BYTE>(g >> 2);
    }

    BYTE flag = 0;
    unsigned t = s.t;
    for (LONG r = 0; r < s.rows; ++r, t = (t + 1) & 127u) {
        const BYTE* src = sourceRow(pso, height + r) + s.first;
        BYTE* dst = pdev->CMYKbuffer + static_cast<std::ptrdiff_t>(r) * kDitherRowBytes + 3 * kDitherPlaneBytes +
                    s.X0 / 8;
        const unsigned char* thre = DITHER128[t];
        unsigned sk = 0;
        unsigned p = static_cast<unsigned>(s.X0 & 7);
        unsigned x = static_cast<unsigned>(s.X0);
        for (LONG i = 0; i < s.cols; ++i, ++src) {
            const unsigned k = black[*src];
            for (int d = 0; d < n; ++d, ++x) {
                const unsigned level = 255u - thre[x & 127u];
                sk = (sk << 1) | (k > level);
                if (++p == 8) {
                    *dst++ = static_cast<BYTE>(sk);
                    flag |= static_cast<BYTE>(sk);
                    p = 0;
                    sk = 0;
                }
            }
        }
        if (p > 0) {
            *dst = static_cast<BYTE>(sk << (8 - p));
            flag |= *dst;
        }
    }
    return flag;
}

}  // namespace

BOOL dithering_portrait128(_DEVDATA* pdev, LONG height, LONG, _SURFOBJ* pso, int nRasterSize, LONG OffsetS,
                           LONG loopC) {
    return ditherColour<1>(pdev, height, pso, nRasterSize, OffsetS, loopC);
}
BOOL dithering_portrait128_h2(_DEVDATA* pdev, LONG height, LONG, _SURFOBJ* pso, int nRasterSize, LONG OffsetS,
                              LONG loopC) {
    return ditherColour<2>(pdev, height, pso, nRasterSize, OffsetS, loopC);
}
BOOL dithering_portrait128_h3(_DEVDATA* pdev, LONG height, LONG, _SURFOBJ* pso, int nRasterSize, LONG OffsetS,
                              LONG loopC) {
    return ditherColour<3>(pdev, height, pso, nRasterSize, OffsetS, loopC);
}
BOOL dithering_portrait128_h4(_DEVDATA* pdev, LONG height, LONG, _SURFOBJ* pso, int nRasterSize, LONG OffsetS,
                              LONG loopC) {
    return ditherColour<4>(pdev, height, pso, nRasterSize, OffsetS, loopC);
}

BOOL dithermono_portrait128(_DEVDATA* pdev, LONG height, LONG, _SURFOBJ* pso, int nRasterSize, LONG OffsetS,
                            LONG loopC) {
    return ditherGrey<1>(pdev, height, pso, nRasterSize, OffsetS, loopC);
}
BOOL dithermono_portrait128_h2(_DEVDATA* pdev, LONG height, LONG, _SURFOBJ* pso, int nRasterSize, LONG OffsetS,
                               LONG loopC) {
    return ditherGrey<2>(pdev, height, pso, nRasterSize, OffsetS, loopC);
}
BOOL dithermono_portrait128_h3(_DEVDATA* pdev, LONG height, LONG, _SURFOBJ* pso, int nRasterSize, LONG OffsetS,
                               LONG loopC) {
    return ditherGrey<3>(pdev, height, pso, nRasterSize, OffsetS, loopC);
}
BOOL dithermono_portrait128_h4(_DEVDATA* pdev, LONG height, LONG, _SURFOBJ* pso, int nRasterSize, LONG OffsetS,
                               LONG loopC) {
    return ditherGrey<4>(pdev, height, pso, nRasterSize, OffsetS, loopC);
}
