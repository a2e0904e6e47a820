// Raster records of the QR6 core.
#include "records.h"

#include "Halftone.h"
#include "compress.h"

namespace {

// Turns an ink row, or the two bit planes of one, into a record at the append position of a pass
// buffer. A row first passes the blank test, is doubled in width at the 150-dpi step, and is then
// filed raw or coded. Coding that would outgrow the raw bytes is dropped and the row goes out raw
// with the 0x8000 mark. The scratch buffers in INTERINFO are reused by every record, so their
// contents last only until the next one.
constexpr BYTE kBlank = 'Z';
// Longest row that widens into one half of the stretch scratch.
constexpr WORD kStretchMax = QR6_STRETBUF_SIZE / 4;

bool fits(const SENDBUF* b, DWORD n) { return static_cast<long>(n) <= b->sendDataEnd - b->saveData1; }

// Widens a row at the 150-dpi step: every dot doubled across.
LPBYTE stretch(LPBYTE row, WORD L, LPBYTE out) {
    for (WORD i = 0; i < L; ++i) {
        // The low byte of the table word is the left one of the two output bytes.
        const WORD v = stretchX2Tbl[row[i]];
        out[2 * i] = static_cast<BYTE>(v);
        out[2 * i + 1] = static_cast<BYTE>(v >> 8);
    }
    return out;
}

bool stretched(const INTERINFO* ii) { return (ii->interMode & QR6_NIBBLE_MASK) == 1; }

void appendHeader(SENDBUF* b, WORD n) {
    // Low byte first: 300 (0x012C) is sent as 0x2C, 0x01.
    const BYTE head[3] = {'G', static_cast<BYTE>(n & 0xFF), static_cast<BYTE>(n >> 8)};
    Qr6Append(b, head, 3);
}

void appendRow(SENDBUF* b, LPBYTE row, WORD L, INTERINFO* ii) {
    if (ii->mirrorMode) {
        if (fits(b, L)) saveToBufMirror(ii, b, row, L);
    } else {
        Qr6Append(b, row, L);
    }
}

// Codes one row into dst (at most cap bytes); more than cap when it does not fit.
DWORD code(INTERINFO* ii, LPBYTE dst, DWORD cap, LPBYTE row, WORD L) {
    if (ii->compMode == 2) {
        if (ii->mirrorMode) {
            // A row too long for the mirror scratch reports cap + 1, the same signal as a failed
            // coding, so the caller files it raw.
            if (L > sizeof ii->epMirrorBuff) return cap + 1;
            set_mirrorbuff(ii, row, L, 0);
            return advtiffCompressBounded(dst, cap, reinterpret_cast<BYTE*>(ii->epMirrorBuff), L);
        }
        return advtiffCompressBounded(dst, cap, row, L);
    }
    return tiffCompBounded(dst, cap, row, L, ii->mirrorMode != 0);
}

}  // namespace

bool Qr6Append(SENDBUF* savebuf, const BYTE* bytes, DWORD n) {
    if (!fits(savebuf, n)) return false;
    saveToBuf(savebuf, bytes, static_cast<WORD>(n));
    return true;
}

void saveSendData(SENDBUF* savebuf, LPBYTE row, WORD L, INTERINFO* iiptr) {
    if (iiptr->skipFlg == 0 || cutright(row, L) == 0) {
        Qr6Append(savebuf, &kBlank, 1);
        return;
    }
    if (stretched(iiptr)) {
        if (L > kStretchMax) L = kStretchMax;
        row = stretch(row, L, iiptr->stretBuf0);
        L = static_cast<WORD>(L * 2);
    }
    if (savebuf->marginX > 0) savebuf->marginX = 0;

    if (iiptr->compMode == 0) {
        // Checks header and data together, so a header is never filed without its bytes.
        if (!fits(savebuf, 3u + L)) return;
        appendHeader(savebuf, L);
        appendRow(savebuf, row, L, iiptr);
        return;
    }
    LPBYTE rec = iiptr->compBuf;
    const DWORD room = QR6_COMPBUF_SIZE - 3;
    // Coding may at most equal the raw length. With L = 180, a result of 181 bytes is refused and
    // the length word becomes 180 | 0x8000 = 0x80B4.
    const DWORD cap = L < room ? L : room;
    const DWORD c = code(iiptr, rec + 3, cap, row, L);
    if (c > cap) {
        if (!fits(savebuf, 3u + L)) return;
        appendHeader(savebuf, static_cast<WORD>(L | 0x8000));
        appendRow(savebuf, row, L, iiptr);
        return;
    }
    rec[0] = 'G';
    rec[1] = static_cast<BYTE>(c & 0xFF);
    rec[2] = static_cast<BYTE>(c >> 8);
    Qr6Append(savebuf, rec, c + 3);
}

void saveSendDataM(SENDBUF* savebuf, LPBYTE row1, LPBYTE row2, WORD L, INTERINFO* iiptr) {
    // One plane with dots is enough to send both.
    if (iiptr->skipFlg == 0 || (cutright(row1, L) == 0 && cutright(row2, L) == 0)) {
        Qr6Append(savebuf, &kBlank, 1);
        return;
    }
    if (stretched(iiptr)) {
        if (L > kStretchMax) L = kStretchMax;
        // Each plane gets its own half of the scratch, because both are still needed afterwards.
        row1 = stretch(row1, L, iiptr->stretBuf0);
        row2 = stretch(row2, L, iiptr->stretBuf1);
        L = static_cast<WORD>(L * 2);
    }
    const WORD both = static_cast<WORD>(2 * L);
    if (iiptr->compMode == 0) {
        if (!fits(savebuf, 3u + both)) return;
        appendHeader(savebuf, both);
        appendRow(savebuf, row1, L, iiptr);
        appendRow(savebuf, row2, L, iiptr);
        return;
    }
    LPBYTE rec = iiptr->compBuf;
    const DWORD room = QR6_COMPBUF_SIZE - 3;
    const DWORD cap = both < room ? both : room;
    const DWORD c1 = code(iiptr, rec + 3, cap, row1, L);
    DWORD c2 = cap + 1;
    if (c1 <= cap) c2 = code(iiptr, rec + 3 + c1, cap - c1, row2, L);
    // c1 is tested first because cap - c1 is unsigned and would wrap. With cap 180 and c1 100, the
    // second plane may take 80 bytes; at 81 both planes go raw, as one length word covers the
    // pair.
    if (c1 > cap || c2 > cap - c1) {
        if (!fits(savebuf, 3u + both)) return;
        appendHeader(savebuf, static_cast<WORD>(both | 0x8000));
        appendRow(savebuf, row1, L, iiptr);
        appendRow(savebuf, row2, L, iiptr);
        return;
    }
    const DWORD c = c1 + c2;
    rec[0] = 'G';
    rec[1] = static_cast<BYTE>(c & 0xFF);
    rec[2] = static_cast<BYTE>(c >> 8);
    Qr6Append(savebuf, rec, c + 3);
}
