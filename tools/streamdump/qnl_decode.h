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

// Decodes a whole job. The coder of coded records follows the compression command (06 word-run, 02 PackBits). What
// the job keeps comes out of `budget` when given, else out of a budget of the decoder's own (kBudgetBytes). With
// `listing_out` the listing is written there as the stream is read instead of being kept in the job.
print::Job decode_qnl_stream(std::span<const uint8_t> bytes, bool keep_listing = false, Budget* budget = nullptr,
                             std::FILE* listing_out = nullptr);

// The coverage of one plane of a QNL page: rows printed more than once, and rows that the passes left out amid the
// plane's ink.
//
// A stream shows ink only where records carry it, so it shows a lost row only where the plane's ink lies around it.
// And the QNL machine prints a page in runs of passes, between which it leaves rows out on purpose: over a white
// stretch it finishes the passes it has begun, carries the paper on to the next inked band in one feed and starts
// its passes afresh there; the first passes of a run reach above its first row, the last ones below its last row,
// and a run's last pass is left out altogether when it has nothing to print. The rows so left out are white by
// construction. A row of a plane counts as lost when
// - no record reached it,
// - the plane has ink within a nozzle pitch (16/1200 inch) above and below it, where a run is printing, and
// - the passes whose nozzles lie on its lines went on below it (the 16 lines of a nozzle pitch each have their own
//   passes): within a run they lay every row, so leaving one out is a fault. Rows after the last pass on their lines
//   are the end of a run, which the machine may cut short where nothing is left to print.
print::Coverage coverage(const print::Page& page, int plane);

// streamdump's report of a QNL job: the listing, the coverage check of every page and, with --png, the previews.
int dump_qnl_stream(std::span<const uint8_t> bytes, const StreamdumpOptions& opts, std::FILE* out);

}  // namespace streamdump::qnl
