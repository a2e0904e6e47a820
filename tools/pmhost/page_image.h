// Input pages of pmhost print: PNG and binary PPM images, fitted to the page the module asks for and handed out as
// rows of 32-bit xRGB pixels.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pmhost {

struct Image {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgb;  // width x height x 3, row after row
};

// Reads a PNG file (any colour type; transparency composed onto white) or a binary PPM file ("P6", 8 or 16 bits per
// sample). False with a reason when the file cannot be read or is neither.
bool readImage(const std::string& path, Image* image, std::string* why);

// An image scaled to fit a page of pageWidth x pageHeight dots with its aspect kept (bilinear sampling), centred on
// white.
class PageRaster {
public:
    PageRaster(const Image& image, uint32_t pageWidth, uint32_t pageHeight);

    uint32_t width() const { return pageWidth_; }
    uint32_t height() const { return pageHeight_; }
    // Writes page rows y .. y + rows - 1 as x, R, G, B bytes (x = 0) to out, row after row.
    void fillRows(uint32_t y, uint32_t rows, uint8_t* out) const;

private:
    struct Tap {
        uint32_t i0, i1;  // source indexes
        uint32_t w1;      // weight of i1 in 1/256
    };
    const Image& image_;
    uint32_t pageWidth_, pageHeight_;
    uint32_t left_ = 0, top_ = 0, drawWidth_ = 0, drawHeight_ = 0;
    std::vector<Tap> columns_;  // per drawn column
};

}  // namespace pmhost
