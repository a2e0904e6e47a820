// Cheap checks of a finished job's device stream with streamdump's independent readers: a print stream parses and
// every dot it rebuilds lies inside the page; a fax stream parses into its pages. A failed check prints why and
// aborts, so that both libFuzzer and the replay test stop on it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

#include "engine_job.h"
#include "fax_stream.h"
#include "print_decode.h"

namespace fuzzjob {

[[noreturn]] inline void Fail(const std::string& why) {
    std::fprintf(stderr, "fuzz check failed: %s\n", why.c_str());
    std::abort();
}

inline void Require(bool ok, const std::string& why) {
    if (!ok) Fail(why);
}

// Dots of `bandDots` at the band resolution, counted at a device resolution (rounded up).
inline uint64_t AtDevice(uint64_t bandDots, int deviceDpi, uint32_t bandResolution) {
    return (bandDots * static_cast<uint64_t>(deviceDpi) + bandResolution - 1) / bandResolution;
}

// One past the last inked dot of any row of any plane.
inline std::size_t InkedColumns(const streamdump::print::Page& p) {
    if (p.row_bytes == 0 || p.bits_per_dot <= 0) return 0;
    std::size_t end = 0;
    for (int k = 0; k < streamdump::print::kPlanes; ++k) {
        const auto& plane = p.planes[k];
        const std::size_t rows = plane.size() / p.row_bytes;
        for (std::size_t r = 0; r < rows; ++r) {
            const uint8_t* row = plane.data() + r * p.row_bytes;
            for (std::size_t b = p.row_bytes; b * 8 / p.bits_per_dot > end; --b) {
                const uint8_t v = row[b - 1];
                if (v == 0) continue;
                int last = 7;  // lowest set bit is the rightmost dot
                while (((v >> (7 - last)) & 1) == 0) --last;
                end = std::max(end, ((b - 1) * 8 + last) / p.bits_per_dot + 1);
                break;
            }
        }
    }
    return end;
}

// A print job's stream: sound for the decoder, `pages` pages, each ended by a form feed, the job by a reset, and
// every inked dot within the page's height and within its width as the two-head core prints it (rounded down to
// whole groups of 16 pixels).
inline void CheckPrintStream(std::span<const uint8_t> bytes, const Settings& s, std::size_t pages) {
    namespace sp = streamdump::print;
    Require(sp::looks_like_print_stream(bytes), "the stream does not start as a print job");
    const sp::Job job = sp::decode_print_stream(bytes);
    if (!job.ok()) Fail("decoder: " + job.errors.front());
    Require(job.reset_at_end, "no reset after the last page");
    Require(job.pages.size() == pages,
            "pages " + std::to_string(job.pages.size()) + ", expected " + std::to_string(pages));
    const uint32_t res = BandResolution(s);
    const uint64_t width = Dots(s.page.left, s.page.right, res) & ~uint64_t{15};
    const uint64_t height = Dots(s.page.top, s.page.bottom, res);
    for (const sp::Page& p : job.pages) {
        Require(p.form_feed, "page " + std::to_string(p.number) + " has no form feed");
        if (p.h_dpi() <= 0 || p.v_dpi() <= 0) continue;
        const uint64_t rows = AtDevice(height, p.v_dpi(), res);
        const uint64_t cols = AtDevice(width, p.h_dpi(), res);
        Require(p.inked_rows() <= rows, "page " + std::to_string(p.number) + " inked to row " +
                                            std::to_string(p.inked_rows()) + " of " + std::to_string(rows));
        const std::size_t inkedCols = InkedColumns(p);
        Require(inkedCols <= cols, "page " + std::to_string(p.number) + " inked to column " +
                                       std::to_string(inkedCols) + " of " + std::to_string(cols));
    }
}

// A fax job's stream: the frame parser accepts it and finds `pages` pages, and libtiff decodes every page.
inline void CheckFaxStream(std::span<const uint8_t> bytes, std::size_t pages) {
    namespace fx = streamdump::fax;
    Require(fx::looks_like_fax(bytes), "the stream does not start as a fax job");
    fx::Job job;
    std::string why;
    std::size_t where = 0;
    if (!fx::parse_fax_stream(bytes, &job, &why, &where)) Fail("fax parser at " + std::to_string(where) + ": " + why);
    Require(job.pages.size() == pages,
            "fax pages " + std::to_string(job.pages.size()) + ", expected " + std::to_string(pages));
    static std::FILE* const sink = std::fopen("/dev/null", "w");
    Require(fx::dump_fax_stream(bytes, StreamdumpOptions{}, sink, sink) == 0, "a fax page does not decode");
}

}  // namespace fuzzjob
