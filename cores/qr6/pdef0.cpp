// Settings mapping of the QR6 core.
#include "pdef0.h"

#include "HostServices.h"

namespace {

// Option word (settings word 11).
constexpr int kOptDocMask = 0x0C;
constexpr int kOptBidir = 0x10;
constexpr int kOptMatchVivid = 0x80;
constexpr int kOptMatchOff = 0x100;
constexpr int kOptDiffusion = 0x200;
// Output-format word (settings word 17).
constexpr int kFmtCompress = 0x20;
constexpr int kFmtWordRun = 0x40;
constexpr int kFmtNoMultibit = 0x80;

int word(const sdata* s, int i) { return s->pPrint.printX[i]; }

// Quality step of the host's quality mode: 150, 300, 600 and the fine 600-dpi step. The host sends 600-dpi bands
// for its fourth mode, and nothing else is known of any other value, so both get the ordinary 600-dpi step
// rather than whatever the record held before.
void mapQuality(int mode, _devicemodeW& pub, PRIVATEDEVMODE& pd) {
    switch (mode) {
        case 0: pub.dmPrintQuality = 150; pd.epPrintDensity = 0; break;
        case 1: pub.dmPrintQuality = 300; pd.epPrintDensity = 1; break;
        case 2: pub.dmPrintQuality = 600; pd.epPrintDensity = 2; break;
        case 3: pub.dmPrintQuality = 600; pd.epPrintDensity = 3; break;
        default: pub.dmPrintQuality = 600; pd.epPrintDensity = 2; break;
    }
}

// Sign-extends the low byte, which lets two settings share a word: 0x05EC in word 1 gives
// brightness -20 from 0xEC and contrast 5 from the byte above it.
short signedByte(int v) { return static_cast<short>(static_cast<signed char>(v & 0xFF)); }

}  // namespace

void Interlaceset(_devicemodeW* pDmPublic, PRIVATEDEVMODE* pDmPrivate) {
    PRIVATEDEVMODE& pd = *pDmPrivate;
    // Each of the four cases overwrites the whole byte, so flags from an earlier call are gone
    // before the ones below are ORed in.
    switch (pd.epPrintDensity) {
        case 0: pd.epInterlace = 1; break;
        case 1: pd.epInterlace = 2; break;
        case 2: pd.epInterlace = 4; break;
        case 3: pd.epInterlace = 6; break;
        default: break;
    }
    if (pDmPublic->dmColor != 2) pd.epInterlace |= QR6_MONO;
    const int nibble = pd.epInterlace & QR6_NIBBLE_MASK;
    const bool multiDoc = pd.epDocmodeType == 2 || (pd.epDocmodeType == 3 && pd.epCustom_Dither == 2);
    // Of the steps set above, just 2 and 4 pass: the 150-dpi step (1) and the fine step (6) stay
    // one-bit.
    if (pd.epMultibit == 1 && multiDoc && nibble != 1 && nibble <= 5) pd.epInterlace |= QR6_MULTILEVEL;
    if (pd.epMedia == 4 || pd.epMedia == 5) {
        // Transparencies print at the finer pass layout of the same resolution.
        if (nibble == 2 || nibble == 4) pd.epInterlace = static_cast<BYTE>(pd.epInterlace + 1);
    }
}

void setWinDevmode(sdata* sParam) {
    _DEVDATA* pdev = sParam->pdev;
    _devicemodeW& pub = pdev->dm.dmPublic;
    PRIVATEDEVMODE& pd = pdev->dm.dmPrivate;

    pub.dmOrientation = 1;
    pub.dmColor = sParam->colorOrMono != 0 ? 2 : 1;
    mapQuality(word(sParam, 4), pub, pd);

    pub.dmPaperSize = static_cast<short>(word(sParam, 0));
    pub.dmDefaultSource = 14;
    // 120 units of paperWidth make 254 tenths of a millimetre, one inch. Multiplying first keeps
    // the precision: 992 gives 2099, where dividing first would give 2032.
    pub.dmPaperWidth = static_cast<short>(sParam->paperWidth * 254 / 120);

    pd.dmDefaultThickness = static_cast<short>((word(sParam, 10) & 6) >> 1);
    const int media = word(sParam, 7);
    pd.epMedia = static_cast<short>(media >= 1 && media <= 5 ? media : 0);
    pd.epMirror = pd.epMedia == 5 ? 1 : 0;

    const int opt = word(sParam, 11);
    // The codes are not in type order: 4 means type 2 and 8 means type 1, so simply shifting the
    // field down would swap them.
    switch (opt & kOptDocMask) {
        case 0: pd.epDocmodeType = 0; break;
        case 4: pd.epDocmodeType = 2; break;
        case 8: pd.epDocmodeType = 1; break;
        default: pd.epDocmodeType = 3; break;
    }

    pd.epBrightness = signedByte(word(sParam, 1));
    pd.epContrast = signedByte(word(sParam, 1) >> 8);
    pd.epRed = signedByte(word(sParam, 2));
    pd.epGreen = signedByte(word(sParam, 2) >> 8);
    pd.epBlue = signedByte(word(sParam, 3));

    pd.epCustom_Dither = (opt & kOptDiffusion) ? 2 : 1;

    // Tested first, so matching is off even when the vivid bit is set too.
    if (opt & kOptMatchOff) {
        pd.epColorMatch = 2;
        pd.epMatchChecked = 0;
    } else if (opt & kOptMatchVivid) {
        pd.epColorMatch = 0;
        pd.epMatchVivid = 0;
        pd.epMatchChecked = 1;
    } else {
        pd.epColorMatch = 1;
        pd.epMatchVivid = 1;
        pd.epMatchChecked = 1;
    }

    const int fmt = word(sParam, 17);
    // The word-run bit counts only together with the compression bit: 0x60 gives 2, 0x20 gives 1,
    // 0x40 alone gives 0.
    if (!(fmt & kFmtCompress))
        pd.epCompression = 0;
    else
        pd.epCompression = (fmt & kFmtWordRun) ? 2 : 1;
    pd.epMultibit = (fmt & kFmtNoMultibit) ? 0 : 1;

    // Needs the option bit and all three bits of 0x38; 0x18 in word 10 leaves it 0.
    pd.epBidir = ((opt & kOptBidir) && (word(sParam, 10) & 0x38) == 0x38) ? 1 : 0;
    pd.epOffsetLTR = 1;

    // Must follow the mappings above, since it reads dmColor, epPrintDensity, epDocmodeType,
    // epCustom_Dither, epMultibit and epMedia.
    Interlaceset(&pub, &pd);

    pdev->NBand = 0;
    pdev->YOffset = 0;
    pdev->XOffset = 0;
    pdev->LUTpointer = nullptr;
    pdev->epMode = 0;
    pdev->DIBinPage = 0;
    pdev->halftone_auto = 0;
}
