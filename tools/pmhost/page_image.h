// Input pages of pmhost print: PNG and binary PPM images, read row by row as the band loop asks for them, fitted to
// the page the module asks for and handed out as rows of 32-bit xRGB pixels. Nothing holds a whole image: a page
// costs a few source rows and the band the module is given.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace pmhost {

// The pixel budget of one input image. A small compressed file can announce a huge image ("decompression bomb");
// anything larger is refused before a row of it is decoded.
inline constexpr uint64_t kMaxImagePixels = 150'000'000;
inline constexpr uint32_t kMaxImageSide = 100'000;
// Interlaced PNG rows arrive in seven passes over the whole image, so such an image is decoded whole: a lower budget.
inline constexpr uint64_t kMaxInterlacedPixels = 40'000'000;

// An image opened for reading, one row of R, G, B bytes at a time from the top.
class ImageReader {
public:
    virtual ~ImageReader() = default;
    uint32_t width() const { return width_; }
    uint32_t height() const { return height_; }
    // Reads the next row (width() x 3 bytes) into rgb. False with a reason when the file fails or ends early.
    virtual bool nextRow(uint8_t* rgb, std::string* why) = 0;

protected:
    uint32_t width_ = 0, height_ = 0;
};

// Opens a PNG file (any colour type; transparency composed onto white) or a binary PPM file ("P6", 8 or 16 bits per
// sample) and reads its header. Null with a reason when the file cannot be read, is neither, is larger than the
// pixel budget or, for a PPM, is shorter than its header says.
std::unique_ptr<ImageReader> openImage(const std::string& path, std::string* why);

// Reads a whole image through without keeping it, so that a file that would fail the job fails the command instead.
// For a PPM whose samples are narrower than their bytes (maxval below 255 or 65535) every sample is compared with
// maxval; a PNG is only opened (its data is checked as it is printed).
bool checkImage(const std::string& path, std::string* why);

// An image scaled to fit a page of pageWidth x pageHeight dots with its aspect kept (bilinear sampling), centred on
// white. Rows are asked for from the top down; the source is read as far as they need and no further.
class PageRaster {
public:
    PageRaster(ImageReader& image, uint32_t pageWidth, uint32_t pageHeight);

    uint32_t width() const { return pageWidth_; }
    uint32_t height() const { return pageHeight_; }
    // Writes page rows y .. y + rows - 1 as x, R, G, B bytes (x = 0) to out, row after row. Calls must follow each
    // other down the page. False with a reason when the source cannot be read.
    bool fillRows(uint32_t y, uint32_t rows, uint8_t* out, std::string* why);

private:
    struct Tap {
        uint32_t i0, i1;  // source sample indexes (pixel x 3) of a column; source rows of a page row
        uint32_t w1;      // weight of i1 in 1/256
    };
    Tap sourceRows(uint32_t py) const;             // the source rows page row py samples
    bool sourceRow(uint32_t j, std::string* why);  // reads the source down to row j
    const uint8_t* rowAt(uint32_t j) const { return rows_[j & 1].data(); }
    void fillDrawnRow(uint32_t py, uint8_t* o);

    ImageReader& image_;
    uint32_t pageWidth_, pageHeight_;
    uint32_t left_ = 0, top_ = 0, drawWidth_ = 0, drawHeight_ = 0;
    bool identity_ = false;          // the image is drawn one pixel per dot
    std::vector<Tap> columns_;       // per drawn column
    std::vector<uint8_t> rows_[2];   // the last two source rows read, row j in rows_[j & 1]
    uint32_t rowsRead_ = 0;
    std::vector<uint16_t> blend_;    // the two source rows mixed for the current page row
    int64_t blendKey_ = -1;          // source row and weight blend_ holds
    std::vector<uint8_t> whiteRow_;  // one page row of white xRGB
};

}  // namespace pmhost
