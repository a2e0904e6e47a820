// streamdump's readers on arbitrary bytes: the fax-frame parser, then streamdump's whole report (listing only) by
// the reader the bytes' opening names: the fax dump (frame and libtiff decoding of each page), the QR6, QNL or QNM
// print-stream dump.
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

#include "dump_stream.h"
#include "fax_stream.h"
#include "print_stream.h"

namespace {
std::FILE* Sink() {
    static std::FILE* sink = std::fopen("/dev/null", "w");
    return sink;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    streamdump::fax::Job job;
    std::string why;
    size_t where = 0;
    const bool sound = streamdump::fax::parse_fax_stream(bytes, &job, &why, &where);
    if (!sound && where > size) std::abort();  // an error is reported inside the stream
    for (auto page : job.pages) {
        if (page.data() < data || page.data() + page.size() > data + size) std::abort();
    }
    for (const auto& c : job.commands) (void)streamdump::fax::describe(c);

    const StreamdumpOptions opts;
    const int status = streamdump::dump_stream(bytes, opts, Sink(), Sink());
    if (status != 0 && status != 1) std::abort();  // a listing alone never runs out of memory
    return 0;
}
