#include "png_image.h"

#include <png.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace streamdump {

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

void on_png_error(png_structp png, png_const_charp msg) {
    auto* why = static_cast<std::string*>(png_get_error_ptr(png));
    if (why != nullptr) {
        *why = msg;
    }
    png_longjmp(png, 1);
}

void on_png_warning(png_structp, png_const_charp) {}

}  // namespace

bool write_bilevel_png(const std::string& path, uint32_t width, uint32_t height, std::span<const uint8_t> bits,
                       std::string* why) {
    std::string err;
    const size_t rowBytes = (static_cast<size_t>(width) + 7) / 8;
    if (width == 0 || height == 0 || bits.size() < rowBytes * height) {
        if (why != nullptr) {
            *why = "empty or short image";
        }
        return false;
    }
    std::unique_ptr<std::FILE, FileCloser> f(std::fopen(path.c_str(), "wb"));
    if (!f) {
        if (why != nullptr) {
            *why = "cannot create " + path;
        }
        return false;
    }
    // PNG greyscale has 0 = black: the rows go out inverted.
    std::vector<uint8_t> row(rowBytes);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &err, on_png_error, on_png_warning);
    if (png == nullptr) {
        if (why != nullptr) {
            *why = "libpng: out of memory";
        }
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
        if (why != nullptr) {
            *why = "libpng: " + err;
        }
        return false;
    }
    png_init_io(png, f.get());
    png_set_IHDR(png, info, width, height, 1, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (uint32_t y = 0; y < height; ++y) {
        for (size_t i = 0; i < rowBytes; ++i) {
            row[i] = static_cast<uint8_t>(~bits[y * rowBytes + i]);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    if (std::fflush(f.get()) != 0) {
        if (why != nullptr) {
            *why = "cannot write " + path;
        }
        return false;
    }
    return true;
}

}  // namespace streamdump
