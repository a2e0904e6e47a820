// The halftoned rows of a page exactly as the QNM band driver hands them to pass building, recorded through the
// core's chunk hook: what a stream's rebuilt planes must equal.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "pdev.h"

namespace qnmtest {

// Output dots per source pixel and plane bits: what pass building files per row.
inline int RowFactor(WORD code) {
    switch (code & 0xFFF) {
    case 0x107: case 0x137: case 0x405: case 0x415: case 0x425: return 4;
    case 0x106: return 3;
    case 0x105: case 0x205: case 0x215: case 0x400: case 0x410: case 0x420: return 2;
    default: return 1;
    }
}

// The halftoned rows exactly as pass building is handed them, one plane row after another, page row by page row.
struct PlaneRecorder {
    std::size_t row_bytes = 0;
    std::size_t rows = 0;
    std::array<std::vector<uint8_t>, 4> planes;
    std::vector<int> chunk_rows;
    std::vector<BOOL> inks;
    std::vector<WORD> codes;
    // Rows as a mirrored medium prints them: from the right end, the dots of each byte in reverse order (dot pairs
    // kept whole where a dot has two bits).
    bool mirror = false;

    void Record(_DEVDATA* pdev, _SURFOBJ* pso, int n, BOOL ink) {
        const WORD code = pdev->dm.dmPrivate.epInterlace;
        const bool fine = (code & 0xF00) >= 0x400;
        const std::size_t width_plane = fine ? 2700 : 1350;
        const std::size_t src = static_cast<std::size_t>((pso->sizlBitmap.cx + 7) / 8) * RowFactor(code) *
                                ((code & 0x2000) ? 2 : 1);
        if (row_bytes == 0) row_bytes = src;
        chunk_rows.push_back(n);
        inks.push_back(ink);
        codes.push_back(code);
        const int lines = fine ? 2 * n : n;
        for (int l = 0; l < lines; ++l) {
            for (int p = 0; p < 4; ++p) {
                const uint8_t* from = pdev->CMYKbuffer + l * 4 * width_plane + p * width_plane;
                auto& dst = planes[p];
                const std::size_t at = dst.size();
                dst.resize(at + row_bytes, 0);
                if (ink) std::copy(from, from + std::min(src, row_bytes), dst.begin() + static_cast<long>(at));
                if (mirror) Mirror(dst.data() + at, row_bytes, (code & 0x2000) != 0);
            }
            ++rows;
        }
    }
    static void Mirror(uint8_t* row, std::size_t n, bool twoBitDots) {
        std::reverse(row, row + n);
        for (std::size_t i = 0; i < n; ++i) {
            uint8_t out = 0;
            const int step = twoBitDots ? 2 : 1;
            for (int bit = 0; bit < 8; bit += step) {
                const uint8_t dot = static_cast<uint8_t>((row[i] >> bit) & (twoBitDots ? 3 : 1));
                out = static_cast<uint8_t>(out | (dot << (8 - step - bit)));
            }
            row[i] = out;
        }
    }
    const uint8_t* Row(int plane, std::size_t r) const { return planes[plane].data() + r * row_bytes; }
};

}  // namespace qnmtest
