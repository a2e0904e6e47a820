// Raster records of the QNL core.
#include "records.h"

#include <cstring>

#include "shared.h"

namespace {

constexpr BYTE kBlank = 'Z';
constexpr WORD kStretHalfBytes = 1276 / 2;  // plane bytes whose merged row fills a stretch half

constexpr std::array<WORD, 512> makeStretchHL() {
    std::array<WORD, 512> t{};
    for (int half = 0; half < 2; ++half) {
        for (int b = 0; b < 256; ++b) {
            int bytes[2] = {0, 0};
            for (int px = 0; px < 8; ++px) {
                if (b & (0x80 >> px)) {
                    const int shift = 6 - 2 * (px % 4) + half;  // low bit of the dot, or its high bit
                    bytes[px / 4] |= 1 << shift;
                }
            }
            t[static_cast<size_t>(256 * half + b)] = static_cast<WORD>(bytes[0] | (bytes[1] << 8));
        }
    }
    return t;
}

void appendHeader(SENDBUF* buf, WORD len) {
    const BYTE com[3] = {'G', static_cast<BYTE>(len & 0xFF), static_cast<BYTE>(len >> 8)};
    saveToBuf(buf, com, 3);
}

void appendRow(INTERINFO* info, SENDBUF* buf, LPBYTE row, WORD len) {
    if (info->mirrorMode)
        saveToBufMirror(buf, row, len, info->multiMode != 0);
    else
        saveToBuf(buf, row, len);
}

}  // namespace

constinit const std::array<WORD, 512> stretchX2TblHL = makeStretchHL();
static_assert(makeStretchHL()[0x80] == 0x0040 && makeStretchHL()[256 + 0x80] == 0x0080);
static_assert(makeStretchHL()[0x01] == 0x0100 && makeStretchHL()[256 + 0xFF] == 0xAAAA);

void saveToBufMirror(SENDBUF* buf, LPBYTE src, WORD len, bool twoBitDots) {
    MirrorBytes(buf->saveData1, src, len, twoBitDots);
    buf->saveData1 += len;
}

void set_mirrorbuff(INTERINFO* info, LPBYTE src, WORD len, short shift) {
    if (len > QNL_MIRRORBUF_SIZE) len = QNL_MIRRORBUF_SIZE;
    if (shift < 0) shift = 0;
    if (shift > len) shift = static_cast<short>(len);
    std::memset(info->epMirrorBuff, 0, static_cast<size_t>(shift));
    MirrorBytes(info->epMirrorBuff + shift, src, len - shift, info->multiMode != 0);
}

void saveSendDataBinary(SENDBUF* buf, LPBYTE row, WORD len, INTERINFO* info) {
    if (info->skipFlg == 0 || cutright(row, len) == 0) {
        saveToBuf(buf, &kBlank, 1);
        return;
    }
    switch (info->interMode & 0x0F) {
    case 1: stretchDataX2(info, &row, &len); break;
    case 3: stretchDataX4(info, &row, &len); break;
    default: break;
    }
    const WORD rawlen = len;
    if (info->compMode == 0) {
        appendHeader(buf, rawlen);
        appendRow(info, buf, row, rawlen);
        return;
    }

    // The coding goes straight after the record's header in the pass buffer, which has room for the raw record;
    // the coders stop as soon as they pass the raw length, and the row then goes raw over the partial coding.
    const BYTE* src = row;
    bool codable = true;
    if (info->mirrorMode) {
        if (rawlen <= QNL_MIRRORBUF_SIZE) {
            set_mirrorbuff(info, row, rawlen, 0);
            src = info->epMirrorBuff;
        } else {
            codable = false;
        }
    }
    LPBYTE coded = buf->saveData1 + 3;
    DWORD codedLen = rawlen + 1;
    if (codable)
        codedLen = info->compMode == 2 ? advtiffCompressBounded(coded, rawlen, src, rawlen)
                                       : tiffCompBounded(coded, rawlen, src, rawlen, false);
    if (codedLen > rawlen) {
        appendHeader(buf, static_cast<WORD>(rawlen | 0x8000));
        appendRow(info, buf, row, rawlen);
        return;
    }
    appendHeader(buf, static_cast<WORD>(codedLen));
    buf->saveData1 += codedLen;
}

void saveSendDataMulti(SENDBUF* buf, LPBYTE low, LPBYTE high, WORD len, INTERINFO* info) {
    if (len > kStretHalfBytes) len = kStretHalfBytes;
    LPBYTE out = info->stretBuf1;
    for (WORD i = 0; i < len; ++i) {
        const WORD w = static_cast<WORD>(stretchX2TblHL[low[i]] | stretchX2TblHL[256 + high[i]]);
        out[2 * i] = static_cast<BYTE>(w & 0xFF);
        out[2 * i + 1] = static_cast<BYTE>(w >> 8);
    }
    saveSendDataBinary(buf, out, static_cast<WORD>(2 * len), info);
}
