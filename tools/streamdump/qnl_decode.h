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

// The coverage of one plane of a QNL page: rows printed more than once, and rows no record reached although they lie
// amid the page's ink.
//
// The QNL machine feeds over stretches of white without passes: after the last inked row of a stretch it finishes
// the passes it has begun, carries the paper on to the next inked band and starts its passes afresh there. The rows
// it feeds over, and the rows around them that the first and last passes of a stretch reach only in part, are white
// by construction. A row between two rows of ink, no more than a nozzle pitch (16/1200 inch) from each, lies within
// one run of passes, where the passes lay every row: when no record reached such a row, its ink was lost. (A row
// with ink that the machine feeds over leaves no trace in the stream; so the stream shows a missing row only where
// ink lies around it.) Inked rows are those where a record with a dot landed, in any plane.
print::Coverage coverage(const print::Page& page, int plane);

// streamdump's report of a QNL job: the listing, the coverage check of every page and, with --png, the previews.
int dump_qnl_stream(std::span<const uint8_t> bytes, const StreamdumpOptions& opts, std::FILE* out);

}  // namespace streamdump::qnl
