// A deterministic photographic-like test picture: textured colour fields with noise, hard edges, thin text-like
// strokes and saturated patches, so the colour tables, halftoning and compression see many distinct colours and
// real detail (a smooth gradient would flatter the caches and the run-length coder).
#pragma once

#include <cstddef>
#include <cstdint>

namespace qnmtest {

// Integer hash of a point: the noise source (no floating point, the same on every machine).
constexpr uint32_t PointHash(uint32_t x, uint32_t y, uint32_t seed) {
    uint32_t h = x * 0x9E3779B1u ^ (y + seed) * 0x85EBCA77u;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    h *= 0x297A2D39u;
    h ^= h >> 15;
    return h;
}

// Triangle wave 0..255 with the given period.
constexpr int Tri(int v, int period) {
    const int p = ((v % period) + period) % period;
    const int half = period / 2;
    return (p < half ? p : period - p) * 255 / half;
}

constexpr uint8_t Clamp8(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// xRGB of pixel (x, y) of a page `w` pixels wide (coordinates scale with the width so every resolution shows the
// same picture).
inline uint32_t PhotoPixel(int x, int y, int w) {
    const int u = x * 1240 / (w > 0 ? w : 1240), v = y * 1240 / (w > 0 ? w : 1240);  // 150-dpi units
    // Text-like strokes: lines of short dark glyph strokes in a band near the top and one near the bottom.
    const int line = v % 28;
    if ((v / 28) % 12 < 2 && line >= 6 && line < 20 && u > 60 && u < 1180) {
        const uint32_t g = PointHash(static_cast<uint32_t>(u / 9), static_cast<uint32_t>(v / 28), 7);
        const int cx = u % 9;
        const bool stem = cx == 1 + static_cast<int>(g % 4) || (line == 12 + static_cast<int>(g % 3) && cx < 6);
        if ((g & 0x30) != 0 && stem) return 0x00101018;
        return 0x00F8F6F0;
    }
    // Saturated patches in a grid of blocks.
    if (u % 310 < 60 && v % 290 < 60) {
        static const uint32_t patch[8] = {0x0000FFFF, 0x00FF00FF, 0x00FFFF00, 0x00000000,
                                          0x00FF2010, 0x0010C040, 0x002040FF, 0x00808080};
        return patch[PointHash(static_cast<uint32_t>(u / 310), static_cast<uint32_t>(v / 290), 3) % 8];
    }
    // Textured fields: crossing triangle waves, region colour from a coarse hash (hard edges between regions),
    // fine per-pixel noise.
    const uint32_t region = PointHash(static_cast<uint32_t>(u / 97), static_cast<uint32_t>((v + u / 3) / 83), 11);
    const int tex = (Tri(u * 3 + v, 53) + Tri(v * 2 - u, 71)) / 2;
    const int n = static_cast<int>(PointHash(static_cast<uint32_t>(x), static_cast<uint32_t>(y), 29) & 63) - 32;
    const int base_r = static_cast<int>(region & 0xFF), base_g = static_cast<int>((region >> 8) & 0xFF),
              base_b = static_cast<int>((region >> 16) & 0xFF);
    const int r = base_r * 5 / 8 + tex * 3 / 8 + n;
    const int g = base_g * 5 / 8 + (255 - tex) * 3 / 8 + n / 2;
    const int b = base_b * 5 / 8 + Tri(u + v * 3, 131) * 3 / 8 - n;
    return (static_cast<uint32_t>(Clamp8(r)) << 16) | (static_cast<uint32_t>(Clamp8(g)) << 8) | Clamp8(b);
}

// A fax page of text-like content: 1728-dot lines of 216 bytes, 1 = black, `lines` lines of glyph-like strokes
// in a 10-point-ish grid with margins and paragraph gaps.
inline void FaxTextPage(uint8_t* page, int lines) {
    for (int y = 0; y < lines; ++y) {
        uint8_t* row = page + static_cast<long>(y) * 216;
        for (int i = 0; i < 216; ++i) row[i] = 0;
        const int ln = y % 40, para = (y / 40) % 9;
        if (ln < 8 || ln >= 32 || para == 8 || y < 120 || y > lines - 120) continue;
        for (int x = 100; x < 1628; ++x) {
            const int cell = x / 16, cx = x % 16;
            const uint32_t g = PointHash(static_cast<uint32_t>(cell), static_cast<uint32_t>(y / 40), 5);
            if ((g & 7) == 0) continue;  // word gap
            const bool stem = cx == 2 + static_cast<int>(g % 3) || cx == 3 + static_cast<int>(g % 3);
            const bool bar = (ln == 12 + static_cast<int>((g >> 4) % 12) || ln == 13 + static_cast<int>((g >> 4) % 12)) &&
                             cx >= 2 && cx < 12;
            const bool bowl = ((g >> 8) & 1) && cx == 10 && ln > 18 && ln < 30;
            if (stem || bar || bowl) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
        }
    }
}

// FNV-1a, 64 bits: the stream digest the golden test keeps.
inline uint64_t Fnv1a64(const uint8_t* p, std::size_t n, uint64_t h = 0xCBF29CE484222325ull) {
    for (std::size_t i = 0; i < n; ++i) {
        h ^= p[i];
        h *= 0x100000001B3ull;
    }
    return h;
}

}  // namespace qnmtest
