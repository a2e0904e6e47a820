// Pass engine of the QNL core.
#include "interlace.h"

#include <algorithm>
#include <cstring>

#include "memory.h"
#include "nvcmd.h"
#include "qnl_pass_tables.h"
#include "records.h"
#include "shared.h"

namespace {

constexpr BYTE kPassCommand[2] = {0x69, 0xB1};

bool blackOnlyForm(WORD code) { return (code & QNL_GLOSSY_GREY) == QNL_MONO && (code & 0x30) != 0x30; }
bool draftForm(WORD code) { return (code & 0x30) == 0x30; }

void appendBlanks(SENDBUF* b, long n) {
    static const BYTE blanks[64] = {'Z', 'Z', 'Z', 'Z', 'Z', 'Z', 'Z', 'Z', 'Z', 'Z', 'Z', 'Z', 'Z', 'Z', 'Z', 'Z',
                                    'Z', 'Z', 'Z', 'Z', 'Z', 'Z', 'Z', 'Z', 'Z', 'Z', 'Z', 'Z', 'Z', 'Z', 'Z', 'Z',
                                    'Z', 'Z', 'Z', 'Z', 'Z', 'Z', 'Z', 'Z', 'Z', 'Z', 'Z', 'Z', 'Z', 'Z', 'Z', 'Z',
                                    'Z', 'Z', 'Z', 'Z', 'Z', 'Z', 'Z', 'Z', 'Z', 'Z', 'Z', 'Z', 'Z', 'Z', 'Z', 'Z'};
    while (n > 0) {
        const WORD k = static_cast<WORD>(std::min<long>(n, sizeof blanks));
        saveToBuf(b, blanks, k);
        n -= k;
    }
}

void writeBlanks(_DEVDATA* dev, long n) {
    static const BYTE blanks[64] = {'Z', 'Z', 'Z', 'Z', 'Z', 'Z', 'Z', 'Z', 'Z', 'Z', 'Z', 'Z', 'Z', 'Z', 'Z', 'Z',
                                    'Z', 'Z', 'Z', 'Z', 'Z', 'Z', 'Z', 'Z', 'Z', 'Z', 'Z', 'Z', 'Z', 'Z', 'Z', 'Z',
                                    'Z', 'Z', 'Z', 'Z', 'Z', 'Z', 'Z', 'Z', 'Z', 'Z', 'Z', 'Z', 'Z', 'Z', 'Z', 'Z',
                                    'Z', 'Z', 'Z', 'Z', 'Z', 'Z', 'Z', 'Z', 'Z', 'Z', 'Z', 'Z', 'Z', 'Z', 'Z', 'Z'};
    while (n > 0) {
        const DWORD k = static_cast<DWORD>(std::min<long>(n, sizeof blanks));
        pswrite(dev, blanks, k);
        n -= k;
    }
}

// A feed never runs backwards: an amount below zero is sent as none.
WORD feedAmount(long units) { return static_cast<WORD>(std::clamp<long>(units, 0, 0xFFFF)); }

void feed(_DEVDATA* dev, WORD amount) {
    SendFeedCommand(dev, amount);
    dev->epheadPosition = static_cast<WORD>(dev->epheadPosition + amount);
}

// Slot gap of a buffer: blank records up to the slot (recordsPerSlot each).
void fillGap(SENDBUF* b, int slot, int recordsPerSlot) {
    const int gap = slot - b->writeRasNum;
    if (gap > 0) {
        appendBlanks(b, static_cast<long>(gap) * recordsPerSlot);
        b->writeRasNum = static_cast<short>(slot);
    }
}

void record(SENDBUF* b, INTERINFO* info, int plane) {
    LPBYTE low = info->srcBitmap0 + plane * info->WidthPlane;
    if (info->multiMode)
        saveSendDataMulti(b, low, info->srcBitmap1 + plane * info->WidthPlane, info->srcWidth, info);
    else
        saveSendDataBinary(b, low, info->srcWidth, info);
}

void nextRow(INTERINFO* info) {
    info->srcBitmap0 += 4 * info->WidthPlane;
    info->srcBitmap1 += 4 * info->WidthPlane;
}

}  // namespace

WORD QnlWidthPlane(WORD interlace) {
    switch (interlace & QNL_MODE_MASK) {
    case 0x405: case 0x425: return 2552;
    case 0x400: case 0x410: case 0x420: return 1276;
    default: return 638;
    }
}

WORD QnlSrcWidth(WORD interlace, LONG cx) {
    const long units = cx > 0 ? ((cx + 15) >> 4) * 2 : 0;
    long w;
    switch (interlace & QNL_MODE_MASK) {
    case 0x405: case 0x425: w = units * 4; break;
    case 0x400: case 0x410: case 0x420: case 0x205: case 0x215: w = units * 2; break;
    default: w = units; break;
    }
    return static_cast<WORD>(std::min<long>(w, QnlWidthPlane(interlace)));
}

WORD SetInterlaceTable(_DEVDATA* /*dev*/, INTERINFO* info) {
    using namespace qnl;
#define QNL_SET(name, pick)                                                                 \
    info->PickTblAdd = pick;                                                                \
    info->FeedTbl = FeedTbl_QN_2H_##name;                                                   \
    info->PrtBufTbl = PrtBufTbl_QN_2H_##name;                                               \
    info->EdgeBufTbl = EdgeBufTbl_QN_2H_##name;                                             \
    info->NzlCountTbl = NzlCountTbl_QN_2H_##name;                                           \
    info->UseNzlMax = QN_2H_##name##_UseNzlMax;                                             \
    info->baseLFPitch = QN_2H_##name##_baseLFPitch;                                         \
    info->edgeLFPitch = QN_2H_##name##_edgeLFPitch;                                         \
    info->PrtPassNum = QN_2H_##name##_PassNum;
    switch (info->interMode & QNL_MODE_MASK) {
    case 0x100: case 0x101: case 0x102: case 0x103: QNL_SET(0150, PickTbl_QN_2H_0150) break;
    case 0x130: case 0x131: case 0x132: case 0x133: QNL_SET(0150KC, nullptr) break;
    case 0x200: case 0x201: case 0x205: QNL_SET(0300, PickTbl_QN_2H_0300) break;
    case 0x310: QNL_SET(0600B, PickTbl_QN_2H_0600B) break;
    case 0x400: QNL_SET(1200, PickTbl_QN_2H_1200) break;
    case 0x405: QNL_SET(1200G, PickTbl_QN_2H_1200G) break;
    case 0x410: QNL_SET(1200B, PickTbl_QN_2H_1200B) break;
    default: QNL_SET(0600, PickTbl_QN_2H_0600) break;  // 0x300, and any code without tables of its own
    }
#undef QNL_SET
    return info->PrtPassNum;
}

void savePassData2Head(_DEVDATA* dev, INTERINFO* info) {
    const BYTE* e = info->PickTblAdd[dev->epIntPtr] + 4 * dev->pickRasNum;
    if (!blackOnlyForm(info->interMode)) {
        SENDBUF* a = &dev->epintBuf[e[0]];
        fillGap(a, 2 * e[1], 2);
        record(a, info, 0);  // cyan
        record(a, info, 1);  // magenta
        a->writeRasNum = static_cast<short>(a->writeRasNum + 1);
        SENDBUF* b = &dev->epintBuf[e[2]];
        fillGap(b, 2 * e[3] + 1, 2);
        record(b, info, 3);  // black
        record(b, info, 2);  // yellow
        b->writeRasNum = static_cast<short>(b->writeRasNum + 1);
    } else {
        SENDBUF* b = &dev->epintBuf[e[2]];
        fillGap(b, e[3], 1);
        record(b, info, 0);  // the source pointers stand at the black plane
        b->writeRasNum = static_cast<short>(b->writeRasNum + 1);
    }
    nextRow(info);
}

void savePassData2HeadKC(_DEVDATA* dev, INTERINFO* info) {
    SENDBUF* b = &dev->epintBuf[0];
    record(b, info, 0);
    appendBlanks(b, 1);
    b->writeRasNum = static_cast<short>(b->writeRasNum + 1);
    nextRow(info);
}

void sendPassData2Head(_DEVDATA* dev, INTERINFO* info) {
    const BYTE p = dev->epIntPtr;
    SENDBUF* b = &dev->epintBuf[info->PrtBufTbl[p]];
    feed(dev, static_cast<WORD>(info->FeedTbl[p] * info->baseLFPitch));
    if (checkSendBuf(b)) {
        pswrite(dev, kPassCommand, sizeof kPassCommand);
        pswrite(dev, b->sendData1, static_cast<DWORD>(b->saveData1 - b->sendData1));
        if (blackOnlyForm(info->interMode))
            writeBlanks(dev, info->UseNzlMax - b->writeRasNum);
        else
            writeBlanks(dev, 2L * (2 * info->UseNzlMax - b->writeRasNum));
    }
    dev->epIntPtr = static_cast<BYTE>((p + 1) & (info->PrtPassNum - 1));
    dev->pickRasNum = 0;
    clearOneBuf(b);
}

void sendBottomData2Head(_DEVDATA* dev, INTERINFO* info) {
    const WORD code = info->interMode;
    const int P = info->PrtPassNum;
    const int U = info->UseNzlMax;
    const BYTE p = dev->epIntPtr;
    const long passFeed = static_cast<long>(info->FeedTbl[p]) * info->baseLFPitch;
    const bool blackOnly = blackOnlyForm(code);
    const bool draft = draftForm(code);
    long r = 0, lead = 0;
    for (int k = 0; k < P; ++k) {
        SENDBUF* b = &dev->epintBuf[(info->PrtBufTbl[p] + info->EdgeBufTbl[k]) & (P - 1)];
        long amount;
        if (draft) {
            lead = r = std::max<long>(0, info->NzlCountTbl[p] - b->writeRasNum);
            amount = passFeed - 8 * lead;
        } else if (k == 0) {
            r = blackOnly ? U - b->writeRasNum : (2L * U - b->writeRasNum) / 2;
            if (r < 0) r = 0;
            if ((code & 0x30) == 0x10) r &= ~1L;
            if (16 * r > passFeed) r = 0;
            lead = r;
            amount = passFeed - 16 * r;
        } else if (k == P - 1 && !checkSendBuf(b)) {
            amount = 0;
        } else {
            amount = static_cast<long>(info->edgeLFPitch) * info->baseLFPitch;
            if ((code & QNL_MODE_MASK) != 0x103) {
                const long m = (code & 0x30) == 0 ? 1 : 2;
                lead = r + (static_cast<long>(U) * info->EdgeBufTbl[k] - info->edgeLFPitch * k * m) / P;
            }
        }
        feed(dev, feedAmount(amount));
        if (checkSendBuf(b)) {
            pswrite(dev, kPassCommand, sizeof kPassCommand);
            writeBlanks(dev, draft ? 2 * lead : blackOnly ? lead : 4 * lead);
            pswrite(dev, b->sendData1, static_cast<DWORD>(b->saveData1 - b->sendData1));
            if (draft)
                writeBlanks(dev, 2 * (2L * U - lead - b->writeRasNum));
            else if (blackOnly)
                writeBlanks(dev, U - lead - b->writeRasNum);
            else
                writeBlanks(dev, 2 * (2 * (U - lead) - b->writeRasNum));
        }
        clearOneBuf(b);
    }
}

void makeSendData(_DEVDATA* dev, int rows, _SURFOBJ* pso, int inkflag) {
    PRIVATEDEVMODE& pd = dev->dm.dmPrivate;
    const WORD code = pd.epInterlace;
    const WORD low = code & QNL_MODE_MASK;
    INTERINFO info;
    info.interMode = code;
    info.compMode = pd.epCompression;
    info.mirrorMode = pd.epMirror;
    info.skipFlg = inkflag;
    info.colorMode = dev->dm.dmPublic.dmColor == 2 ? 1 : 0;
    info.compBuf = dev->CompBuf;
    info.stretBuf0 = dev->epStretBuff;
    info.stretBuf1 = dev->epStretBuff ? dev->epStretBuff + kQnlStretHalf : nullptr;
    info.WidthPlane = QnlWidthPlane(code);
    info.srcWidth = QnlSrcWidth(code, pso ? pso->sizlBitmap.cx : 0);
    info.srcBitmap0 = dev->CMYKbuffer;
    info.srcBitmap1 = dev->CMYKbuffer1;
    // Mono without the glossy-grade pair (the draft included) records the black plane alone.
    if ((code & QNL_GLOSSY_GREY) == QNL_MONO && info.srcBitmap0 && info.srcBitmap1) {
        info.srcBitmap0 += 3 * info.WidthPlane;
        info.srcBitmap1 += 3 * info.WidthPlane;
    }
    info.RasMini = static_cast<short>(dev->epRasMini / 8);
    info.RasMax = static_cast<short>(dev->epRasMax / 8);

    if ((code & QNL_RESO_MASK) >= 0x400) rows *= 2;
    const int maxRows = (low == 0x405 || low == 0x425) ? 4 : (low == 0x400 || low == 0x410 || low == 0x420) ? 8 : 16;
    rows = std::clamp(rows, 0, maxRows);

    if (dev->firstF == 1 && dev->NBand != 0 && pso) {
        const int q = dev->dm.dmPublic.dmPrintQuality;
        const long f = q > 599 ? 2 : q == 300 ? 4 : 8;
        const long position = static_cast<long>(pso->sizlBitmap.cy) * f * dev->NBand;
        const WORD amount = feedAmount(position - dev->epheadPosition);
        feed(dev, amount);
    }

    // The colour mode follows the multi-level bit of the code, as the page's colour command does.
    if (inkflag) {
        const BYTE n = ColorModeByte(code);
        if (n != dev->epCrntMulti) SendColorCommand(dev);
    }
    info.multiMode = dev->epCrntMulti > 0x2F ? 2 : 0;

    SetInterlaceTable(dev, &info);
    if (dev->firstF == 1) {
        dev->pickRasNum = 0;
        dev->epIntPtr = 0;
    }
    for (int i = 0; i < rows; ++i) {
        if (draftForm(code))
            savePassData2HeadKC(dev, &info);
        else
            savePassData2Head(dev, &info);
        dev->pickRasNum = static_cast<short>(dev->pickRasNum + 1);
        if (dev->pickRasNum >= info.NzlCountTbl[dev->epIntPtr]) sendPassData2Head(dev, &info);
    }
    if (dev->firstF == 2) sendBottomData2Head(dev, &info);
}
