// Calibration, black generation and ink limit of the QNM core.
#include "calbink.h"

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

// Calibration of ordered dither with the curve pointers and the limit of one device record taken once.
struct DitherCalibration {
    const WORD* CAL;
    const WORD* BKS;
    DWORD inklimit;

    explicit DitherCalibration(const _DEVDATA* pdev)
        : CAL(curves(pdev->lpCalPtr)), BKS(curves(pdev->lpBksPtr)), inklimit(pdev->inklimit)
    {
    }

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

// Calibration of error diffusion, likewise.
struct DiffuseCalibration {
    const WORD* CAL;
    const WORD* BKS;
    DWORD inklimit;

    explicit DiffuseCalibration(const _DEVDATA* pdev)
        : CAL(curves(pdev->lpCalPtr)), BKS(curves(pdev->lpBksPtr)), inklimit(pdev->inklimit)
    {
    }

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
    const WORD* BKS = curves(pdev->lpBksPtr);
    for (unsigned g = 0; g < 1024; ++g)
        run->black[g] = run->cal[3 * kCurvePoints + BKS[3 * kCurvePoints + g]];
    return TRUE;
}

void RgbToDitherInkRow(const DitherInkRun* run, const MYRGBTRIP* src, LONG count, WORD* cyan, WORD* magenta,
                       WORD* yellow, WORD* black)
{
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
            if ((key == 0xFFFFFF) | (adjusted == (adjusted & 0xFF) * 0x010101u)) [[unlikely]] {
                // White paper and the grey axis: the plain conversion.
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

void RgbToDiffuseInkRow(_DEVDATA* pdev, const MYRGBTRIP* src, LONG count, LPSHORTCMYK dst)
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
