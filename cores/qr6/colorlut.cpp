// Colour conversion of the QR6 core.
#include "colorlut.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "qr6_colour_tables.h"

namespace {

using namespace qr6;

constexpr int kCurve = 256;

BYTE clampByte(int v) { return static_cast<BYTE>(std::clamp(v, 0, 255)); }

struct Named {
    const BYTE* table;
    const char* name;
};
const Named kNames[] = {
    {qr03nv01a5, "qr03nv01a5"}, {qr03nm02a1, "qr03nm02a1"}, {qr03na01a5, "qr03na01a5"}, {qr06nv01a2, "qr06nv01a2"},
    {qr06nm01a2, "qr06nm01a2"}, {qr06iv01aa, "qr06iv01aa"}, {qr06im01aa, "qr06im01aa"}, {qr06ia01aa, "qr06ia01aa"},
    {qr12iv01a3, "qr12iv01a3"}, {qr12im01a3, "qr12im01a3"}, {qr12gv01a3, "qr12gv01a3"}, {qr12gm01a3, "qr12gm01a3"},
    {qr12ga01a3, "qr12ga01a3"}, {qr06pv01aa, "qr06pv01aa"}, {qr06pm01aa, "qr06pm01aa"}, {qr12pv01a5, "qr12pv01a5"},
    {qr12pm01a5, "qr12pm01a5"}, {qr12pa01a5, "qr12pa01a5"}, {qr03ov01a6, "qr03ov01a6"}, {qr03om01a6, "qr03om01a6"},
};

struct Choice {
    const BYTE* first;
    const BYTE* second;
    const BYTE* both;  // colour matching 2
};

Choice choose(int media, BYTE mode) {
    const bool g600 = mode == 0x04 || mode == 0x05 || mode == 0x24 || mode == 0x25;
    const bool g1200 = mode == 0x06 || mode == 0x26;
    switch (media) {
        case 1:
            if (g1200) return {qr12im01a3, qr12iv01a3, qr12ga01a3};
            return {qr06im01aa, qr06iv01aa, qr06ia01aa};
        case 2:
            if (g600) return {qr06pm01aa, qr06pv01aa, qr06ia01aa};
            return {qr12gm01a3, qr12gv01a3, qr12ga01a3};
        case 3:
            if (g600) return {qr06pm01aa, qr06pv01aa, qr06ia01aa};
            return {qr12pm01a5, qr12pv01a5, qr12pa01a5};
        case 4:
        case 5:
            if (g600) return {qr06im01aa, qr06iv01aa, qr06ia01aa};
            return {qr03om01a6, qr03ov01a6, qr03na01a5};
        default:
            if (g600) return {qr06nm01a2, qr06nv01a2, qr06ia01aa};
            return {qr03nm02a1, qr03nv01a5, qr03na01a5};
    }
}

inline const BYTE* node(const BYTE* T, int r, int g, int b) { return T + 1156 * r + 68 * g + 4 * b; }

// A node's four inks in the four 16-bit lanes of one word (cyan lowest). A blend of them with weights adding up to
// 255 stays below 65,536 in every lane, so the eight products of a cell add up without carries between lanes.
inline std::uint64_t lanes(const BYTE* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    std::uint64_t x = v;
    x = (x | (x << 16)) & 0x0000FFFF0000FFFFull;
    return (x | (x << 8)) & 0x00FF00FF00FF00FFull;
}

// Each lane (at most 65,025) divided by 255, truncated: (s + s / 256 + 1) / 256 is exact in that range.
inline std::uint64_t div255(std::uint64_t s) {
    constexpr std::uint64_t kLow = 0x00FF00FF00FF00FFull;
    return ((s + ((s >> 8) & kLow) + 0x0001000100010001ull) >> 8) & kLow;
}

}  // namespace

const char* Qr6ColorTblName(const BYTE* table) {
    for (const Named& n : kNames)
        if (n.table == table) return n.name;
    return nullptr;
}

void Contrast_Bright(_DEVDATA* pdev) {
    const PRIVATEDEVMODE& pd = pdev->dm.dmPrivate;
    BYTE* c = pdev->RGBadjsut;
    BYTE* c0 = c;
    BYTE* c1 = c + kCurve;
    for (int i = 0; i < 256; ++i) {
        c0[i] = clampByte(i + pd.epBrightness * 255 / 128);
        c1[i] = clampByte(i + (i - 128) * pd.epContrast / 100);
    }
    const short balance[3] = {pd.epRed, pd.epGreen, pd.epBlue};
    for (int k = 0; k < 3; ++k) {
        BYTE* ck = c + (2 + k) * kCurve;
        for (int i = 0; i < 256; ++i) {
            const int b = c0[i];
            ck[i] = c1[clampByte(b + b * balance[k] / 128)];
        }
    }
    const BYTE* grey = GrayTbl300;
    if (pd.epPrintDensity == 2)
        grey = GrayTbl600;
    else if (pd.epPrintDensity == 3)
        grey = pd.epMedia == 3 ? GrayTbl1200PH : GrayTbl1200GL;
    BYTE* c5 = c + 5 * kCurve;
    for (int i = 0; i < 256; ++i) c5[i] = grey[c1[c0[i]]];
}

LPBYTE LoadColorTbl(_DEVDATA* pdev, unsigned short which) {
    const PRIVATEDEVMODE& pd = pdev->dm.dmPrivate;
    const short reso = pdev->dm.dmPublic.dmPrintQuality;
    if (pdev->LUTpointer && pd.epMedia == pdev->CurTblMedia && reso == pdev->CurTblReso &&
        pd.epDocmodeType == pdev->CurTblDoc && pd.epColorMatch == pdev->CurTblMatch &&
        pd.epInterlace == pdev->Curinterlace)
        return static_cast<LPBYTE>(pdev->LUTpointer);
    const Choice c = choose(pd.epMedia, pd.epInterlace);
    pdev->CurTblMedia = pd.epMedia;
    pdev->CurTblReso = reso;
    pdev->CurTblDoc = pd.epDocmodeType;
    pdev->CurTblMatch = pd.epColorMatch;
    pdev->Curinterlace = pd.epInterlace;
    const BYTE* t = pd.epColorMatch == 2 ? c.both : which == 2 ? c.second : c.first;
    return const_cast<LPBYTE>(t);
}

DWORD RgbToCmyk(MYRGBTRIP* in, CMYKQUAD* out, _DEVDATA* pdev) {
    const BYTE* T = static_cast<const BYTE*>(pdev->LUTpointer);
    const BYTE* curves = pdev->RGBadjsut;
    BYTE v[4];
    if (in->rgbRed == 255 && in->rgbGreen == 255 && in->rgbBlue == 255) {
        const BYTE* w = node(T, 16, 16, 16);
        for (int i = 0; i < 4; ++i) v[i] = static_cast<BYTE>(255 - w[i]);
    } else {
        const int R = curves[2 * kCurve + in->rgbRed];
        const int G = curves[3 * kCurve + in->rgbGreen];
        const int B = curves[4 * kCurve + in->rgbBlue];
        const int r = R >> 4, g = G >> 4, b = B >> 4;
        const int fr = R & 15, fg = G & 15, fb = B & 15;
        const BYTE* p0 = node(T, r, g, b);
        auto corner = [](int c) { return c == 255; };
        const bool extreme = (R == 0 || R == 255) && (G == 0 || G == 255) && (B == 0 || B == 255);
        const int full = corner(R) + corner(G) + corner(B);
        if (fr + fg + fb == 0) {
            for (int i = 0; i < 4; ++i) v[i] = static_cast<BYTE>(255 - p0[i]);
        } else if (extreme && (full == 1 || full == 2)) {
            // One of the six primaries and secondaries: 255 is read as the last node.
            const BYTE* p = node(T, R == 255 ? 16 : 0, G == 255 ? 16 : 0, B == 255 ? 16 : 0);
            for (int i = 0; i < 4; ++i) v[i] = static_cast<BYTE>(255 - p[i]);
        } else if (R == G && G == B) {
            const int d = r == 15 ? 15 : 16;
            const int c = (fr * node(T, r + 1, g + 1, b + 1)[0] + (d - fr) * p0[0]) / d;
            for (int i = 0; i < 4; ++i) v[i] = static_cast<BYTE>(255 - c);
        } else {
            const BYTE* w = WeightTbl[fr][fg][fb];
            const int w0 = 255 - (w[1] + w[2] + w[3] + w[4] + w[5] + w[6] + w[7]);
            // Corners 000, 100, 010, 110, 001, 101, 011, 111: red steps 1156 bytes, green 68, blue 4.
            const std::uint64_t s = w0 * lanes(p0) + w[1] * lanes(p0 + 1156) + w[2] * lanes(p0 + 68) +
                                    w[3] * lanes(p0 + 1224) + w[4] * lanes(p0 + 4) + w[5] * lanes(p0 + 1160) +
                                    w[6] * lanes(p0 + 72) + w[7] * lanes(p0 + 1228);
            const std::uint64_t q = div255(s);
            for (int i = 0; i < 4; ++i) v[i] = static_cast<BYTE>(255 - ((q >> (16 * i)) & 0xFF));
        }
    }
    out->cmykCyan = v[0];
    out->cmykMagenta = v[1];
    out->cmykYellow = v[2];
    out->cmykBlack = v[3];
    return (static_cast<DWORD>(v[0]) << 24) | (static_cast<DWORD>(v[1]) << 16) | (static_cast<DWORD>(v[2]) << 8) | v[3];
}
