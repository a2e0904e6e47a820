// Calibration of the QNL core.
#include "calbink.h"

#include <algorithm>

#include "qnl_calibration_tables.h"

// Chooses the calibration tables and ink limit of a resolution class and medium, and turns a
// converted pixel into the ink amounts of ordered dither. SetCalibrationTable fills the _CALBDATA
// that CalbDitherBKS_CAL reads, so it has to run first; it stores pointers to the tables, not
// copies. Classes other than 0x400 and 0x300 share the last branch, and a medium not listed takes
// its class's default.
void SetCalibrationTable(short interMode, short media, _CALBDATA* out) {
    using namespace qnl;
    out->lpGrayPtr = GrayTblA_P;
    auto set = [out](const std::int16_t* bks, const std::uint8_t* cal, WORD limit) {
        out->lpBksPtr = bks;
        out->lpCalPtr = cal;
        out->inklimit = limit;
    };
    switch (interMode & QNL_RESO_MASK) {
    case 0x400:
        switch (media) {
        case 2: set(BKSTBL1200GLOSSY, CALTBL1200GLOSSY, 360); break;
        case 3: set(BKSTBL1200GLOSSY3, CALTBL1200GLOSSY3, 520); break;
        case 4: case 5: set(BKSTBL1200OHP, CALTBL1200OHP, 360); break;
        case 7: set(BKSTBL1200INKJET, CALTBL1200INKJET, 360); break;
        default: set(BKSTBL1200INKJET, CALTBL1200INKJET, 256); break;  // ink-jet paper, and plain
        }
        break;
    case 0x300:
        switch (media) {
        case 1: set(BKSTBL600INKJET, CALTBL600INKJET, 340); break;
        case 2: set(BKSTBL600GLOSSY, CALTBL600GLOSSY, 412); break;
        case 3: set(BKSTBL600GLOSSY3, CALTBL600GLOSSY3, 520); break;
        case 4: case 5: set(BKSTBL600OHP, CALTBL600OHP, 412); break;
        case 7: set(BKSTBL600INKJET, CALTBL600INKJET, 412); break;
        default: set(BKSTBL600PLAIN, CALTBL600PLAIN, 412); break;
        }
        break;
    default:
        switch (media) {
        case 1: set(BKSTBL300INKJET, CALTBL300INKJET, 412); break;
        case 2: set(BKSTBL600GLOSSY, CALTBL300INKJET, 462); break;
        case 3: set(BKSTBL600GLOSSY3, CALTBL300INKJET, 436); break;
        case 4: case 5: case 7: set(BKSTBL300INKJET, CALTBL300INKJET, 462); break;
        default: set(BKSTBL300PLAIN, CALTBL300PLAIN, 462); break;
        }
        break;
    }
}

CMYKQUAD CalbDitherBKS_CAL(const CMYKQUAD* in, CMYKQUAD* out, const _CALBDATA* cal) {
    const int c = 255 - in->cmykCyan, m = 255 - in->cmykMagenta, y = 255 - in->cmykYellow;
    // The smallest of the three inks is the grey part and indexes the black curve; the incoming
    // cmykBlack is not read.
    const int k = std::min({c, m, y});
    const BYTE* t = cal->lpCalPtr;
    CMYKQUAD q;
    if (c == m && m == y) {
        // Neutral pixels print in black alone and skip the ink limit.
        q = CMYKQUAD{0, 0, 0, t[768 + k]};
    } else {
        int cv = t[c], mv = t[256 + m], yv = t[512 + y];
        const int kv = t[768 + k];
        const int limit = cal->inklimit;
        // Counts each colour less kv, plus kv once.
        const int sum = cv + mv + yv - 2 * kv;
        if (sum > limit) {
            if (kv < limit) {
                // Only the colours shrink; black keeps its value. With cv = mv = 255, yv = kv = 0
                // and a limit of 412, the sum is 510, f is 206 and both colours drop to 205, 410
                // in all. The divisor is positive because sum > limit > kv.
                const int f = (limit - kv) * 256 / (sum - kv);
                cv = (cv * f) >> 8;
                mv = (mv * f) >> 8;
                yv = (yv * f) >> 8;
                q = CMYKQUAD{static_cast<BYTE>(cv), static_cast<BYTE>(mv), static_cast<BYTE>(yv), static_cast<BYTE>(kv)};
            } else {
                q = CMYKQUAD{0, 0, 0, static_cast<BYTE>(limit & 0xFF)};
            }
        } else {
            q = CMYKQUAD{static_cast<BYTE>(cv), static_cast<BYTE>(mv), static_cast<BYTE>(yv), static_cast<BYTE>(kv)};
        }
    }
    if (out) *out = q;
    return q;
}
