// What streamdump hands to the reader of print streams (anything that does not start as a fax job).
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

#include "stream_limits.h"

struct StreamdumpOptions {
    std::string png_out;  // --png OUT: where to render the pages; empty: listing only
    int scale = 1;        // --scale N: print pages are rendered with one pixel per N x N dots, in the page's proportions
    // What the reader of the stream may hold at once: the job's rebuilt pages, its listing and a page's preview.
    std::size_t budget_bytes = streamdump::kBudgetBytes;
};

// Lists the print stream to `out`, checks it, and renders its pages when asked. Returns the exit status of
// streamdump: 0 the stream is sound, 1 it is not (the reason on stderr), 2 it could not be read or written.
int dump_print_stream(std::span<const uint8_t> bytes, const StreamdumpOptions& opts, std::FILE* out);
