/*
 * Writes the job header, the page header and the setup commands to the job through pswrite.
 * ColorFirstPageSetQr opens the job; ColorStartPageQr opens a page by calling the Send functions
 * in a fixed sequence. They read the settings that setWinDevmode stores in the device record, so
 * that mapping has to run first. The colour operand is also remembered in epCrntMulti, which lets
 * a later chunk tell whether the mode must be sent again.
 */
#include "nvcmd.h"

#include <cstring>

#include "HostServices.h"
#include "pdef0.h"
#if NI_QNM_HEADS == 4
#include "modelset4.h"
#endif

namespace {

#if NI_QNM_HEADS == 2
const BYTE HeaderMark[5] = {0x1B, 0x7C, 0x01, 0x00, 0x06};
#else
const BYTE HeaderMark[5] = {0x1B, 0x7C, 0x01, 0x00, 0x05};
#endif
const BYTE InitCom[2] = {0x1B, 0x40};
const BYTE PageOriginY[3] = {'Y', 0x00, 0x00};
const BYTE PageOriginX[3] = {'X', 0x00, 0x00};

// Command templates; the operand bytes are patched into a local copy before each write.
const BYTE ColorComTmpl[2] = {'I', 0x10};
const BYTE MediaSubComTmpl[2] = {'J', 0x01};
const BYTE CompComTmpl[2] = {'M', 0x06};
const BYTE DirComTmpl[2] = {'D', 0xFF};
const BYTE TrayCom[2] = {'T', 0x01};
const BYTE MarginComTmpl[9] = {'S', 0, 0, 0, 0, 0, 0, 0, 0};

BYTE PaperCom[4];
BYTE nulldata[256];

// The mask drops the mono, multilevel and composite flags: 0x1405 gives mode 0x405, and Reso gives
// 0x400.
WORD Mode(const _DEVDATA* pdev) { return pdev->dm.dmPrivate.epInterlace & QNM_MODE_MASK; }
WORD Reso(const _DEVDATA* pdev) { return pdev->dm.dmPrivate.epInterlace & QNM_RESO_MASK; }

// Plain mono: black ink only (mono, not composite grey); in the two-head layout the K-only draft (variant
// 0x30) counts as a four-ink layout too.
bool PlainMono(WORD code) {
#if NI_QNM_HEADS == 2
    // 0x1107 passes; 0x1137 fails on the 0x30 bits, and 0x5300 fails because its composite bit
    // survives the mask.
    return (code & QNM_COMPOSITE_GREY) == QNM_MONO && (code & 0x30) != 0x30;
#else
    return (code & QNM_COMPOSITE_GREY) == QNM_MONO;
#endif
}

void PutWord(BYTE* p, WORD v) {
    p[0] = static_cast<BYTE>(v & 0xFF);
    p[1] = static_cast<BYTE>(v >> 8);
}

}  // namespace

// Composite grey is not plain mono, so it gets the colour operand: 0x5300 gives 0x10, while 0x1300
// gives 0x00. With the multilevel bit, 0x3205 gives 0x30 and 0x2205 gives 0x31.
BYTE ColorModeByte(WORD interlace) {
    const bool mono = PlainMono(interlace);
    if (interlace & QNM_MULTILEVEL) return mono ? 0x30 : 0x31;
    return mono ? 0x00 : 0x10;
}

void DummyPrint(_DEVDATA* pdev) {
    std::memset(nulldata, 0, sizeof nulldata);
    pswrite(pdev, nulldata, sizeof nulldata);
}

void ColorFirstPageSetQr(_DEVDATA* pdev) {
    for (int i = 0; i < 10; ++i) DummyPrint(pdev);
    pswrite(pdev, HeaderMark, sizeof HeaderMark);
    pswrite(pdev, InitCom, sizeof InitCom);
    psflush(pdev);
}

void ColorStartPageQr(_DEVDATA* pdev) {
    // Nothing of this page has been filed yet: a page closed before its first band has no passes to flush.
    pdev->firstF = 1;
    // Makes the first band of this page that reaches the core set up the colour tables and head
    // state again.
    pdev->pageSetUp = 0;
    pswrite(pdev, HeaderMark, sizeof HeaderMark);
    SendResolutionCommand(pdev);
    SendColorCommand(pdev);
    SendCompCommand(pdev);
    SendDirCommand(pdev);
    SendThicknessCommand(pdev);
    SendMediaCommand(pdev);
    SendUseNozzleCommand(pdev);
    SendTraySelectCommand(pdev);
    SendPaperSizeCommand(pdev);
    SendMarginCommand(pdev);
    pswrite(pdev, PageOriginY, sizeof PageOriginY);
    pswrite(pdev, PageOriginX, sizeof PageOriginX);
#if NI_QNM_HEADS == 4
    // The shifted-nozzle mode starts the page two nozzle rows further on.
    if (kFourHeadModelSet.narrowNozzleMode && (pdev->dm.dmPrivate.pdSFQuality & 0x02)) SendFeedCommand(pdev, 16);
#endif
    psflush(pdev);
}

bool ResolutionOperands(const _DEVDATA* pdev, BYTE* h, BYTE* v) {
    // Switching on the masked mode gives mono and colour codes the same operands: 0x405 and 0x1405
    // both yield 4 and 3. For an unlisted mode the function returns false and leaves *h and *v
    // unwritten.
    switch (Mode(pdev)) {
#if NI_QNM_HEADS == 2
    case 0x101: case 0x102: case 0x131: case 0x132: *h = 1; *v = 0; break;
    case 0x103: case 0x133: case 0x107: case 0x137: *h = 2; *v = 0; break;
    case 0x200: case 0x210: *h = 1; *v = 1; break;
    case 0x201: case 0x205: case 0x211: case 0x215: *h = 2; *v = 1; break;
    case 0x300: case 0x310: case 0x320: *h = 2; *v = 2; break;
    case 0x400: case 0x410: case 0x420: case 0x425: *h = 3; *v = 3; break;
    case 0x405: case 0x415: *h = 4; *v = 3; break;
#else
    case 0x101: case 0x102: case 0x106: case 0x136: *h = 1; *v = 0; break;
    case 0x103: *h = 2; *v = 0; break;
    case 0x200: case 0x210: *h = 1; *v = 1; break;
    case 0x201: case 0x205: case 0x211: case 0x215: *h = 2; *v = 1; break;
    case 0x300: case 0x310: case 0x320: *h = 2; *v = 2; break;
    case 0x400: case 0x410: case 0x420: case 0x425: *h = 3; *v = 3; break;
    case 0x405: case 0x415: *h = 4; *v = 3; break;
#endif
    default: return false;  // no resolution command for a code the machine does not know
    }
    return true;
}

void SendMediaSubCommand(_DEVDATA* pdev) {
    const WORD code = pdev->dm.dmPrivate.epInterlace;
    const short media = pdev->dm.dmPrivate.epMedia;
    const WORD reso = Reso(pdev);
    BYTE m = 0;
#if NI_QNM_HEADS == 2
    // Order matters: the 0x400 class is settled first, so the multilevel choice is left to the
    // coarser classes. Medium 1 with 0x2205 gives 0x10, with 0x205 it gives 0x01, and with 0x400
    // it gives 0x02.
    if (reso == 0x400 && (media == 1 || media == 2)) m = 0x02;
    else if (reso == 0x400 && PlainMono(code) && (media == 0 || media == 4 || media == 5)) m = 0x02;
    else if (reso < 0x400 && media == 1) m = (code & QNM_MULTILEVEL) ? 0x10 : 0x01;
#else
    // Medium 2 needs no model-set support here, whereas medium 1 gets a sub-command only when
    // inkjetMediaSub is set.
    if (reso == 0x400 && media == 2) m = 0x02;
    else if (media == 1 && kFourHeadModelSet.inkjetMediaSub)
        m = reso == 0x400 ? 0x02 : (code & QNM_MULTILEVEL) ? 0x10 : 0x01;
#endif
    // Zero stands for "no sub-command applies", so it can never go out as an operand.
    if (!m) return;
    BYTE com[sizeof MediaSubComTmpl];
    std::memcpy(com, MediaSubComTmpl, sizeof com);
    com[1] = m;
    pswrite(pdev, com, sizeof com);
}

void SendColorCommand(_DEVDATA* pdev) {
    BYTE com[sizeof ColorComTmpl];
    std::memcpy(com, ColorComTmpl, sizeof com);
    com[1] = ColorModeByte(pdev->dm.dmPrivate.epInterlace);
    // Must match the byte just sent: announceColourMode sends "I" again only when a chunk's mode
    // differs from the last one.
    pdev->epCrntMulti = com[1];
    pswrite(pdev, com, sizeof com);
    SendMediaSubCommand(pdev);
}

void SendCompCommand(_DEVDATA* pdev) {
    BYTE com[sizeof CompComTmpl];
    std::memcpy(com, CompComTmpl, sizeof com);
    // 07 announces raw records; any coding mode announces coded records.
    com[1] = pdev->dm.dmPrivate.epCompression == 0 ? 0x07 : 0x06;
    pswrite(pdev, com, sizeof com);
}

void SendDirCommand(_DEVDATA* pdev) {
    const PRIVATEDEVMODE& pd = pdev->dm.dmPrivate;
    BYTE d;
    switch (Mode(pdev)) {
    case 0x405: case 0x415: case 0x425:
        d = 0xFF;  // the finest mode always prints in one direction
        break;
    default:
        // 0x00 allows both directions and 0xFF forces one. setWinDevmode gives both flags the same
        // value, so the medium decides only which copy is read.
        if ((pd.epMedia >= 1 && pd.epMedia <= 5) || pd.epMedia == 7) d = pd.epBidirExtra ? 0x00 : 0xFF;
        else d = pd.epBidir ? 0x00 : 0xFF;
        break;
    }
    BYTE com[sizeof DirComTmpl];
    std::memcpy(com, DirComTmpl, sizeof com);
    com[1] = d;
    pswrite(pdev, com, sizeof com);
}

void SendTraySelectCommand(_DEVDATA* pdev) {
#if NI_QNM_HEADS == 2
    pswrite(pdev, TrayCom, sizeof TrayCom);
#else
    BYTE com[sizeof TrayCom];
    std::memcpy(com, TrayCom, sizeof com);
    if (pdev->dm.dmPublic.dmDefaultSource == 4) com[1] = 0xFF;
    pswrite(pdev, com, sizeof com);
#endif
}

void SendPaperSizeCommand(_DEVDATA* pdev) {
    int p;
    // Several codes may share an operand, as 263 and 267 do; operands 9 and 23 are not assigned.
    switch (pdev->dm.dmPublic.dmPaperSize) {
    case 1: p = 0; break;
    case 9: p = 1; break;
    case 5: p = 2; break;
    case 7: p = 3; break;
    case 13: p = 4; break;
    case 34: p = 5; break;
    case 28: p = 6; break;
    case 11: p = 7; break;
    case 88: p = 8; break;
    case 27: p = 10; break;
    case 70: p = 11; break;
    case 20: p = 12; break;
    case 37: p = 13; break;
    case 263: case 267: p = 14; break;
    case 262: p = 15; break;
    case 264: p = 16; break;
    case 43: p = 17; break;
    case 30: p = 18; break;
    case 266: p = 19; break;
    case 265: p = 20; break;
    case 91: p = 21; break;
    case 73: p = 22; break;
    case 272: p = 24; break;
    case 273: p = 25; break;
    case 82: p = 26; break;
    default: p = -1; break;  // 256 and unknown codes: the custom form
    }
    PaperCom[0] = 's';
    // A listed size is complete in two bytes. PaperCom outlives the call, so its last two bytes
    // may still hold an earlier custom width and must not be sent here.
    if (p >= 0) {
        PaperCom[1] = static_cast<BYTE>(p);
        pswrite(pdev, PaperCom, 2);
        return;
    }
    // Custom form: the width in 1/90 inch (dmPaperWidth is in 0.1 mm).
    PaperCom[1] = 0xFF;
    // A width of 2159 (8.5 inches) becomes 2159 * 90 / 254 = 765, or 0x02FD, so the command is 's'
    // FF FD 02.
    PutWord(PaperCom + 2, static_cast<WORD>(MULDIV(pdev->dm.dmPublic.dmPaperWidth, 90, 254)));
    pswrite(pdev, PaperCom, 4);
}

void SendMarginCommand(_DEVDATA* pdev) {
    const PRINTERFORM& f = pdev->CurForm;
    LONG top = static_cast<LONG>(f.ImageArea.top);
    LONG left = static_cast<LONG>(f.ImageArea.left);
    // What remains of the paper after the leading margin and the image extent, all in 600-dpi
    // dots: a width of 5100 with left 150 and xoffset 4800 leaves a right margin of 150.
    LONG bottom = static_cast<LONG>(f.PaperSize.height - f.ImageArea.top - f.ImageArea.yoffset);
    LONG right = static_cast<LONG>(f.PaperSize.width - f.ImageArea.left - f.ImageArea.xoffset);
    // The top margin alone decides; at 19 dots or less all four margins are replaced by 11.
    if (top <= 19) {
        top = bottom = left = right = 11;
    } else {
        // Centres the image across the paper while keeping the sum of the side margins. An odd dot
        // goes to the right: 101 and 150 become 125 and 126.
        const LONG s = left + right;
        left = s / 2;
        right = s - left;
    }
    const short reso = pdev->dmPrintReso;
    // Mirrored pages are printed from the other edge: pull the left margin in so that the page width in printer
    // dots ends on a whole 16-dot group. Without a known resolution there is nothing to align to.
    if (pdev->dm.dmPrivate.epMirror && reso > 0) {
        // With xoffset 4790 at 300 dpi, w is 2395 and r is 11, so 5 printer dots are missing to
        // 2400. Scaled back to 600 dpi that moves the left margin by 10; the right margin stays as
        // it was.
        const int w = MULDIV(static_cast<int>(f.ImageArea.xoffset), reso, 600);
        const int r = w % 16;
        int a = r != 0 ? 16 - r : 0;
        a = MULDIV(a, 600, reso);
        left -= a;
    }
    BYTE com[sizeof MarginComTmpl];
    std::memcpy(com, MarginComTmpl, sizeof com);
    // The operand order is top, bottom, left, right; the casts keep the low 16 bits of each.
    PutWord(com + 1, static_cast<WORD>(top));
    PutWord(com + 3, static_cast<WORD>(bottom));
    PutWord(com + 5, static_cast<WORD>(left));
    PutWord(com + 7, static_cast<WORD>(right));
    pswrite(pdev, com, sizeof com);
}
