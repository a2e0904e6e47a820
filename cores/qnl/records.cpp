// Raster records of the QNL core.
#include "records.h"


#include "shared.h"

namespace {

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

}  // namespace

constinit const std::array<WORD, 512> stretchX2TblHL = makeStretchHL();
static_assert(makeStretchHL()[0x80] == 0x0040 && makeStretchHL()[256 + 0x80] == 0x0080);
static_assert(makeStretchHL()[0x01] == 0x0100 && makeStretchHL()[256 + 0xFF] == 0xAAAA);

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
