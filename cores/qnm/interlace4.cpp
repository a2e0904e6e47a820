// Interlaced pass building of the four-head print head.
//
// The head has 150 nozzle rows per ink, 8/1200 inch apart, and every pass carries all four inks: each nozzle row
// of a pass is four raster records in the order black, cyan, yellow, magenta (one black record in plain mono).
// Rows are filed into the pass buffers as the mode's pick tables direct; each step of the cycle ends by sending
// one buffer: the paper feed, then, when the buffer holds a dot, "i'" and exactly UseNzlMax nozzle rows.
#include "pdev.h"

#if NI_QNM_HEADS == 4

#include "interlace.h"
#include "modelset4.h"
#include "nvcmd.h"
#include "passbuild.h"
#include "HostServices.h"
#include "qnm_pass_tables4.h"

namespace {

// Plane of each record of a nozzle row: the chunk holds cyan, magenta, yellow, black as planes 0 to 3.
const WORD kcymTbl[4] = {3, 0, 2, 1};

constexpr BYTE kPassHeader[2] = {0x69, 0x27};

bool plainMono(WORD code) { return (code & QNM_COMPOSITE_GREY) == QNM_MONO; }
// Records per nozzle row.
int recordsPerRow(WORD code) { return plainMono(code) ? 1 : 4; }

void appendBlankRows(SENDBUF* buf, long rows, int perRow) { qnmpass::appendBlanks(buf, rows * perRow); }
// A count below 1 writes nothing.
void writeBlankRows(_DEVDATA* pdev, long rows, int perRow) { qnmpass::writeBlanks(pdev, rows * perRow); }

// Steps of the cycle: the 300-dpi code runs four steps over its two buffers.
int stepCount(WORD code, int passes) { return (code & QNM_MODE_MASK) == 0x205 ? 2 * passes : passes; }

}  // namespace

#define QN4_SET(mode)                                                                                          \
    TableSet {                                                                                                 \
        PickTbl_QN_4H_##mode, FeedTbl_QN_4H_##mode, PrtBufTbl_QN_4H_##mode, EdgeBufTbl_QN_4H_##mode,           \
            NzlCountTbl_QN_4H_##mode, QN_4H_##mode##_UseNzlMax, QN_4H_##mode##_baseLFPitch,                    \
            QN_4H_##mode##_edgeLFPitch                                                                         \
    }

// The four-head table sets: bit 0 of the nozzle-limit value chooses the reduced sets, bit 1 the 45-nozzle set of
// the model set that has it.
bool qnmpass::tableSetFor(WORD code, BYTE sfQuality, TableSet& t) {
    const bool reduced = sfQuality & 0x01;
    switch (code & QNM_MODE_MASK) {
        case 0x106: t = QN4_SET(0150); return true;
        case 0x205: t = reduced ? QN4_SET(0300G) : QN4_SET(0300); return true;
        case 0x300: t = reduced ? QN4_SET(0600G) : QN4_SET(0600); return true;
        case 0x310: t = QN4_SET(0600B); return true;
        case 0x400: case 0x405:
#if NI_QNM_MODELSET == 1
            if (kFourHeadModelSet.narrowNozzleMode && (sfQuality & 0x02)) {
                t = QN4_SET(1200G2);
                return true;
            }
#endif
            t = reduced ? QN4_SET(1200G) : QN4_SET(1200);
            return true;
        case 0x410: case 0x415: t = reduced ? QN4_SET(1200BG) : QN4_SET(1200B); return true;
        default: return false;
    }
}
#undef QN4_SET

short GetBuffnum(WORD interMode) {
    switch (interMode & QNM_MODE_MASK) {
        case 0x106: return 1;
        case 0x205: return 2;
        case 0x300: return 4;
        case 0x310: case 0x400: case 0x405: return 8;
        case 0x410: case 0x415: return 16;
        default: return 0;
    }
}

void savePassData4Head(_DEVDATA* pdev, INTERINFO* iiptr) {
    const BYTE* pickPtr = iiptr->PickTblAdd[pdev->epIntPtr] + 2 * pdev->pickRasNum;
    const BYTE saveBuf = pickPtr[0];
    const short savePin = pickPtr[1];
    SENDBUF* bufPtr = &pdev->epintBuf[saveBuf];
    const int perRow = recordsPerRow(iiptr->interMode);

    const int skipPin = savePin - bufPtr->writeRasNum;
    if (skipPin > 0) {  // the tables never step back within a buffer
        appendBlankRows(bufPtr, skipPin, perRow);
        bufPtr->writeRasNum = savePin;
    }
    const WORD width = static_cast<WORD>(iiptr->srcWidth);
    if (perRow == 1) {
        saveSendDataBinary(bufPtr, iiptr->srcBitmap0, width, iiptr);
    } else {
        for (int j = 0; j < 4; ++j)
            saveSendDataBinary(bufPtr, iiptr->srcBitmap0 + kcymTbl[j] * iiptr->WidthPlane, width, iiptr);
    }
    bufPtr->writeRasNum++;
    iiptr->srcBitmap0 += 4 * iiptr->WidthPlane;
}

void sendPassData4Head(_DEVDATA* pdev, INTERINFO* iiptr) {
    SENDBUF* bufPtr = &pdev->epintBuf[iiptr->PrtBufTbl[pdev->epIntPtr]];
    const WORD feed = static_cast<WORD>(iiptr->FeedTbl[pdev->epIntPtr] * iiptr->baseLFPitch);
    SendFeedCommand(pdev, feed);
    pdev->epheadPosition = static_cast<WORD>(pdev->epheadPosition + feed);

    if (checkSendBuf(bufPtr)) {
        pswrite(pdev, kPassHeader, sizeof kPassHeader);
        pswrite(pdev, bufPtr->sendData1, static_cast<DWORD>(bufPtr->saveData1 - bufPtr->sendData1));
        writeBlankRows(pdev, static_cast<long>(iiptr->UseNzlMax) - bufPtr->writeRasNum,
                       recordsPerRow(iiptr->interMode));
    }
    const int steps = stepCount(iiptr->interMode, iiptr->PrtPassNum);
    pdev->epIntPtr = static_cast<BYTE>((pdev->epIntPtr + 1) & (steps - 1));
    pdev->pickRasNum = 0;
    clearOneBuf(bufPtr);
}

void sendBottomData4Head(_DEVDATA* pdev, INTERINFO* iiptr) {
    const WORD code = iiptr->interMode;
    const int passes = iiptr->PrtPassNum;
    const int steps = stepCount(code, passes);
    const int k = pdev->epIntPtr;
    const long useNzl = iiptr->UseNzlMax;
    const long base = iiptr->baseLFPitch;
    const long stepFeed = static_cast<long>(iiptr->FeedTbl[k]) * base;
    const int perRow = recordsPerRow(code);
    long addzrasHi = 0;
    long addzras = 0;

    for (int i = 0; i < passes; ++i) {
        SENDBUF* bufPtr = &pdev->epintBuf[(iiptr->PrtBufTbl[k] + iiptr->EdgeBufTbl[i]) & (passes - 1)];
        long feedamount;
        if (i == 0) {
            // The step's own pass: fed short by its empty nozzle rows, which then go in front of its rows.
            addzrasHi = useNzl - bufPtr->writeRasNum;
            if (addzrasHi < 0) addzrasHi = 0;
            if ((code & 0x30) == 0x10) addzrasHi &= ~1L;
            if (addzrasHi * 8 > stepFeed) addzrasHi = 0;
            addzras = addzrasHi;
            feedamount = stepFeed - addzrasHi * 8;
        } else if (i == passes - 1 && !checkSendBuf(bufPtr)) {
            feedamount = 0;
        } else {
            // This buffer goes out EdgeBufTbl[i] steps early: its rows move down the head by the paper it did not
            // get, the feeds of those steps less the small feeds of the flush so far.
            long missed = 0;
            for (int e = 1; e <= iiptr->EdgeBufTbl[i]; ++e) missed += static_cast<long>(iiptr->FeedTbl[(k + e) % steps]) * base;
            missed -= static_cast<long>(iiptr->edgeLFPitch) * base * i;
            addzras = addzrasHi + missed / 8;
            feedamount = iiptr->edgeLFPitch * base;
        }
        SendFeedCommand(pdev, static_cast<WORD>(feedamount));
        pdev->epheadPosition = static_cast<WORD>(pdev->epheadPosition + feedamount);

        if (checkSendBuf(bufPtr)) {
            pswrite(pdev, kPassHeader, sizeof kPassHeader);
            writeBlankRows(pdev, addzras, perRow);
            pswrite(pdev, bufPtr->sendData1, static_cast<DWORD>(bufPtr->saveData1 - bufPtr->sendData1));
            writeBlankRows(pdev, useNzl - addzras - bufPtr->writeRasNum, perRow);
        }
        clearOneBuf(bufPtr);
    }
}

void makeSendData(_DEVDATA* pdev, int rasterCount, _SURFOBJ* pso, int Skip) {
    INTERINFO iinfo;
    InitializeInterInfo(pdev, pso, Skip, &iinfo);
    const WORD code = pdev->dm.dmPrivate.epInterlace;

    rasterCount = qnmpass::chunkRows(code, rasterCount);
    qnmpass::feedToBandStart(pdev, pso);
    if (Skip) qnmpass::announceColourMode(pdev, ColorModeByte(code));
    iinfo.multiMode = pdev->epCrntMulti > 47 ? 2 : 0;

    const int passes = SetInterlaceTable(pdev, &iinfo);
    if (pdev->firstF == 1) {
        pdev->pickRasNum = 0;
        pdev->epIntPtr = 0;
    }
    // A code without pass tables has nowhere to file rows (the settings mapping never makes one).
    if (!iinfo.PickTblAdd || passes <= 0 || passes > NI_QNM_SENDBUF_COUNT) return;

    for (int i = 0; i < rasterCount; ++i) {
        savePassData4Head(pdev, &iinfo);
        pdev->pickRasNum++;
        if (pdev->pickRasNum == static_cast<short>(iinfo.NzlCountTbl[pdev->epIntPtr])) sendPassData4Head(pdev, &iinfo);
    }
    // The print-area choice that would send the open passes whole is never made: pages end through the flush.
    if (pdev->firstF == 2) sendBottomData4Head(pdev, &iinfo);
}

void SendUseNozzleCommand(_DEVDATA* pdev) {
    const WORD mode = pdev->dm.dmPrivate.epInterlace & QNM_MODE_MASK;
    const int UseNzl = UseNozzleCount(pdev);
    const int PinShift = (kFourHeadModelSet.narrowNozzleMode && (pdev->dm.dmPrivate.pdSFQuality & 0x02) &&
                          (mode == 0x400 || mode == 0x405))
                             ? 2
                             : 0;
    const BYTE PCom[4] = {'P', 0x80, static_cast<BYTE>(150 - UseNzl - PinShift), static_cast<BYTE>(149 - PinShift)};
    pswrite(pdev, PCom, sizeof PCom);
}

#endif  // NI_QNM_HEADS == 4
