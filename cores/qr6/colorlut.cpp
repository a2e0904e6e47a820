// Colour conversion of the QR6 core.
#include "colorlut.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "colorconv.h"
#include "qr6_colour_tables.h"

namespace {

using namespace qr6;

// RGBadjsut holds six curves of this many entries back to back, so curve k starts at k * 256;
// qr6conv::Convert reads curves 2 to 4 at the same offsets.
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

// The whole mode byte is compared, so a mode matches only with the listed bits: 0x04 and 0x24 pick
// the same tables, and any unlisted value falls through to the last return of its media.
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

}  // namespace

// Matches by address, not content, so it recognises only pointers to the tables themselves, such
// as LoadColorTbl returns.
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
        // Contrast pivots on 128, which never moves: at 50, input 178 becomes 178 + 50 * 50 / 100
        // = 203, and at -100 every input becomes 128.
        c1[i] = clampByte(i + (i - 128) * pd.epContrast / 100);
    }
    const short balance[3] = {pd.epRed, pd.epGreen, pd.epBlue};
    for (int k = 0; k < 3; ++k) {
        BYTE* ck = c + (2 + k) * kCurve;
        for (int i = 0; i < 256; ++i) {
            const int b = c0[i];
            // Balance scales the brightened value, so 0 stays 0: b = 100 with balance 64 gives
            // 150. The clamp must come before the lookup because the sum is an index into the
            // contrast curve.
            ck[i] = c1[clampByte(b + b * balance[k] / 128)];
        }
    }
    const BYTE* grey = GrayTbl300;
    if (pd.epPrintDensity == 2)
        grey = GrayTbl600;
    else if (pd.epPrintDensity == 3)
        grey = pd.epMedia == 3 ? GrayTbl1200PH : GrayTbl1200GL;
    BYTE* c5 = c + 5 * kCurve;
    // Grey goes through brightness and contrast but not the colour balance, then through the
    // density's table.
    for (int i = 0; i < 256; ++i) c5[i] = grey[c1[c0[i]]];
}

LPBYTE LoadColorTbl(_DEVDATA* pdev, unsigned short which) {
    const PRIVATEDEVMODE& pd = pdev->dm.dmPrivate;
    const short reso = pdev->dm.dmPublic.dmPrintQuality;
    // A hit returns LUTpointer as it stands. A miss updates the keys below but not LUTpointer, so
    // the caller has to store the result there before the next call.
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
    // The cast only suits the return type; the tables are const and must not be written through
    // this pointer.
    return const_cast<LPBYTE>(t);
}

// Needs the curves filled by Contrast_Bright and LUTpointer set beforehand, as neither is checked
// here.
DWORD RgbToCmyk(MYRGBTRIP* in, CMYKQUAD* out, _DEVDATA* pdev) {
    return qr6conv::Convert(pdev->RGBadjsut, static_cast<const BYTE*>(pdev->LUTpointer), in->rgbRed, in->rgbGreen,
                            in->rgbBlue, out);
}
