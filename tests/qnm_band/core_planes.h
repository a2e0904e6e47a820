// A stream's rebuilt page against the halftoned rows the core recorded (PlaneRecorder).
#pragma once

#include <cstddef>
#include <string>

#include "plane_recorder.h"
#include "print_decode.h"

namespace qnmtest {

// The page's rebuilt planes against the core's rows from..from+count-1 (white where the stream printed nothing):
// every row of every printed plane once, each the core's, nothing below the page. Empty when they agree.
inline std::string CompareWithCore(const streamdump::print::Page& page, const PlaneRecorder& rec, std::size_t from,
                                   std::size_t count) {
    namespace sp = streamdump::print;
    if (page.row_bytes != rec.row_bytes) return "row length " + std::to_string(page.row_bytes);
    if (page.inked_rows() > count) return "dots below the page";
    for (int k : sp::printed_planes(page)) {
        const sp::Coverage c = sp::coverage(page, k, page.inked_rows());
        if (c.missing || c.repeated)
            return "plane " + std::to_string(k) + ": " + std::to_string(c.missing) + " rows missing, " +
                   std::to_string(c.repeated) + " repeated";
        for (std::size_t r = 0; r < count; ++r) {
            const uint8_t* want = rec.Row(k, from + r);
            for (std::size_t b = 0; b < rec.row_bytes; ++b)
                if ((r < page.rows ? page.row(k, r)[b] : 0) != want[b])
                    return "plane " + std::to_string(k) + " row " + std::to_string(r) + " differs";
        }
    }
    return "";
}

}  // namespace qnmtest
