// Ordered dither of the QNL core.
#include "dither.h"

#include <cstring>

#include "calbink.h"
#include "colorlut.h"

namespace {

constexpr long kRowBytes = 2552;  // four planes of 638 bytes per source row
constexpr long kPlaneBytes = 638;

}  // namespace

const PHALFTONERUN ditherRoutineTbl[2] = {dithermono8_port, dithering_portrait128};

BOOL dithering_portrait128(_DEVDATA* pdev, LONG height, LONG /*width*/, _SURFOBJ* pso, int line, LONG st, LONG dt) {
    _CALBDATA cal;
    SetCalibrationTable(static_cast<short>(pdev->dm.dmPrivate.epInterlace), pdev->dm.dmPrivate.epMedia, &cal);
    BYTE ink = 0;
    for (int r = 0; r < line; ++r) {
        const BYTE* src = static_cast<const BYTE*>(pso->pvScan0) + (height + r) * pso->lDelta;
        const unsigned char* matrix = DITHER128[(pdev->NBand * pdev->BandDepth + height + r) % 128];
        BYTE* out = pdev->CMYKbuffer + r * kRowBytes;
        // The previous pixel starts as white without ink, so white needs no conversion.
        DWORD prev = 0xFFFFFF;
        CMYKQUAD inkq{0, 0, 0, 0};
        for (LONG x0 = st; x0 < st + dt; x0 += 8) {
            unsigned acc[4] = {0, 0, 0, 0};
            for (LONG x = x0; x < x0 + 8; ++x) {
                const MYRGBTRIP* px = reinterpret_cast<const MYRGBTRIP*>(src + 4 * x);
                const DWORD rgb = (DWORD{px->rgbRed} << 16) | (DWORD{px->rgbGreen} << 8) | px->rgbBlue;
                if (rgb != prev) {
                    CMYKQUAD conv;
                    RgbToCmyk(px, &conv, pdev);
                    CalbDitherBKS_CAL(&conv, &inkq, &cal);
                    prev = rgb;
                }
                const int t = 255 - matrix[x % 128];
                acc[0] = (acc[0] << 1) | (inkq.cmykCyan > t);
                acc[1] = (acc[1] << 1) | (inkq.cmykMagenta > t);
                acc[2] = (acc[2] << 1) | (inkq.cmykYellow > t);
                acc[3] = (acc[3] << 1) | (inkq.cmykBlack > t);
            }
            const BYTE k = static_cast<BYTE>(acc[3]);
            const BYTE bytes[4] = {static_cast<BYTE>(acc[0] & ~k), static_cast<BYTE>(acc[1] & ~k),
                                   static_cast<BYTE>(acc[2] & ~k), k};
            const long at = x0 / 8;
            for (int p = 0; p < 4; ++p) {
                out[p * kPlaneBytes + at] = bytes[p];
                ink |= bytes[p];
            }
        }
    }
    return ink ? 1 : 0;
}

BOOL dithermono8_port(_DEVDATA* pdev, LONG height, LONG /*width*/, _SURFOBJ* pso, int line, LONG st, LONG dt) {
    _CALBDATA cal;
    SetCalibrationTable(static_cast<short>(pdev->dm.dmPrivate.epInterlace), pdev->dm.dmPrivate.epMedia, &cal);
    const BYTE* grey = pdev->RGBadjsut + 256 * kCurveGray;
    // The ink of every grey value, once per call.
    BYTE inkOf[256];
    for (int v = 0; v < 256; ++v) inkOf[v] = v == 255 ? 0 : cal.lpCalPtr[cal.lpGrayPtr[255 - grey[v]]];
    BYTE ink = 0;
    for (int r = 0; r < line; ++r) {
        const BYTE* src = static_cast<const BYTE*>(pso->pvScan0) + (height + r) * pso->lDelta;
        const unsigned char* matrix = DITHER128[(pdev->NBand * pdev->BandDepth + height + r) % 128];
        BYTE* out = pdev->CMYKbuffer + r * kRowBytes + 3 * kPlaneBytes;
        for (LONG x0 = st; x0 < st + dt; x0 += 8) {
            unsigned acc = 0;
            for (LONG x = x0; x < x0 + 8; ++x) acc = (acc << 1) | (inkOf[src[x]] > 255 - matrix[x % 128]);
            out[x0 / 8] = static_cast<BYTE>(acc);
            ink |= static_cast<BYTE>(acc);
        }
    }
    return ink ? 1 : 0;
}
