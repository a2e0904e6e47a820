/*
 * Checks the frame of a one-dimensional T.4 page bit by bit, then has libtiff decode the run
 * codes. decode_page runs scan_frame first and hands its line count to decode_lines, which stores
 * the coded bytes unchanged as the one strip of a TIFF in memory, closes it, reopens it and
 * decodes that strip. Both libtiff handles report into one message vector, and that vector decides
 * the result: a good page leaves exactly one expected message per line.
 */
#include "t4decode.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

namespace t4decode {

namespace {

// Bit 0 is the top bit of byte 0, so bit 11 is data[1] >> 4. There is no bounds check: i must stay
// below eight times the size.
int bit_at(std::span<const uint8_t> data, uint64_t i) { return (data[i / 8] >> (7 - i % 8)) & 1; }

// A growable in-memory file for TIFFClientOpen.
struct MemFile {
    std::vector<uint8_t> bytes;
    // May lie past the end after a seek: mem_read then returns 0, and mem_write fills the gap with
    // zeros.
    uint64_t pos = 0;
};

tmsize_t mem_read(thandle_t h, void* buf, tmsize_t n) {
    auto* f = static_cast<MemFile*>(h);
    if (n <= 0 || f->pos >= f->bytes.size()) {
        return 0;
    }
    const auto take = std::min<uint64_t>(static_cast<uint64_t>(n), f->bytes.size() - f->pos);
    std::memcpy(buf, f->bytes.data() + f->pos, take);
    f->pos += take;
    return static_cast<tmsize_t>(take);
}

tmsize_t mem_write(thandle_t h, void* buf, tmsize_t n) {
    auto* f = static_cast<MemFile*>(h);
    if (n <= 0) {
        return 0;
    }
    // Only a write that passes the end grows the file; one inside it overwrites in place, as when
    // a header is patched later.
    if (f->pos + n > f->bytes.size()) {
        f->bytes.resize(f->pos + n);
    }
    std::memcpy(f->bytes.data() + f->pos, buf, static_cast<size_t>(n));
    f->pos += n;
    return n;
}

toff_t mem_seek(thandle_t h, toff_t off, int whence) {
    auto* f = static_cast<MemFile*>(h);
    uint64_t base = 0;
    if (whence == SEEK_CUR) {
        base = f->pos;
    } else if (whence == SEEK_END) {
        base = f->bytes.size();
    }
    // SEEK_SET falls through with base 0. The sum is unsigned, so a negative offset passed as a
    // huge one wraps round to the right position.
    f->pos = base + off;
    return f->pos;
}

// Frees nothing: the MemFile belongs to decode_lines, which reads it again after the writing
// handle is closed.
int mem_close(thandle_t) { return 0; }
toff_t mem_size(thandle_t h) { return static_cast<MemFile*>(h)->bytes.size(); }
// Returning 0 tells libtiff that no mapping is to be had, so it goes through mem_read.
int mem_map(thandle_t, void**, toff_t*) { return 0; }
void mem_unmap(thandle_t, void*, toff_t) {}

// Every libtiff message of one handle, errors and warnings alike.
int collect(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
    auto* msgs = static_cast<std::vector<std::string>*>(user);
    char buf[512];
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    msgs->push_back(module != nullptr ? std::string(module) + ": " + buf : std::string(buf));
    // Nonzero marks the message as handled, so libtiff does not pass it on to its global handler.
    return 1;
}

// Joins at most four messages, starting at `from`; a start at or past the end gives "no message".
std::string joined(const std::vector<std::string>& msgs, size_t from = 0) {
    std::string s;
    for (size_t i = from; i < msgs.size() && i < from + 4; ++i) {
        s += (s.empty() ? "" : "; ") + msgs[i];
    }
    return s.empty() ? "no message" : s;
}

struct OptionsDeleter {
    void operator()(TIFFOpenOptions* o) const { TIFFOpenOptionsFree(o); }
};
struct TiffDeleter {
    void operator()(TIFF* t) const { TIFFClose(t); }
};

std::unique_ptr<TIFF, TiffDeleter> open(MemFile& f, const char* mode, std::vector<std::string>* msgs) {
    // The options are needed only during the open call and are freed on return. `f` and `msgs`
    // must outlive the handle, which keeps using both, even while closing.
    std::unique_ptr<TIFFOpenOptions, OptionsDeleter> opts(TIFFOpenOptionsAlloc());
    TIFFOpenOptionsSetErrorHandlerExtR(opts.get(), collect, msgs);
    TIFFOpenOptionsSetWarningHandlerExtR(opts.get(), collect, msgs);
    return std::unique_ptr<TIFF, TiffDeleter>(TIFFClientOpenExt("t4", mode, &f, mem_read, mem_write, mem_seek,
                                                                mem_close, mem_size, mem_map, mem_unmap, opts.get()));
}

}  // namespace

bool scan_frame(std::span<const uint8_t> data, Frame* frame, std::string* why, uint32_t max_lines) {
    frame->eols.clear();
    frame->lines = 0;
    auto fail = [&](std::string m) {
        if (why != nullptr) {
            *why = std::move(m);
        }
        return false;
    };
    const uint64_t nbits = static_cast<uint64_t>(data.size()) * 8;
    // A page of max_lines lines has that many EOLs, one before them and five more in its return-to-control signal.
    const uint64_t max_eols = static_cast<uint64_t>(max_lines) + 6;
    // Length of the current run of 0 bits, carried across byte borders. A 1 after eleven or more
    // of them ends an EOL; any 1 starts the count afresh.
    uint64_t zeros = 0;
    for (uint64_t i = 0; i < nbits; ++i) {
        if (bit_at(data, i) == 0) {
            ++zeros;
            continue;
        }
        if (zeros >= 11) {
            if (frame->eols.size() >= max_eols) {
                frame->eols.clear();
                return fail("the page has more than " + std::to_string(max_lines) + " lines");
            }
            frame->eols.push_back(i);
        }
        zeros = 0;
    }
    // An EOL at the very start has its 1 at bit 11. Further 0 bits ahead of it would move that
    // position, so they are refused too.
    if (data.size() < 2 || frame->eols.empty() || frame->eols.front() != 11) {
        return fail("the data does not start with an EOL");
    }
    const auto& e = frame->eols;
    const size_t n = e.size();
    if (n < 6) {
        return fail("no return-to-control signal (" + std::to_string(n) + " EOLs)");
    }
    // Six EOLs in a row have five gaps between their final 1 bits, each exactly 12: eleven 0 bits
    // and the 1. The n < 6 check above keeps k - 1 in range.
    for (size_t k = n - 5; k < n; ++k) {
        if (e[k] - e[k - 1] != 12) {
            return fail("the data does not end with six EOLs in a row");
        }
    }
    // After the RTC only the zero bits that complete its last byte.
    const uint64_t tail = nbits - 1 - e.back();
    if (tail >= 8) {
        return fail("the return-to-control signal is followed by " + std::to_string(tail) + " more bits");
    }
    // Between the leading EOL and the RTC: lines, each ended by an EOL, none empty.
    for (size_t k = 1; k + 5 < n; ++k) {
        if (e[k] - e[k - 1] <= 12) {
            return fail("line " + std::to_string(k) + " is empty (two EOLs in a row before the end of the page)");
        }
    }
    frame->lines = static_cast<uint32_t>(n - 6);
    return true;
}

bool decode_lines(std::span<const uint8_t> data, uint32_t width, uint32_t lines, Page* page, std::string* why) {
    page->width = width;
    page->lines = lines;
    // Set before any check. The dots are copied in only at the very end, so a failed call leaves a
    // page of the asked size, all white.
    page->bits.assign(static_cast<size_t>(lines) * (width / 8), 0);
    auto fail = [&](std::string m) {
        if (why != nullptr) {
            *why = std::move(m);
        }
        return false;
    };
    if (width == 0 || width % 8 != 0) {
        return fail("the line width must be a positive multiple of 8");
    }
    if (lines == 0) {
        return true;
    }
    // libtiff's one-dimensional decoder keeps room for only `width` runs when the width is a multiple of 32, one
    // short of a line that starts black and changes colour at every dot. So the lines are decoded 32 dots wider,
    // and each must then report exactly one early end, at exactly `width` dots.
    const uint32_t wide = width + 32;
    std::vector<std::string> msgs;
    MemFile file;
    {
        auto out = open(file, "w", &msgs);
        if (!out) {
            return fail("libtiff: " + joined(msgs));
        }
        TIFF* t = out.get();
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, wide);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, lines);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
        // One strip holds the whole page. The message check below relies on it, as it looks for
        // strip 0 and counts lines from its top.
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, lines);
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX3);
        TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, 0);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(t, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        // TIFFWriteRawStrip takes a non-const buffer, so it gets a copy. The codes are stored as
        // they are, not encoded again.
        std::vector<uint8_t> raw(data.begin(), data.end());
        if (TIFFWriteRawStrip(t, 0, raw.data(), static_cast<tmsize_t>(raw.size())) < 0) {
            return fail("libtiff: " + joined(msgs));
        }
    }  // closing writes the directory
    // Also catches what closing reported. The vector must be empty from here on, since the check
    // below takes message y to be about line y.
    if (!msgs.empty()) {
        return fail("libtiff: " + joined(msgs));
    }
    file.pos = 0;
    auto in = open(file, "rm", &msgs);
    if (!in) {
        return fail("libtiff: " + joined(msgs));
    }
    // For 1728 dots the decoder works 1760 wide: 220 bytes a row, of which the first 216 are kept.
    const size_t wideRow = wide / 8;
    std::vector<uint8_t> strip(static_cast<size_t>(lines) * wideRow);
    const tmsize_t want = static_cast<tmsize_t>(strip.size());
    const tmsize_t got = TIFFReadEncodedStrip(in.get(), 0, strip.data(), want);
    if (got != want) {
        return fail("libtiff: " + joined(msgs));
    }
    const std::string tail = ", expected " + std::to_string(wide) + ")";
    for (uint32_t y = 0; y < lines; ++y) {
        const std::string at = " at line " + std::to_string(y) + " of strip 0 (got ";
        if (y >= msgs.size() || msgs[y].find(at + std::to_string(width) + tail) == std::string::npos) {
            return fail("line " + std::to_string(y) + " is not " + std::to_string(width) +
                        " dots long: libtiff: " + joined(msgs, std::min<size_t>(y, msgs.size())));
        }
    }
    // The loop has proved there are at least `lines` messages, so this finds surplus ones, and
    // only those are reported.
    if (msgs.size() != lines) {
        return fail("libtiff: " + joined(msgs, lines));
    }
    const size_t rowBytes = width / 8;
    for (uint32_t y = 0; y < lines; ++y) {
        std::memcpy(&page->bits[y * rowBytes], &strip[y * wideRow], rowBytes);
    }
    return true;
}

// A refused frame leaves *page untouched. Passing the scan first matters because its line count
// sizes the buffers in decode_lines.
bool decode_page(std::span<const uint8_t> data, Page* page, std::string* why, uint32_t width, uint32_t max_lines) {
    Frame frame;
    if (!scan_frame(data, &frame, why, max_lines)) {
        return false;
    }
    return decode_lines(data, width, frame.lines, page, why);
}

}  // namespace t4decode
