#include "print_png.h"

#include "png_image.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>

namespace streamdump::print {

Preview render_preview(const Page& page, int scale, std::size_t rows, bool keep_aspect) {
    Preview img;
    if (scale < 1) scale = 1;
    if (rows == 0) rows = page.inked_rows();
    rows = std::min(rows, page.rows);
    const std::size_t dots = page.dots_per_row();
    // Modes with a finer horizontal than vertical pitch (or the other way round) would come out squashed. With r the
    // ratio of the two, a block of `scale` dots of the finer direction covers scale / r dots of the coarser one when
    // that is whole; when r is a multiple of the scale the coarser dots are repeated instead (r / scale times); any
    // other pairing folds the finer direction by r as well.
    auto sx = static_cast<std::size_t>(scale), sy = sx;
    std::size_t repeat_x = 1, repeat_y = 1;
    const int h = keep_aspect ? page.h_dpi() : 0, v = page.v_dpi();
    if (h > 0 && v > 0 && h != v && std::max(h, v) % std::min(h, v) == 0) {
        const auto r = static_cast<std::size_t>(std::max(h, v) / std::min(h, v));
        const auto s = static_cast<std::size_t>(scale);
        std::size_t fine = s, coarse = 1, repeat = 1;
        if (s % r == 0) coarse = s / r;
        else if (r % s == 0) repeat = r / s;
        else fine = s * r, coarse = s;
        if (h > v) sx = fine, sy = coarse, repeat_y = repeat;
        else sy = fine, sx = coarse, repeat_x = repeat;
    }
    img.width = (dots + sx - 1) / sx;
    img.height = (rows + sy - 1) / sy;
    img.rgb.assign(img.width * img.height * 3, 255);
    if (!img.width || !img.height) return img;

    const int bpd = page.bits_per_dot;
    const int max_level = (1 << bpd) - 1;
    const int per_byte = 8 / bpd;
    // Sum of dot levels per output pixel and ink, one output row at a time.
    std::vector<std::array<uint32_t, kPlanes>> sum(img.width);
    for (std::size_t oy = 0; oy < img.height; ++oy) {
        std::fill(sum.begin(), sum.end(), std::array<uint32_t, kPlanes>{});
        const std::size_t r0 = oy * sy, r1 = std::min(rows, r0 + sy);
        for (std::size_t r = r0; r < r1; ++r)
            for (int k = 0; k < kPlanes; ++k) {
                if (page.planes[k].empty()) continue;
                const uint8_t* row = page.row(k, r);
                for (std::size_t b = 0; b < page.row_bytes; ++b) {
                    if (!row[b]) continue;
                    for (int j = 0; j < per_byte; ++j) {
                        const int v = (row[b] >> (8 - bpd * (j + 1))) & max_level;
                        if (v) sum[(b * per_byte + j) / sx][k] += static_cast<uint32_t>(v);
                    }
                }
            }
        for (std::size_t ox = 0; ox < img.width; ++ox) {
            const std::size_t cols = std::min(dots, (ox + 1) * sx) - ox * sx;
            const double n = static_cast<double>(cols * (r1 - r0) * max_level);
            const double c = sum[ox][kCyan] / n, m = sum[ox][kMagenta] / n, y = sum[ox][kYellow] / n,
                         k = sum[ox][kBlack] / n;
            uint8_t* px = &img.rgb[(oy * img.width + ox) * 3];
            px[0] = static_cast<uint8_t>(255.0 * (1 - c) * (1 - k) + 0.5);
            px[1] = static_cast<uint8_t>(255.0 * (1 - m) * (1 - k) + 0.5);
            px[2] = static_cast<uint8_t>(255.0 * (1 - y) * (1 - k) + 0.5);
        }
    }
    if (repeat_x == 1 && repeat_y == 1) return img;
    Preview out;
    out.width = img.width * repeat_x;
    out.height = img.height * repeat_y;
    out.rgb.resize(out.width * out.height * 3);
    for (std::size_t y = 0; y < out.height; ++y) {
        const uint8_t* src = &img.rgb[(y / repeat_y) * img.width * 3];
        uint8_t* dst = &out.rgb[y * out.width * 3];
        for (std::size_t x = 0; x < out.width; ++x) std::copy_n(src + (x / repeat_x) * 3, 3, dst + x * 3);
    }
    return out;
}

bool write_png(const Preview& img, const std::string& path, std::string* why) {
    return write_rgb_png(path, static_cast<uint32_t>(img.width), static_cast<uint32_t>(img.height), img.rgb, why);
}

}  // namespace streamdump::print
