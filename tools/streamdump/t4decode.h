// Decoding of ITU-T T.4 one-dimensional (Modified Huffman) fax pages through libtiff's CCITT Group 3 decoder.
//
// The page data is expected in the form the machine takes it: an EOL, each line followed by an EOL, and the
// return-to-control signal (six EOLs in a row) at the end, codes packed from the top bit down without fill bits.
// The frame (EOL positions, line count, RTC, trailing bits) is checked here; the run codes themselves are decoded
// only by libtiff, so this stays independent of any encoder of ours.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace t4decode {

inline constexpr uint32_t kFaxWidth = 1728;

// Where the EOLs of a page are: bit positions of the final 1 bit of each EOL (bit 0 = top bit of byte 0).
struct Frame {
    std::vector<uint64_t> eols;
    uint32_t lines = 0;  // coded lines (EOLs less the leading one and the five extra of the RTC)
};

// Finds every EOL (at least eleven 0 bits then a 1; no code of the tables holds or makes eleven 0 bits in a row)
// and checks the frame: the data starts with an EOL, ends with six EOLs in a row followed only by fewer than
// eight 0 bits, and every line between two EOLs holds some code. Returns false with a reason otherwise, also for a
// page of more than `max_lines` lines (found without keeping more EOLs than such a page has).
bool scan_frame(std::span<const uint8_t> data, Frame* frame, std::string* why, uint32_t max_lines = UINT32_MAX);

struct Page {
    uint32_t width = kFaxWidth;
    uint32_t lines = 0;
    std::vector<uint8_t> bits;  // lines x (width / 8) bytes, leftmost dot in the top bit, 1 = black

    bool black(uint32_t x, uint32_t y) const { return (bits[y * (width / 8) + x / 8] >> (7 - x % 8)) & 1; }
};

// Decodes `lines` Modified Huffman lines of `width` dots (a multiple of 8) with libtiff (Compression CCITT
// Group 3, Group3Options 0). Any error or warning of the decoder (bad code, line length mismatch, premature EOF
// or EOL) fails the decoding, with libtiff's message in *why.
bool decode_lines(std::span<const uint8_t> data, uint32_t width, uint32_t lines, Page* page, std::string* why);

// scan_frame, then decode_lines with the frame's line count.
bool decode_page(std::span<const uint8_t> data, Page* page, std::string* why, uint32_t width = kFaxWidth,
                 uint32_t max_lines = UINT32_MAX);

}  // namespace t4decode
