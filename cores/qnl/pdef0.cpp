// Settings mapping of the QNL core.
#include "pdef0.h"

#include "shared.h"

namespace {

int word(const sdata* s, int k) { return s->pPrint.printX[k]; }
// Keeps the low byte and extends its sign: 0xEC gives -20.
short signedByte(int v) { return static_cast<short>(static_cast<signed char>(v & 0xFF)); }

// Type 3 defers to epCustom_Dither. Type 0 satisfies neither this test nor asksDither, so it
// triggers none of the halftone-dependent changes in Interlaceset.
bool asksDiffusion(const PRIVATEDEVMODE& p) {
    return p.epDocmodeType == 2 || (p.epDocmodeType == 3 && p.epCustom_Dither == 2);
}
bool asksDither(const PRIVATEDEVMODE& p) {
    return p.epDocmodeType == 1 || (p.epDocmodeType == 3 && p.epCustom_Dither == 1);
}

}  // namespace

// Builds the code in steps that each test the result of the steps before, so their order matters.
// The incoming epInterlace survives only when epPrintDensity is outside 0..3.
void Interlaceset(_devicemodeW* pub, PRIVATEDEVMODE* priv) {
    WORD code = priv->epInterlace;
    switch (priv->epPrintDensity) {
    case 0: code = 0x103; break;
    case 1: code = priv->epMultibit == 1 ? 0x205 : 0x201; break;
    case 2: code = 0x300; break;
    case 3: code = 0x400; break;
    default: break;
    }
    const short media = priv->epMedia;
    auto low = [&] { return code & QNL_MODE_MASK; };
    auto cls = [&] { return code & QNL_RESO_MASK; };
    if (pub->dmColor == 2) {
        // The else keeps the two promotions from chaining: on media 2, 0x300 becomes 0x400 and
        // stops there, while 0x400 becomes 0x405.
        if ((media == 1 || media == 2 || media == 3 || media == 7) && low() == 0x400)
            code = 0x405;
        else if ((media == 2 || media == 3 || media == 7) && low() == 0x300)
            code = 0x400;
    } else {
        code |= QNL_MONO;
        if (cls() == 0x100 && priv->pdKCDraft == 1) code |= 0x30;
        if (media == 3 && (low() == 0x300 || low() == 0x400)) code |= QNL_GLOSSY_GREY;
    }
    // Tested after the promotions, so a colour job raised from 0x300 to 0x400 no longer qualifies.
    if (priv->epMultibit == 1 && asksDiffusion(*priv) && (cls() == 0x200 || cls() == 0x300)) code |= QNL_MULTILEVEL;
    // Doubles the passes in GetBuffnum: 0x300 with 8 becomes 0x310 with 16, and 0x400 with 16
    // becomes 0x410 with 32.
    if ((media == 4 || media == 5) && (low() == 0x300 || low() == 0x400)) code |= 0x10;
    // Takes 0x205 to 0x201 and 0x215 to 0x211; the flag bits above the mode stay as they are.
    if (asksDither(*priv) && (low() == 0x205 || low() == 0x215)) code -= 4;
    priv->epInterlace = code;
}

void setWinDevmode(sdata* sParam) {
    _DEVDATA* pdev = sParam->pdev;
    _devicemodeW& pub = pdev->dm.dmPublic;
    PRIVATEDEVMODE& priv = pdev->dm.dmPrivate;

    pub.dmOrientation = 1;
    pub.dmColor = sParam->colorOrMono ? 2 : 1;

    // The host also offers a fourth quality (mode 4) that has no step of its own; it prints as the finest one, whose
    // 600-dpi bands are what the host sends for it.
    switch (word(sParam, 4)) {
    case 0: pub.dmPrintQuality = 150; priv.epPrintDensity = 0; break;
    case 1: pub.dmPrintQuality = 300; priv.epPrintDensity = 1; break;
    case 2: pub.dmPrintQuality = 600; priv.epPrintDensity = 2; break;
    case 3:
    case 4: pub.dmPrintQuality = 600; priv.epPrintDensity = 3; break;
    default: break;
    }

    pub.dmPaperSize = static_cast<short>(word(sParam, 0));
    pub.dmDefaultSource = 14;
    // Converts 1/120 inch to tenths of a millimetre: 1020 gives 2159.
    pub.dmPaperWidth = static_cast<short>(MULDIV(sParam->paperWidth, 254, 120));

    priv.dmDefaultThickness = static_cast<short>((word(sParam, 10) & 0x06) >> 1);
    const int media = word(sParam, 7);
    priv.epMedia = static_cast<short>(media >= 1 && media <= 5 ? media : 0);
    priv.epMirror = priv.epMedia == 5 ? 1 : 0;

    const int option = word(sParam, 11);
    // The two bits do not map in numeric order: 0x04 selects type 2 (diffusion) and 0x08 type 1
    // (dither).
    switch (option & 0x0C) {
    case 0x00: priv.epDocmodeType = 0; break;
    case 0x04: priv.epDocmodeType = 2; break;
    case 0x08: priv.epDocmodeType = 1; break;
    default: priv.epDocmodeType = 3; break;
    }

    priv.epBrightness = signedByte(word(sParam, 1));
    priv.epContrast = signedByte(word(sParam, 1) >> 8);
    priv.epRed = signedByte(word(sParam, 2));
    priv.epGreen = signedByte(word(sParam, 2) >> 8);
    priv.epBlue = signedByte(word(sParam, 3));

    priv.epCustom_Dither = (option & 0x200) ? 2 : 1;

    // On this branch epMatchVivid keeps its earlier value; the other branch sets it equal to
    // epColorMatch.
    if (option & 0x100) {
        priv.epColorMatch = 2;
        priv.epMatchChecked = 0;
    } else {
        priv.epColorMatch = (option & 0x80) ? 0 : 1;
        priv.epMatchVivid = priv.epColorMatch;
        priv.epMatchChecked = 1;
    }

    const int format = word(sParam, 17);
    // Bit 0x40 counts only together with 0x20; alone it still gives no compression.
    if (!(format & 0x20))
        priv.epCompression = 0;
    else
        priv.epCompression = (format & 0x40) ? 2 : 1;
    // The bit is inverted: set, it turns epMultibit off.
    priv.epMultibit = (format & 0x80) ? 0 : 1;

    // All three bits of 0x38 must be set besides option bit 0x10; otherwise SendDirCommand sends
    // 0x02.
    const bool bidir = (option & 0x10) && (word(sParam, 10) & 0x38) == 0x38;
    priv.epBidir = priv.epBidirExtra = bidir ? 1 : 0;
    priv.pdKCDraft = (option & 0x1000) ? 1 : 0;

    // Must follow the assignments above, since it reads the colour, density, media, halftone,
    // multibit and draft settings.
    Interlaceset(&pub, &priv);

    pdev->NBand = 0;
    pdev->YOffset = 0;
    pdev->XOffset = 0;
    pdev->LUTpointer = nullptr;
    pdev->epMode = 0;
    pdev->DIBinPage = 0;
    pdev->halftone_auto = 0;
}
