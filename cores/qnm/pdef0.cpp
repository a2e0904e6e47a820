// Settings mapping of the QNM core.
#include "pdef0.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "HostServices.h"
#if NI_QNM_HEADS == 4
#include "modelset4.h"
#endif

namespace {

// Option word (settings word 11).
constexpr int kOptDocMask = 0x0C;
constexpr int kOptBidir = 0x10;
// Looked at only when kOptMatchOff is clear, so switching matching off wins if both bits are set.
constexpr int kOptMatchVivid = 0x80;
constexpr int kOptMatchOff = 0x100;
constexpr int kOptDiffusion = 0x200;
constexpr int kOptKCDraft = 0x1000;

// Takes the 64-bit intermediate so that the range check happens before narrowing; out-of-range
// values stick at the nearest limit instead of wrapping.
Fixed saturate(std::int64_t v) {
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<Fixed>(v);
}

// Settings word i of the job record's page record.
int word(const sdata* s, int i) { return s->pPrint.printX[i]; }

// The code's mode (low 12 bits) is one of the listed ones.
bool modeIs(WORD code, std::initializer_list<int> modes) {
    // Compares all twelve mode bits, so 0x1300 matches 0x300 but 0x310 does not. Callers that add
    // 0x10 or 0x30 to a code change what later calls match.
    for (int m : modes)
        if ((code & QNM_MODE_MASK) == m) return true;
    return false;
}

// Compares the resolution class alone, so 0x205 and 0x2215 both match 0x200.
bool resoIs(WORD code, std::initializer_list<int> classes) {
    for (int c : classes)
        if ((code & QNM_RESO_MASK) == c) return true;
    return false;
}

// Converts one page-rectangle value given at `res` dots per inch to 600-dpi dots.
PSREAL to600(LONG v, int res) {
    switch (res) {
        case 150: return static_cast<PSREAL>(v * 4);
        case 300: return static_cast<PSREAL>(v * 2);
        case 600: return static_cast<PSREAL>(v);
        // 600/72 is 25/3. A value of 72 comes out as 600 after rounding; above 3932 the product
        // passes the 16.16 range and the result sticks at 32768.
        case 72: return static_cast<PSREAL>(Fix2Long(FixMul(Long2Fix(v), FixRatio(25, 3))));
        // Any other resolution is taken as 600 dpi already.
        default: return static_cast<PSREAL>(v);
    }
}

}  // namespace

// ---- 16.16 fixed point, as the toolbox rounds it ------------------------------------------------------------------

Fixed Long2Fix(LONG x) { return saturate(static_cast<std::int64_t>(x) * 65536); }

// Rounds to the nearest integer, halves upward.
LONG Fix2Long(Fixed x) { return static_cast<LONG>((static_cast<std::int64_t>(x) + 0x8000) >> 16); }

// Product rounded to the nearest 1/65536, halves upward; saturates instead of overflowing.
Fixed FixMul(Fixed a, Fixed b) {
    // The product of two 32-bit values needs 64 bits; the shift then removes the second factor of
    // 65536.
    const std::int64_t p = static_cast<std::int64_t>(a) * b;
    return saturate((p + 0x8000) >> 16);
}

// Quotient rounded to the nearest 1/65536, halves away from zero; division by zero gives the largest value of the
// numerator's sign.
Fixed FixRatio(short numer, short denom) {
    // 0/0 counts as non-negative and gives INT32_MAX.
    if (denom == 0) return numer < 0 ? INT32_MIN : INT32_MAX;
    std::int64_t n = static_cast<std::int64_t>(numer) * 65536;
    std::int64_t d = denom;
    // The sign is taken off first so that the rounding below works on magnitudes and is symmetric
    // around zero.
    const bool negative = (n < 0) != (d < 0);
    if (n < 0) n = -n;
    if (d < 0) d = -d;
    // Adding half the divisor before dividing rounds to nearest, with everything doubled to stay
    // in integers: 25/3 gives (3276800 + 3) / 6 = 546133.
    const std::int64_t q = (2 * n + d) / (2 * d);
    // -32768 / -1 is the case that needs the clamp, since 32768.0 does not fit in a Fixed.
    return saturate(negative ? -q : q);
}

// ---- Interlace code and nozzle limit -------------------------------------------------------------------------------

#if NI_QNM_HEADS == 2

void Interlaceset(_devicemodeW* pDmPublic, PRIVATEDEVMODE* pDmPrivate) {
    // A print density outside 0..4 keeps the code already in the record, and the flags below are
    // then added to it.
    WORD code = pDmPrivate->epInterlace;
    switch (pDmPrivate->epPrintDensity) {
        case 0: code = 0x107; break;
        case 1: code = 0x205; break;
        case 2: code = 0x300; break;
        case 3: code = 0x400; break;
        case 4: code = 0x405; break;
        default: break;
    }
    if (pDmPublic->dmColor != 2) {
        code |= QNM_MONO;
        // The K-only draft exists in the 0x100 class alone: 0x107 becomes 0x1137, which PlainMono
        // then rejects, so it is sent with the colour operand.
        if (resoIs(code, {0x100}) && pDmPrivate->pdKCDraft == 1) code |= 0x30;
        // QNM_COMPOSITE_GREY contains the mono bit, so 0x1300 becomes 0x5300.
        if (pDmPrivate->epMedia == 3 && modeIs(code, {0x300, 0x400, 0x405})) code |= QNM_COMPOSITE_GREY;
    }
    const BYTE doc = pDmPrivate->epDocmodeType;
    // Multilevel dots need document type 2, or the custom type with error diffusion, and a code of
    // the 0x200 or 0x300 class: 0x205 becomes 0x2205.
    if (pDmPrivate->epMultibit == 1 && (doc == 2 || (doc == 3 && pDmPrivate->epCustom_Dither == 2)) &&
        resoIs(code, {0x200, 0x300}))
        code |= QNM_MULTILEVEL;
    if ((pDmPrivate->epMedia == 4 || pDmPrivate->epMedia == 5) && modeIs(code, {0x300, 0x400})) code |= 0x10;
    pDmPrivate->epInterlace = code;
}

// Reads epInterlace, so Interlaceset has to run first.
BYTE SetNozzleLimit(_DEVDATA* pdev) {
    const PRIVATEDEVMODE& pm = pdev->dm.dmPrivate;
    BYTE r = 0;
    if (pm.epDocmodeType == 2 && pm.epMedia >= 1 && pm.epMedia <= 3 && modeIs(pm.epInterlace, {0x400, 0x405})) r = 1;
    switch (pdev->dm.dmPublic.dmPaperSize) {
        case 20: case 27: case 28: case 30: case 34: case 37: case 73: case 91:
            r = 16;  // envelopes: their own pass tables, whatever the nozzle mode
            break;
        default: break;
    }
    // Comes last so that media 4 and 5 win over the envelopes too: paper 20 on medium 4 gives 0,
    // not 16.
    if (pm.epMedia == 4 || pm.epMedia == 5) r = 0;
    return r;
}

#else  // four-head layout

void Interlaceset(_devicemodeW* pDmPublic, PRIVATEDEVMODE* pDmPrivate) {
    WORD code = pDmPrivate->epInterlace;
    switch (pDmPrivate->epPrintDensity) {
        case 0: code = 0x106; break;
        case 1: code = 0x205; break;
        case 2: code = 0x300; break;
        case 3: code = 0x400; break;
        case 4: code = 0x405; break;
        default: break;
    }
    if (pDmPublic->dmColor != 2) {
        code |= QNM_MONO;
        if (pDmPrivate->epMedia == 3 && modeIs(code, {0x300, 0x400, 0x405})) code |= QNM_COMPOSITE_GREY;
    }
    const BYTE doc = pDmPrivate->epDocmodeType;
    if (pDmPrivate->epMultibit == 1 && (doc == 2 || (doc == 3 && pDmPrivate->epCustom_Dither == 2)) &&
        resoIs(code, {0x200, 0x300}))
        code |= QNM_MULTILEVEL;
    // Has to follow the composite grey test, because both apply to medium 3 and that test wants
    // the bare mode. In mono, 0x300 becomes 0x5300 and then 0x5310; with the steps swapped, 0x310
    // would miss the composite bit.
    if (pDmPrivate->epMedia >= 3 && pDmPrivate->epMedia <= 5 && modeIs(code, {0x300, 0x400, 0x405})) code |= 0x10;
    pDmPrivate->epInterlace = code;
}

BYTE SetNozzleLimit(_DEVDATA* pdev) {
    const PRIVATEDEVMODE& pm = pdev->dm.dmPrivate;
    const WORD code = pm.epInterlace;
    const bool media123 = pm.epMedia >= 1 && pm.epMedia <= 3;
    BYTE r;
    if (pm.epDocmodeType == 3 && pm.epCustom_Dither == 2) {
        r = 1;
    } else if (pm.epDocmodeType == 3 && pm.epCustom_Dither == 1) {
        r = 0;
    } else if (pm.epDocmodeType == 1) {
        r = 1;
    } else if (pm.epDocmodeType == 2) {
        // Value 2 sets the bit that ColorStartPageQr checks before feeding 16 further at the page
        // start.
        r = (kFourHeadModelSet.narrowNozzleMode && (pm.epMedia == 1 || pm.epMedia == 2) &&
             modeIs(code, {0x400, 0x405}))
                ? 2
                : 1;
    } else {
        // 0x410 and 0x415 are listed because Interlaceset has already added 0x10 for medium 3.
        r = (media123 && modeIs(code, {0x400, 0x405, 0x410, 0x415})) ? 1 : 0;
    }
    // These two overrides clear the limit whatever the document type chose, so they must stay
    // behind the chain above.
    if (pm.epMedia == 4 || pm.epMedia == 5) r = 0;
    if (resoIs(code, {0x100})) r = 0;
    return r;
}

#endif

// ---- Job start -------------------------------------------------------------------------------------------------------

void setWinDevmode(sdata* sParam) {
    // Without a job or device record nothing is changed.
    if (sParam == nullptr || sParam->pdev == nullptr) return;
    _DEVDATA* pdev = sParam->pdev;
    _devicemodeW& pub = pdev->dm.dmPublic;
    PRIVATEDEVMODE& priv = pdev->dm.dmPrivate;
    // The cast keeps the low 16 bits, so a negative settings word does not carry sign bits into
    // the option tests.
    const int option = static_cast<WORD>(word(sParam, 11));

    // 1-3: colour, quality, paper.
    pub.dmColor = sParam->colorOrMono != 0 ? 2 : 1;
    const int quality = word(sParam, 4);
    // An out-of-range quality leaves the previous density in place, and the resolution switch
    // further down leaves dmPrintReso alone as well.
    if (quality >= 0 && quality <= 4) priv.epPrintDensity = static_cast<BYTE>(quality);
    pub.dmPaperSize = static_cast<short>(word(sParam, 0));
    pub.dmDefaultSource = 14;
    // Converts 1/120 inch to tenths of a millimetre: 1020 gives 2159.
    pub.dmPaperWidth = static_cast<short>(MULDIV(sParam->paperWidth, 254, 120));

    // 4-5: thickness, medium, mirror.
    priv.dmDefaultThickness = static_cast<short>((word(sParam, 10) >> 1) & 3);
    const int media = word(sParam, 7);
    priv.epMedia = static_cast<short>(media >= 0 && media <= 5 ? media : 0);
    // Medium 5 alone is mirrored; this also turns on the left margin alignment in
    // SendMarginCommand.
    priv.epMirror = priv.epMedia == 5 ? 1 : 0;

    // 6: document type.
    switch (option & kOptDocMask) {
        // The field is not the type number itself: 0x4 selects type 2 and 0x8 selects type 1,
        // while both bits together select the custom type.
        case 0x0: priv.epDocmodeType = 0; break;
        case 0x4: priv.epDocmodeType = 2; break;
        case 0x8: priv.epDocmodeType = 1; break;
        default: priv.epDocmodeType = 3; break;
    }

    // 7: colour adjustment, each a signed byte.
    const auto lo = [](int w) { return static_cast<short>(static_cast<std::int8_t>(w & 0xFF)); };
    // The int8_t cast restores the sign: 0xF60A holds 10 in the low byte and -10 in the high byte.
    const auto hi = [](int w) { return static_cast<short>(static_cast<std::int8_t>((w >> 8) & 0xFF)); };
    priv.epBrightness = lo(word(sParam, 1));
    priv.epContrast = hi(word(sParam, 1));
    priv.epRed = lo(word(sParam, 2));
    priv.epGreen = hi(word(sParam, 2));
    priv.epBlue = lo(word(sParam, 3));

    // 8-9: halftone method of the custom type, colour matching.
    priv.epCustom_Dither = (option & kOptDiffusion) ? 2 : 1;
    if (option & kOptMatchOff) {
        priv.epColorMatch = 2;
        priv.epMatchChecked = 0;
    } else if (option & kOptMatchVivid) {
        priv.epColorMatch = 0;
        priv.epMatchVivid = 0;
        priv.epMatchChecked = 1;
    } else {
        priv.epColorMatch = 1;
        priv.epMatchVivid = 1;
        priv.epMatchChecked = 1;
    }

    // 10-11: compression, drop sizes, direction.
    const int flags = word(sParam, 17);
    // Bit 0x20 turns compression on and 0x40 only picks the method, so 0x40 alone still means
    // none.
    if (!(flags & 0x20))
        priv.epCompression = 0;
    else
        priv.epCompression = (flags & 0x40) ? 2 : 1;
    // Inverted flag: a set bit turns multilevel dots off.
    priv.epMultibit = (flags & 0x80) ? 0 : 1;
    // Needs the option bit and all three bits of 0x38 in word 10; if one is missing, printing is
    // one-directional.
    const BOOL bidir = ((option & kOptBidir) && (word(sParam, 10) & 0x38) == 0x38) ? 1 : 0;
    priv.epBidir = bidir;
    priv.epBidirExtra = bidir;

    // 12-13: K-only draft (two-head machines only), interlace code, nozzle limit.
#if NI_QNM_HEADS == 2
    priv.pdKCDraft = (option & kOptKCDraft) ? 1 : 0;
#endif
    // Reads the density, colour, medium, document type, dither, multibit and draft fields, so it
    // must come after they are set. SetNozzleLimit in turn needs the finished code.
    Interlaceset(&pub, &priv);
    priv.pdSFQuality = SetNozzleLimit(pdev);

    // 14-15: form geometry in 600-dpi dots.
    const prnt& page = sParam->pPrint;
    // From 1/120 inch to 600-dpi dots, a factor of 5: 1020 becomes 5100.
    pdev->CurForm.PaperSize.width = static_cast<PSREAL>(MULDIV(page.prStl.iPageH, 600, 120));
    pdev->CurForm.PaperSize.height = static_cast<PSREAL>(MULDIV(page.prStl.iPageV, 600, 120));
    // The vertical resolution is applied to both axes.
    const int res = page.prInfo.iVRes;
    PSRECTEX& area = pdev->CurForm.ImageArea;
    // The paper edge lies at negative coordinates relative to the page, so negating gives the
    // margin: -75 at 300 dpi becomes 150.
    area.top = to600(-static_cast<LONG>(page.rPaper.top), res);
    area.left = to600(-static_cast<LONG>(page.rPaper.left), res);
    // The right and bottom edges serve as width and height, which relies on the page rectangle
    // starting at 0,0.
    area.xoffset = to600(page.prInfo.rPage.right, res);
    area.yoffset = to600(page.prInfo.rPage.bottom, res);

    // 16: print resolution.
    switch (quality) {
        case 0: pdev->dmPrintReso = 150; break;
        case 1: pdev->dmPrintReso = 300; break;
        // Qualities 3 and 4 use 0x400-class codes but still count as 600 here; the operands sent
        // to the printer come from ResolutionOperands instead.
        case 2: case 3: case 4: pdev->dmPrintReso = 600; break;
        default: break;
    }

    // 17: job state.
    pdev->NBand = 0;
    // Only forgets the table; nothing is freed here.
    pdev->LUTpointer = nullptr;
    pdev->epMode = 0;
    pdev->DIBinPage = 0;
    pdev->halftone_auto = 0;

    // 18: the printer the writer connects to (AppleTalk builds fill it; elsewhere it stays empty).
    const std::size_t n = strnlen(sParam->printerName, sizeof(sParam->printerName));
    // Cuts the name to leave room for the terminator; the copy length is bounded by both the
    // source and the destination field.
    const std::size_t keep = n < sizeof(pdev->printerName) - 1 ? n : sizeof(pdev->printerName) - 1;
    std::memcpy(pdev->printerName, sParam->printerName, keep);
    pdev->printerName[keep] = '\0';
}
