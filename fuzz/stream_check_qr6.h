// Cheap checks of a finished QR6 job's device stream with streamdump's independent QR6 reader: it parses, every page
// ends with a form feed and the job with a reset, and every dot it rebuilds lies inside the page: no more lines
// than the page has rows, no dot at or beyond the page's width (counted from the right on the mirroring medium).
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "engine_job.h"
#include "print_qr6.h"
#include "stream_check.h"

namespace fuzzjob {

// First and one past the last inked dot of any line of a page, over both bit planes of every ink.
struct DotSpan {
    std::size_t first = SIZE_MAX, end = 0;
};

inline DotSpan InkedDots(const streamdump::qr6::Page& p) {
    DotSpan s;
    for (const auto& [line, l] : p.lines)
        for (int k = 0; k < 4; ++k)
            for (const auto* plane : {&l.bits1[k], &l.bits2[k]})
                for (std::size_t b = 0; b < plane->size(); ++b) {
                    const uint8_t v = (*plane)[b];
                    if (v == 0) continue;
                    for (int bit = 0; bit < 8; ++bit)
                        if (v & (0x80 >> bit)) {
                            s.first = std::min(s.first, b * 8 + bit);
                            s.end = std::max(s.end, b * 8 + bit + 1);
                        }
                }
    return s;
}

inline void CheckQr6Stream(std::span<const uint8_t> bytes, const Settings& s, std::size_t pages) {
    namespace q = streamdump::qr6;
    Require(q::looks_like_qr6(bytes), "the stream does not start as a QR6 job");
    q::Job job;
    std::string why;
    if (!q::decode_qr6(bytes, job, &why)) Fail("decoder: " + why);
    Require(job.reset_at_end, "no reset after the last page");
    Require(job.pages.size() == pages,
            "pages " + std::to_string(job.pages.size()) + ", expected " + std::to_string(pages));
    const uint32_t res = BandResolution(s);
    const uint64_t width = Dots(s.page.left, s.page.right, res);
    const uint64_t height = Dots(s.page.top, s.page.bottom, res);
    const bool mirrored = s.mediaType == 6;
    for (const q::Page& p : job.pages) {
        const std::string page = "page " + std::to_string(p.number);
        Require(p.form_feed, page + " has no form feed");
        if (p.lines.empty()) continue;
        const int pitch = q::line_pitch(p.resolution[1]);
        const uint64_t lines = static_cast<uint64_t>((p.lines.rbegin()->first - p.lines.begin()->first) / pitch + 1);
        const uint64_t rows = AtDevice(height, 1200 / pitch, res);
        Require(lines <= rows, page + " inked over " + std::to_string(lines) + " lines of " + std::to_string(rows));
        const uint64_t cols = AtDevice(width, 150 << std::min<int>(p.resolution[0], 3), res);
        const DotSpan d = InkedDots(p);
        if (d.end == 0) continue;
        const uint64_t reach = mirrored ? p.row_bytes * 8 - d.first : d.end;
        Require(reach <= cols, page + " inked to dot " + std::to_string(reach) + " of " + std::to_string(cols) +
                                   (mirrored ? " (from the right)" : ""));
    }
}

}  // namespace fuzzjob
