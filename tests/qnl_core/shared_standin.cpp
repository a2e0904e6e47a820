// Stand-ins for the pieces the QNL core shares with the other cores, written from their descriptions for these
// tests, and a pswrite that collects the bytes.
#include <cstring>

#include "rig.h"
#include "shared.h"

namespace qnltest {

std::vector<std::uint8_t>& written() {
    static std::vector<std::uint8_t> bytes;
    return bytes;
}

int& flushes() {
    static int n = 0;
    return n;
}

void clearWritten() {
    written().clear();
    flushes() = 0;
}

}  // namespace qnltest

BOOL pswrite(_DEVDATA*, const void* pbuf, DWORD cbbuf) {
    const auto* p = static_cast<const std::uint8_t*>(pbuf);
    qnltest::written().insert(qnltest::written().end(), p, p + cbbuf);
    return TRUE;
}

BOOL psflush(_DEVDATA*) {
    ++qnltest::flushes();
    return TRUE;
}

int MULDIV(int a, int b, int c) {
    const auto product = static_cast<std::int32_t>(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b));
    if (c == 0) return 0;
    if (c == -1) return static_cast<int>(0u - static_cast<std::uint32_t>(product));
    return product / c;
}

void SendFeedCommand(_DEVDATA* pdev, WORD feed) {
    const BYTE com[3] = {0x46, static_cast<BYTE>(feed & 0xFF), static_cast<BYTE>(feed >> 8)};
    pswrite(pdev, com, 3);
}

void SendThicknessCommand(_DEVDATA* pdev) {
    const short t = pdev->dm.dmPrivate.dmDefaultThickness;
    const BYTE com[3] = {0x4E, 0x04, static_cast<BYTE>(t >= 1 && t <= 3 ? t : 0)};
    pswrite(pdev, com, 3);
}

void SendMediaCommand(_DEVDATA* pdev) {
    BYTE m = 0;
    switch (pdev->dm.dmPrivate.epMedia) {
    case 1: m = 1; break;
    case 2: case 3: m = 2; break;
    case 4: case 5: m = 4; break;
    case 7: m = 3; break;
    default: break;
    }
    const BYTE com[3] = {0x4E, 0x05, m};
    pswrite(pdev, com, 3);
}

void saveToBuf(SENDBUF* savebuf, const BYTE* srcPtr, WORD len) {
    std::memcpy(savebuf->saveData1, srcPtr, len);
    savebuf->saveData1 += len;
}

BOOL checkSendBuf(SENDBUF* b) {
    const long n = b->saveData1 - b->sendData1;
    if (n <= 0) return FALSE;
    if (n > 300) return TRUE;
    for (long i = 0; i < n; ++i)
        if (b->sendData1[i] != 'Z') return TRUE;
    return FALSE;
}

void clearOneBuf(SENDBUF* b) {
    b->writeRasNum = 0;
    b->marginX = 0;
    b->saveData1 = b->sendData1;
}

void stretchDataX2(INTERINFO* info, LPBYTE* row, WORD* len) {
    LPBYTE out = info->stretBuf0;
    for (WORD i = 0; i < *len; ++i) {
        unsigned v = 0;
        for (int b = 7; b >= 0; --b) v = (v << 2) | (((*row)[i] >> b) & 1 ? 3u : 0u);
        out[2 * i] = static_cast<BYTE>(v >> 8);
        out[2 * i + 1] = static_cast<BYTE>(v);
    }
    *row = out;
    *len = static_cast<WORD>(*len * 2);
}

void stretchDataX4(INTERINFO* info, LPBYTE* row, WORD* len) {
    LPBYTE out = info->stretBuf0;
    for (WORD i = 0; i < *len; ++i) {
        unsigned v = 0;
        for (int b = 7; b >= 0; --b) v = (v << 4) | (((*row)[i] >> b) & 1 ? 15u : 0u);
        for (int k = 0; k < 4; ++k) out[4 * i + k] = static_cast<BYTE>(v >> (24 - 8 * k));
    }
    *row = out;
    *len = static_cast<WORD>(*len * 4);
}

void _raiseException(std::int32_t code) { throw qnltest::Raised{code}; }
