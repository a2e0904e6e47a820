// Command set of the QNL core.
#include "nvcmd.h"

#include <cstring>

#include "shared.h"

namespace {

const BYTE HeaderEscape[] = {0x1B, 0x7C, 0x01, 0x00, 0x04};
const BYTE InitCommand[] = {0x1B, 0x40};
// The last byte is a placeholder: ColorStartPageQr writes the paper source operand over it in a
// copy.
const BYTE PageStartTmpl[] = {0x00, 0x54, 0x01};
const BYTE PageOriginY[] = {0x59, 0x00, 0x00};
const BYTE PageOriginX[] = {0x58, 0x00, 0x00};

// Drops the mono, multi-level and glossy bits so that the comparisons here see the bare code:
// 0x3201 gives 0x201.
WORD Mode(const _DEVDATA* pdev) { return pdev->dm.dmPrivate.epInterlace & QNL_MODE_MASK; }

BOOL send2(_DEVDATA* pdev, BYTE a, BYTE b) {
    const BYTE com[2] = {a, b};
    return pswrite(pdev, com, sizeof com);
}

}  // namespace

// Leaves x and y untouched when it returns false, so the result must be tested before they are
// used.
bool ResolutionOperands(const _DEVDATA* pdev, BYTE* x, BYTE* y) {
    switch (Mode(pdev)) {
    case 0x101: case 0x131: *x = 1; *y = 0; return true;
    case 0x103: case 0x133: *x = 2; *y = 0; return true;
    case 0x200: case 0x210: *x = 1; *y = 1; return true;
    case 0x201: case 0x205: case 0x211: case 0x215: *x = 2; *y = 1; return true;
    case 0x300: case 0x310: case 0x320: *x = 2; *y = 2; return true;
    case 0x400: case 0x410: case 0x420: case 0x425: *x = 3; *y = 3; return true;
    case 0x405: *x = 4; *y = 3; return true;
    default: return false;  // a code without a resolution of its own sends none
    }
}

// QNL_GLOSSY_GREY contains the QNL_MONO bit, so the masked compare holds for plain mono alone.
// Glossy grey and the 0x30 draft take the two-head form although they are mono: 0x1201 gives 0x00
// and 0x3201 gives 0x30, but 0x5400 and 0x1133 give 0x10.
BYTE ColorModeByte(WORD code) {
    const bool blackOnly = (code & QNL_GLOSSY_GREY) == QNL_MONO && (code & 0x30) != 0x30;
    if (code & QNL_MULTILEVEL) return blackOnly ? 0x30 : 0x31;
    return blackOnly ? 0x00 : 0x10;
}

BOOL SendColorCommand(_DEVDATA* pdev) {
    const BYTE n = ColorModeByte(pdev->dm.dmPrivate.epInterlace);
    pdev->epCrntMulti = n;
    return send2(pdev, 0x49, n);
}

BOOL SendCompCommand(_DEVDATA* pdev) {
    BYTE n;
    switch (pdev->dm.dmPrivate.epCompression) {
    case 1: n = 0x02; break;
    case 0: n = 0x07; break;
    default: n = 0x06; break;
    }
    return send2(pdev, 0x4D, n);
}

BOOL SendDirCommand(_DEVDATA* pdev) {
    const PRIVATEDEVMODE& pd = pdev->dm.dmPrivate;
    BYTE n;
    // These two codes send 0x02 whatever the bidirectional flags say.
    if (Mode(pdev) == 0x405 || Mode(pdev) == 0x425) {
        n = 0x02;
    } else {
        const short m = pd.epMedia;
        // setWinDevmode gives both flags the same value, so after it the media choice does not
        // change the operand.
        const bool extra = (m >= 1 && m <= 5) || m == 7;
        n = (extra ? pd.epBidirExtra : pd.epBidir) ? 0x00 : 0x02;
    }
    return send2(pdev, 0x44, n);
}

// One nozzle moves the printed rows by 16 lines of the pass geometry. With 74 as the last nozzle,
// 0x09 leaves 66 in use and 0x16 leaves 53.
BYTE FirstNozzle(WORD code) {
    switch (code & QNL_MODE_MASK) {
    case 0x310: case 0x410: return 0x09;
    case 0x405: return 0x16;
    default: return 0x00;
    }
}

BOOL SendUseNozzleCommand(_DEVDATA* pdev) {
    const BYTE com[4] = {0x50, 0x80, FirstNozzle(pdev->dm.dmPrivate.epInterlace), 0x4A};
    return pswrite(pdev, com, sizeof com);
}

BYTE PaperCode(short size) {
    switch (size) {
    case 1: return 0x00;
    case 9: return 0x01;
    case 5: return 0x02;
    case 7: return 0x03;
    case 13: return 0x04;
    case 34: return 0x05;
    case 28: return 0x06;
    case 11: return 0x07;
    case 268: return 0x08;
    case 27: return 0x0A;
    case 20: return 0x0C;
    case 37: return 0x0D;
    case 263: return 0x0E;
    case 262: return 0x0F;
    case 264: return 0x10;
    case 43: return 0x11;
    case 30: return 0x12;
    case 266: return 0x13;
    case 265: return 0x14;
    case 270: return 0x15;
    case 271: return 0x16;
    case 267: return 0x17;
    default: return 0xFF;  // user width, or a size without a code of its own: sent by its width
    }
}

// The mode commands are built from the device mode, so setWinDevmode must have run first. They
// come after InitCommand and the second HeaderEscape; nothing is flushed here.
void ColorFirstPageSetQr(_DEVDATA* pdev) {
    for (int i = 0; i < 20; ++i) DummyPrint100(pdev);
    pswrite(pdev, HeaderEscape, sizeof HeaderEscape);
    pswrite(pdev, InitCommand, sizeof InitCommand);
    pswrite(pdev, HeaderEscape, sizeof HeaderEscape);
    SendResolutionCommand(pdev);
    SendColorCommand(pdev);
    SendCompCommand(pdev);
    SendDirCommand(pdev);
    SendThicknessCommand(pdev);
    SendMediaCommand(pdev);
    SendUseNozzleCommand(pdev);
}

void ColorStartPageQr(_DEVDATA* pdev) {
    BYTE start[sizeof PageStartTmpl];
    std::memcpy(start, PageStartTmpl, sizeof start);
    start[2] = pdev->dm.dmPublic.dmDefaultSource == 1 ? 0x02 : 0x01;
    pswrite(pdev, start, sizeof start);

    // A paper without a code of its own (the user size, or one the machine does not list) goes by its width, so
    // that the machine never receives the bare 73 FF.
    const BYTE p = PaperCode(pdev->dm.dmPublic.dmPaperSize);
    if (p == 0xFF) {
        // Turns tenths of a millimetre into 1/90 inch: 2159 (8.5 inches) gives 765, sent as FD 02.
        // The clamp keeps a negative width from wrapping into a large operand.
        int w = MULDIV(pdev->dm.dmPublic.dmPaperWidth, 90, 254);
        if (w < 0) w = 0;
        if (w > 0xFFFF) w = 0xFFFF;
        const BYTE com[4] = {0x73, 0xFF, static_cast<BYTE>(w & 0xFF), static_cast<BYTE>(w >> 8)};
        pswrite(pdev, com, sizeof com);
    } else {
        send2(pdev, 0x73, p);
    }
    pswrite(pdev, PageOriginY, sizeof PageOriginY);
    pswrite(pdev, PageOriginX, sizeof PageOriginX);
    // Each of these sizes has its own PaperCode entry, so a paper sent by its width gets no extra
    // feed. In 1/1200 inch, 330 is 0.275 inch.
    switch (pdev->dm.dmPublic.dmPaperSize) {
    case 20: case 27: case 28: case 30: case 34: case 37: case 270: case 271:
        SendFeedCommand(pdev, 330);
        break;
    default: break;
    }
    psflush(pdev);
}
