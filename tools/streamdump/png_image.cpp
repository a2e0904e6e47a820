#include "png_image.h"

#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdio>
#include <memory>
#include <vector>

namespace streamdump {

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

void on_png_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }

void on_png_warning(png_structp, png_const_charp) {}

// libpng reports errors by longjmp: keep that jump inside a frame that owns no C++ objects, so no destructor is
// ever skipped. Rows are handed in ready to write.
bool write_rows(std::FILE* f, uint32_t width, uint32_t height, int bitDepth, int colourType, const uint8_t* rows,
                size_t stride, bool runs) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, on_png_error, on_png_warning);
    if (png == nullptr) {
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, f);
    if (runs) {
        // Rows unfiltered and deflated as runs of equal bytes only: a page preview is mostly runs of white and of
        // solid ink between halftone grain, and libpng's default (every filter tried on every row, then a full
        // search for repeated strings) took three times as long on a preview of a finest-mode page, for files
        // about a quarter smaller.
        png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
        png_set_compression_strategy(png, Z_RLE);
    }
    png_set_IHDR(png, info, width, height, bitDepth, colourType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (uint32_t y = 0; y < height; ++y) {
        png_write_row(png, const_cast<png_bytep>(rows + y * stride));
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

bool write_image(const std::string& path, uint32_t width, uint32_t height, int bitDepth, int colourType,
                 const uint8_t* rows, size_t stride, std::string* why, bool runs = false) {
    std::unique_ptr<std::FILE, FileCloser> f(std::fopen(path.c_str(), "wb"));
    if (!f) {
        if (why != nullptr) {
            *why = "cannot create " + path;
        }
        return false;
    }
    if (!write_rows(f.get(), width, height, bitDepth, colourType, rows, stride, runs)) {
        if (why != nullptr) {
            *why = "libpng could not write " + path;
        }
        return false;
    }
    if (std::fflush(f.get()) != 0) {
        if (why != nullptr) {
            *why = "cannot write " + path;
        }
        return false;
    }
    return true;
}

}  // namespace

bool write_bilevel_png(const std::string& path, uint32_t width, uint32_t height, std::span<const uint8_t> bits,
                       std::string* why) {
    const size_t rowBytes = (static_cast<size_t>(width) + 7) / 8;
    if (width == 0 || height == 0 || bits.size() < rowBytes * height) {
        if (why != nullptr) {
            *why = "empty or short image";
        }
        return false;
    }
    // PNG greyscale has 0 = black: the rows go out inverted.
    std::vector<uint8_t> inverted(rowBytes * height);
    for (size_t i = 0; i < inverted.size(); ++i) {
        inverted[i] = static_cast<uint8_t>(~bits[i]);
    }
    return write_image(path, width, height, 1, PNG_COLOR_TYPE_GRAY, inverted.data(), rowBytes, why);
}

bool write_rgb_png(const std::string& path, uint32_t width, uint32_t height, std::span<const uint8_t> rgb,
                   std::string* why) {
    const size_t stride = static_cast<size_t>(width) * 3;
    if (width == 0 || height == 0 || rgb.size() < stride * height) {
        if (why != nullptr) {
            *why = "nothing to render (empty page)";
        }
        return false;
    }
    return write_image(path, width, height, 8, PNG_COLOR_TYPE_RGB, rgb.data(), stride, why, true);
}

}  // namespace streamdump
