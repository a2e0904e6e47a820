// What streamdump hands to the reader of print streams (anything that does not start as a fax job).
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

#include "stream_limits.h"

struct StreamdumpOptions {
    std::string png_out;  // --png OUT: where to render the pages; empty: listing only
    // --scale N: print pages are rendered with one pixel per N x N dots, in the page's proportions, or not at all when
    // that does not fit the budget. 0 (no --scale): each page at the smallest scale whose preview fits what the budget
    // has left, a line on the standard error stream naming it when it is not 1.
    int scale = 0;
    // What the reader of the stream may hold at once: the job's rebuilt pages, its listing and a page's preview.
    std::size_t budget_bytes = streamdump::kBudgetBytes;
    // The budget to draw on instead of one of budget_bytes of the reader's own: a caller that wants to know what the
    // reading held (Budget::peak) hands its own.
    streamdump::Budget* budget = nullptr;
};

// Lists the print stream to `out`, checks it, and renders its pages when asked. Returns the exit status of
// streamdump: 0 the stream is sound, 1 it is not (the reason on stderr), 2 it could not be read or written.
int dump_print_stream(std::span<const uint8_t> bytes, const StreamdumpOptions& opts, std::FILE* out);
