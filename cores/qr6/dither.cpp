// Ordered dither of the QR6 core.
#include "dither.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define QR6_DITHER_AVX2 1
#endif

#include "CoreEntry.h"
#include "Halftone.h"
#include "colorconv.h"
#include "colorlut.h"

// The threshold matrix shared with the QNM core's dither.
extern const unsigned char DITHER128[128][128];

namespace {

constexpr int kRowBytes = 4 * QR6_PLANE_BYTES;  // one strip row: C, M, Y, K
constexpr int kGreyCurve = 6 * 256;

}  // namespace

const PHALFTONERUN ditherRoutineTbl[2] = {dithermono8_port, dithering_portrait128};

void Qr6ClipSpan(const _SURFOBJ* pso, LONG& x0, LONG& width) {
    // The inked span ends on a 16-pixel boundary, up to 15 pixels past the band: those pixels are not in the band
    // row and are taken as white; nor may a span reach past the planes.
    const LONG start = std::max<LONG>(x0, 0);
    const LONG end = std::min<LONG>({x0 + std::max<LONG>(width, 0), pso->sizlBitmap.cx, QR6_PLANE_PIXELS});
    x0 = start / 8 * 8;  // the span starts on a whole byte of the planes (the host gives multiples of 16)
    width = std::max<LONG>(end - x0, 0);
}

BOOL dithering_portrait128Plain(_DEVDATA* pdev, LONG firstRow, LONG /*extent*/, _SURFOBJ* pso, int nLines, LONG x0,
                                LONG width) {
    Qr6ClipSpan(pso, x0, width);
    const LONG bandRows = BandRows(pdev, pso);
    BYTE flag = 0;
    MYRGBTRIP last{0, 255, 255, 255};
    CMYKQUAD conv{255, 255, 255, 255};
    const BYTE* curves = pdev->RGBadjsut;
    const BYTE* table = static_cast<const BYTE*>(pdev->LUTpointer);
    for (int r = 0; r < nLines; ++r) {
        const LONG row = firstRow + r;
        if (row >= bandRows) break;  // past a short last band: white
        const long y = static_cast<long>(pdev->NBand) * pdev->BandDepth + row;
        const BYTE* thr = DITHER128[y & 127];
        BYTE* planes = pdev->CMYKbuffer + r * kRowBytes;
        BYTE* C = planes;
        BYTE* M = planes + QR6_PLANE_BYTES;
        BYTE* Y = planes + 2 * QR6_PLANE_BYTES;
        BYTE* K = planes + 3 * QR6_PLANE_BYTES;
        const auto* src =
            reinterpret_cast<const MYRGBTRIP*>(static_cast<const BYTE*>(pso->pvScan0) + row * pso->lDelta) + x0;
        // Eight pixels at a time into one byte per ink (x0 is a whole byte: a multiple of 16).
        for (LONG g = 0; g < width; g += 8) {
            const LONG n = std::min<LONG>(8, width - g);
            unsigned c = 0, m = 0, yl = 0;
            for (LONG j = 0; j < n; ++j) {
                const LONG i = g + j;
                const MYRGBTRIP px = src[i];
                if (px.rgbRed != last.rgbRed || px.rgbGreen != last.rgbGreen || px.rgbBlue != last.rgbBlue) {
                    last = px;
                    qr6conv::Convert(curves, table, px.rgbRed, px.rgbGreen, px.rgbBlue, &conv);
                }
                const BYTE t = thr[i & 127];
                const unsigned bit = 0x80u >> j;
                c |= conv.cmykCyan < t ? bit : 0;
                m |= conv.cmykMagenta < t ? bit : 0;
                yl |= conv.cmykYellow < t ? bit : 0;
            }
            if ((c | m | yl) == 0) continue;  // white: the planes stay as they are
            const LONG b = (x0 + g) >> 3;
            BYTE cb = static_cast<BYTE>(C[b] | c), mb = static_cast<BYTE>(M[b] | m), yb = static_cast<BYTE>(Y[b] | yl);
            flag |= cb | mb | yb;
            // Black generation: where all three inks meet, black prints instead.
            const BYTE k = cb & mb & yb;
            if (k) {
                K[b] = k;
                cb &= static_cast<BYTE>(~k);
                mb &= static_cast<BYTE>(~k);
                yb &= static_cast<BYTE>(~k);
            }
            C[b] = cb;
            M[b] = mb;
            Y[b] = yb;
        }
    }
    return flag ? 1 : 0;
}

namespace {

// Black generation of one byte of the three colour planes: the byte's new dots are ORed in, and where all three
// inks meet black prints instead. A byte without new dots leaves the planes alone.
inline void fileByte(BYTE* C, BYTE* M, BYTE* Y, BYTE* K, LONG b, unsigned c, unsigned m, unsigned yl, BYTE& flag) {
    if ((c | m | yl) == 0) return;
    BYTE cb = static_cast<BYTE>(C[b] | c), mb = static_cast<BYTE>(M[b] | m), yb = static_cast<BYTE>(Y[b] | yl);
    flag |= cb | mb | yb;
    const BYTE k = cb & mb & yb;
    if (k) {
        K[b] = k;
        cb &= static_cast<BYTE>(~k);
        mb &= static_cast<BYTE>(~k);
        yb &= static_cast<BYTE>(~k);
    }
    C[b] = cb;
    M[b] = mb;
    Y[b] = yb;
}

#if defined(QR6_DITHER_AVX2)
// A row's converted pixels, the span of the widest plane plus one group of 32 of padding.
struct DitherRow {
    alignas(32) CMYKQUAD quad[QR6_PLANE_PIXELS + 32];
};

// 32 pixels' cyan, magenta and yellow below the threshold, as the bits the planes take: four bytes, the leftmost
// pixel of each in bit 7.
__attribute__((target("avx2"))) inline void below32(const CMYKQUAD* q, const BYTE* thr, std::uint32_t bits[3]) {
    // Four bytes a pixel into one run of eight bytes per ink, then the runs of four registers side by side.
    const __m256i byInk = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15,  //
                                           0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    __m256i u[4];
    for (int i = 0; i < 4; ++i) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 8 * i));
        u[i] = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(v, byInk), order);  // C8 M8 | Y8 K8
    }
    const __m256i cy01 = _mm256_unpacklo_epi64(u[0], u[1]), cy23 = _mm256_unpacklo_epi64(u[2], u[3]);
    const __m256i m01 = _mm256_unpackhi_epi64(u[0], u[1]), m23 = _mm256_unpackhi_epi64(u[2], u[3]);
    const __m256i ink[3] = {_mm256_permute2x128_si256(cy01, cy23, 0x20), _mm256_permute2x128_si256(m01, m23, 0x20),
                            _mm256_permute2x128_si256(cy01, cy23, 0x31)};
    // The movemask's bit i is byte i: reverse each group of eight so that its first pixel lands in bit 7.
    const __m256i reverse = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8,  //
                                             7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
    const __m256i t = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(thr));
    for (int k = 0; k < 3; ++k) {
        const __m256i notBelow = _mm256_cmpeq_epi8(_mm256_max_epu8(ink[k], t), ink[k]);
        bits[k] = ~static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_shuffle_epi8(notBelow, reverse)));
    }
}

__attribute__((target("avx2"))) BOOL ditherColourAvx2(_DEVDATA* pdev, LONG firstRow, _SURFOBJ* pso, int nLines,
                                                      LONG x0, LONG width, DitherRow& row) {
    const LONG bandRows = BandRows(pdev, pso);
    const qr6conv::RowConverter conv(pdev->RGBadjsut, static_cast<const BYTE*>(pdev->LUTpointer));
    BYTE flag = 0;
    // Pixels past the span are no ink: never below a threshold.
    std::memset(row.quad + width, 255, 32 * sizeof(CMYKQUAD));
    for (int r = 0; r < nLines; ++r) {
        const LONG y = firstRow + r;
        if (y >= bandRows) break;  // past a short last band: white
        const BYTE* thr = DITHER128[(static_cast<long>(pdev->NBand) * pdev->BandDepth + y) & 127];
        BYTE* planes = pdev->CMYKbuffer + r * kRowBytes;
        BYTE* C = planes;
        BYTE* M = planes + QR6_PLANE_BYTES;
        BYTE* Y = planes + 2 * QR6_PLANE_BYTES;
        BYTE* K = planes + 3 * QR6_PLANE_BYTES;
        const auto* src =
            reinterpret_cast<const MYRGBTRIP*>(static_cast<const BYTE*>(pso->pvScan0) + y * pso->lDelta) + x0;
        conv.Row(src, width, row.quad);
        const LONG bytes = (width + 7) / 8;
        // The threshold column counts from the span's start, so each group of 32 pixels takes 32 matrix columns.
        for (LONG g = 0; g < width; g += 32) {
            std::uint32_t bits[3];
            below32(row.quad + g, thr + (g & 127), bits);
            const LONG b0 = (x0 + g) >> 3;
            const LONG n = std::min<LONG>(4, bytes - g / 8);
            for (LONG j = 0; j < n; ++j)
                fileByte(C, M, Y, K, b0 + j, (bits[0] >> (8 * j)) & 0xFF, (bits[1] >> (8 * j)) & 0xFF,
                         (bits[2] >> (8 * j)) & 0xFF, flag);
        }
    }
    return flag ? 1 : 0;
}
#endif

}  // namespace

BOOL dithering_portrait128(_DEVDATA* pdev, LONG firstRow, LONG extent, _SURFOBJ* pso, int nLines, LONG x0,
                           LONG width) {
#if defined(QR6_DITHER_AVX2)
    // The colour table must give white no ink, as the remembered colour at the start of each row assumes.
    const BYTE* table = static_cast<const BYTE*>(pdev->LUTpointer);
    const BYTE* white = table ? table + 1156 * 16 + 68 * 16 + 4 * 16 : nullptr;
    if (qr6conv::RowConverter::Fast() && white && (white[0] | white[1] | white[2] | white[3]) == 0) {
        LONG start = x0, span = width;
        Qr6ClipSpan(pso, start, span);
        DitherRow row;
        return ditherColourAvx2(pdev, firstRow, pso, nLines, start, span, row);
    }
#endif
    return dithering_portrait128Plain(pdev, firstRow, extent, pso, nLines, x0, width);
}

BOOL dithermono8_port(_DEVDATA* pdev, LONG firstRow, LONG /*extent*/, _SURFOBJ* pso, int nLines, LONG x0, LONG width) {
    Qr6ClipSpan(pso, x0, width);
    const LONG bandRows = BandRows(pdev, pso);
    const BYTE* curve = pdev->RGBadjsut + kGreyCurve;
    BYTE flag = 0;
    for (int r = 0; r < nLines; ++r) {
        const LONG row = firstRow + r;
        if (row >= bandRows) break;
        const long y = static_cast<long>(pdev->NBand) * pdev->BandDepth + row;
        const BYTE* thr = DITHER128[y & 127];
        BYTE* K = pdev->CMYKbuffer + r * kRowBytes + 3 * QR6_PLANE_BYTES;
        const BYTE* src = static_cast<const BYTE*>(pso->pvScan0) + row * pso->lDelta;
        for (LONG g = 0; g < width; g += 8) {
            BYTE out = 0;
            const LONG n = std::min<LONG>(8, width - g);
            for (LONG j = 0; j < n; ++j) {
                const LONG x = x0 + g + j;
                const BYTE grey = src[x];
                const BYTE v = grey == 255 ? 255 : curve[grey];
                if (v < thr[x & 127]) out |= static_cast<BYTE>(0x80 >> j);
            }
            K[(x0 + g) >> 3] = out;
            flag |= out;
        }
    }
    return flag ? 1 : 0;
}
