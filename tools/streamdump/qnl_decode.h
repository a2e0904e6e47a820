// Independent decoder of the QNL print command stream.
//
// Written from the command descriptions: job header (filler, header escape, initialise, mode commands), page
// header (page start, paper size, origins), colour mode, feeds, passes and raster records, form feed and reset.
// Each pass is placed by the paper fed since the page header and the geometry of the two heads (75 nozzles
// 16/1200 inch apart, the second head 8/1200 inch below the first; rows of the 1200-dpi class sit seven lines
// lower on the heads); the rebuilt pages use the print decoder's page record, so its coverage check and preview
// apply unchanged.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>

#include "print_decode.h"
#include "print_stream.h"

namespace streamdump::qnl {

// True when the stream starts like a QNL job: NUL filler, then 1B 7C 01 00 04.
bool looks_like_qnl(std::span<const uint8_t> bytes);

// Decodes a whole job. The coder of coded records follows the compression command (06 word-run, 02 PackBits).
print::Job decode_qnl_stream(std::span<const uint8_t> bytes, bool keep_listing = false);

// streamdump's report of a QNL job: the listing, the coverage check of every page and, with --png, the previews.
int dump_qnl_stream(std::span<const uint8_t> bytes, const StreamdumpOptions& opts, std::FILE* out);

}  // namespace streamdump::qnl
