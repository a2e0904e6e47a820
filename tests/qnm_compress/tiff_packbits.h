// PackBits decoding through libtiff: a one-row, 8-bit TIFF is built in memory around the coded bytes and read
// back with libtiff's own PackBits codec.
#pragma once

#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qnmtest {

// Writes the coded bytes as the single raw strip of a TIFF held in data_, closes it, then reopens
// the same bytes and lets libtiff decode the strip. The static callbacks receive the MemTiff as
// their client handle and share data_ and pos_, so the object must outlive both TIFF handles. The
// writing pass has to be closed before the reading pass opens, because closing writes the
// directory the reader needs. Messages stays installed across both passes, and one reported
// warning or error is enough to reject the result.
class MemTiff {
public:
    // Empty on a failed open, write or decode. diag may be null, and it is filled only once the
    // decoding step has run, so an earlier failure leaves it untouched.
    static std::optional<std::vector<std::uint8_t>> DecodePackBits(std::span<const std::uint8_t> coded,
                                                                   std::size_t rowLen, std::string* diag) {
        MemTiff file;
        Messages messages;
        {
            TIFF* t = file.Open("w");
            if (!t) return std::nullopt;
            TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(rowLen));
            TIFFSetField(t, TIFFTAG_IMAGELENGTH, 1u);
            TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
            TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
            TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
            TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
            TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 1u);
            TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_PACKBITS);
            // TIFFWriteRawStrip takes a non-const buffer, hence the copy; it stores the bytes as
            // they are, without running the encoder.
            std::vector<std::uint8_t> raw(coded.begin(), coded.end());
            const bool ok = TIFFWriteRawStrip(t, 0, raw.data(), static_cast<tmsize_t>(raw.size())) ==
                            static_cast<tmsize_t>(raw.size());
            // Closed before ok is tested, so the handle is released on the failing path too.
            TIFFClose(t);
            if (!ok) return std::nullopt;
        }
        // Opening for reading takes the header from the current position, which the writing pass
        // left elsewhere.
        file.pos_ = 0;
        TIFF* t = file.Open("r");
        if (!t) return std::nullopt;
        std::vector<std::uint8_t> out(rowLen);
        const tmsize_t n = TIFFReadEncodedStrip(t, 0, out.data(), static_cast<tmsize_t>(rowLen));
        TIFFClose(t);
        if (diag) *diag = messages.text;
        // A full row is still refused if libtiff reported anything, such as surplus coded bytes.
        if (n != static_cast<tmsize_t>(rowLen) || !messages.text.empty()) return std::nullopt;
        return out;
    }

private:
    // Collects libtiff's warnings and errors (an over-long or short strip shows up there) while alive.
    struct Messages {
        // The handler signature has no user pointer, so the target is static and one Messages may
        // be alive at a time.
        static inline std::string* sink = nullptr;
        std::string text;
        TIFFErrorHandler oldErr, oldWarn;
        Messages() {
            sink = &text;
            oldErr = TIFFSetErrorHandler(&Handler);
            oldWarn = TIFFSetWarningHandler(&Handler);
        }
        ~Messages() {
            TIFFSetErrorHandler(oldErr);
            TIFFSetWarningHandler(oldWarn);
            sink = nullptr;
        }
        static void Handler(const char* module, const char* fmt, va_list ap) {
            char buf[512];
            std::vsnprintf(buf, sizeof buf, fmt, ap);
            if (sink) *sink += std::string(module ? module : "") + ": " + buf + "\n";
        }
    };

    TIFF* Open(const char* mode) {
        return TIFFClientOpen("memory", mode, this, &Read, &Write, &Seek, &Close, &Size, &Map, &Unmap);
    }
    static MemTiff* Self(thandle_t h) { return static_cast<MemTiff*>(h); }
    static tmsize_t Read(thandle_t h, void* buf, tmsize_t n) {
        MemTiff* m = Self(h);
        // Also keeps the subtraction below from wrapping when a seek went past the end.
        if (m->pos_ >= m->data_.size()) return 0;
        const std::size_t k = std::min<std::size_t>(static_cast<std::size_t>(n), m->data_.size() - m->pos_);
        std::memcpy(buf, m->data_.data() + m->pos_, k);
        m->pos_ += k;
        return static_cast<tmsize_t>(k);
    }
    static tmsize_t Write(thandle_t h, void* buf, tmsize_t n) {
        MemTiff* m = Self(h);
        const std::size_t k = static_cast<std::size_t>(n);
        // Grows only when needed, since libtiff also goes back to overwrite earlier bytes such as
        // the directory offset in the header.
        if (m->data_.size() < m->pos_ + k) m->data_.resize(m->pos_ + k);
        std::memcpy(m->data_.data() + m->pos_, buf, k);
        m->pos_ += k;
        return n;
    }
    static toff_t Seek(thandle_t h, toff_t off, int whence) {
        MemTiff* m = Self(h);
        std::size_t base = whence == SEEK_CUR ? m->pos_ : whence == SEEK_END ? m->data_.size() : 0;
        m->pos_ = base + static_cast<std::size_t>(off);
        return m->pos_;
    }
    static int Close(thandle_t) { return 0; }
    static toff_t Size(thandle_t h) { return Self(h)->data_.size(); }
    // Zero means no mapping is available, so libtiff falls back to Read.
    static int Map(thandle_t, void**, toff_t*) { return 0; }
    static void Unmap(thandle_t, void*, toff_t) {}

    std::vector<std::uint8_t> data_;
    std::size_t pos_ = 0;
};

}  // namespace qnmtest
