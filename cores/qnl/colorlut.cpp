// Colour conversion of the QNL core.
#include "colorlut.h"

#include <algorithm>
#include <cstdint>

#include "qnl_colour_tables.h"

namespace {

// Converts RGB pixels to inverted CMYK through adjustment curves and a colour table of 17 nodes
// per channel. Contrast_Bright fills the curves, LoadColorTbl chooses the table, and RgbToCmyk
// reads both through pdev, so curves and LUTpointer must be in place before the first pixel. Nodes
// lie 16 steps apart in each inverted channel, and colours between them are interpolated.
int clamp255(int v) { return v < 1 ? 0 : v > 255 ? 255 : v; }

// Indices run 0..16 for cyan, magenta and yellow, with four bytes per node: node (1, 1, 1) starts
// at byte 307 * 4 = 1228.
const BYTE* entry(const BYTE* t, int i, int j, int k) { return t + (i * 289 + j * 17 + k) * 4; }

}  // namespace

const BYTE* LoadColorTbl(_DEVDATA* pdev, WORD which) {
    const PRIVATEDEVMODE& pd = pdev->dm.dmPrivate;
    const short reso = pdev->dm.dmPublic.dmPrintQuality;
    // A miss records the new keys below but does not touch LUTpointer. The caller must store the
    // returned pointer there, or the next call with the same keys hands back the previous table.
    if (pdev->LUTpointer && pdev->CurTblMedia == pd.epMedia && pdev->CurTblReso == reso &&
        pdev->CurTblDoc == pd.epDocmodeType && pdev->CurTblMatch == pd.epColorMatch &&
        pdev->Curinterlace == pd.epInterlace)
        return static_cast<const BYTE*>(pdev->LUTpointer);
    const BYTE* m;
    const BYTE* v;
    if (pd.epColorMatch == 2) {
        m = v = qnl::rgb17;
    } else {
        switch (pd.epMedia) {
        case 2: case 3: m = qnl::cd31200m; v = qnl::cd31200v; break;
        case 1: case 4: case 5: case 7: m = qnl::cdi1200m; v = qnl::cdi1200v; break;
        default:
            if ((pd.epInterlace & QNL_RESO_MASK) == 0x100) {
                m = qnl::cdi0150m;
                v = qnl::cdi0150v;
            } else {
                m = qnl::cdi1200m;
                v = qnl::cdi1200v;
            }
            break;
        }
    }
    pdev->CurTblMedia = pd.epMedia;
    pdev->CurTblReso = reso;
    pdev->CurTblDoc = pd.epDocmodeType;
    pdev->CurTblMatch = pd.epColorMatch;
    pdev->Curinterlace = pd.epInterlace;
    return which == 1 ? m : v;
}

void Contrast_Bright(_DEVDATA* pdev) {
    const PRIVATEDEVMODE& pd = pdev->dm.dmPrivate;
    BYTE* c = pdev->RGBadjsut;
    BYTE* bright = c + 256 * kCurveBright;
    BYTE* contrast = c + 256 * kCurveContrast;
    for (int i = 0; i < 256; ++i) {
        // A brightness of 64 adds 127, so 100 becomes 227 and 200 is held at 255.
        bright[i] = static_cast<BYTE>(clamp255(i + (pd.epBrightness * 255) / 128));
        // Contrast pivots on 128: at 50, an input of 200 rises to 236 and 50 falls to 11.
        contrast[i] = static_cast<BYTE>(clamp255(i + ((i - 128) * pd.epContrast) / 100));
    }
    const short balance[3] = {pd.epRed, pd.epGreen, pd.epBlue};
    for (int ch = 0; ch < 3; ++ch) {
        BYTE* curve = c + 256 * (kCurveRed + ch);
        for (int i = 0; i < 256; ++i) {
            const int t = bright[i];
            // Balance scales the brightened value, so 0 stays 0: a setting of 32 turns 100 into
            // 125. Contrast is applied last, on the clamped result.
            const int u = clamp255(t + (t * balance[ch]) / 128);
            curve[i] = contrast[u];
        }
    }
    // Stays null for a class not listed, and the grey curve is then just brightness followed by
    // contrast.
    const BYTE* greyTbl = nullptr;
    switch (pd.epInterlace & QNL_RESO_MASK) {
    case 0x100: case 0x200: greyTbl = qnl::GrayTbl300; break;
    case 0x300: greyTbl = qnl::GrayTbl600; break;
    case 0x400: greyTbl = pd.epMedia == 7 ? qnl::GrayTbl1200PH : qnl::GrayTbl1200GL; break;
    default: break;
    }
    BYTE* grey = c + 256 * kCurveGray;
    for (int i = 0; i < 256; ++i) {
        const BYTE g = contrast[bright[i]];
        grey[i] = greyTbl ? greyTbl[g] : g;
    }
}

// The order of the tests matters: white is judged on the pixel itself, before the curves, and the
// other cases on the curves' output.
CMYKQUAD RgbToCmyk(const MYRGBTRIP* px, CMYKQUAD* out, _DEVDATA* pdev) {
    const BYTE* curves = pdev->RGBadjsut;
    const BYTE* t = static_cast<const BYTE*>(pdev->LUTpointer);
    const int c = 255 - curves[256 * kCurveRed + px->rgbRed];
    const int m = 255 - curves[256 * kCurveGreen + px->rgbGreen];
    const int y = 255 - curves[256 * kCurveBlue + px->rgbBlue];
    // The high four bits pick the cell and the low four the place inside it: 200 is cell 12,
    // fraction 8.
    const int ci = c >> 4, mi = m >> 4, yi = y >> 4;
    const int cf = c & 15, mf = m & 15, yf = y & 15;
    CMYKQUAD q;
    auto fromEntry = [&](const BYTE* e) {
        q.cmykCyan = static_cast<BYTE>(255 - e[0]);
        q.cmykMagenta = static_cast<BYTE>(255 - e[1]);
        q.cmykYellow = static_cast<BYTE>(255 - e[2]);
        q.cmykBlack = static_cast<BYTE>(255 - e[3]);
    };
    // 255 >> 4 gives 15, one node short of the end, so 255 is sent to node 16 and saturated
    // colours read their corner exactly.
    auto node = [](int v) { return v == 255 ? 16 : v >> 4; };
    auto isEdge = [](int v) { return v == 0 || v == 255; };
    if (px->rgbRed == 255 && px->rgbGreen == 255 && px->rgbBlue == 255) {
        // White takes the far corner's bytes as they are (all 255): no ink, whatever the curves do.
        const BYTE* e = entry(t, 16, 16, 16);
        q = CMYKQUAD{e[0], e[1], e[2], e[3]};
    } else if (cf == 0 && mf == 0 && yf == 0) {
        fromEntry(entry(t, ci, mi, yi));
    } else if (isEdge(c) && isEdge(m) && isEdge(y) && !(c == m && m == y)) {
        fromEntry(entry(t, node(c), node(m), node(y)));
    } else if (c == m && m == y) {
        // The last cell runs from 240 to 255, 15 steps instead of 16, so that fraction 15 lands
        // fully on node 16. Greys take all four inks from the node's first byte.
        const int tt = ci == 15 ? 15 : 16;
        const int v = (cf * entry(t, ci + 1, mi + 1, yi + 1)[0] + (tt - cf) * entry(t, ci, mi, yi)[0]) / tt;
        q.cmykCyan = q.cmykMagenta = q.cmykYellow = q.cmykBlack = static_cast<BYTE>(255 - v);
    } else {
        // The eight corners weigh 255 in all, so each ink's weighted sum stays below 65536: the four inks are
        // summed side by side in 16-bit lanes of one 64-bit word.
        const qnl::tagWEIGHTQUAD& w = qnl::WeightTbl[cf * 256 + mf * 16 + yf];
        // The table holds seven weights; the cell's own node gets what is left of 255.
        const unsigned wt[8] = {255u - (w.Tw1 + w.Tw2 + w.Tw3 + w.Tw4 + w.Tw5 + w.Tw6 + w.Tw7), w.Tw1, w.Tw2, w.Tw3,
                                w.Tw4, w.Tw5, w.Tw6, w.Tw7};
        const BYTE* base = entry(t, ci, mi, yi);
        // Byte offsets of the corners in the order of the weights: 289 nodes is one step in cyan,
        // 17 in magenta, 1 in yellow. Cell 15 reaches node 16, which the table has.
        constexpr int step[8] = {0, 289 * 4, 17 * 4, 306 * 4, 4, 290 * 4, 18 * 4, 307 * 4};
        std::uint64_t sum = 0;
        for (int k = 0; k < 8; ++k) {
            const BYTE* e = base + step[k];
            const std::uint64_t lanes = std::uint64_t{e[0]} | (std::uint64_t{e[1]} << 16) |
                                        (std::uint64_t{e[2]} << 32) | (std::uint64_t{e[3]} << 48);
            sum += wt[k] * lanes;
        }
        // Dividing by 255 undoes the total weight: eight corners of 255 sum to 65025, which gives
        // 255 and so a result of 0.
        q.cmykCyan = static_cast<BYTE>(255 - static_cast<unsigned>(sum & 0xFFFF) / 255);
        q.cmykMagenta = static_cast<BYTE>(255 - static_cast<unsigned>((sum >> 16) & 0xFFFF) / 255);
        q.cmykYellow = static_cast<BYTE>(255 - static_cast<unsigned>((sum >> 32) & 0xFFFF) / 255);
        q.cmykBlack = static_cast<BYTE>(255 - static_cast<unsigned>(sum >> 48) / 255);
    }
    if (out) *out = q;
    return q;
}
