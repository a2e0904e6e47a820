// streamdump [--png OUT] [--scale N] FILE
//
// Lists the machine command stream in FILE, one line per command, and checks it. A fax job (one that starts with
// the 00 byte and the universal exit) is read here; anything else is read as a print stream. With --png the pages
// are rendered: a fax page as a 1728-dot-wide black-and-white PNG; a one-page job goes to OUT itself, a job of
// several pages to OUT-1.png, OUT-2.png, ... (a ".png" ending of OUT is dropped first).
//
// Exit status: 0 the stream is sound, 1 it is not (the reason on stderr), 2 usage, file or image errors.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fax_stream.h"
#include "print_qr6.h"
#include "print_stream.h"

namespace {

int usage() {
    std::fputs("usage: streamdump [--png OUT] [--scale N] FILE\n", stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    StreamdumpOptions opts;
    const char* file = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--png") == 0) {
            if (i + 1 >= argc) {
                return usage();
            }
            opts.png_out = argv[++i];
        } else if (std::strcmp(argv[i], "--scale") == 0) {
            if (i + 1 >= argc) {
                return usage();
            }
            char* end = nullptr;
            const long n = std::strtol(argv[++i], &end, 10);
            if (*end != '\0' || n < 1 || n > 64) {
                std::fputs("streamdump: --scale takes a whole number from 1 to 64\n", stderr);
                return 2;
            }
            opts.scale = static_cast<int>(n);
        } else if (file == nullptr && argv[i][0] != '-') {
            file = argv[i];
        } else {
            return usage();
        }
    }
    if (file == nullptr) {
        return usage();
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "streamdump: cannot open %s\n", file);
        return 2;
    }
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        std::fprintf(stderr, "streamdump: cannot read %s\n", file);
        return 2;
    }
    if (streamdump::fax::looks_like_fax(bytes)) {
        return streamdump::fax::dump_fax_stream(bytes, opts, stdout, stderr);
    }
    if (streamdump::qr6::looks_like_qr6(bytes)) {
        return streamdump::qr6::dump_qr6_stream(bytes, opts, stdout);
    }
    return dump_print_stream(bytes, opts, stdout);
}
