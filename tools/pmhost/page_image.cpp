#include "page_image.h"

#include <png.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace pmhost {
namespace {

bool readPNG(const std::string& path, Image* image, std::string* why) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str())) {
        *why = png.message;
        return false;
    }
    png.format = PNG_FORMAT_RGB;
    if (png.width == 0 || png.height == 0 || uint64_t{png.width} * png.height > (uint64_t{1} << 28)) {
        png_image_free(&png);
        *why = "image size not supported";
        return false;
    }
    image->width = png.width;
    image->height = png.height;
    image->rgb.assign(PNG_IMAGE_SIZE(png), 0);
    const png_color white{255, 255, 255};
    if (!png_image_finish_read(&png, &white, image->rgb.data(), 0, nullptr)) {
        *why = png.message;
        png_image_free(&png);
        return false;
    }
    return true;
}

// Skips white space and comments of a PPM header.
void skipSpace(const std::vector<uint8_t>& b, size_t& at) {
    while (at < b.size()) {
        if (b[at] == '#') {
            while (at < b.size() && b[at] != '\n') ++at;
        } else if (std::isspace(b[at])) {
            ++at;
        } else {
            break;
        }
    }
}

bool readNumber(const std::vector<uint8_t>& b, size_t& at, uint32_t* value) {
    skipSpace(b, at);
    uint64_t v = 0;
    const size_t start = at;
    while (at < b.size() && std::isdigit(b[at]) && at - start < 10) v = v * 10 + (b[at++] - '0');
    if (at == start || v > 0xFFFFFFFFu) return false;
    *value = static_cast<uint32_t>(v);
    return true;
}

bool readPPM(const std::vector<uint8_t>& b, Image* image, std::string* why) {
    size_t at = 2;
    uint32_t w = 0, h = 0, maxval = 0;
    if (!readNumber(b, at, &w) || !readNumber(b, at, &h) || !readNumber(b, at, &maxval) || at >= b.size() ||
        !std::isspace(b[at])) {
        *why = "malformed PPM header";
        return false;
    }
    ++at;  // the single white-space character before the samples
    if (w == 0 || h == 0 || maxval == 0 || maxval > 65535 || uint64_t{w} * h > (uint64_t{1} << 28)) {
        *why = "PPM size or sample range not supported";
        return false;
    }
    const size_t bytesPerSample = maxval < 256 ? 1 : 2;
    const uint64_t need = uint64_t{w} * h * 3 * bytesPerSample;
    if (b.size() - at < need) {
        *why = "PPM file is shorter than its header says";
        return false;
    }
    image->width = w;
    image->height = h;
    image->rgb.resize(static_cast<size_t>(w) * h * 3);
    for (size_t i = 0; i < image->rgb.size(); ++i) {
        uint32_t v = b[at + i * bytesPerSample];
        if (bytesPerSample == 2) v = v << 8 | b[at + i * 2 + 1];
        image->rgb[i] = static_cast<uint8_t>((v * 255 + maxval / 2) / maxval);
    }
    return true;
}

}  // namespace

bool readImage(const std::string& path, Image* image, std::string* why) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *why = std::string("cannot open: ") + std::strerror(errno);
        return false;
    }
    char head[8] = {};
    in.read(head, sizeof head);
    if (in.gcount() >= 8 && png_sig_cmp(reinterpret_cast<png_const_bytep>(head), 0, 8) == 0) {
        in.close();
        return readPNG(path, image, why);
    }
    if (in.gcount() >= 2 && head[0] == 'P' && head[1] == '6') {
        in.clear();
        in.seekg(0);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (in.bad()) {
            *why = "cannot read the file";
            return false;
        }
        return readPPM(bytes, image, why);
    }
    if (in.bad()) {
        *why = "cannot read the file";
        return false;
    }
    *why = "neither a PNG nor a binary PPM (P6) image";
    return false;
}

PageRaster::PageRaster(const Image& image, uint32_t pageWidth, uint32_t pageHeight)
    : image_(image), pageWidth_(pageWidth), pageHeight_(pageHeight) {
    if (pageWidth == 0 || pageHeight == 0 || image.width == 0 || image.height == 0) return;
    const double scale = std::min(double(pageWidth) / image.width, double(pageHeight) / image.height);
    drawWidth_ = std::clamp<uint32_t>(static_cast<uint32_t>(std::lround(image.width * scale)), 1, pageWidth);
    drawHeight_ = std::clamp<uint32_t>(static_cast<uint32_t>(std::lround(image.height * scale)), 1, pageHeight);
    left_ = (pageWidth - drawWidth_) / 2;
    top_ = (pageHeight - drawHeight_) / 2;
    columns_.resize(drawWidth_);
    const double sx = double(image.width) / drawWidth_;
    for (uint32_t x = 0; x < drawWidth_; ++x) {
        const double s = std::clamp((x + 0.5) * sx - 0.5, 0.0, double(image.width - 1));
        const uint32_t i0 = static_cast<uint32_t>(s);
        columns_[x] = Tap{i0, std::min(i0 + 1, image.width - 1), static_cast<uint32_t>((s - i0) * 256)};
    }
}

void PageRaster::fillRows(uint32_t y, uint32_t rows, uint8_t* out) const {
    const size_t rowBytes = size_t{pageWidth_} * 4;
    for (uint32_t r = 0; r < rows; ++r) {
        uint8_t* o = out + r * rowBytes;
        std::memset(o, 0xFF, rowBytes);
        for (size_t x = 0; x < pageWidth_; ++x) o[x * 4] = 0;
        const uint32_t py = y + r;
        if (py < top_ || py >= top_ + drawHeight_) continue;
        const double sy = double(image_.height) / drawHeight_;
        const double s = std::clamp((py - top_ + 0.5) * sy - 0.5, 0.0, double(image_.height - 1));
        const uint32_t j0 = static_cast<uint32_t>(s);
        const uint32_t j1 = std::min(j0 + 1, image_.height - 1);
        const uint32_t wy = static_cast<uint32_t>((s - j0) * 256);
        const uint8_t* row0 = image_.rgb.data() + size_t{j0} * image_.width * 3;
        const uint8_t* row1 = image_.rgb.data() + size_t{j1} * image_.width * 3;
        uint8_t* px = o + size_t{left_} * 4;
        for (uint32_t x = 0; x < drawWidth_; ++x, px += 4) {
            const Tap& t = columns_[x];
            for (int c = 0; c < 3; ++c) {
                const uint32_t a = row0[t.i0 * 3 + c] * (256 - t.w1) + row0[t.i1 * 3 + c] * t.w1;
                const uint32_t b = row1[t.i0 * 3 + c] * (256 - t.w1) + row1[t.i1 * 3 + c] * t.w1;
                px[1 + c] = static_cast<uint8_t>((a * (256 - wy) + b * wy + (1u << 15)) >> 16);
            }
        }
    }
}

}  // namespace pmhost
