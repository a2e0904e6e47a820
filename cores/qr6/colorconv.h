// The conversion of one pixel into ink values, for the callers that convert pixel after pixel (inlined there).
#pragma once

#include <cstdint>
#include <cstring>

#include "pdev.h"
#include "qr6_colour_tables.h"

namespace qr6conv {

constexpr int kCurve = 256;

inline const BYTE* node(const BYTE* T, int r, int g, int b) { return T + 1156 * r + 68 * g + 4 * b; }

// A node's four inks in the four 16-bit lanes of one word (cyan lowest). A blend of them with weights adding up to
// 255 stays below 65,536 in every lane, so the eight products of a cell add up without carries between lanes.
inline std::uint64_t lanes(const BYTE* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    std::uint64_t x = v;
    x = (x | (x << 16)) & 0x0000FFFF0000FFFFull;
    return (x | (x << 8)) & 0x00FF00FF00FF00FFull;
}

// Each lane (at most 65,025) divided by 255, truncated: (s + s / 256 + 1) / 256 is exact in that range.
inline std::uint64_t div255(std::uint64_t s) {
    constexpr std::uint64_t kLow = 0x00FF00FF00FF00FFull;
    return ((s + ((s >> 8) & kLow) + 0x0001000100010001ull) >> 8) & kLow;
}


inline DWORD Convert(const BYTE* curves, const BYTE* T, BYTE red, BYTE green, BYTE blue, CMYKQUAD* out) {
    BYTE v[4];
    if (red == 255 && green == 255 && blue == 255) {
        const BYTE* w = node(T, 16, 16, 16);
        for (int i = 0; i < 4; ++i) v[i] = static_cast<BYTE>(255 - w[i]);
    } else {
        const int R = curves[2 * kCurve + red];
        const int G = curves[3 * kCurve + green];
        const int B = curves[4 * kCurve + blue];
        const int r = R >> 4, g = G >> 4, b = B >> 4;
        const int fr = R & 15, fg = G & 15, fb = B & 15;
        const BYTE* p0 = node(T, r, g, b);
        auto corner = [](int c) { return c == 255; };
        const bool extreme = (R == 0 || R == 255) && (G == 0 || G == 255) && (B == 0 || B == 255);
        const int full = corner(R) + corner(G) + corner(B);
        if (fr + fg + fb == 0) {
            for (int i = 0; i < 4; ++i) v[i] = static_cast<BYTE>(255 - p0[i]);
        } else if (extreme && (full == 1 || full == 2)) {
            // One of the six primaries and secondaries: 255 is read as the last node.
            const BYTE* p = node(T, R == 255 ? 16 : 0, G == 255 ? 16 : 0, B == 255 ? 16 : 0);
            for (int i = 0; i < 4; ++i) v[i] = static_cast<BYTE>(255 - p[i]);
        } else if (R == G && G == B) {
            const int d = r == 15 ? 15 : 16;
            const int c = (fr * node(T, r + 1, g + 1, b + 1)[0] + (d - fr) * p0[0]) / d;
            for (int i = 0; i < 4; ++i) v[i] = static_cast<BYTE>(255 - c);
        } else {
            const BYTE* w = qr6::WeightTbl[fr][fg][fb];
            const int w0 = 255 - (w[1] + w[2] + w[3] + w[4] + w[5] + w[6] + w[7]);
            // Corners 000, 100, 010, 110, 001, 101, 011, 111: red steps 1156 bytes, green 68, blue 4.
            const std::uint64_t s = w0 * lanes(p0) + w[1] * lanes(p0 + 1156) + w[2] * lanes(p0 + 68) +
                                    w[3] * lanes(p0 + 1224) + w[4] * lanes(p0 + 4) + w[5] * lanes(p0 + 1160) +
                                    w[6] * lanes(p0 + 72) + w[7] * lanes(p0 + 1228);
            const std::uint64_t q = div255(s);
            for (int i = 0; i < 4; ++i) v[i] = static_cast<BYTE>(255 - ((q >> (16 * i)) & 0xFF));
        }
    }
    out->cmykCyan = v[0];
    out->cmykMagenta = v[1];
    out->cmykYellow = v[2];
    out->cmykBlack = v[3];
    return (static_cast<DWORD>(v[0]) << 24) | (static_cast<DWORD>(v[1]) << 16) | (static_cast<DWORD>(v[2]) << 8) | v[3];
}

// Pixel after pixel along a row, with what every pixel needs taken once: the same values as Convert, bit for bit.
// The blend of eight pixels at a time is the shared kernel of cores/common/cellblend.h; white, the cube's corners and
// the grey axis, which photographs rarely hit, go through Convert.
class RowConverter {
public:
    RowConverter(const BYTE* curves, const BYTE* table);
    // out[i] for px[i], i < n.
    void Row(const MYRGBTRIP* px, long n, CMYKQUAD* out) const;
    // Whether the fast form serves this processor (else Row converts pixel by pixel).
    static bool Fast();

private:
    const BYTE* curves_;
    const BYTE* table_;
    const BYTE* cells_;  // the table by cell (cellblend::CellsFor); null: pixel by pixel
    bool plainCurves_ = false;  // the red, green and blue curves are the identity
    // Per channel byte: the node and fraction of the adjusted value as the nibbles of the cell (bits 0..11: red,
    // green, blue) and of the fraction index (bits 12..23), and whether the value is 0 or 255 (bits 24..26). Added up
    // over the three channels of a pixel.
    std::uint32_t key_[3][256];
};

}  // namespace qr6conv
