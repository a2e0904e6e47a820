// The machinery shared by the error-diffusion routines of diffS.cpp and diffM3.cpp: call set-up, pixel fetch with
// its one-entry colour cache, the seven-neighbour gather over the two interleaved error rows, and the bit packing
// of both line directions. Only those two files include it.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#define DIFFCORE_VECTOR 1
#endif

#include "diff.h"

#include "calbink.h"   // CalbDiffuseBKS_CAL
#include "colorlut.h"  // RgbToCmyk
#include "errdiff_tables.h"

namespace diffcore {

// Bytes of CMYKbuffer and the two line layouts that the routines write.
inline constexpr long kCMYKBytes = 86400;
inline constexpr long kLineBytes1 = 5400;    // one line per source row: four planes of 1350 bytes
inline constexpr long kLineBytes2 = 10800;   // vertical doubling: four planes of 2700 bytes
inline constexpr int kInks = 4;              // 0 cyan, 1 magenta, 2 yellow, 3 black

// How a source pixel becomes ink values.
enum class PixelMode {
    Colour,     // 32-bit x,R,G,B through the colour conversion
    Composite,  // 8-bit grey sent through the colour conversion as (g, g, g)
    Grey        // 8-bit grey to black only, through the grey curves
};

inline PixelMode pixelModeOf(const _DEVDATA* pdev)
{
    if (pdev->dm.dmPublic.dmColor == 2) return PixelMode::Colour;
    if ((pdev->dm.dmPrivate.epInterlace & QNM_COMPOSITE_GREY) == QNM_COMPOSITE_GREY) return PixelMode::Composite;
    return PixelMode::Grey;
}

// The span and rows of one call, in source pixels and output dots, after keeping them inside the band, the
// planes of CMYKbuffer and the error rows that were seeded for the band.
struct Span {
    LONG x0 = 0;    // first source column
    LONG x1 = 0;    // one past the last source column
    LONG c0 = 0;    // first output column: N * x0
    LONG c1 = -1;   // last output column: N * x1 - 1
    int rows = 0;   // source rows of the chunk
    bool empty() const { return x1 <= x0 || rows <= 0; }
};

// N: dots per source pixel; maxDots: dots a plane of one line holds; maxRows: source rows CMYKbuffer holds.
inline Span clipSpan(const _SURFOBJ* pso, LONG height, int nRasterSize, LONG OffsetS, LONG loopC, int N,
                     long maxDots, int maxRows)
{
    Span s;
    long long x0 = OffsetS;
    long long x1 = static_cast<long long>(OffsetS) + loopC;
    if (x0 < 0) x0 = 0;
    if (pso->sizlBitmap.cx > 0 && x1 > pso->sizlBitmap.cx) x1 = pso->sizlBitmap.cx;
    if (x1 > maxDots / N) x1 = maxDots / N;
    long long rows = nRasterSize;
    if (rows > maxRows) rows = maxRows;
    if (pso->sizlBitmap.cy > 0 && height >= 0 && static_cast<long long>(height) + rows > pso->sizlBitmap.cy)
        rows = pso->sizlBitmap.cy - static_cast<long long>(height);
    if (x1 <= x0 || rows <= 0 || height < 0) {
        s.c0 = static_cast<LONG>(N * x0);
        return s;
    }
    s.x0 = static_cast<LONG>(x0);
    s.x1 = static_cast<LONG>(x1);
    s.c0 = static_cast<LONG>(N * x0);
    s.c1 = static_cast<LONG>(N * x1 - 1);
    s.rows = static_cast<int>(rows);
    return s;
}

// Source rows a call counts as done: a span without columns still passes its rows.
inline int rowsDone(const Span& s, int nRasterSize, int maxRows)
{
    if (!s.empty()) return s.rows;
    if (nRasterSize <= 0) return 0;
    return nRasterSize < maxRows ? nRasterSize : maxRows;
}

// Row parity of the current error row at the start of a call, and the per-ink start indices that go with it.
inline int startParity(const _DEVDATA* pdev) { return pdev->errline == 1 ? 1 : 0; }

inline void storeLineStarts(_DEVDATA* pdev, LONG c0, int parity)
{
    const LONG cur = 2 * c0 + 4 + parity;
    const LONG prev = 2 * c0 + 4 + (parity ^ 1);
    LONG* pairs[kInks] = {pdev->EDLineC, pdev->EDLineM, pdev->EDLineY, pdev->EDLineK};
    for (LONG* p : pairs) {
        p[0] = cur;
        p[1] = prev;
    }
}

// Threshold-matrix row of source row r of the chunk: the page row modulo 128.
inline unsigned pageRowBase(const _DEVDATA* pdev, LONG height)
{
    return static_cast<unsigned>(pdev->NBand) * static_cast<unsigned>(pdev->BandDepth) +
           static_cast<unsigned>(height);
}

inline int thresholdOf(BYTE entry)
{
    const int t = 4 * entry;
    return t < 255 ? t : 255;
}

// The source pixels of one call and the colour cache that spares conversions along runs of one colour. The cache
// starts as white with no ink, so white before the call's first other colour is never converted.
template <PixelMode M>
class PixelSource {
public:
    // Pixels a run converts at most.
    static constexpr int kRun = 256;

    explicit PixelSource(_DEVDATA* pdev)
        : pdev_(pdev),
          greyCurve_(pdev->RGBadjsut + 1280),
          greyInk_(reinterpret_cast<const WORD*>(pdev->lpGrayPtr))
    {
        cacheInk_.cyan = cacheInk_.magenta = cacheInk_.yellow = cacheInk_.black = 0;
    }

    // Ink values (0 cyan .. 3 black) of source column x of a row.
    void fetch(const BYTE* row, LONG x, short ink[kInks])
    {
        if constexpr (M == PixelMode::Grey) {
            ink[0] = ink[1] = ink[2] = 0;
            ink[3] = greyOf(row[x]);
            return;
        } else {
            const DWORD key = keyOf(row, x);
            if (key != cacheKey_) {
                MYRGBTRIP rgb;
                rgb.rgbReserved = 0;
                rgb.rgbRed = static_cast<BYTE>(key >> 16);
                rgb.rgbGreen = static_cast<BYTE>(key >> 8);
                rgb.rgbBlue = static_cast<BYTE>(key);
                MYCMYKQUAD cmyk;
                RgbToCmyk(&rgb, &cmyk, pdev_);
                CalbDiffuseBKS_CAL(&cmyk, &cacheInk_, pdev_);
                cacheKey_ = key;
            }
            put(cacheInk_, ink);
        }
    }

    // Ink values of columns x, x + step, ... (step +1 or -1), n <= kRun of them, into ink[i][0..3]: what n calls of
    // fetch in that order give, with the colour chain run over the pixels in their row form. Colour pixels that
    // continue the cached colour take its ink; the rest are converted in one call, in memory order (a pixel's ink
    // does not depend on its neighbours, only the count of conversions would, and that too stays the same).
    void fetchRun(const BYTE* row, LONG x, int step, int n, short (*ink)[kInks])
    {
        if constexpr (M == PixelMode::Grey) {
            for (int i = 0; i < n; ++i, x += step) fetch(row, x, ink[i]);
        } else if constexpr (M == PixelMode::Composite) {
            // A grey band has 256 colours at most: each level is converted once per call and kept. White before
            // the call's first other level keeps the cache's no-ink start.
            int lead = 0;
            if (!seenColour_) {
                while (lead < n && row[x + step * lead] == 255) ++lead;
                seenColour_ = lead < n;
            }
            int pending = 0;
            for (int i = lead; i < n; ++i) {
                const BYTE g = row[x + step * i];
                if (!known_[g]) {
                    known_[g] = true;
                    trip_[pending].rgbReserved = 0;
                    trip_[pending].rgbRed = trip_[pending].rgbGreen = trip_[pending].rgbBlue = g;
                    ++pending;
                }
            }
            if (pending > 0) {
                RgbToDiffuseInkRow(pdev_, trip_, pending, made_);
                for (int t = 0; t < pending; ++t) level_[trip_[t].rgbRed] = made_[t];
            }
            for (int i = 0; i < lead; ++i) put(cacheInk_, ink[i]);
            for (int i = lead; i < n; ++i) put(level_[row[x + step * i]], ink[i]);
        } else {
            int i = 0;
            for (; i < n && keyOf(row, x + step * i) == cacheKey_; ++i) put(cacheInk_, ink[i]);
            if (i == n) return;
            const int m = n - i;
            // The rest lies in memory from column lo on, processing order reversed when step is -1.
            const LONG lo = step > 0 ? x + i : x - (n - 1);
            RgbToDiffuseInkRow(pdev_, reinterpret_cast<const MYRGBTRIP*>(row) + lo, m, made_);
            if (step > 0)
                for (int t = 0; t < m; ++t) put(made_[t], ink[i + t]);
            else
                for (int t = 0; t < m; ++t) put(made_[m - 1 - t], ink[i + t]);
            // The last pixel in processing order is what the cache holds afterwards.
            const int last = step > 0 ? m - 1 : 0;
            cacheKey_ = keyOf(row, lo + last);
            cacheInk_ = made_[last];
        }
    }

private:
    static void put(const SHORTCMYK& c, short ink[kInks])
    {
        ink[0] = c.cyan;
        ink[1] = c.magenta;
        ink[2] = c.yellow;
        ink[3] = c.black;
    }

    short greyOf(BYTE g) const { return g == 255 ? 0 : static_cast<short>(greyInk_[255 - greyCurve_[g]]); }

    // R, G, B of column x as one value, R in bits 16..23.
    static DWORD keyOf(const BYTE* row, LONG x)
    {
        if constexpr (M == PixelMode::Composite) {
            return DWORD{row[x]} * 0x010101u;
        } else {
            const BYTE* p = row + 4 * static_cast<std::ptrdiff_t>(x);
            return (DWORD{p[1]} << 16) | (DWORD{p[2]} << 8) | p[3];
        }
    }

    _DEVDATA* pdev_;
    const BYTE* greyCurve_;
    const WORD* greyInk_;
    DWORD cacheKey_ = 0xFFFFFF;
    SHORTCMYK cacheInk_;
    SHORTCMYK made_[kRun];
    // Composite grey: the levels converted so far in the call, and whether a level other than white was met.
    static constexpr int kLevels = M == PixelMode::Composite ? 256 : 1;
    MYRGBTRIP trip_[kLevels];
    SHORTCMYK level_[kLevels];
    bool known_[kLevels] = {};
    bool seenColour_ = false;
};

inline const BYTE* sourceRow(const _SURFOBJ* pso, LONG row)
{
    return static_cast<const BYTE*>(pso->pvScan0) + static_cast<std::ptrdiff_t>(row) * pso->lDelta;
}

// Inks diffused per dot, in their order; grey mode diffuses black only.
template <PixelMode M>
struct InkOrder;
template <>
struct InkOrder<PixelMode::Grey> {
    static constexpr int count = 1;
    static constexpr int ink[1] = {3};
};
template <PixelMode M>
struct InkOrder {
    static constexpr int count = 4;
    static constexpr int ink[4] = {3, 0, 1, 2};
};

// The two error rows of one ink as seen from one output line: P the previous row, Q the current one, both indexed
// by output column (two slots per column).
struct ErrorRows {
    const short* P;
    short* Q;
};

inline void lineRows(_DEVDATA* pdev, int parity, ErrorRows rows[kInks])
{
    short* base[kInks] = {pdev->ErrorBuff0, pdev->ErrorBuff1, pdev->ErrorBuff2, pdev->ErrorBuff3};
    for (int k = 0; k < kInks; ++k) {
        rows[k].Q = base[k] + 4 + parity;
        rows[k].P = base[k] + 4 + (parity ^ 1);
    }
}

// Weighted sum of the seven neighbours of column j, formed modulo 2^16; d is the line direction (+1 or -1).
inline short gather(const ErrorRows& r, LONG j, int d)
{
    const std::ptrdiff_t s = 2 * static_cast<std::ptrdiff_t>(j);
    const short* P = r.P + s;
    const short* Q = r.Q + s;
    const int e = P[-4] + P[4] + 2 * (P[-2] + P[2] + Q[-4 * d]) + 4 * (P[0] + Q[-2 * d]);
    return static_cast<short>(e);
}

// New error before quantising: the ink value plus a sixteenth of the gathered sum (truncating), modulo 2^16.
inline short startValue(short ink, short e) { return static_cast<short>(ink + e / 16); }

// Error left by an ink value of 0: it moves `step` toward the column's noise value, and a move up never ends
// above -2.
inline short relaxEmpty(short v, short noise, int step)
{
    if (v > noise) return static_cast<short>(v - step);
    int w = v + step;
    if (w > -2) w = -2;
    return static_cast<short>(w);
}

// Error left by a full dot of ink value 1023: the dot takes 1023 off, then the error moves 128 toward the noise.
inline short fullInk(short v, short noise)
{
    const short w = static_cast<short>(v - 1023);
    return static_cast<short>(w > noise ? w - 128 : w + 128);
}

// Packs the dot codes of one output line into the four planes. BITS is 1 or 2; the leftmost dot goes into the most
// significant bit (pair) of each byte whichever direction the line runs.
template <int BITS>
class LinePacker {
public:
    static constexpr int kPerByte = 8 / BITS;

    LinePacker(BYTE* line, long planeBytes, bool ltr, LONG c0, LONG c1, int& inkFlag)
        : ltr_(ltr), inkFlag_(inkFlag)
    {
        for (int k = 0; k < kInks; ++k) plane_[k] = line + k * planeBytes;
        if (ltr) {
            pos_ = c0 / kPerByte;
            count_ = c0 % kPerByte;
            step_ = 1;
        } else {
            pos_ = c1 / kPerByte;
            count_ = (kPerByte - 1) - c1 % kPerByte;
            step_ = -1;
        }
    }

    void put(int k, unsigned code)
    {
        if (ltr_)
            acc_[k] = (acc_[k] << BITS) | code;
        else
            acc_[k] = (acc_[k] >> BITS) | (code << (8 - BITS));
    }

    // Called once per dot, after the codes of its inks.
    void next()
    {
        if (++count_ == kPerByte) {
            store();
            count_ = 0;
            pos_ += step_;
        }
    }

    // Stores the partly filled last byte, its unfilled positions as 0.
    void finish()
    {
        if (count_ == 0) return;
        const int shift = (kPerByte - count_) * BITS;
        for (unsigned& a : acc_) a = ltr_ ? (a << shift) : (a >> shift);
        store();
        count_ = 0;
    }

private:
    void store()
    {
        const BYTE b[kInks] = {static_cast<BYTE>(acc_[0]), static_cast<BYTE>(acc_[1]), static_cast<BYTE>(acc_[2]),
                               static_cast<BYTE>(acc_[3])};
        if (inkFlag_ == 0) inkFlag_ = b[0] | b[1] | b[2] | b[3];
        for (int k = 0; k < kInks; ++k) {
            plane_[k][pos_] = b[k];
            acc_[k] = 0;
        }
    }

    BYTE* plane_[kInks];
    unsigned acc_[kInks] = {0, 0, 0, 0};
    long pos_;
    int count_;
    int step_;
    bool ltr_;
    int& inkFlag_;
};

// What the quantiser of a dot needs to know beyond its ink value and error.
struct DotContext {
    const BYTE* thresholdRow;  // THRE_BN row of the source row
    int column;                // threshold column of the dot
    int dotInPixel;            // 0 for the first dot of its source pixel in the line's direction, 1 for the next...
    bool ltr;                  // the line runs left to right
};

// The single-line procedure shared by the single-drop members with one output line per source row and the
// multi-drop members, one ink at a time. Q is the quantiser: static constexpr int bits; int quantise(short ink,
// short& v, short noise, const DotContext&, LONG& perturbCursor) returning the dot code. N is the replication
// factor. The vector form below does the same work for the four inks at once where the processor has it, and grey
// mode, where only black is diffused, has a loop of its own (runSingleLineGrey).
template <int N, class Q, PixelMode M>
BOOL runSingleLineScalar(_DEVDATA* pdev, LONG height, _SURFOBJ* pso, int nRasterSize, LONG OffsetS, LONG loopC)
{
    constexpr long kPlaneBytes = kLineBytes1 / kInks;
    constexpr long kMaxDots = kPlaneBytes * 8 / Q::bits;
    constexpr int kMaxRows = static_cast<int>(kCMYKBytes / kLineBytes1);

    const int parity = startParity(pdev);
    const Span s = clipSpan(pso, height, nRasterSize, OffsetS, loopC, N, kMaxDots, kMaxRows);
    storeLineStarts(pdev, s.c0, parity);
    LONG cursor = pdev->threPcnt;
    int inkFlag = 0;

    if (!s.empty()) {
        PixelSource<M> source(pdev);
        const unsigned rowBase = pageRowBase(pdev, height);
        ErrorRows rows[kInks];
        short ink[kInks];
        for (int r = 0; r < s.rows; ++r) {
            const bool ltr = (r & 1) == 0;
            const int d = ltr ? 1 : -1;
            lineRows(pdev, parity ^ (r & 1), rows);
            const BYTE* src = sourceRow(pso, height + r);
            DotContext ctx{THRE_BN[(rowBase + static_cast<unsigned>(r)) & 127], 0, 0, ltr};
            LinePacker<Q::bits> pack(pdev->CMYKbuffer + r * kLineBytes1, kPlaneBytes, ltr, s.c0, s.c1, inkFlag);

            for (LONG i = 0; i < s.x1 - s.x0; ++i) {
                const LONG x = ltr ? s.x0 + i : s.x1 - 1 - i;
                source.fetch(src, x, ink);
                // Left-to-right lines use the column of the pixel's offset in the span; right-to-left lines carry
                // on from where the line above stopped, one column further on.
                ctx.column = static_cast<int>((s.c0 + (x - s.x0) + (ltr ? 0 : 1)) & 127);
                short noise[kInks];
                for (int k = 0; k < kInks; ++k) noise[k] = INITERR[(4 * x + k) & 255];
                for (int t = 0; t < N; ++t) {
                    const LONG j = ltr ? N * x + t : N * x + (N - 1 - t);
                    ctx.dotInPixel = t;
                    for (int o = 0; o < InkOrder<M>::count; ++o) {
                        const int k = InkOrder<M>::ink[o];
                        short v = startValue(ink[k], gather(rows[k], j, d));
                        const unsigned code = Q::quantise(ink[k], v, noise[k], ctx, cursor);
                        rows[k].Q[2 * static_cast<std::ptrdiff_t>(j)] = v;
                        pack.put(k, code);
                    }
                    pack.next();
                }
            }
            pack.finish();
        }
    }

    pdev->errline = static_cast<short>((pdev->errline + rowsDone(s, nRasterSize, kMaxRows)) % 2);
    pdev->threPcnt = cursor;
    return inkFlag;
}

#if defined(DIFFCORE_VECTOR)

// The four inks of a dot side by side in the low four 16-bit lanes of one register (lane k is ink k: 0 cyan ..
// 3 black; the high lanes carry nothing). The inks never interact in the filter or the quantiser, and 16-bit lane
// arithmetic wraps exactly as the stored errors do, so one pass of vector operations per dot gives the same errors
// and codes as four passes of scalar ones. The decisions become masks rather than branches: dot or no dot is as
// good as random in mid-tones, and a mispredicted branch per ink per dot cost more than the whole filter.
namespace vec {

using V = __m128i;

// The dot loop's helpers must melt into each encoding of the loop: a call per dot would put its arguments through
// memory on the path from dot to dot.
#define DIFFCORE_DOT __attribute__((always_inline)) inline

DIFFCORE_DOT V splat(int v) { return _mm_set1_epi16(static_cast<short>(v)); }
DIFFCORE_DOT V sel(V m, V a, V b) { return _mm_or_si128(_mm_and_si128(m, a), _mm_andnot_si128(m, b)); }
DIFFCORE_DOT V load4(const short* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }

// One rule for every dot of every member. A member's quantiser compares the new value v = div + ink (div the
// truncated sixteenth of the gathered sum e) with up to three nested levels t1 <= t2 <= t3 of the dot's threshold,
// takes off what the levels reached stand for and emits their count as the code; ink 0 relaxes toward the column
// noise instead, and (where the member has the rule) ink 1023 takes a full dot and moves 128 toward the noise.
// Both special cases are the general form with other per-lane values, prepared once per pixel (`Lanes`). With
// f = e, or e + 15 where e is negative, div = f >> 4, and div > T exactly when f > 16 T + 15:
//   m1 = f > min(16 t1 + G, H), m2 = f > 16 t2 + G, m3 = f > 16 t3 + G      (saturating adds)
//   v' = min(div + K - (m1 & a1) - (m2 & A2) - (m3 & A3), (m1 >> 1) + capB)
// General lanes: G = -1 - 16 ink (so m_i is v >= t_i), H and capB large, K = ink, a1 = A1.
// Special lanes: G = 32767 (m2 and m3 never), H = 16 noise + 15 (m1 is the noise decision), and
//   ink 1023: K = 1023 - 895, a1 = 256: v' = v - 1023 + 128 - 256 m1 (w > noise ? w - 128 : w + 128);
//   ink 0:    K = step, a1 = 2 step, capB = -2: v' = m1 ? v - step : min(v + step, -2).
// v stays within [-2048, 3071], so none of the 16-bit sums below wrap where the scalar rule would not. This is a
// third of the vector operations of forming the three cases apart and selecting, and it shortens the path from a
// dot's error to the next dot's, which bounds the loop.
// A member's rule R gives: bits; fullRule, fullCode; step; A1, A2, A3; useT2, useT3; w1 (weight of m1 in the
// code: the member without a small drop codes the medium drop as 2); Levels of(t) (sixteen times the levels) and
// threshold<LTR>(...) for the levels of a dot.
struct Levels {
    V t1, t2, t3;  // sixteen times each level
};

// Per-lane values of the pixels of a chunk, one plane per value, four lanes per pixel.
template <int kPixels>
struct Lanes {
    enum { K, a1, G, H, capB, special, codeFull, kCount };
    alignas(16) short v[kCount][kPixels][kInks];
    DIFFCORE_DOT V at(int which, int i) const { return load4(v[which][i]); }
};

// Prepares the lanes of pixels 0 .. n - 1 of a chunk, in processing order: pixel i is source column xs + d i, its
// noise at noise2[(4 (xs + d i)) & 255], where noise2 holds the 256 noise values and the first sixteen again, so
// that four pixels' noise is one load. Four pixels at a time in generic vectors, which each encoding of the line
// loop compiles to its own width: for an n that is not a multiple of four, ink[n .. n + 3] must be readable and L
// holds n + 3 pixels.
template <class R, int kPixels>
DIFFCORE_DOT void prepareLanes(Lanes<kPixels>& L, const short (*ink)[kInks], const short* noise2, LONG xs, int d,
                               int n)
{
    typedef unsigned short U __attribute__((vector_size(32)));  // four pixels' four inks; arithmetic wraps
    for (int i = 0; i < n; i += 4) {
        U in, nz;
        std::memcpy(&in, ink[i], sizeof in);
        if (d > 0) {
            std::memcpy(&nz, noise2 + ((4 * (xs + i)) & 255), sizeof nz);
        } else {
            std::memcpy(&nz, noise2 + ((4 * (xs - i - 3)) & 255), sizeof nz);
            nz = __builtin_shufflevector(nz, nz, 12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3);
        }
        const U E = reinterpret_cast<U>(in == 0);
        const U F = R::fullRule ? reinterpret_cast<U>(in == 1023) : U{};
        const U S = E | F;
        const U K = in + (E & R::step) - (F & 895);
        const U a1 = U{} + static_cast<unsigned short>(R::A1) + (E & static_cast<unsigned short>(2 * R::step - R::A1)) +
                     (F & static_cast<unsigned short>(256 - R::A1));
        const U G = (~S & ~(in << 4)) | (S & 32767);
        const U H = (nz << 4) + 15 + (~S & 32752);
        const U capB = 32767 - (E & 0x8001);
        const U codeFull = F & R::fullCode;
        std::memcpy(L.v[L.K][i], &K, sizeof K);
        std::memcpy(L.v[L.a1][i], &a1, sizeof a1);
        std::memcpy(L.v[L.G][i], &G, sizeof G);
        std::memcpy(L.v[L.H][i], &H, sizeof H);
        std::memcpy(L.v[L.capB][i], &capB, sizeof capB);
        std::memcpy(L.v[L.special][i], &S, sizeof S);
        std::memcpy(L.v[L.codeFull][i], &codeFull, sizeof codeFull);
    }
}

// The dot rule above for the four inks of one dot, from e: returns v' and sets the dot's codes. The levels are
// compared with e itself, so that the comparisons need not wait for f either: since every level U is 15 more than a
// multiple of 16, f > U exactly when e > U for U >= 0, and when e > U - 15 for U < 0. What the comparisons take
// off is then ready about when the division is, and only their sum with it remains on the path.
template <class R, int kPixels>
DIFFCORE_DOT V quantiseDot(V e, const Lanes<kPixels>& L, int i, const Levels& thr, V& code)
{
    const auto onE = [](V u) { return _mm_add_epi16(u, _mm_and_si128(_mm_srai_epi16(u, 15), splat(-15))); };
    const V G = L.at(L.G, i);
    const V m1 = _mm_cmpgt_epi16(e, onE(_mm_min_epi16(_mm_adds_epi16(thr.t1, G), L.at(L.H, i))));
    V count = R::w1 == 2 ? _mm_add_epi16(m1, m1) : m1;
    V more = _mm_setzero_si128();  // what the second and third levels take off
    if constexpr (R::useT2) {
        const V m2 = _mm_cmpgt_epi16(e, onE(_mm_adds_epi16(thr.t2, G)));
        if constexpr (R::A2 != 0) more = _mm_and_si128(m2, splat(R::A2));
        count = _mm_add_epi16(count, m2);
    }
    if constexpr (R::useT3) {
        const V m3 = _mm_cmpgt_epi16(e, onE(_mm_adds_epi16(thr.t3, G)));
        more = _mm_add_epi16(more, _mm_and_si128(m3, splat(R::A3)));
        count = _mm_add_epi16(count, m3);
    }
    code = _mm_or_si128(_mm_andnot_si128(L.at(L.special, i), _mm_sub_epi16(_mm_setzero_si128(), count)),
                        L.at(L.codeFull, i));
    // K less what the levels take off, kept apart from the division by the barrier.
    V rest = _mm_sub_epi16(_mm_sub_epi16(L.at(L.K, i), _mm_and_si128(m1, L.at(L.a1, i))), more);
    __asm__("" : "+x"(rest));
    const V f = _mm_add_epi16(e, _mm_and_si128(_mm_srai_epi16(e, 15), splat(15)));
    const V y = _mm_add_epi16(_mm_srai_epi16(f, 4), rest);
    return _mm_min_epi16(y, _mm_adds_epi16(_mm_srli_epi16(m1, 1), L.at(L.capB, i)));
}

// Bit packing of one line for the four planes at once: the accumulators are the four lanes.
template <int BITS, bool LTR>
class Packer {
public:
    static constexpr int kPerByte = 8 / BITS;

    DIFFCORE_DOT Packer(BYTE* line, long planeBytes, LONG c0, LONG c1)
        : plane0_(line), plane1_(line + planeBytes), plane2_(line + 2 * planeBytes), plane3_(line + 3 * planeBytes)
    {
        if (LTR) {
            pos_ = c0 / kPerByte;
            count_ = c0 % kPerByte;
        } else {
            pos_ = c1 / kPerByte;
            count_ = (kPerByte - 1) - c1 % kPerByte;
        }
    }

    DIFFCORE_DOT void put(V code, int& inkFlag)
    {
        if constexpr (LTR)
            acc_ = _mm_or_si128(_mm_slli_epi16(acc_, BITS), code);
        else
            acc_ = _mm_or_si128(_mm_srli_epi16(acc_, BITS), _mm_slli_epi16(code, 8 - BITS));
        if (++count_ == kPerByte) {
            store(inkFlag);
            count_ = 0;
            pos_ += LTR ? 1 : -1;
        }
    }

    DIFFCORE_DOT void finish(int& inkFlag)
    {
        if (count_ == 0) return;
        const int shift = (kPerByte - count_) * BITS;
        const V n = _mm_cvtsi32_si128(shift);
        acc_ = LTR ? _mm_sll_epi16(acc_, n) : _mm_srl_epi16(acc_, n);
        store(inkFlag);
        count_ = 0;
    }

private:
    DIFFCORE_DOT void store(int& inkFlag)
    {
        // Every lane holds at most eight bits here, so the saturating pack is a plain narrowing.
        const unsigned b = static_cast<unsigned>(_mm_cvtsi128_si32(_mm_packus_epi16(acc_, acc_)));
        if (inkFlag == 0) inkFlag = static_cast<int>((b | b >> 8 | b >> 16 | b >> 24) & 0xFF);
        plane0_[pos_] = static_cast<BYTE>(b);
        plane1_[pos_] = static_cast<BYTE>(b >> 8);
        plane2_[pos_] = static_cast<BYTE>(b >> 16);
        plane3_[pos_] = static_cast<BYTE>(b >> 24);
        acc_ = _mm_setzero_si128();
    }

    BYTE* plane0_;
    BYTE* plane1_;
    BYTE* plane2_;
    BYTE* plane3_;
    V acc_ = _mm_setzero_si128();
    long pos_;
    int count_;
};

// The error rows of the four inks as one line sees them: P(j) of ink k at row[k][2j], Q(j) at row[k][2j + QOFF].
template <int QOFF>
struct Rows4 {
    short* r0;
    short* r1;
    short* r2;
    short* r3;
    DIFFCORE_DOT V q(LONG j) const
    {
        const std::ptrdiff_t s = 2 * static_cast<std::ptrdiff_t>(j) + QOFF;
        return _mm_setr_epi16(r0[s], r1[s], r2[s], r3[s], 0, 0, 0, 0);
    }
};

// Source pixels are fetched a chunk at a time, in line order, so that the colour conversion calls stay out of the
// dot loop (they would otherwise force every register of the filter out to memory around each call).
inline constexpr int kChunk = 256;

// A line's ink values kept for the next line over the same source row: `keep` receives those a line fetches,
// `reuse` gives them instead of fetching; both indexed by source column minus the span's first.
struct InkRow {
    short (*keep)[kInks] = nullptr;
    const short (*reuse)[kInks] = nullptr;
};

// The errors of consecutive lines of one call handed from line to line in dot order, by column from c0 - 2:
// `prev` holds the line above (null: read it from the error rows), `cur` receives this line's (null: write them to
// the error rows). Only the last two lines of a call need to reach the error rows, as every line of a call covers
// the same columns; in between, the rows' interleaved slots cost a transpose each way per line.
struct ErrorCarry {
    short (*prev)[kInks] = nullptr;
    short (*cur)[kInks] = nullptr;
};

// Ink values of pixels x, x + step, ... (step +1 or -1), n <= kChunk of them, into ink[i][0..3].
template <PixelMode M>
inline void fetchRun(PixelSource<M>& source, const BYTE* src, LONG x, int step, int n, short (*ink)[kInks])
{
    static_assert(kChunk <= PixelSource<M>::kRun);
    source.fetchRun(src, x, step, n, ink);
}

// The previous row's share of the filter, P(j - 2) + P(j + 2) + 2 (P(j - 1) + P(j + 1)) + 4 P(j) modulo 2^16, for
// the n columns from ja on, into out[4 (j - ja) + k]. That row is complete before a line starts, so this part is
// done eight columns at a time here instead of dot by dot in the line, where only the current row's two
// neighbours remain. flat holds four planes of `stride` >= n + 12 values.
template <int QOFF>
inline void previousRowPart(const Rows4<QOFF>& rows, LONG ja, int n, short* flat, int stride, short* out)
{
    const short* row[kInks] = {rows.r0, rows.r1, rows.r2, rows.r3};
    const int m = n + 4;  // columns ja - 2 .. ja + n + 1
    for (int k = 0; k < kInks; ++k) {
        const short* from = row[k] + 2 * (static_cast<std::ptrdiff_t>(ja) - 2);
        short* to = flat + k * stride;
        int i = 0;
        // Eight columns from sixteen slots, the other row's slots dropped; a group stops one column short of the
        // last so that its final slot is still one the gather may read.
        for (; i + 9 <= m; i += 8) {
            V lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 2 * i));
            V hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 2 * i + 8));
            lo = _mm_srai_epi32(_mm_slli_epi32(lo, 16), 16);
            hi = _mm_srai_epi32(_mm_slli_epi32(hi, 16), 16);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), _mm_packs_epi32(lo, hi));
        }
        for (; i < m; ++i) to[i] = from[2 * i];
        for (; i < m + 8; ++i) to[i] = 0;
    }
    const auto at = [](const short* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
    for (int i = 0; i < n; i += 8) {
        V part[kInks];
        for (int k = 0; k < kInks; ++k) {
            const short* t = flat + k * stride + i;
            const V outer = _mm_add_epi16(at(t), at(t + 4));
            const V inner = _mm_add_epi16(at(t + 1), at(t + 3));
            part[k] = _mm_add_epi16(_mm_add_epi16(outer, _mm_slli_epi16(inner, 1)), _mm_slli_epi16(at(t + 2), 2));
        }
        const V cm0 = _mm_unpacklo_epi16(part[0], part[1]), yk0 = _mm_unpacklo_epi16(part[2], part[3]);
        const V cm1 = _mm_unpackhi_epi16(part[0], part[1]), yk1 = _mm_unpackhi_epi16(part[2], part[3]);
        __m128i* o = reinterpret_cast<__m128i*>(out + 4 * i);
        _mm_storeu_si128(o, _mm_unpacklo_epi32(cm0, yk0));
        _mm_storeu_si128(o + 1, _mm_unpackhi_epi32(cm0, yk0));
        _mm_storeu_si128(o + 2, _mm_unpacklo_epi32(cm1, yk1));
        _mm_storeu_si128(o + 3, _mm_unpackhi_epi32(cm1, yk1));
    }
}

// previousRowPart from a line held in dot order (at[j] is column ja + j), two columns per register.
inline void previousRowPartCarried(const short (*at)[kInks], int n, short* out)
{
    const auto ld = [at](int j) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at[j])); };
    for (int i = 0; i < n; i += 2) {
        const V outer = _mm_add_epi16(ld(i - 2), ld(i + 2));
        const V inner = _mm_add_epi16(ld(i - 1), ld(i + 1));
        const V part = _mm_add_epi16(_mm_add_epi16(outer, _mm_slli_epi16(inner, 1)), _mm_slli_epi16(ld(i), 2));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * i), part);
    }
}

// The previous row's values at the two columns either side of [c0, c1], which no line of a call writes, into the
// ends of a carried line.
template <int QOFF>
inline void carryEdges(const Rows4<QOFF>& rows, LONG c0, LONG c1, short (*line)[kInks])
{
    const short* row[kInks] = {rows.r0, rows.r1, rows.r2, rows.r3};
    const LONG width = c1 - c0 + 1;
    for (int k = 0; k < kInks; ++k) {
        for (int e = 0; e < 2; ++e) {
            line[e][k] = row[k][2 * (static_cast<std::ptrdiff_t>(c0) - 2 + e)];
            line[width + 2 + e][k] = row[k][2 * (static_cast<std::ptrdiff_t>(c1) + 1 + e)];
        }
    }
}

// Stores the errors of the n columns from ja on, made by a line into err[4 (j - ja) + k], into the current row of
// each ink, eight columns at a time. A group rewrites the other row's slots between its own with the values they
// hold; the last of them lies within what the gather reads.
template <int QOFF>
inline void writeCurrentRow(const Rows4<QOFF>& rows, LONG ja, int n, const short* err)
{
    short* row[kInks] = {rows.r0 + QOFF, rows.r1 + QOFF, rows.r2 + QOFF, rows.r3 + QOFF};
    const V own = _mm_set1_epi32(0xFFFF);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m128i* in = reinterpret_cast<const __m128i*>(err + 4 * i);
        const V x0 = _mm_loadu_si128(in), x1 = _mm_loadu_si128(in + 1);
        const V x2 = _mm_loadu_si128(in + 2), x3 = _mm_loadu_si128(in + 3);
        const V a = _mm_unpacklo_epi16(x0, x1), b = _mm_unpackhi_epi16(x0, x1);
        const V c = _mm_unpacklo_epi16(x2, x3), e = _mm_unpackhi_epi16(x2, x3);
        const V cm03 = _mm_unpacklo_epi16(a, b), yk03 = _mm_unpackhi_epi16(a, b);
        const V cm47 = _mm_unpacklo_epi16(c, e), yk47 = _mm_unpackhi_epi16(c, e);
        const V plane[kInks] = {_mm_unpacklo_epi64(cm03, cm47), _mm_unpackhi_epi64(cm03, cm47),
                                _mm_unpacklo_epi64(yk03, yk47), _mm_unpackhi_epi64(yk03, yk47)};
        for (int k = 0; k < kInks; ++k) {
            __m128i* to = reinterpret_cast<__m128i*>(row[k] + 2 * (static_cast<std::ptrdiff_t>(ja) + i));
            const V lo = _mm_loadu_si128(to), hi = _mm_loadu_si128(to + 1);
            const V z = _mm_setzero_si128();
            _mm_storeu_si128(to, _mm_or_si128(_mm_andnot_si128(own, lo), _mm_unpacklo_epi16(plane[k], z)));
            _mm_storeu_si128(to + 1, _mm_or_si128(_mm_andnot_si128(own, hi), _mm_unpackhi_epi16(plane[k], z)));
        }
    }
    for (; i < n; ++i)
        for (int k = 0; k < kInks; ++k) row[k][2 * (static_cast<std::ptrdiff_t>(ja) + i)] = err[4 * i + k];
}

// One output line of N dots per source pixel over source columns x0 .. x1 - 1, in the direction LTR. Q is the
// vector quantiser: bits, Thr, of(t) for a plain matrix cell, threshold(cell, ...) for the dot and quantise(v,
// pixel, thr, code). Column(x, j) gives the threshold
// column of dot j of pixel x.
template <int N, class Q, bool LTR, int QOFF, PixelMode M, class Column>
__attribute__((always_inline)) inline void diffuseLineBody(PixelSource<M>& source, const BYTE* src, InkRow inkRow,
                                                           ErrorCarry carry,
                                                           const Rows4<QOFF> rows, LONG x0, LONG x1, LONG c0, LONG c1,
                                                           const BYTE* trow, const short* noiseTable, BYTE* line,
                                                           long planeBytes, Column column, LONG& cursorOut,
                                                           int& inkFlagOut)
{
    // Kept in registers for the line: the byte stores of the packer could otherwise alias them.
    LONG cursor = cursorOut;
    int inkFlag = inkFlagOut;
    constexpr int d = LTR ? 1 : -1;
    constexpr int kDots = kChunk * N;
    constexpr int kStride = kDots + 12;
    Packer<Q::bits, LTR> pack(line, planeBytes, c0, c1);
    const LONG js = LTR ? c0 : c1;
    V q2 = rows.q(js - 2 * d), q1 = rows.q(js - d);
    alignas(16) short ink[kChunk + 3][kInks];
    Lanes<kChunk> lanes;
    alignas(16) short part[kDots + 8][kInks];
    alignas(16) short made[kDots][kInks];
    alignas(16) short flat[kInks * kStride];
    // The thresholds of the line's 128 matrix cells, in the form the quantiser compares with.
    Levels cells[128];
    for (int c = 0; c < 128; ++c) cells[c] = Q::of(thresholdOf(trow[c]));
    alignas(32) short noise2[256 + 16];
    std::memcpy(noise2, noiseTable, 256 * sizeof *noise2);
    std::memcpy(noise2 + 256, noiseTable, 16 * sizeof *noise2);
    if (carry.prev) carryEdges(rows, c0, c1, carry.prev);
    const LONG count = x1 - x0;
    for (LONG done = 0; done < count; done += kChunk) {
        const int n = static_cast<int>(count - done < kChunk ? count - done : kChunk);
        const LONG xs = LTR ? x0 + done : x1 - 1 - done;
        if (inkRow.reuse) {
            for (int i = 0; i < n; ++i) std::memcpy(ink[i], inkRow.reuse[xs + d * i - x0], sizeof ink[i]);
        } else {
            fetchRun(source, src, xs, d, n, ink);
            if (inkRow.keep)
                for (int i = 0; i < n; ++i) std::memcpy(inkRow.keep[xs + d * i - x0], ink[i], sizeof ink[i]);
        }
        const LONG ja = N * (LTR ? xs : xs - (n - 1));  // leftmost dot of the chunk
        if (carry.prev)
            previousRowPartCarried(carry.prev + (ja - c0 + 2), N * n, &part[0][0]);
        else
            previousRowPart(rows, ja, N * n, flat, kStride, &part[0][0]);
        short (*const out)[kInks] = carry.cur ? carry.cur + (ja - c0 + 2) : made;
        if (n & 3) std::memset(ink[n], 0, sizeof ink[n] * static_cast<std::size_t>(4 - (n & 3)));
        prepareLanes<Q>(lanes, ink, noise2, xs, d, n);
        for (int i = 0; i < n; ++i) {
            const LONG x = xs + d * i;
            for (int t = 0; t < N; ++t) {
                const LONG j = LTR ? N * x + t : N * x + (N - 1 - t);
                const int col = column(x, j);
                Levels own;
                const Levels& thr = Q::template threshold<LTR>(cells[col], t, col, ink[i], cursor, own);
                // Only the last dot's error is on the path from dot to dot, so the rest of the sum is formed
                // apart (the barrier keeps the compiler from putting it back on that path).
                V rest = _mm_add_epi16(load4(part[j - ja]), _mm_slli_epi16(q2, 1));
                __asm__("" : "+x"(rest));
                const V e = _mm_add_epi16(rest, _mm_slli_epi16(q1, 2));
                V code;
                const V v = quantiseDot<Q>(e, lanes, i, thr, code);
                _mm_storel_epi64(reinterpret_cast<__m128i*>(out[j - ja]), v);
                pack.put(code, inkFlag);
                q2 = q1;
                q1 = v;
            }
        }
        if (!carry.cur) writeCurrentRow(rows, ja, N * n, &made[0][0]);
    }
    pack.finish(inkFlag);
    cursorOut = cursor;
    inkFlagOut = inkFlag;
}

// The line loop compiled twice: for any x86-64, and with the three-operand AVX2 encoding of the same 128-bit
// instructions, which spares the register copies that the two-operand forms need around every non-destructive use
// (a third of the dot loop). The operations and so the results are the same; the choice is made once per process.
#define DIFFCORE_LINE_ARGS                                                                                          \
    PixelSource<M>&source, const BYTE *src, InkRow inkRow, ErrorCarry carry, const Rows4<QOFF> rows, LONG x0, LONG x1, LONG c0, LONG c1,            \
        const BYTE *trow, const short *noiseTable, BYTE *line, long planeBytes, Column column, LONG &cursor,      \
        int &inkFlag
#define DIFFCORE_LINE_PASS source, src, inkRow, carry, rows, x0, x1, c0, c1, trow, noiseTable, line, planeBytes, column, cursor, inkFlag

template <int N, class Q, bool LTR, int QOFF, PixelMode M, class Column>
void diffuseLinePlain(DIFFCORE_LINE_ARGS)
{
    diffuseLineBody<N, Q, LTR, QOFF>(DIFFCORE_LINE_PASS);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define DIFFCORE_AVX2 1
template <int N, class Q, bool LTR, int QOFF, PixelMode M, class Column>
__attribute__((target("avx2"))) void diffuseLineAvx2(DIFFCORE_LINE_ARGS)
{
    diffuseLineBody<N, Q, LTR, QOFF>(DIFFCORE_LINE_PASS);
}

inline bool haveAvx2()
{
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}
#endif

// Which encoding of the line loop runs: 0 the best the processor has, 1 the plain one (the tests check that both
// give the same output on a machine that has AVX2).
inline int lineLoopChoice = 0;

template <int N, class Q, bool LTR, int QOFF, PixelMode M, class Column>
inline void diffuseLine(DIFFCORE_LINE_ARGS)
{
#if defined(DIFFCORE_AVX2)
    if (lineLoopChoice == 0 && haveAvx2()) {
        diffuseLineAvx2<N, Q, LTR, QOFF>(DIFFCORE_LINE_PASS);
        return;
    }
#endif
    diffuseLinePlain<N, Q, LTR, QOFF>(DIFFCORE_LINE_PASS);
}

#undef DIFFCORE_LINE_ARGS
#undef DIFFCORE_LINE_PASS

// The row pointers of one line: par is the slot parity of the current row.
template <int QOFF>
inline Rows4<QOFF> rows4(_DEVDATA* pdev, int par)
{
    const int p = 4 + (par ^ 1);
    return Rows4<QOFF>{pdev->ErrorBuff0 + p, pdev->ErrorBuff1 + p, pdev->ErrorBuff2 + p, pdev->ErrorBuff3 + p};
}

// Runs one line in the direction and row parity given, with the row layout fixed at compile time.
template <int N, class Q, PixelMode M, class Column>
inline void diffuseLineAt(bool ltr, int par, _DEVDATA* pdev, PixelSource<M>& source, const BYTE* src, InkRow inkRow,
                          ErrorCarry carry, const Span& s, const BYTE* trow, const short* noiseTable, BYTE* line,
                          long planeBytes, Column column, LONG& cursor, int& inkFlag)
{
    // The current row is the odd slot when par is 1: one slot after the previous row, else one before.
    if (ltr) {
        if (par)
            diffuseLine<N, Q, true, 1>(source, src, inkRow, carry, rows4<1>(pdev, par), s.x0, s.x1, s.c0, s.c1, trow,
                                       noiseTable, line, planeBytes, column, cursor, inkFlag);
        else
            diffuseLine<N, Q, true, -1>(source, src, inkRow, carry, rows4<-1>(pdev, par), s.x0, s.x1, s.c0, s.c1, trow,
                                        noiseTable, line, planeBytes, column, cursor, inkFlag);
    } else {
        if (par)
            diffuseLine<N, Q, false, 1>(source, src, inkRow, carry, rows4<1>(pdev, par), s.x0, s.x1, s.c0, s.c1, trow,
                                        noiseTable, line, planeBytes, column, cursor, inkFlag);
        else
            diffuseLine<N, Q, false, -1>(source, src, inkRow, carry, rows4<-1>(pdev, par), s.x0, s.x1, s.c0, s.c1,
                                         trow, noiseTable, line, planeBytes, column, cursor, inkFlag);
    }
}

// Stores a carried line (from column c0 - 2) into the error rows of parity par.
inline void storeCarried(_DEVDATA* pdev, int par, const Span& s, const short (*line)[kInks])
{
    const int width = static_cast<int>(s.c1 - s.c0 + 1);
    if (par)
        writeCurrentRow(rows4<1>(pdev, par), s.c0, width, &line[2][0]);
    else
        writeCurrentRow(rows4<-1>(pdev, par), s.c0, width, &line[2][0]);
}

}  // namespace vec

// The single-line procedure for the colour and composite-grey modes, four inks per vector step. Q::Vec is the
// vector form of the quantiser Q.
template <int N, class Q, PixelMode M>
BOOL runSingleLineVector(_DEVDATA* pdev, LONG height, _SURFOBJ* pso, int nRasterSize, LONG OffsetS, LONG loopC)
{
    constexpr long kPlaneBytes = kLineBytes1 / kInks;
    constexpr long kMaxDots = kPlaneBytes * 8 / Q::bits;
    constexpr int kMaxRows = static_cast<int>(kCMYKBytes / kLineBytes1);

    const int parity = startParity(pdev);
    const Span s = clipSpan(pso, height, nRasterSize, OffsetS, loopC, N, kMaxDots, kMaxRows);
    storeLineStarts(pdev, s.c0, parity);
    LONG cursor = pdev->threPcnt;
    int inkFlag = 0;

    if (!s.empty()) {
        PixelSource<M> source(pdev);
        const unsigned rowBase = pageRowBase(pdev, height);
        // Two carried lines, each with two columns either side and room for the two-column steps to overrun. Without
        // the memory every line goes through the error rows, which gives the same output.
        const std::size_t carried = static_cast<std::size_t>(s.c1 - s.c0 + 1) + 8;
        std::unique_ptr<short[][kInks]> carry(s.rows > 1 ? new (std::nothrow) short[2 * carried][kInks] : nullptr);
        short (*line[2])[kInks] = {carry ? carry.get() : nullptr, carry ? carry.get() + carried : nullptr};
        for (short(*l)[kInks] : line)
            if (l) std::memset(l + carried - 4, 0, 4 * sizeof *l);  // read past the last column, never used
        for (int r = 0; r < s.rows; ++r) {
            const bool ltr = (r & 1) == 0;
            // Left-to-right lines use the column of the pixel's offset in the span; right-to-left lines carry on
            // from where the line above stopped, one column further on.
            const LONG colBase = s.c0 - s.x0 + (ltr ? 0 : 1);
            const auto column = [colBase](LONG x, LONG) { return static_cast<int>((colBase + x) & 127); };
            const vec::ErrorCarry through = carry ? vec::ErrorCarry{r > 0 ? line[(r - 1) & 1] : nullptr, line[r & 1]}
                                                  : vec::ErrorCarry{};
            vec::diffuseLineAt<N, typename Q::Vec, M>(ltr, parity ^ (r & 1), pdev, source, sourceRow(pso, height + r), {},
                                                      through, s, THRE_BN[(rowBase + static_cast<unsigned>(r)) & 127],
                                                      INITERR, pdev->CMYKbuffer + r * kLineBytes1, kPlaneBytes, column,
                                                      cursor, inkFlag);
        }
        if (carry) {
            const int last = s.rows - 1;
            vec::storeCarried(pdev, parity ^ ((last - 1) & 1), s, line[(last - 1) & 1]);
            vec::storeCarried(pdev, parity ^ (last & 1), s, line[last & 1]);
        }
    }

    pdev->errline = static_cast<short>((pdev->errline + rowsDone(s, nRasterSize, kMaxRows)) % 2);
    pdev->threPcnt = cursor;
    return inkFlag;
}

#endif  // DIFFCORE_VECTOR

// One grey-mode line: black alone, its five previous-row neighbours carried along in registers so that a dot reads
// one new error and writes one. The cyan, magenta and yellow bytes of the span are stored as 0.
template <int N, class Q, bool LTR>
inline void greyLine(const short* P, short* Qrow, const BYTE* src, const BYTE* greyCurve, const WORD* greyInk,
                     const Span& s, DotContext ctx, BYTE* line, long planeBytes, LONG& cursor, int& inkFlag)
{
    constexpr int d = LTR ? 1 : -1;
    constexpr int kPerByte = 8 / Q::bits;
    const auto p = [P](LONG j) { return static_cast<int>(P[2 * static_cast<std::ptrdiff_t>(j)]); };
    const auto q = [Qrow](LONG j) { return static_cast<int>(Qrow[2 * static_cast<std::ptrdiff_t>(j)]); };
    const LONG js = LTR ? s.c0 : s.c1;
    int b2 = p(js - 2 * d), b1 = p(js - d), w0 = p(js), a1 = p(js + d);
    int q2 = q(js - 2 * d), q1 = q(js - d);
    BYTE* const black = line + 3 * planeBytes;
    long pos = LTR ? s.c0 / kPerByte : s.c1 / kPerByte;
    int count = LTR ? s.c0 % kPerByte : (kPerByte - 1) - s.c1 % kPerByte;
    unsigned acc = 0;
    const auto store = [&] {
        const BYTE b = static_cast<BYTE>(acc);
        if (inkFlag == 0) inkFlag = b;
        line[pos] = 0;
        line[planeBytes + pos] = 0;
        line[2 * planeBytes + pos] = 0;
        black[pos] = b;
        acc = 0;
    };
    const LONG colBase = s.c0 - s.x0 + (LTR ? 0 : 1);
    for (LONG i = 0; i < s.x1 - s.x0; ++i) {
        const LONG x = LTR ? s.x0 + i : s.x1 - 1 - i;
        const BYTE g = src[x];
        const short ink = g == 255 ? 0 : static_cast<short>(greyInk[255 - greyCurve[g]]);
        const short noise = INITERR[(4 * x + 3) & 255];
        ctx.column = static_cast<int>((colBase + x) & 127);
        for (int t = 0; t < N; ++t) {
            const LONG j = LTR ? N * x + t : N * x + (N - 1 - t);
            const int a2 = p(j + 2 * d);
            const short e = static_cast<short>(b2 + a2 + 2 * (b1 + a1 + q2) + 4 * (w0 + q1));
            short v = startValue(ink, e);
            ctx.dotInPixel = t;
            const unsigned code = Q::quantise(ink, v, noise, ctx, cursor);
            Qrow[2 * static_cast<std::ptrdiff_t>(j)] = v;
            acc = LTR ? (acc << Q::bits) | code : (acc >> Q::bits) | (code << (8 - Q::bits));
            if (++count == kPerByte) {
                store();
                count = 0;
                pos += d;
            }
            b2 = b1;
            b1 = w0;
            w0 = a1;
            a1 = a2;
            q2 = q1;
            q1 = v;
        }
    }
    if (count != 0) {
        const int shift = (kPerByte - count) * Q::bits;
        acc = LTR ? acc << shift : acc >> shift;
        store();
    }
}

// The single-line procedure in grey mode.
template <int N, class Q>
BOOL runSingleLineGrey(_DEVDATA* pdev, LONG height, _SURFOBJ* pso, int nRasterSize, LONG OffsetS, LONG loopC)
{
    constexpr long kPlaneBytes = kLineBytes1 / kInks;
    constexpr long kMaxDots = kPlaneBytes * 8 / Q::bits;
    constexpr int kMaxRows = static_cast<int>(kCMYKBytes / kLineBytes1);

    const int parity = startParity(pdev);
    const Span s = clipSpan(pso, height, nRasterSize, OffsetS, loopC, N, kMaxDots, kMaxRows);
    storeLineStarts(pdev, s.c0, parity);
    LONG cursor = pdev->threPcnt;
    int inkFlag = 0;

    if (!s.empty()) {
        const BYTE* greyCurve = pdev->RGBadjsut + 1280;
        const WORD* greyInk = reinterpret_cast<const WORD*>(pdev->lpGrayPtr);
        const unsigned rowBase = pageRowBase(pdev, height);
        for (int r = 0; r < s.rows; ++r) {
            const int par = parity ^ (r & 1);
            short* cur = pdev->ErrorBuff3 + 4 + par;
            const short* prev = pdev->ErrorBuff3 + 4 + (par ^ 1);
            const DotContext ctx{THRE_BN[(rowBase + static_cast<unsigned>(r)) & 127], 0, 0, (r & 1) == 0};
            BYTE* line = pdev->CMYKbuffer + r * kLineBytes1;
            if ((r & 1) == 0)
                greyLine<N, Q, true>(prev, cur, sourceRow(pso, height + r), greyCurve, greyInk, s, ctx, line,
                                     kPlaneBytes, cursor, inkFlag);
            else
                greyLine<N, Q, false>(prev, cur, sourceRow(pso, height + r), greyCurve, greyInk, s, ctx, line,
                                      kPlaneBytes, cursor, inkFlag);
        }
    }

    pdev->errline = static_cast<short>((pdev->errline + rowsDone(s, nRasterSize, kMaxRows)) % 2);
    pdev->threPcnt = cursor;
    return inkFlag;
}

template <int N, class Q, PixelMode M>
BOOL runSingleLine(_DEVDATA* pdev, LONG height, _SURFOBJ* pso, int nRasterSize, LONG OffsetS, LONG loopC)
{
    if constexpr (M == PixelMode::Grey)
        return runSingleLineGrey<N, Q>(pdev, height, pso, nRasterSize, OffsetS, loopC);
#if defined(DIFFCORE_VECTOR)
    else
        return runSingleLineVector<N, Q, M>(pdev, height, pso, nRasterSize, OffsetS, loopC);
#else
    else
        return runSingleLineScalar<N, Q, M>(pdev, height, pso, nRasterSize, OffsetS, loopC);
#endif
}

}  // namespace diffcore
