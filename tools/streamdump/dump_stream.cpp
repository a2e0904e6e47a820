/*
 * Picks the reader for a stream by trying each format's test in turn, and turns memory exhaustion
 * in any reader into status 2.
 */
#include "dump_stream.h"

#include <new>

#include "fax_stream.h"
#include "print_qr6.h"
#include "qnl_decode.h"

namespace streamdump {

int dump_stream(std::span<const std::uint8_t> bytes, const StreamdumpOptions& opts, std::FILE* out, std::FILE* err) {
    try {
        // The first match wins; the print stream has no test and takes whatever is left.
        if (fax::looks_like_fax(bytes)) return fax::dump_fax_stream(bytes, opts, out, err);
        if (qr6::looks_like_qr6(bytes)) return qr6::dump_qr6_stream(bytes, opts, out);
        if (qnl::looks_like_qnl(bytes)) return qnl::dump_qnl_stream(bytes, opts, out);
        return dump_print_stream(bytes, opts, out);
    } catch (const std::bad_alloc&) {
        std::fputs("streamdump: out of memory\n", err);
        return 2;
    }
}

}  // namespace streamdump
