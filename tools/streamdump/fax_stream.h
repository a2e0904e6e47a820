// Reader of fax job streams, written from the machine's fax command language:
//
//   00  ESC "%-12345X@PJL" LF  "@PJL ENTER LANGUAGE=FCL" LF  ESC "RESOLUTION[FINE]" LF  ESC "COLOR[MONO]" LF
//   per destination:  ESC "DIALNUM[" number "]" LF  ESC "SENDFAX[]" LF
//   per page:         ESC "PUTDATA[" count "," count bytes of T.4 data "]" LF
//   ESC "%-12345X"
//
// The T.4 data of each page is decoded by libtiff (t4decode), never by the code that made it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "print_stream.h"
#include "t4decode.h"

namespace streamdump::fax {

// The most lines a fax page may have: the page limit at the 198 lines per inch of the fax path.
inline constexpr uint32_t kFaxPageLines = static_cast<uint32_t>(kPageLimit1200 * 198 / 1200);

enum class Kind { Begin, Enter, Language, Resolution, Colour, Dial, SendFax, PutData, Exit };

struct Command {
    Kind kind = Kind::Begin;
    size_t offset = 0;       // where the command starts in the stream
    size_t size = 0;         // bytes of the whole command
    std::string number;      // Dial: the number's bytes
    size_t data_offset = 0;  // PutData: where the page data starts
    size_t data_size = 0;    // PutData: the count
};

struct Job {
    std::vector<Command> commands;  // as far as the stream could be read
    std::vector<std::string> numbers;
    std::vector<std::span<const uint8_t>> pages;  // each page's T.4 data, inside the stream
};

// True when the stream starts as a fax job does (the 00 byte, or directly the universal exit or "@PJL").
bool looks_like_fax(std::span<const uint8_t> bytes);

// Reads and checks the frame of a fax job: every command in its place and spelled exactly, every dial number of at
// most 255 printable ASCII characters, each put-data count
// in decimal without sign or leading zero and no larger than what follows, "]" LF after the data, the closing
// universal exit and nothing after it. On an error returns false with the reason and its offset; `job` holds the
// commands read before it. Does not decode the page data. The commands kept come out of `budget` when given; a job
// whose commands do not fit is an error.
bool parse_fax_stream(std::span<const uint8_t> bytes, Job* job, std::string* why, size_t* where,
                      Budget* budget = nullptr);

// One listing line for a command (without the newline), e.g. "@86 DIALNUM[5551234]".
std::string describe(const Command& c);

// Where page `index` (from 0) of `pages` is rendered for `--png OUT`: OUT itself for a one-page job, otherwise
// OUT without a ".png" ending, then "-N.png" with N counted from 1.
std::string png_path(const std::string& out, size_t index, size_t pages);

// The whole of `streamdump [--png OUT] FILE` for a fax job: lists every command to `out` (a PUTDATA line also
// gives the page's decoded line count), checks the frame and decodes every page with libtiff; renders the pages
// when asked. A page may have at most kFaxPageLines lines, and the decoded pages come out of a budget of
// opts.budget_bytes. Errors go to `err`. Returns 0 when the job is sound, 1 when it is not, 2 when an image cannot be
// written.
int dump_fax_stream(std::span<const uint8_t> bytes, const StreamdumpOptions& opts, std::FILE* out, std::FILE* err);

}  // namespace streamdump::fax
