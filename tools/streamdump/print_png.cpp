#include "print_png.h"

#include <png.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>

namespace streamdump::print {

Preview render_preview(const Page& page, int scale, std::size_t rows) {
    Preview img;
    if (scale < 1) scale = 1;
    if (rows == 0) rows = page.inked_rows();
    rows = std::min(rows, page.rows);
    const std::size_t dots = page.dots_per_row();
    const auto s = static_cast<std::size_t>(scale);
    img.width = (dots + s - 1) / s;
    img.height = (rows + s - 1) / s;
    img.rgb.assign(img.width * img.height * 3, 255);
    if (!img.width || !img.height) return img;

    const int bpd = page.bits_per_dot;
    const int max_level = (1 << bpd) - 1;
    const int per_byte = 8 / bpd;
    // Sum of dot levels per output pixel and ink, one output row at a time.
    std::vector<std::array<uint32_t, kPlanes>> sum(img.width);
    for (std::size_t oy = 0; oy < img.height; ++oy) {
        std::fill(sum.begin(), sum.end(), std::array<uint32_t, kPlanes>{});
        const std::size_t r0 = oy * s, r1 = std::min(rows, r0 + s);
        for (std::size_t r = r0; r < r1; ++r)
            for (int k = 0; k < kPlanes; ++k) {
                if (page.planes[k].empty()) continue;
                const uint8_t* row = page.row(k, r);
                for (std::size_t b = 0; b < page.row_bytes; ++b) {
                    if (!row[b]) continue;
                    for (int j = 0; j < per_byte; ++j) {
                        const int v = (row[b] >> (8 - bpd * (j + 1))) & max_level;
                        if (v) sum[(b * per_byte + j) / s][k] += static_cast<uint32_t>(v);
                    }
                }
            }
        for (std::size_t ox = 0; ox < img.width; ++ox) {
            const std::size_t cols = std::min(dots, (ox + 1) * s) - ox * s;
            const double n = static_cast<double>(cols * (r1 - r0) * max_level);
            const double c = sum[ox][kCyan] / n, m = sum[ox][kMagenta] / n, y = sum[ox][kYellow] / n,
                         k = sum[ox][kBlack] / n;
            uint8_t* px = &img.rgb[(oy * img.width + ox) * 3];
            px[0] = static_cast<uint8_t>(255.0 * (1 - c) * (1 - k) + 0.5);
            px[1] = static_cast<uint8_t>(255.0 * (1 - m) * (1 - k) + 0.5);
            px[2] = static_cast<uint8_t>(255.0 * (1 - y) * (1 - k) + 0.5);
        }
    }
    return img;
}

bool write_png(const Preview& img, const std::string& path, std::string* why) {
    if (!img.width || !img.height) {
        if (why) *why = "nothing to render (empty page)";
        return false;
    }
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "wb"), &std::fclose);
    if (!f) {
        if (why) *why = "cannot open " + path;
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        png_destroy_write_struct(&png, &info);
        if (why) *why = "libpng set-up failed";
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        if (why) *why = "libpng write failed";
        return false;
    }
    png_init_io(png, f.get());
    png_set_IHDR(png, info, static_cast<png_uint_32>(img.width), static_cast<png_uint_32>(img.height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (std::size_t y = 0; y < img.height; ++y)
        png_write_row(png, const_cast<png_bytep>(&img.rgb[y * img.width * 3]));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    if (std::fflush(f.get()) != 0) {
        if (why) *why = "write error on " + path;
        return false;
    }
    return true;
}

}  // namespace streamdump::print
