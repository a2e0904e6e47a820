// The four-head print head as the decoder sees it (page header marker ending 05).
//
// The head has 150 nozzle rows, numbered 0 to 149 from the top, 8/1200 inch apart; the page's "P" 80 first last
// names the rows its passes drive. A pass "i'" (69 27) carries exactly last - first + 1 nozzle rows, from row
// `first` down: each row is four raster records, black, cyan, yellow, magenta, or one black record when the colour
// mode is plain mono (00 or 30). With F the paper fed since the page header up to and including the feed before
// the pass, nozzle row n prints page line F + 8n - 1200 + lead, where lead, the depth of the page's first row
// below the head's top at the page start, is 0 at 150 rows per inch, 12 at 300, 6 at 600 and 7 at 1200.
#pragma once

#include <cstdint>
#include <string>

#include "print_decode.h"

namespace streamdump::print {

inline constexpr uint8_t kFourHeadMarker = 0x05;
inline constexpr uint8_t kFourHeadPassHeader = 0x27;

struct FourHeadPass {
    int rows = 0;             // nozzle rows in the pass
    int records_per_row = 0;  // 4, or 1 in plain mono
    int first = 0;            // top nozzle row
    int64_t lead = 0;
    int plane(int record) const;        // plane of the record-th record of a row
    int64_t line(int64_t feed, int row) const;  // page line of the pass's row-th nozzle row
};

// The pass layout of a four-head page for the colour mode in force; false with the reason when the page header
// does not allow one.
bool four_head_pass(const Page& page, bool plain_mono, FourHeadPass& out, std::string& why);

// Horizontal dots per inch of a four-head page's rows: the 150-dpi mode widens every pixel to three dots.
int four_head_h_dpi(const Page& page);

}  // namespace streamdump::print
