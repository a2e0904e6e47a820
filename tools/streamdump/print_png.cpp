#include "print_png.h"

#include "png_image.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <vector>

namespace streamdump::print {

namespace {

// The shape of a preview: how many dots of a row (sx) and rows (sy) make one pixel, and how often a pixel is repeated
// across (repeat_x) and down (repeat_y) to keep the page's proportions; width and height before the repeats.
struct Shape {
    std::size_t rows = 0;
    std::size_t sx = 1, sy = 1, repeat_x = 1, repeat_y = 1;
    std::size_t width = 0, height = 0;
};

Shape shape_of(const Page& page, int scale, std::size_t rows, bool keep_aspect) {
    Shape g;
    if (scale < 1) scale = 1;
    if (rows == 0) rows = page.inked_rows();
    g.rows = std::min(rows, page.rows);
    const std::size_t dots = page.dots_per_row();
    // Modes with a finer horizontal than vertical pitch (or the other way round) would come out squashed. With r the
    // ratio of the two, a block of `scale` dots of the finer direction covers scale / r dots of the coarser one when
    // that is whole; when r is a multiple of the scale the coarser dots are repeated instead (r / scale times); any
    // other pairing folds the finer direction by r as well.
    g.sx = g.sy = static_cast<std::size_t>(scale);
    const int h = keep_aspect ? page.h_dpi() : 0, v = page.v_dpi();
    if (h > 0 && v > 0 && h != v && std::max(h, v) % std::min(h, v) == 0) {
        const auto r = static_cast<std::size_t>(std::max(h, v) / std::min(h, v));
        const auto s = static_cast<std::size_t>(scale);
        std::size_t fine = s, coarse = 1, repeat = 1;
        if (s % r == 0) coarse = s / r;
        else if (r % s == 0) repeat = r / s;
        else fine = s * r, coarse = s;
        if (h > v) g.sx = fine, g.sy = coarse, g.repeat_y = repeat;
        else g.sy = fine, g.sx = coarse, g.repeat_x = repeat;
    }
    g.width = (dots + g.sx - 1) / g.sx;
    g.height = (g.rows + g.sy - 1) / g.sy;
    return g;
}

}  // namespace

std::size_t preview_bytes(const Page& page, int scale, std::size_t rows, bool keep_aspect) {
    const Shape g = shape_of(page, scale, rows, keep_aspect);
    // The picture, and one row of sums and of pixels while it is made.
    return g.width * g.repeat_x * g.height * g.repeat_y * 3 + g.width * (sizeof(std::array<uint32_t, kPlanes>) + 3);
}

Preview render_preview(const Page& page, int scale, std::size_t rows, bool keep_aspect) {
    const Shape g = shape_of(page, scale, rows, keep_aspect);
    rows = g.rows;
    const std::size_t dots = page.dots_per_row();
    const std::size_t sx = g.sx, sy = g.sy;
    Preview img;
    if (!g.width || !g.height) {
        img.width = g.width;
        img.height = g.height;
        return img;
    }
    img.width = g.width * g.repeat_x;
    img.height = g.height * g.repeat_y;
    // White, with the pixels that dots reach written over it.
    img.rgb.assign(img.width * img.height * 3, 255);

    const int bpd = page.bits_per_dot;
    const int max_level = (1 << bpd) - 1;
    const int per_byte = 8 / bpd;
    // Sum of dot levels per output pixel and ink, one output row at a time, over the span of pixels that dots reached
    // (the rest of the row stays white); the row's pixels are then repeated across and down where the proportions
    // ask for it.
    std::vector<std::array<uint32_t, kPlanes>> sum(g.width);
    std::vector<uint8_t> line(g.width * 3);
    for (std::size_t oy = 0; oy < g.height; ++oy) {
        const std::size_t r0 = oy * sy, r1 = std::min(rows, r0 + sy);
        std::size_t lo = g.width, hi = 0;
        for (std::size_t r = r0; r < r1; ++r)
            for (int k = 0; k < kPlanes; ++k) {
                if (page.planes[k].empty()) continue;
                const uint8_t* row = page.row(k, r);
                for (std::size_t b = 0; b < page.row_bytes; ++b) {
                    if (!row[b]) continue;
                    lo = std::min(lo, b * per_byte / sx);
                    hi = std::max(hi, (b * per_byte + per_byte - 1) / sx + 1);
                    for (int j = 0; j < per_byte; ++j) {
                        const int v = (row[b] >> (8 - bpd * (j + 1))) & max_level;
                        if (v) sum[(b * per_byte + j) / sx][k] += static_cast<uint32_t>(v);
                    }
                }
            }
        if (lo >= hi) continue;
        hi = std::min(hi, g.width);
        for (std::size_t ox = lo; ox < hi; ++ox) {
            const std::size_t cols = std::min(dots, (ox + 1) * sx) - ox * sx;
            const double n = static_cast<double>(cols * (r1 - r0) * max_level);
            const double c = sum[ox][kCyan] / n, m = sum[ox][kMagenta] / n, y = sum[ox][kYellow] / n,
                         k = sum[ox][kBlack] / n;
            uint8_t* px = &line[ox * 3];
            px[0] = static_cast<uint8_t>(255.0 * (1 - c) * (1 - k) + 0.5);
            px[1] = static_cast<uint8_t>(255.0 * (1 - m) * (1 - k) + 0.5);
            px[2] = static_cast<uint8_t>(255.0 * (1 - y) * (1 - k) + 0.5);
            sum[ox] = {};
        }
        for (std::size_t ry = 0; ry < g.repeat_y; ++ry) {
            uint8_t* dst = &img.rgb[(oy * g.repeat_y + ry) * img.width * 3];
            for (std::size_t x = lo * g.repeat_x; x < hi * g.repeat_x; ++x)
                std::copy_n(&line[(x / g.repeat_x) * 3], 3, dst + x * 3);
        }
    }
    return img;
}

bool write_png(const Preview& img, const std::string& path, std::string* why) {
    return write_rgb_png(path, static_cast<uint32_t>(img.width), static_cast<uint32_t>(img.height), img.rgb, why);
}

bool write_preview(const Page& page, int scale, Proportions proportions, Budget& budget, const std::string& path,
                   std::string* why, std::string* note) {
    const auto keep_aspect = [&](int s) { return proportions == Proportions::kKept || s > 1; };
    const auto size = [&](int s) {
        const Shape g = shape_of(page, s, 0, keep_aspect(s));
        return PreviewSize{g.width * g.repeat_x, g.height * g.repeat_y, preview_bytes(page, s, 0, keep_aspect(s))};
    };
    PreviewSize taken;
    std::string said, refused;
    const int chosen = take_preview(budget, scale, size, &taken, &said, &refused);
    if (note) *note = said;
    if (chosen == 0) {
        if (why) *why = refused;
        return false;
    }
    const bool ok = write_png(render_preview(page, chosen, 0, keep_aspect(chosen)), path, why);
    budget.give(taken.bytes);
    return ok;
}

}  // namespace streamdump::print
