// The QR6 pass builder.
#include "interlace.h"

#include <algorithm>

#include "Halftone.h"
#include "HostServices.h"
#include "qr6_pass_tables.h"
#include "records.h"

namespace {

using qr6::PickEntry;

constexpr int kNozzles = 105;  // positions 0..104 of a pass
constexpr BYTE kBlank = 'Z';

// Order in which a colour row's planes are filed: K, Y, C, M.
constexpr int kycmTbl[4] = {3, 2, 0, 1};

// One of the cyclic layouts (every nibble but 1).
struct Layout {
    int tables;
    const PickEntry* const* pick;
    const unsigned short* count;
    const unsigned char* prtBuf;
    const unsigned short* feedRows;
    int feedMul;  // feed (1/400 inch) = rows * feedMul / 3
    int unit;     // end-of-page rounding unit
    int cap;      // end-of-page cap of the blank rasters
    int buffers;  // buffers flushed
};

const PickEntry* const PickTblAdd_D[2] = {qr6::Pick_D1, qr6::Pick_D2};
constexpr int kFeedD = 280;  // 105 rows of 1/150 inch

const Layout kLayouts[7] = {
    {},
    {},
    {4, qr6::PickTblAdd_N, qr6::NmlNzlCount, qr6::NmlPrtBuf, qr6::NmlFeed, 4, 3, 51, 2},
    {8, qr6::PickTblAdd_NB, qr6::BtrNzlCount, qr6::BtrPrtBuf, qr6::BtrFeed, 4, 6, 24, 4},
    {4, qr6::PickTblAdd_F, qr6::FNNzlCount, qr6::FNPrtBuf, qr6::FNFeed, 2, 3, 24, 4},
    {8, qr6::PickTblAdd_FB, qr6::fBtrNzlcnt, qr6::fBtrPrtBuf, qr6::fBtrFeed, 2, 6, 12, 8},
    {8, qr6::PickTblAdd_SFJ, qr6::SNNzlCount, qr6::SNPrtBuf, qr6::SNFeed, 1, 3, 3, 8},
};

int tableFeed(const Layout& l, int k) { return l.feedRows[k] * l.feedMul / 3; }
int rasterFeed(int p) { return p * 8 / 3; }  // p nozzle positions in 1/400 inch

void sendFeed(_DEVDATA* pdev, int amount) {
    const BYTE cmd[3] = {0x46, static_cast<BYTE>(amount & 0xFF), static_cast<BYTE>((amount >> 8) & 0xFF)};
    pswrite(pdev, cmd, sizeof cmd);
    pdev->epheadPosition = static_cast<WORD>(pdev->epheadPosition + amount);
}

void sendPass(_DEVDATA* pdev, SENDBUF* b) {
    pswrite(pdev, b->sendData1, static_cast<DWORD>(b->saveData1 - b->sendData1));
}

// A run of blank rasters long enough for a whole pass in colour (106 positions, "ZZZZ" each). It is the core's own
// memory, not the band's stretch scratch: the page-end flush of a page that ended early (ColorEndPageQr) runs after
// the last band's work area was given back.
struct BlankRun {
    BYTE z[106 * 4];
    constexpr BlankRun() : z{} {
        for (BYTE& b : z) b = kBlank;
    }
};
constexpr BlankRun kBlanks{};

// Blank rasters, as one run: "ZZZZ" each in colour, "Z" in mono.
void blankRun(_DEVDATA* pdev, const INTERINFO& ii, int count, SENDBUF* into) {
    if (count <= 0) return;
    const int per = ii.colorMode ? 4 : 1;
    long n = static_cast<long>(count) * per;  // at most 106 x 4 bytes
    while (n > 0) {
        const DWORD k = static_cast<DWORD>(std::min<long>(n, sizeof kBlanks.z));
        if (into)
            Qr6Append(into, kBlanks.z, k);
        else
            pswrite(pdev, kBlanks.z, k);
        n -= k;
    }
}

struct Rows {
    LPBYTE src;   // first bit planes of the current row
    LPBYTE src1;  // second bit planes
    WORD L;       // bytes filed per plane
    int P;        // plane size
};

void fileRow(SENDBUF* B, Rows& r, INTERINFO& ii) {
    if (ii.colorMode) {
        for (int idx : kycmTbl) {
            LPBYTE p1 = r.src + idx * r.P;
            if (ii.multiMode == 2)
                saveSendDataM(B, p1, r.src1 + idx * r.P, r.L, &ii);
            else
                saveSendData(B, p1, r.L, &ii);
        }
    } else if (ii.multiMode == 2) {
        saveSendDataM(B, r.src, r.src1, r.L, &ii);
    } else {
        saveSendData(B, r.src, r.L, &ii);
    }
    B->writeRasNum = static_cast<short>(B->writeRasNum + 1);
    r.src += 4 * r.P;
    r.src1 += 4 * r.P;
}

// Places the row at nozzle position pos of B, after blank rasters up to it.
void padTo(_DEVDATA* pdev, const INTERINFO& ii, SENDBUF* B, int pos) {
    if (pos > B->writeRasNum) {
        blankRun(pdev, ii, pos - B->writeRasNum, B);
        B->writeRasNum = static_cast<short>(pos);
    }
}

void flushD(_DEVDATA* pdev, const INTERINFO& ii) {
    SENDBUF* b = &pdev->epintBuf[pdev->epsendBufNum & 1];
    if (checkSendBuf(b)) {
        int p = 0;
        if (pdev->epChgIntlace == 1) p = std::min(kNozzles, ((kNozzles - b->writeRasNum) / 3) * 3);
        if (p < 0) p = 0;
        sendFeed(pdev, kFeedD - rasterFeed(p));
        blankRun(pdev, ii, p, nullptr);
        sendPass(pdev, b);
    }
    pdev->pickRasNum = 0;
    pdev->epIntPtr = 0;
    pdev->epsendBufNum = 0;
    clearOneBuf(b);
}

void flushCycle(_DEVDATA* pdev, const INTERINFO& ii, const Layout& l) {
    int p = 0;
    for (int n = 0; n < l.buffers; ++n) {
        const int k = pdev->epIntPtr % l.tables;
        SENDBUF* b = &pdev->epintBuf[l.prtBuf[k]];
        const int base = tableFeed(l, k);
        int feed = base;
        if (pdev->epChgIntlace != 1) {
            p = 0;
        } else {
            // End of page: shorten the last feeds and push the passes' rows down by blank rasters, so that the
            // paper is not fed past what was printed.
            const int m = ((kNozzles - b->writeRasNum) / l.unit) * l.unit;
            if (n == 0 || p == 0) {
                p = std::min(m, l.cap);
                feed = base - rasterFeed(p);
            } else if (base + rasterFeed(p) > rasterFeed(m)) {
                feed = base + rasterFeed(p) - rasterFeed(m);
                p = m;
            } else {
                int q = ((base + rasterFeed(p)) * 3) / 8;
                q = std::min(m, q) / l.unit * l.unit;
                feed = base + rasterFeed(p) - rasterFeed(q);
                p = q;
            }
            if (p < 0) p = 0;
        }
        sendFeed(pdev, feed);
        if (checkSendBuf(b)) {
            blankRun(pdev, ii, p, nullptr);
            sendPass(pdev, b);
        }
        pdev->epIntPtr = static_cast<BYTE>((k + 1) % l.tables);
        clearOneBuf(b);
    }
}

}  // namespace

WORD Qr6RowBytes(BYTE interMode, LONG bandWidth) {
    const int nibble = interMode & QR6_NIBBLE_MASK;
    LONG w = std::clamp<LONG>(bandWidth, 0, QR6_PLANE_PIXELS);
    LONG L = 2 * ((w + 15) / 16);
    if (nibble == 6) L *= 2;
    // At the 150-dpi step a row is widened twice over into one half of the stretch scratch.
    if (nibble == 1) L = std::min<LONG>(L, QR6_STRETBUF_SIZE / 4);
    // And a pass buffer holds a whole pass of the widest records: 106 rasters of one record per ink (four in
    // colour), each a 3-byte header and the row (both bit planes at the multi-level steps, widened at nibble 1).
    const long size = nibble > 3 ? QR6_PASS_SIZE_LARGE : QR6_PASS_SIZE_SMALL;
    const long records = 106L * ((interMode & QR6_MONO) ? 1 : 4);
    const long perRow = ((interMode & QR6_MULTILEVEL) ? 2 : 1) * (nibble == 1 ? 2 : 1);
    L = std::min<LONG>(L, (size / records - 3) / perRow / 2 * 2);
    return static_cast<WORD>(L);
}

void makeSendData(_DEVDATA* pdev, int lines, _SURFOBJ* pso, int dots) {
    const PRIVATEDEVMODE& pd = pdev->dm.dmPrivate;
    const BYTE mode = pd.epInterlace;
    const int nibble = mode & QR6_NIBBLE_MASK;
    const bool colour = pdev->dm.dmPublic.dmColor == 2;

    INTERINFO ii;
    ii.interMode = mode;
    ii.compMode = pd.epCompression;
    ii.colorMode = colour ? 1 : 0;
    ii.mirrorMode = static_cast<BYTE>(pd.epMirror & 0xFF);
    // The band's work area exists only while a band is processed; a flush call outside a band finds it cleared and
    // files no row.
    ii.compBuf = reinterpret_cast<LPBYTE>(pdev->CompBuf);
    ii.stretBuf0 = reinterpret_cast<LPBYTE>(pdev->epStretBuff);
    ii.stretBuf1 = ii.stretBuf0 ? ii.stretBuf0 + QR6_STRETBUF_SIZE / 2 : nullptr;
    ii.skipFlg = static_cast<short>(dots & 0xFFFF);
    const int fine = nibble == 6 ? 2 : 1;
    ii.RasMini = static_cast<short>(2 * (pdev->epRasMini / 16) * fine);
    ii.RasMax = static_cast<short>(2 * ((pdev->epRasMax + 15) / 16) * fine);

    Rows r;
    r.P = nibble == 6 ? QR6_PLANE_BYTES_FINE : QR6_PLANE_BYTES;
    r.L = Qr6RowBytes(mode, pso->sizlBitmap.cx);
    r.src = pdev->CMYKbuffer;
    r.src1 = pdev->CMYKbuffer1;
    if (!colour && r.src && r.src1) {
        r.src += 3 * r.P;
        r.src1 += 3 * r.P;
    }
    const int fullStrip = nibble == 6 ? 8 : 16;
    if (nibble == 6) lines *= 2;  // two output rows per source row
    lines = std::clamp(lines, 0, fullStrip);

    // A sequence that resumes lower on the page first feeds down to its band.
    if (pdev->firstF == 1 && pdev->NBand != 0) {
        const int f = pdev->dm.dmPublic.dmPrintQuality == 150 ? 8 : pdev->dm.dmPublic.dmPrintQuality == 300 ? 4 : 2;
        const long top = static_cast<long>(pdev->NBand) * pdev->BandDepth * f / 3;
        // Never backwards: a negative amount would go out as a feed of most of 16 bits.
        if (top >= pdev->epheadPosition) {
            sendFeed(pdev, static_cast<int>(top - pdev->epheadPosition));
            pdev->epheadPosition = static_cast<WORD>(top);
        }
    }

    if (dots != 0) {
        BYTE op;
        if (mode & QR6_MULTILEVEL)
            op = colour ? 0x31 : 0x30;
        else
            op = colour ? 0x10 : 0x00;
        if (pdev->epCrntMulti != op) {
            const BYTE cmd[2] = {0x49, op};
            pswrite(pdev, cmd, sizeof cmd);
            pdev->epCrntMulti = op;
        }
    }
    ii.multiMode = pdev->epCrntMulti > 47 ? 2 : 0;

    if (nibble == 1) {
        const bool sequenceStart = pdev->firstF == 1;
        if (sequenceStart) {
            pdev->pickRasNum = 0;
            pdev->epIntPtr = 0;
            pdev->epsendBufNum = 0;
        }
        for (int i = 0; i < lines; ++i) {
            const int t = pdev->epIntPtr & 1;
            const PickEntry e = PickTblAdd_D[t][pdev->pickRasNum];
            SENDBUF* B = &pdev->epintBuf[e.buffer];
            padTo(pdev, ii, B, e.position);
            fileRow(B, r, ii);
            pdev->pickRasNum = static_cast<short>(pdev->pickRasNum + 1);
            if (pdev->pickRasNum == 1 && !(sequenceStart && i == 0)) {
                // The next pass has its first row: the one before it goes out.
                SENDBUF* sent = &pdev->epintBuf[pdev->epsendBufNum & 1];
                sendFeed(pdev, kFeedD);
                if (checkSendBuf(sent)) sendPass(pdev, sent);
                pdev->epsendBufNum = static_cast<short>(1 - (pdev->epsendBufNum & 1));
                clearOneBuf(sent);
            }
            if (pdev->pickRasNum == kNozzles) {
                pdev->epIntPtr = static_cast<BYTE>(1 - t);
                pdev->pickRasNum = 0;
            }
        }
        if (lines == fullStrip && pdev->firstF != 2) return;
        flushD(pdev, ii);
        return;
    }

    const Layout& l = kLayouts[nibble >= 2 && nibble <= 6 ? nibble : 2];
    if (pdev->firstF == 1) {
        pdev->pickRasNum = 0;
        pdev->epIntPtr = 0;
    }
    for (int i = 0; i < lines; ++i) {
        const int k = pdev->epIntPtr % l.tables;
        const PickEntry e = l.pick[k][pdev->pickRasNum];
        SENDBUF* B = &pdev->epintBuf[e.buffer];
        padTo(pdev, ii, B, e.position);
        fileRow(B, r, ii);
        pdev->pickRasNum = static_cast<short>(pdev->pickRasNum + 1);
        if (pdev->pickRasNum >= l.count[k]) {
            SENDBUF* sent = &pdev->epintBuf[l.prtBuf[k]];
            sendFeed(pdev, tableFeed(l, k));
            if (checkSendBuf(sent)) sendPass(pdev, sent);
            pdev->epIntPtr = static_cast<BYTE>((k + 1) % l.tables);
            pdev->pickRasNum = 0;
            clearOneBuf(sent);
        }
    }
    if (nibble >= 4) pdev->epsendBufNum = l.prtBuf[pdev->epIntPtr % l.tables];
    if (lines == fullStrip && pdev->firstF != 2) return;
    flushCycle(pdev, ii, l);
}
