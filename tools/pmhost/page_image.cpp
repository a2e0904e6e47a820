/*
 * Decodes a binary PPM or a PNG into rows of 8-bit RGB and fits them, centred on white, to a page
 * of four-byte pixels: a zero byte, then red, green and blue. openImage() picks the reader by the
 * first bytes of the file, and the reader then hands out rows from the top down, one per nextRow()
 * call. PageRaster pulls those rows as the page needs them and keeps just the last two, so
 * fillRows() has to be called down the page, never back up. Failures travel as false or null with
 * the reason in why.
 */
#include "page_image.h"

#include <png.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstring>

namespace pmhost {
namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

std::string readFailure(std::FILE* f) {
    // Empty means that the stream has no error and simply ended; callers then put in their own
    // message. errno has to be that of the failed read, so this is called before anything else can
    // change it.
    return std::ferror(f) ? std::string("cannot read: ") + std::strerror(errno) : std::string();
}

std::string sizeProblem(uint64_t width, uint64_t height, uint64_t budget) {
    if (width == 0 || height == 0) return "image has no pixels";
    // Both sides come from 32-bit values, so their product fits in 64 bits even when a side is
    // over the limit.
    if (width > kMaxImageSide || height > kMaxImageSide || width * height > budget)
        return "image of " + std::to_string(width) + " x " + std::to_string(height) +
               " pixels is larger than the pixel budget (" + std::to_string(budget / 1'000'000) +
               " million pixels, " + std::to_string(kMaxImageSide) + " on a side)";
    return {};
}

// ---- PPM ---------------------------------------------------------------------------------------------------------

class PPMReader final : public ImageReader {
public:
    PPMReader(File file, uint32_t w, uint32_t h, uint32_t maxval, uint64_t dataOffset)
        : file_(std::move(file)), maxval_(maxval), bytesPerSample_(maxval < 256 ? 1 : 2), offset_(dataOffset) {
        width_ = w;
        height_ = h;
        // PPM samples take one byte up to a maximum value of 255 and two bytes above it, so a row
        // of 10 pixels is 30 or 60 bytes.
        rowBytes_ = size_t{w} * 3 * bytesPerSample_;
        if (narrowSamples() || bytesPerSample_ == 2) raw_.resize(rowBytes_);
        std::setvbuf(file_.get(), nullptr, _IOFBF, 1 << 16);
    }

    // With a maximum of 255 or 65535 no stored sample can exceed it. For other maxima a file can
    // hold values out of range, which is why checkImage() asks this.
    bool narrowSamples() const { return maxval_ != 255 && maxval_ != 65535; }

    bool nextRow(uint8_t* rgb, std::string* why) override {
        const bool direct = bytesPerSample_ == 1 && maxval_ == 255;  // the samples are the row as it is
        // One-byte samples with maximum 255 go straight into the caller's row; raw_ is left empty
        // in that case.
        uint8_t* into = direct ? rgb : raw_.data();
        if (std::fread(into, 1, rowBytes_, file_.get()) != rowBytes_) {
            *why = readFailure(file_.get());
            if (why->empty()) *why = "PPM file is shorter than its header says";
            return false;
        }
        const size_t samples = size_t{width_} * 3;
        if (!direct) {
            for (size_t i = 0; i < samples; ++i) {
                uint32_t v = raw_[i * bytesPerSample_];
                // Two-byte samples have the high byte first: 0x01 0x2C is 300.
                if (bytesPerSample_ == 2) v = v << 8 | raw_[i * 2 + 1];
                // A sample above maxval has no meaning; scaled anyway it would wrap into another colour.
                if (v > maxval_) {
                    *why = "PPM sample " + std::to_string(v) + " at byte " +
                           std::to_string(offset_ + i * bytesPerSample_) + " is above the maximum value " +
                           std::to_string(maxval_);
                    return false;
                }
                // Half of maxval is added so that the division rounds to nearest. With maxval 31,
                // sample 16 gives (4080 + 15) / 31 = 132. The largest case, 65535 * 255 + 32767,
                // still fits in 32 bits.
                rgb[i] = static_cast<uint8_t>((v * 255 + maxval_ / 2) / maxval_);
            }
        }
        // Moved on only after a whole good row, so the byte position in the message above counts
        // from the start of the current row.
        offset_ += rowBytes_;
        return true;
    }

private:
    File file_;
    uint32_t maxval_;
    size_t bytesPerSample_;
    uint64_t offset_;  // file offset of the next row
    size_t rowBytes_ = 0;
    std::vector<uint8_t> raw_;  // a row of samples that must be scaled
};

// The header after "P6": width, height and maxval, separated by white space and comments, then one white-space
// character. Counts the bytes it takes.
struct HeaderScan {
    std::FILE* f;
    // Starts at 2 because openImage() has already read "P6". After the third number it is the
    // offset of the first sample: 11 for "P6", newline, "2 2", newline, "255", newline.
    uint64_t taken = 2;
    int get() {
        const int c = std::getc(f);
        if (c != EOF) ++taken;
        return c;
    }
    // Skips white space and comments, reads the digits and takes exactly one white-space character
    // after them. After maxval that character is the separator, and a further one would already be
    // sample data. A '#' directly after a digit is refused.
    bool number(uint32_t* value) {
        int c = get();
        for (;;) {
            if (c == '#') {
                while (c != EOF && c != '\n') c = get();
            } else if (c != EOF && std::isspace(c)) {
                c = get();
            } else {
                break;
            }
        }
        uint64_t v = 0;
        int digits = 0;
        while (c != EOF && std::isdigit(c)) {
            // Ten digits reach at most 9,999,999,999, so v cannot overflow before the 32-bit check
            // below. Leading zeros count as digits.
            if (++digits > 10) return false;
            v = v * 10 + static_cast<uint64_t>(c - '0');
            c = get();
        }
        if (digits == 0 || v > 0xFFFFFFFFu || c == EOF || !std::isspace(c)) return false;
        *value = static_cast<uint32_t>(v);
        return true;
    }
};

std::unique_ptr<ImageReader> openPPM(File file, std::string* why) {
    HeaderScan scan{file.get()};
    uint32_t w = 0, h = 0, maxval = 0;
    const bool ok = scan.number(&w) && scan.number(&h) && scan.number(&maxval);
    if (!ok) {
        *why = readFailure(file.get());
        if (why->empty()) *why = "malformed PPM header";
        return nullptr;
    }
    if (maxval == 0 || maxval > 65535) {
        *why = "PPM maximum value " + std::to_string(maxval) + " not supported (1 to 65535)";
        return nullptr;
    }
    if (*why = sizeProblem(w, h, kMaxImagePixels); !why->empty()) return nullptr;
    // Worked out after sizeProblem() has limited the sides and the pixel count.
    const uint64_t need = uint64_t{w} * h * 3 * (maxval < 256 ? 1 : 2);
    struct stat st{};
    // Finds a truncated file before any row is decoded. A pipe has no size to compare, and a size
    // of 0 is not relied on. The min keeps the unsigned subtraction from wrapping. A 2 x 2 image
    // with an 11-byte header and one-byte samples needs 12 more bytes, 23 in all; extra bytes at
    // the end are accepted.
    if (fstat(fileno(file.get()), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
        static_cast<uint64_t>(st.st_size) - std::min<uint64_t>(scan.taken, st.st_size) < need) {
        *why = "PPM file is shorter than its header says";
        return nullptr;
    }
    return std::make_unique<PPMReader>(std::move(file), w, h, maxval, scan.taken);
}

// ---- PNG ---------------------------------------------------------------------------------------------------------

// libpng reports errors by longjmp: every call that can raise one sits in a function below that owns no C++ object,
// so that no destructor is ever skipped.
struct PngState {
    // libpng keeps a pointer to this struct for its error callback, so it must not move while png
    // exists. It is a member of PNGReader, which stays where it was created.
    png_structp png = nullptr;
    png_infop info = nullptr;
    char message[200] = {};
};

void onPngError(png_structp png, png_const_charp text) {
    auto* s = static_cast<PngState*>(png_get_error_ptr(png));
    // Copied because the text may not outlive the jump; a longer one is cut to 199 characters.
    std::snprintf(s->message, sizeof s->message, "%s", text);
    // libpng does not expect its error handler to return. The jump lands in the wrapper that is
    // running, which is why each wrapper calls setjmp anew: a target set by a function that has
    // returned is no longer valid.
    png_longjmp(png, 1);
}
// Replaces libpng's default handler, which prints warnings to standard error.
void onPngWarning(png_structp, png_const_charp) {}

struct PngLayout {
    uint32_t width = 0, height = 0;
    bool alpha = false;       // rows come as R, G, B, A
    bool interlaced = false;  // rows come in passes over the whole image
    size_t rowBytes = 0;
};

// Reads the header (the 8 signature bytes are already taken) and sets the transformations to 8-bit RGB or RGBA.
bool pngStart(PngState* s, std::FILE* f, PngLayout* layout) {
    if (setjmp(png_jmpbuf(s->png))) return false;
    png_init_io(s->png, f);
    png_set_sig_bytes(s->png, 8);
    png_read_info(s->png, s->info);
    png_uint_32 w = 0, h = 0;
    int depth = 0, colour = 0, interlace = 0;
    png_get_IHDR(s->png, s->info, &w, &h, &depth, &colour, &interlace, nullptr, nullptr);
    layout->width = w;
    layout->height = h;
    // A tRNS chunk counts as alpha too, since png_set_expand() later turns it into an alpha
    // channel. This flag must agree with those transformations, or the row length check in start()
    // fails.
    layout->alpha = (colour & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(s->png, s->info, PNG_INFO_tRNS) != 0;
    layout->interlaced = interlace != PNG_INTERLACE_NONE;
    return true;
}

bool pngTransform(PngState* s, PngLayout* layout) {
    if (setjmp(png_jmpbuf(s->png))) return false;
    // Expanding turns palette and low-depth grey into 8-bit samples; the next two calls reduce 16
    // bits to 8 and make grey into RGB. A palette image 100 pixels wide without transparency then
    // has rows of 300 bytes.
    png_set_expand(s->png);
    png_set_scale_16(s->png);
    png_set_gray_to_rgb(s->png);
    png_set_interlace_handling(s->png);
    // Has to follow the transformation calls, because the row size read next is that of the
    // transformed rows.
    png_read_update_info(s->png, s->info);
    layout->rowBytes = png_get_rowbytes(s->png, s->info);
    return true;
}

bool pngRow(PngState* s, png_bytep row) {
    if (setjmp(png_jmpbuf(s->png))) return false;
    png_read_row(s->png, row, nullptr);
    return true;
}

bool pngWhole(PngState* s, png_bytepp rows) {
    if (setjmp(png_jmpbuf(s->png))) return false;
    png_read_image(s->png, rows);
    return true;
}

class PNGReader final : public ImageReader {
public:
    explicit PNGReader(File file) : file_(std::move(file)) {}
    // Also correct after a start() that failed early, since libpng accepts null pointers here.
    // file_ is a member and is closed after this body, so libpng never outlives its stream.
    ~PNGReader() override { png_destroy_read_struct(&s_.png, &s_.info, nullptr); }

    bool start(std::string* why) {
        s_.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &s_, onPngError, onPngWarning);
        if (s_.png) s_.info = png_create_info_struct(s_.png);
        if (!s_.png || !s_.info) {
            *why = "out of memory";
            return false;
        }
        if (!pngStart(&s_, file_.get(), &layout_)) return failed(why);
        width_ = layout_.width;
        height_ = layout_.height;
        // An interlaced image must be held in memory as a whole, so it has a budget of its own.
        // The size is tested before pngTransform() and before any pixel buffer is allocated.
        const uint64_t budget = layout_.interlaced ? kMaxInterlacedPixels : kMaxImagePixels;
        if (*why = sizeProblem(width_, height_, budget); !why->empty()) {
            if (layout_.interlaced && width_ && height_) *why += "; interlaced images are decoded whole";
            return false;
        }
        if (!pngTransform(&s_, &layout_)) return failed(why);
        const size_t pixelBytes = layout_.alpha ? 4 : 3;
        // nextRow() lets libpng write opaque rows straight into the caller's buffer of width * 3
        // bytes, so a row of another length must be refused here.
        if (layout_.rowBytes != size_t{width_} * pixelBytes) {
            *why = "PNG row layout not supported";
            return false;
        }
        if (layout_.alpha) row_.resize(layout_.rowBytes);
        return true;
    }

    bool nextRow(uint8_t* rgb, std::string* why) override {
        // The first call decodes the entire interlaced image; later calls just step through it
        // with next_. Callers ask for at most height() rows.
        if (layout_.interlaced && !readWhole(why)) return false;
        const uint8_t* src = nullptr;
        if (layout_.interlaced) {
            src = whole_.data() + size_t{next_++} * layout_.rowBytes;
        } else {
            uint8_t* into = layout_.alpha ? row_.data() : rgb;
            if (!pngRow(&s_, into)) return failed(why);
            src = into;
        }
        if (!layout_.alpha) {
            if (src != rgb) std::memcpy(rgb, src, size_t{width_} * 3);
            return true;
        }
        // Transparency is composed onto the white of the paper.
        for (uint32_t x = 0; x < width_; ++x, src += 4, rgb += 3) {
            // Alpha 255 leaves the sample as it is and alpha 0 gives 255. A sample of 100 at alpha
            // 128 gives (12800 + 32385 + 127) / 255 = 177; the 127 rounds to nearest.
            const uint32_t a = src[3];
            for (int c = 0; c < 3; ++c) rgb[c] = static_cast<uint8_t>((src[c] * a + 255 * (255 - a) + 127) / 255);
        }
        return true;
    }

private:
    bool failed(std::string* why) {
        *why = s_.message[0] ? std::string("PNG: ") + s_.message : std::string("cannot read the PNG data");
        return false;
    }
    bool readWhole(std::string* why) {
        // A filled buffer marks the decoding as done, so libpng is asked for the image once per
        // reader.
        if (!whole_.empty()) return true;
        whole_.resize(layout_.rowBytes * height_);
        std::vector<png_bytep> rows(height_);
        for (uint32_t y = 0; y < height_; ++y) rows[y] = whole_.data() + size_t{y} * layout_.rowBytes;
        if (!pngWhole(&s_, rows.data())) return failed(why);
        return true;
    }

    File file_;
    PngState s_;
    PngLayout layout_;
    std::vector<uint8_t> row_;    // one RGBA row before composing
    std::vector<uint8_t> whole_;  // an interlaced image
    uint32_t next_ = 0;
};

}  // namespace

std::unique_ptr<ImageReader> openImage(const std::string& path, std::string* why) {
    File file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        *why = std::string("cannot open: ") + std::strerror(errno);
        return nullptr;
    }
    uint8_t head[8] = {};
    // Two bytes first: a PPM header has to be scanned from right after "P6", so nothing beyond it
    // may be consumed yet.
    const size_t got = std::fread(head, 1, 2, file.get());
    if (got < 2 && std::ferror(file.get())) {
        *why = readFailure(file.get());
        return nullptr;
    }
    if (got == 2 && head[0] == 'P' && head[1] == '6') return openPPM(std::move(file), why);
    const size_t more = got == 2 ? std::fread(head + 2, 1, 6, file.get()) : 0;
    if (std::ferror(file.get())) {
        *why = readFailure(file.get());
        return nullptr;
    }
    // The count matters as well as the comparison, because head is padded with zeros when the file
    // is short. The eight bytes are gone from the stream, which pngStart() tells libpng.
    if (got + more == 8 && png_sig_cmp(head, 0, 8) == 0) {
        auto png = std::make_unique<PNGReader>(std::move(file));
        if (!png->start(why)) return nullptr;
        return png;
    }
    *why = "neither a PNG nor a binary PPM (P6) image";
    return nullptr;
}

bool checkImage(const std::string& path, std::string* why) {
    std::unique_ptr<ImageReader> image = openImage(path, why);
    if (!image) return false;
    auto* ppm = dynamic_cast<PPMReader*>(image.get());
    // Other images pass once their header has been accepted. A PPM with an unusual maximum value
    // is decoded to the end, so that a bad sample is found here and not in the middle of a page.
    if (ppm == nullptr || !ppm->narrowSamples()) return true;
    std::vector<uint8_t> row(size_t{image->width()} * 3);
    for (uint32_t y = 0; y < image->height(); ++y)
        if (!image->nextRow(row.data(), why)) return false;
    return true;
}

// ---- Fitting the image to the page ---------------------------------------------------------------------------------

PageRaster::PageRaster(ImageReader& image, uint32_t pageWidth, uint32_t pageHeight)
    : image_(image), pageWidth_(pageWidth), pageHeight_(pageHeight) {
    // One page row of white, copied for rows outside the image and for the margins beside it.
    whiteRow_.resize(size_t{pageWidth} * 4);
    for (size_t x = 0; x < whiteRow_.size(); x += 4) {
        whiteRow_[x] = 0;
        whiteRow_[x + 1] = whiteRow_[x + 2] = whiteRow_[x + 3] = 0xFF;
    }
    if (pageWidth == 0 || pageHeight == 0 || image.width() == 0 || image.height() == 0) return;
    // The smaller ratio makes both sides fit. An image of 400 x 200 on a page of 1000 x 1400 gets
    // 2.5, not 7, and is drawn 1000 x 500 with top_ at 450. The clamp keeps a very flat image at
    // least one pixel high.
    const double scale = std::min(double(pageWidth) / image.width(), double(pageHeight) / image.height());
    drawWidth_ = std::clamp<uint32_t>(static_cast<uint32_t>(std::lround(image.width() * scale)), 1, pageWidth);
    drawHeight_ = std::clamp<uint32_t>(static_cast<uint32_t>(std::lround(image.height() * scale)), 1, pageHeight);
    left_ = (pageWidth - drawWidth_) / 2;
    top_ = (pageHeight - drawHeight_) / 2;
    identity_ = drawWidth_ == image.width() && drawHeight_ == image.height();
    const size_t sourceBytes = size_t{image.width()} * 3;
    rows_[0].resize(sourceBytes);
    rows_[1].resize(sourceBytes);
    // At original size rows are copied without mixing, so the blend row and the column table stay
    // empty.
    if (identity_) return;
    blend_.resize(sourceBytes);
    columns_.resize(drawWidth_);
    const double sx = double(image.width()) / drawWidth_;
    for (uint32_t x = 0; x < drawWidth_; ++x) {
        // Maps pixel centres, not edges. Two source columns drawn as four give -0.25, 0.25, 0.75
        // and 1.25, clamped to 0, 0.25, 0.75 and 1.
        const double s = std::clamp((x + 0.5) * sx - 0.5, 0.0, double(image.width() - 1));
        const uint32_t i0 = static_cast<uint32_t>(s);
        // The indexes are byte offsets into an RGB row, hence the factor 3, and the weight of the
        // second one is in 256ths, 0 to 255. At the last column both offsets are the same.
        columns_[x] = Tap{i0 * 3, std::min(i0 + 1, image.width() - 1) * 3, static_cast<uint32_t>((s - i0) * 256)};
    }
}

bool PageRaster::sourceRow(uint32_t j, std::string* why) {
    // Source row n goes into rows_[n & 1], so after reading up to row 5 the buffers hold rows 4
    // and 5. Older rows are overwritten, and a request for one of them would not bring it back.
    while (rowsRead_ <= j) {
        if (!image_.nextRow(rows_[rowsRead_ & 1].data(), why)) return false;
        ++rowsRead_;
    }
    return true;
}

void PageRaster::fillDrawnRow(uint32_t py, uint8_t* o) {
    uint8_t* px = o + size_t{left_} * 4;
    if (identity_) {
        const uint8_t* s = rowAt(py - top_);
        for (uint32_t x = 0; x < drawWidth_; ++x, px += 4, s += 3) {
            px[0] = 0;
            px[1] = s[0];
            px[2] = s[1];
            px[3] = s[2];
        }
        return;
    }
    // Bilinear: the two source rows are mixed once per page row, then each drawn column mixes two samples of that.
    const Tap t = sourceRows(py);
    // The weight is below 256 and fits under the shifted row number. An equal key means the same
    // mix, so blend_ is reused, as for page rows clamped to the first source row.
    const int64_t key = int64_t{t.i0} << 9 | t.w1;
    if (key != blendKey_) {
        const uint8_t* r0 = rowAt(t.i0);
        const uint8_t* r1 = rowAt(t.i1);
        // The mix stays in 256ths: 100 and 200 with weight 64 give 19200 + 12800 = 32000, which is
        // 125 * 256. The maximum, 255 * 256, fits in 16 bits.
        for (size_t i = 0; i < blend_.size(); ++i)
            blend_[i] = static_cast<uint16_t>(r0[i] * (256 - t.w1) + r1[i] * t.w1);
        blendKey_ = key;
    }
    const uint16_t* v = blend_.data();
    for (uint32_t x = 0; x < drawWidth_; ++x, px += 4) {
        const Tap& c = columns_[x];
        px[0] = 0;
        // The second mix brings the scale to 65536; adding half of that before the shift rounds to
        // nearest.
        for (int k = 0; k < 3; ++k)
            px[1 + k] = static_cast<uint8_t>((v[c.i0 + k] * (256 - c.w1) + v[c.i1 + k] * c.w1 + (1u << 15)) >> 16);
    }
}

PageRaster::Tap PageRaster::sourceRows(uint32_t py) const {
    if (identity_) return Tap{py - top_, py - top_, 0};
    // Same centre mapping as for the columns, but the result holds row numbers, not byte offsets.
    // With 200 rows drawn as 500, the eleventh drawn row maps to 10.5 * 0.4 - 0.5 = 3.7: rows 3
    // and 4, weight 179. The position never falls as py grows, which suits a reader that only goes
    // forward.
    const double sy = double(image_.height()) / drawHeight_;
    const double s = std::clamp((py - top_ + 0.5) * sy - 0.5, 0.0, double(image_.height() - 1));
    const uint32_t j0 = static_cast<uint32_t>(s);
    return Tap{j0, std::min(j0 + 1, image_.height() - 1), static_cast<uint32_t>((s - j0) * 256)};
}

bool PageRaster::fillRows(uint32_t y, uint32_t rows, uint8_t* out, std::string* why) {
    const size_t rowBytes = size_t{pageWidth_} * 4;
    for (uint32_t r = 0; r < rows; ++r) {
        uint8_t* o = out + r * rowBytes;
        const uint32_t py = y + r;
        // Rows above and below the image are plain white and read nothing from the source.
        if (py < top_ || py >= top_ + drawHeight_) {
            std::memcpy(o, whiteRow_.data(), rowBytes);
            continue;
        }
        // Asking for the later row is enough: i1 is i0 or i0 + 1, so i0 is still in the other
        // buffer. This must come before fillDrawnRow(), which reads the buffers without loading
        // them.
        if (!sourceRow(sourceRows(py).i1, why)) return false;
        std::memcpy(o, whiteRow_.data(), size_t{left_} * 4);
        fillDrawnRow(py, o);
        const size_t right = size_t{left_} + drawWidth_;
        // Copies nothing when the image reaches the right edge. With an odd number of spare
        // columns this margin is one pixel wider than the left one.
        std::memcpy(o + right * 4, whiteRow_.data(), (pageWidth_ - right) * 4);
    }
    return true;
}

}  // namespace pmhost
