// streamdump's report on a whole stream, whatever machine it is for.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>

#include "print_stream.h"

namespace streamdump {

// Hands the stream to the reader its opening names (a fax job, a QR6 job, a QNL job, else the print stream of the
// QNM machines), which lists it to `out`, checks it and renders its pages when asked. Returns streamdump's exit
// status: 0 the stream is sound, 1 it is not (the reason on `err` or the standard error stream), 2 an image could
// not be written or memory ran out after all.
int dump_stream(std::span<const std::uint8_t> bytes, const StreamdumpOptions& opts, std::FILE* out, std::FILE* err);

}  // namespace streamdump
