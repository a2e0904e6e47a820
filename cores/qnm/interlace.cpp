// Interlaced pass building of the two-head print heads (the four-head engine is interlace4.cpp), and what both
// engines share: the chunk record, the table choice and the steps of passbuild.h.
#include "interlace.h"

#include "nvcmd.h"
#include "passbuild.h"
#include "HostServices.h"
#if NI_QNM_HEADS == 2
#include "qnm_pass_tables.h"
#endif

namespace {

#if NI_QNM_HEADS == 2
// Order in which a colour row's planes are filed: the upper head takes cyan and magenta, the lower head black and
// yellow.
const WORD cmkyTbl[4] = {0, 1, 3, 2};

constexpr BYTE kPassHeader[2] = {'i', 0xB1};
#endif

// Blank records, written or appended in one piece.
constexpr int kBlankRun = 600;
// A blank record is the single byte Z, so a count of records is also a count of bytes. The array
// is filled at compile time and shared by appendBlanks and writeBlanks.
struct BlankRun {
    BYTE z[kBlankRun];
    constexpr BlankRun() : z() {
        for (BYTE& b : z) b = 'Z';
    }
};
constexpr BlankRun kBlanks;

bool plainMono(WORD code) { return (code & QNM_COMPOSITE_GREY) == QNM_MONO; }

#if NI_QNM_HEADS == 2
// Of the codes with two-head tables only the 0x13x group has both bits set; 0x310 and 0x410 carry
// 0x10 alone, which the envelope flush treats differently.
bool kOnlyDraft(WORD code) { return (code & 0x30) == 0x30; }
// Passes of two records per slot: colour, composite grey and K-only draft.
bool twoRecordSlots(WORD code) {
    // The answer sets how writeRasNum is read: here a nozzle row counts as two slots of two
    // records, four in all, while plain mono has one slot of one record.
    const WORD g = code & QNM_COMPOSITE_GREY;
    return g == 0 || g == QNM_COMPOSITE_GREY || kOnlyDraft(code);
}

// The mode text is pasted into the table and constant names, so a new set needs all of those names
// with the same suffix. The pick array is a separate argument because the K-only draft has none.
#define QN_SET(mode, pick)                                                                                    \
    TableSet {                                                                                                \
        pick, FeedTbl_QN_2H_##mode, PrtBufTbl_QN_2H_##mode, EdgeBufTbl_QN_2H_##mode, NzlCountTbl_QN_2H_##mode, \
            QN_2H_##mode##_UseNzlMax, QN_2H_##mode##_baseLFPitch, QN_2H_##mode##_edgeLFPitch                   \
    }

}  // namespace

// The two-head table sets: the nozzle-limit flags choose the envelope (0x10) and reduced (0x01) sets.
bool qnmpass::tableSetFor(WORD code, BYTE sfQuality, TableSet& t) {
    // The envelope bit is tested before the reduced bit, so a value of 0x11 at code 0x400 takes
    // the 1200E set. Codes 0x200 and 0x300 have no reduced set and ignore bit 0x01.
    const bool envelope = sfQuality & 0x10;
    switch (code & QNM_MODE_MASK) {
        case 0x100: case 0x101: case 0x102: case 0x103: case 0x105: case 0x106: case 0x107:
            t = QN_SET(0150, PickTbl_QN_2H_0150);
            return true;
        case 0x130: case 0x131: case 0x132: case 0x133: case 0x135: case 0x136: case 0x137:
            t = QN_SET(0150KC, nullptr);  // every row goes to buffer 0: no pick array
            return true;
        case 0x200: case 0x201: case 0x205:
            t = envelope ? QN_SET(0300E, PickTbl_QN_2H_0300E) : QN_SET(0300, PickTbl_QN_2H_0300);
            return true;
        case 0x300:
            t = envelope ? QN_SET(0600E, PickTbl_QN_2H_0600E) : QN_SET(0600, PickTbl_QN_2H_0600);
            return true;
        case 0x310:
            t = QN_SET(0600B, PickTbl_QN_2H_0600B);
            return true;
        case 0x400: case 0x405:
            if (envelope)
                t = QN_SET(1200E, PickTbl_QN_2H_1200E);
            else if (sfQuality & 0x01)
                t = QN_SET(1200S, PickTbl_QN_2H_1200S);
            else
                t = QN_SET(1200, PickTbl_QN_2H_1200);
            return true;
        case 0x410:
            t = QN_SET(1200B, PickTbl_QN_2H_1200B);
            return true;
        // t is left untouched here, so callers must test the result. A ring size is no substitute:
        // GetBuffnum returns 8 for 0x210 although that code has no set.
        default:
            return false;
    }
}
#undef QN_SET

namespace {
#endif  // NI_QNM_HEADS == 2

// Output bytes per source byte across the row. InitializeInterInfo scales the row width and both
// raster limits by it, so it has to agree with how many dots the halftoning made of each pixel.
int horizontalFactor(WORD code) {
    switch (code & QNM_MODE_MASK) {
        case 0x107: case 0x137: case 0x405: case 0x415: case 0x425:
            return 4;
        case 0x106:
            return 3;
        case 0x105: case 0x205: case 0x215: case 0x400: case 0x410: case 0x420:
            return 2;
        default:
            return 1;
    }
}

}  // namespace

void qnmpass::appendBlanks(SENDBUF* buf, long bytes) {
    // A zero or negative count writes nothing, which lets callers pass a plain difference. Longer
    // runs are split, 1350 going out as 600, 600 and 150, so each piece also fits the WORD length.
    while (bytes > 0) {
        const long n = bytes < kBlankRun ? bytes : kBlankRun;
        saveToBuf(buf, kBlanks.z, static_cast<WORD>(n));
        bytes -= n;
    }
}

void qnmpass::writeBlanks(_DEVDATA* pdev, long bytes) {
    while (bytes > 0) {
        const long n = bytes < kBlankRun ? bytes : kBlankRun;
        pswrite(pdev, kBlanks.z, static_cast<DWORD>(n));
        bytes -= n;
    }
}

int qnmpass::chunkRows(WORD code, int rasterCount) {
    const bool fine = (code & QNM_RESO_MASK) >= 0x400;
    if (fine) rasterCount *= 2;  // each source row became two output rows
    // At 0x400 a row takes four planes of 2700 bytes, so 8 rows fill the same 86400 bytes as 16
    // rows of four 1350-byte planes. Five source rows become 10 and are cut to 8.
    const int most = (code & QNM_RESO_MASK) == 0x400 ? 8 : 16;
    if (rasterCount > most) rasterCount = most;
    return rasterCount < 0 ? 0 : rasterCount;
}

void qnmpass::feedToBandStart(_DEVDATA* pdev, const _SURFOBJ* pso) {
    // Only the first chunk of a page that starts below band 0 needs this feed; later chunks move
    // the paper through their passes. The null test comes before the band height is read.
    if (pdev->firstF != 1 || pdev->NBand == 0 || !pso) return;
    // Feed units per band row at the print resolution; at one the settings mapping never sets, the two-head
    // machines feed nothing and the four-head ones a unit a row.
    long perRow = NI_QNM_HEADS == 2 ? 0 : 1;
    if (pdev->dmPrintReso >= 600) perRow = 2;
    else if (pdev->dmPrintReso == 300) perRow = 4;
    else if (pdev->dmPrintReso == 150) perRow = 8;
    // For bands of 128 rows at 600 dpi, band 2 starts at 128 * 2 * 2 = 512 units. With the head at
    // 100 the feed is 412; a head already at or past the target gets none, as paper is not fed
    // backwards.
    const long checkRas = static_cast<long>(pso->sizlBitmap.cy) * perRow * pdev->NBand;
    if (checkRas > pdev->epheadPosition) {
        const WORD target = static_cast<WORD>(checkRas);
        SendFeedCommand(pdev, static_cast<WORD>(target - pdev->epheadPosition));
        pdev->epheadPosition = target;
    }
}

void qnmpass::announceColourMode(_DEVDATA* pdev, BYTE crntMulti) {
    // The mode is sent only when it changes, and the media sub-command follows each such change.
    // epCrntMulti outlives the chunk, and makeSendData derives multiMode from it even when a chunk
    // without ink announces nothing.
    if (crntMulti == pdev->epCrntMulti) return;
    const BYTE com[2] = {'I', crntMulti};
    pswrite(pdev, com, sizeof com);
    pdev->epCrntMulti = crntMulti;
    SendMediaSubCommand(pdev);
}

short SetInterlaceTable(_DEVDATA* pdev, INTERINFO* iiptr) {
    qnmpass::TableSet t;
    // On failure the table fields keep what InitializeInterInfo put there, so that call must come
    // first: its nulls are how makeSendData recognises a code without tables.
    if (qnmpass::tableSetFor(iiptr->interMode, pdev->dm.dmPrivate.pdSFQuality, t)) {
        if (t.pick) iiptr->PickTblAdd = t.pick;
        iiptr->FeedTbl = t.feed;
        iiptr->PrtBufTbl = t.prtBuf;
        iiptr->EdgeBufTbl = t.edgeBuf;
        iiptr->NzlCountTbl = t.nzlCount;
        iiptr->UseNzlMax = t.useNzlMax;
        iiptr->baseLFPitch = t.baseLFPitch;
        iiptr->edgeLFPitch = t.edgeLFPitch;
    }
    iiptr->PrtPassNum = GetBuffnum(iiptr->interMode);
    return iiptr->PrtPassNum;
}

BYTE UseNozzleCount(const _DEVDATA* pdev) {
    // Works from the device record alone, with no INTERINFO, so it can be called before any chunk
    // is set up. A code without tables falls back to the whole head.
    qnmpass::TableSet t;
    if (qnmpass::tableSetFor(pdev->dm.dmPrivate.epInterlace, pdev->dm.dmPrivate.pdSFQuality, t)) return t.useNzlMax;
    return qnmpass::kWholeHead;
}

#if NI_QNM_HEADS == 2
short GetBuffnum(WORD interMode) {
    // Each non-zero size is a power of two because the pass code wraps ring steps with size - 1 as
    // a bit mask. The draft's size of 1 gives mask 0 and keeps it on step 0.
    switch (interMode & QNM_MODE_MASK) {
        case 0x100: case 0x101: case 0x102: case 0x103: case 0x105: case 0x106: case 0x107:
            return 2;
        case 0x130: case 0x131: case 0x132: case 0x133: case 0x135: case 0x136: case 0x137:
            return 1;
        case 0x200: case 0x201: case 0x205:
            return 4;
        case 0x210: case 0x211: case 0x215:
        case 0x300:
            return 8;
        case 0x310: case 0x320:
        case 0x400: case 0x405:
            return 16;
        case 0x410: case 0x415: case 0x420: case 0x425:
            return 32;
        default:
            return 0;
    }
}
#endif

void InitializeInterInfo(_DEVDATA* pdev, _SURFOBJ* pso, int Skip, INTERINFO* iiptr) {
    const PRIVATEDEVMODE& pd = pdev->dm.dmPrivate;
    const WORD code = pd.epInterlace;
    iiptr->interMode = code;
    iiptr->compMode = static_cast<char>(pd.epCompression);
    iiptr->mirrorMode = pd.epMirror;
    iiptr->multiMode = 0;
    iiptr->skipFlg = Skip;
    iiptr->srcBitmap0 = pdev->CMYKbuffer;

    const LONG cx = pso ? pso->sizlBitmap.cx : 0;
    const int f = horizontalFactor(code);
    // Pixels are rounded up to whole bytes before scaling: 1001 pixels give 126 bytes, 252 at code
    // 0x105, and 504 with the multilevel flag.
    long width = cx > 0 ? (static_cast<long>(cx) + 7) / 8 : 0;
    width *= f;
    // The upper limit rounds up and the lower one down to a byte, so dots in a partly covered byte
    // at either edge stay inside the range.
    long rasMax = ((pdev->epRasMax + 7) >> 3) * f;
    long rasMini = (pdev->epRasMini >> 3) * f;
    iiptr->WidthPlane = (code & QNM_RESO_MASK) >= 0x400 ? 2700 : 1350;
    if (code & QNM_MULTILEVEL) {
        rasMax *= 2;
        rasMini *= 2;
        width *= 2;
    }
    // A row never reaches past its plane: a band wider than the planes is filed up to the plane's end.
    if (width > iiptr->WidthPlane) width = iiptr->WidthPlane;
    iiptr->srcWidth = static_cast<short>(width);
    iiptr->RasMax = static_cast<short>(rasMax);
    iiptr->RasMini = static_cast<short>(rasMini);
    iiptr->colorMode = pdev->dm.dmPublic.dmColor == 2 ? 1 : 0;
    // Outside a band (the flush of a page that ended early) the band's planes are gone and no row is filed.
    if (plainMono(code) && pdev->CMYKbuffer) iiptr->srcBitmap0 = pdev->CMYKbuffer + 3 * iiptr->WidthPlane;
    iiptr->compBuf = reinterpret_cast<LPBYTE>(pdev->CompBuf);
    iiptr->stretBuf0 = reinterpret_cast<LPBYTE>(pdev->epStretBuff);

    iiptr->PickTblAdd = nullptr;
    iiptr->FeedTbl = nullptr;
    iiptr->PrtBufTbl = nullptr;
    iiptr->EdgeBufTbl = nullptr;
    iiptr->NzlCountTbl = nullptr;
    iiptr->UseNzlMax = 0;
    iiptr->baseLFPitch = 0;
    iiptr->edgeLFPitch = 0;
    iiptr->PrtPassNum = 0;
}

#if NI_QNM_HEADS == 2
using qnmpass::appendBlanks;
using qnmpass::writeBlanks;

void savePassData2Head(_DEVDATA* pdev, INTERINFO* iiptr) {
    // Four bytes per row: buffer and nozzle for the upper head, then for the lower. By the
    // geometry in interlace.h the heads lie 8 units apart and their nozzles 16, so one page row
    // cannot meet both heads in the same pass.
    const BYTE* e = iiptr->PickTblAdd[pdev->epIntPtr] + 4 * pdev->pickRasNum;
    SENDBUF* U = &pdev->epintBuf[e[0]];
    SENDBUF* L = &pdev->epintBuf[e[2]];
    const short pu = e[1];
    const short pl = e[3];
    const WORD width = static_cast<WORD>(iiptr->srcWidth);

    if (plainMono(iiptr->interMode)) {
        // Plain mono files only the lower head's half of the pick entry. writeRasNum counts filled
        // and padded slots alike, so the difference is the number of nozzles skipped since the
        // last row.
        const int d = pl - L->writeRasNum;
        if (d > 0) {  // the tables never step back; a slot already passed is never padded again
            appendBlanks(L, d);
            L->writeRasNum = pl;
        }
        saveSendDataBinary(L, iiptr->srcBitmap0, width, iiptr);
        L->writeRasNum++;
    } else {
        // Upper slots are even, lower ones odd, two records each. With pu 5 and 8 slots written, d
        // is 2, so 4 blanks go in and the row lands in slot 10. Both buffers are padded before
        // either gets records, which relies on U and L being different buffers.
        int d = 2 * pu - U->writeRasNum;
        if (d > 0) {
            appendBlanks(U, 2 * d);
            U->writeRasNum = static_cast<short>(2 * pu);
        }
        d = 2 * pl + 1 - L->writeRasNum;
        if (d > 0) {
            appendBlanks(L, 2 * d);
            L->writeRasNum = static_cast<short>(2 * pl + 1);
        }
        const int plane = iiptr->WidthPlane;
        saveSendDataBinary(U, iiptr->srcBitmap0 + plane * cmkyTbl[0], width, iiptr);
        saveSendDataBinary(U, iiptr->srcBitmap0 + plane * cmkyTbl[1], width, iiptr);
        saveSendDataBinary(L, iiptr->srcBitmap0 + plane * cmkyTbl[2], width, iiptr);
        saveSendDataBinary(L, iiptr->srcBitmap0 + plane * cmkyTbl[3], width, iiptr);
        U->writeRasNum++;
        L->writeRasNum++;
    }
    // Steps over all four planes whatever was filed. In plain mono the pointer started on the
    // black plane and so stays on it from row to row.
    iiptr->srcBitmap0 += 4 * iiptr->WidthPlane;
}

void savePassData2HeadKC(_DEVDATA* pdev, INTERINFO* iiptr) {
    SENDBUF* B = &pdev->epintBuf[0];
    saveSendDataBinary(B, iiptr->srcBitmap0, static_cast<WORD>(iiptr->srcWidth), iiptr);
    // The blank fills the second record of the slot, keeping the two-record layout that the
    // trailing fill in sendPassData2Head counts on. Rows go into buffer 0 one after another,
    // without gaps.
    appendBlanks(B, 1);
    B->writeRasNum++;
    iiptr->srcBitmap0 += 4 * iiptr->WidthPlane;
}

void sendPassData2Head(_DEVDATA* pdev, INTERINFO* iiptr) {
    const int k = pdev->epIntPtr;
    SENDBUF* B = &pdev->epintBuf[iiptr->PrtBufTbl[k]];
    const WORD feed = static_cast<WORD>(iiptr->FeedTbl[k] * iiptr->baseLFPitch);
    // The feed goes out even when the pass is empty, since the position of every later pass
    // depends on the sum of the feeds.
    SendFeedCommand(pdev, feed);
    pdev->epheadPosition = static_cast<WORD>(pdev->epheadPosition + feed);

    if (checkSendBuf(B)) {
        pswrite(pdev, kPassHeader, sizeof kPassHeader);
        pswrite(pdev, B->sendData1, static_cast<DWORD>(B->saveData1 - B->sendData1));
        // Brings the pass to its full slot count. With UseNzlMax 75 and 140 slots written, 2 *
        // (150 - 140) = 20 blanks complete the 300 records.
        if (twoRecordSlots(iiptr->interMode))
            writeBlanks(pdev, 2 * (2L * iiptr->UseNzlMax - B->writeRasNum));
        else
            writeBlanks(pdev, static_cast<long>(iiptr->UseNzlMax) - B->writeRasNum);
    }
    // pickRasNum restarts with the step because it indexes that step's pick rows and is compared
    // with that step's row count.
    pdev->epIntPtr = static_cast<BYTE>((k + 1) & (iiptr->PrtPassNum - 1));
    pdev->pickRasNum = 0;
    clearOneBuf(B);
}

void sendBottomData2HeadEnvelope(_DEVDATA* pdev, INTERINFO* iiptr) {
    const WORD code = iiptr->interMode;
    const int N = iiptr->PrtPassNum;
    const int mask = N - 1;
    const int k = pdev->epIntPtr;
    const long U = iiptr->UseNzlMax;
    const long pitch = iiptr->baseLFPitch;
    long remainf = 0;
    long addzrasHi = 0;

    // The step k stays fixed during the flush; EdgeBufTbl[i] says how many steps ahead of it the
    // buffer and its feed are taken. epIntPtr is not moved on, unlike in sendPassData2Head.
    for (int i = 0; i < N; ++i) {
        SENDBUF* B = &pdev->epintBuf[(iiptr->PrtBufTbl[k] + iiptr->EdgeBufTbl[i]) & mask];
        const int s = (k + iiptr->EdgeBufTbl[i]) & mask;
        const long written = B->writeRasNum;
        WORD feedamount;
        if (kOnlyDraft(code)) {
            // The draft counts in slots 8 units apart rather than nozzle rows 16 apart: 6 missing
            // slots shorten the feed by 48 units and put 12 blank records in front.
            remainf = static_cast<long>(iiptr->NzlCountTbl[k]) - written;
            if (remainf < 0) remainf = 0;
            addzrasHi = remainf;
            feedamount = static_cast<WORD>(iiptr->FeedTbl[k] * pitch - 8 * remainf);
        } else {
            // Empty nozzle rows at the pass's end are traded for paper feed. For a first colour
            // pass with 130 of 150 slots written, remainf is 10: the feed shrinks by 160 units and
            // 40 blanks in front move the rows 10 nozzles down, onto the same page lines.
            remainf = twoRecordSlots(code) ? (2 * U - written) / 2 : U - written;
            if (remainf < 0) remainf = 0;
            // These modes shift by an even number of nozzle rows only, so 7 becomes 6 and the feed
            // changes in steps of 32 units.
            if ((code & 0x30) == 0x10) remainf &= ~1L;
            // A shift worth more than the step's own feed would make the feed negative, and the
            // cast to WORD would turn that into a huge advance.
            if (16 * remainf > iiptr->FeedTbl[s] * pitch)
                remainf = 0;  // the shift of the pass before stays in force
            else
                addzrasHi = remainf;
            feedamount = static_cast<WORD>(iiptr->FeedTbl[s] * pitch - 16 * remainf);
        }
        SendFeedCommand(pdev, feedamount);
        pdev->epheadPosition = static_cast<WORD>(pdev->epheadPosition + feedamount);

        if (checkSendBuf(B)) {
            pswrite(pdev, kPassHeader, sizeof kPassHeader);
            // Trailing counts stop at zero: a carried shift larger than this pass's empty tail never turns into
            // a wrapped count.
            if (kOnlyDraft(code)) {
                writeBlanks(pdev, 2 * addzrasHi);
                pswrite(pdev, B->sendData1, static_cast<DWORD>(B->saveData1 - B->sendData1));
                writeBlanks(pdev, 2 * ((2 * U - addzrasHi) - written));
            } else if (twoRecordSlots(code)) {
                // Leading blanks, data and trailing blanks together still make 4 * U records
                // unless the last count is cut off at zero: 40 + 260 + 0 = 300 in the case above.
                writeBlanks(pdev, 4 * addzrasHi);
                pswrite(pdev, B->sendData1, static_cast<DWORD>(B->saveData1 - B->sendData1));
                writeBlanks(pdev, 2 * (2 * (U - addzrasHi) - written));
            } else {
                writeBlanks(pdev, addzrasHi);
                pswrite(pdev, B->sendData1, static_cast<DWORD>(B->saveData1 - B->sendData1));
                writeBlanks(pdev, (U - addzrasHi) - written);
            }
        }
        clearOneBuf(B);
    }
}

void makeSendData(_DEVDATA* pdev, int rasterCount, _SURFOBJ* pso, int Skip) {
    // iinfo is rebuilt for each chunk. What carries a page across chunks lives in pdev: the ring
    // buffers, epIntPtr, pickRasNum and epheadPosition.
    INTERINFO iinfo;
    InitializeInterInfo(pdev, pso, Skip, &iinfo);
    PRIVATEDEVMODE& pd = pdev->dm.dmPrivate;
    const WORD code = pd.epInterlace;

    rasterCount = qnmpass::chunkRows(code, rasterCount);
    qnmpass::feedToBandStart(pdev, pso);

    // A chunk without ink sends no mode command, but its rows are still filed below so that the
    // slot and step counts keep pace with the page.
    if (Skip) {
        // The K-only draft prints black through the colour passes.
        const bool mono = plainMono(code) && !kOnlyDraft(code);
        if (pdev->halftone_auto == 1 || !(code & QNM_MULTILEVEL))
            qnmpass::announceColourMode(pdev, mono ? 0x00 : 0x10);
        else
            qnmpass::announceColourMode(pdev, mono ? 0x30 : 0x31);
    }
    // Modes 0x30 and 0x31 are above 47 and give 2; modes 0x00 and 0x10 give 0.
    iinfo.multiMode = pdev->epCrntMulti > 47 ? 2 : 0;

    const int N = SetInterlaceTable(pdev, &iinfo);
    if (pdev->firstF == 1) {
        pdev->pickRasNum = 0;
        pdev->epIntPtr = 0;
    }
    // A code without pass tables has nowhere to file rows (the settings mapping never produces one).
    if (!iinfo.FeedTbl || N <= 0 || N > NI_QNM_SENDBUF_COUNT) return;
    const bool kc = kOnlyDraft(code);
    // The draft has no pick array by design, so a null one stops only the other codes.
    if (!kc && !iinfo.PickTblAdd) return;

    for (int i = 0; i < rasterCount; ++i) {
        if (kc)
            savePassData2HeadKC(pdev, &iinfo);
        else
            savePassData2Head(pdev, &iinfo);
        pdev->pickRasNum++;
        // Steps and chunks need not line up: a step of 37 rows fed by 16-row chunks is sent after
        // the fifth row of the third chunk. The test is for equality, so it must run after every
        // single row.
        if (pdev->pickRasNum == static_cast<short>(iinfo.NzlCountTbl[pdev->epIntPtr])) sendPassData2Head(pdev, &iinfo);
    }

    if (pdev->firstF == 2) {
        // Both branches empty the ring at the page end. The envelope flush shortens feeds to use
        // the idle nozzles, while the plain one runs N ordinary steps with full feeds and
        // blank-fills whatever is missing.
        if (pd.pdSFQuality & 0x10) {
            sendBottomData2HeadEnvelope(pdev, &iinfo);
        } else {
            for (int i = 0; i < N; ++i) sendPassData2Head(pdev, &iinfo);
        }
    }
}

void SendUseNozzleCommand(_DEVDATA* pdev) {
    const BYTE n = UseNozzleCount(pdev);
    // The nozzles in use are the last n of the 75: a count of 66 gives first nozzle 9 and last 74
    // (0x4A).
    const BYTE com[4] = {'P', 0x80, static_cast<BYTE>(75 - n), 0x4A};
    pswrite(pdev, com, sizeof com);
}
#endif  // NI_QNM_HEADS == 2
