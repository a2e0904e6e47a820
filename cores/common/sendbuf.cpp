// Raster records and pass-buffer primitives.
#include "sendbuf.h"

#include <cstring>

#include "compress.h"

namespace {

constexpr BYTE kBlank = 'Z';

void appendHeader(SENDBUF* savebuf, WORD len) {
    const BYTE sendCom[3] = {'G', static_cast<BYTE>(len & 0xFF), static_cast<BYTE>(len >> 8)};
    saveToBuf(savebuf, sendCom, 3);
}

void appendRow(INTERINFO* iiptr, SENDBUF* savebuf, LPBYTE row, WORD len) {
    if (iiptr->mirrorMode)
        saveToBufMirror(iiptr, savebuf, row, len);
    else
        saveToBuf(savebuf, row, len);
}

}  // namespace

void saveToBuf(SENDBUF* savebuf, const BYTE* srcPtr, WORD len) {
    std::memcpy(savebuf->saveData1, srcPtr, len);
    savebuf->saveData1 += len;
}

void saveToBufMirror(INTERINFO* iiptr, SENDBUF* savebuf, LPBYTE srcPtr, WORD len) {
    MirrorBytes(savebuf->saveData1, srcPtr, len, (iiptr->interMode & PASS_MULTILEVEL) != 0);
    savebuf->saveData1 += len;
}

void set_mirrorbuff(INTERINFO* iiptr, LPBYTE srcPtr, WORD len, short offset) {
    // Never write past the row buffer.
    if (len > PASS_MIRRORBUF_SIZE) len = PASS_MIRRORBUF_SIZE;
    if (offset < 0) offset = 0;
    if (offset > len) offset = static_cast<short>(len);
    BYTE* out = reinterpret_cast<BYTE*>(iiptr->epMirrorBuff);
    std::memset(out, 0, static_cast<size_t>(offset));
    MirrorBytes(out + offset, srcPtr, len - offset, (iiptr->interMode & PASS_MULTILEVEL) != 0);
}

void stretchDataX2(INTERINFO* iiptr, LPBYTE* srcPtr0, WORD* srcLen) {
    stretchRowWith<2>(stretchX2Tbl.data(), iiptr, srcPtr0, srcLen);
}

void stretchDataX4(INTERINFO* iiptr, LPBYTE* srcPtr0, WORD* srcLen) {
    stretchRowWith<4>(stretchX4Tbl.data(), iiptr, srcPtr0, srcLen);
}

void saveSendDataBinary(SENDBUF* savebuf, LPBYTE srcData, WORD srcLen, INTERINFO* iiptr) {
    if (iiptr->skipFlg == 0 || cutright(srcData, srcLen) == 0) {
        saveToBuf(savebuf, &kBlank, 1);
        return;
    }
    LPBYTE srcPtr = srcData;
    switch (iiptr->interMode & 0x0F) {
        case 1:
            stretchDataX2(iiptr, &srcPtr, &srcLen);
            break;
#if PASS_STRETCH_X3
        case PASS_STRETCH_X3:
            stretchDataX3(iiptr, &srcPtr, &srcLen);
            break;
#endif
        default:
            if (PASS_STRETCH_X4 != 0 && (iiptr->interMode & 0x0F) == PASS_STRETCH_X4)
                stretchDataX4(iiptr, &srcPtr, &srcLen);
            break;
    }
    const WORD srcLenBase = srcLen;

    if (iiptr->compMode == 0) {
        appendHeader(savebuf, srcLen);
        appendRow(iiptr, savebuf, srcPtr, srcLen);
        return;
    }

    // The row is coded in place, after the room of its 3-byte header in the pass buffer: the buffer has room for
    // the raw record, and a coding longer than the raw row is never kept, so the coder stops as soon as it passes
    // the raw length (or the coding's limit of a compression buffer, which decides which rows stay raw); either
    // way the row is then stored raw over it.
    LPBYTE coded = savebuf->saveData1 + 3;
    DWORD cap = PASS_COMPBUF_SIZE - 3;
    if (cap > srcLenBase) cap = srcLenBase;
    DWORD codedLen;
    if (iiptr->compMode == 2) {
        if (iiptr->mirrorMode) {
            if (srcLen <= PASS_MIRRORBUF_SIZE) {
                set_mirrorbuff(iiptr, srcPtr, srcLen, 0);
                codedLen = advtiffCompressBounded(coded, cap, reinterpret_cast<BYTE*>(iiptr->epMirrorBuff), srcLen);
            } else {
                codedLen = cap + 1;  // longer than the mirror buffer: stored raw
            }
        } else {
            codedLen = advtiffCompressBounded(coded, cap, srcPtr, srcLen);
        }
#if defined(PASS_PACKBITS_MIRRORS_PAIRS)
    } else if (iiptr->mirrorMode && (iiptr->interMode & PASS_MULTILEVEL)) {
        // Two-bit dots mirror by dot pairs, which the PackBits coder's own mirroring (one-bit dots) would split:
        // mirror the row first, then code it as it stands (cores that define PASS_PACKBITS_MIRRORS_PAIRS).
        if (srcLen <= PASS_MIRRORBUF_SIZE) {
            set_mirrorbuff(iiptr, srcPtr, srcLen, 0);
            codedLen = tiffCompBounded(coded, cap, reinterpret_cast<BYTE*>(iiptr->epMirrorBuff), srcLen, false);
        } else {
            codedLen = cap + 1;
        }
#endif
    } else {
        codedLen = tiffCompBounded(coded, cap, srcPtr, srcLen, iiptr->mirrorMode != 0);
    }

    if (codedLen > cap) {
        appendHeader(savebuf, static_cast<WORD>(srcLenBase | 0x8000));
        appendRow(iiptr, savebuf, srcPtr, srcLenBase);
        return;
    }
    appendHeader(savebuf, static_cast<WORD>(codedLen));
    savebuf->saveData1 += codedLen;
}

BOOL checkSendBuf(SENDBUF* savebuf) {
    const long n = savebuf->saveData1 - savebuf->sendData1;
    if (n <= 0) return FALSE;
    if (n > PASS_BLANK_LIMIT) return TRUE;
    for (long i = n - 1; i >= 0; --i)
        if (savebuf->sendData1[i] != kBlank) return TRUE;
    return FALSE;
}

void clearOneBuf(SENDBUF* bufPtr) {
    bufPtr->writeRasNum = 0;
    bufPtr->marginX = 0;
    bufPtr->saveData1 = bufPtr->sendData1;
}
