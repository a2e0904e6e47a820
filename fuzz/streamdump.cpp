// streamdump's readers on arbitrary bytes: the fax-frame parser, the full fax dump (frame and libtiff decoding of
// each page) and the print-stream dump, listing only.
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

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
    if (streamdump::fax::looks_like_fax(bytes)) {
        streamdump::fax::dump_fax_stream(bytes, opts, Sink(), Sink());
    } else {
        dump_print_stream(bytes, opts, Sink());
    }
    return 0;
}
