// streamdump [--png OUT] [--scale N] FILE
//
// Lists the machine command stream in FILE, one line per command, and checks it. A fax job (one that starts with
// the 00 byte and the universal exit) is read here; anything else is read as a print stream. With --png the pages
// are rendered: a fax page as a 1728-dot-wide black-and-white PNG; a one-page job goes to OUT itself, a job of
// several pages to OUT-1.png, OUT-2.png, ... (a ".png" ending of OUT is dropped first).
//
// A print page is rendered with one pixel per N x N dots of --scale N (1 to 64), in the page's proportions. Without
// --scale each page gets the smallest scale whose preview fits what the budget has left (1, one pixel a dot, for
// most pages; 2 or 3 for an A4 or Legal page of the finest modes), and a line on stderr names the page, the scale
// and why when that is not 1. A --scale whose preview does not fit is an error.
//
// Exit status: 0 the stream is sound, 1 it is not (the reason on stderr), 2 usage, file or image errors (a preview
// that does not fit at the --scale given among them), or a listing that could not be written.
//
// Whatever the stream asks for, streamdump reads at most kMaxStreamBytes of it and holds at most kBudgetBytes for
// its pages, listing and previews (stream_limits.h); a page may feed at most twice the longest paper.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "dump_stream.h"
#include "stream_limits.h"

namespace {

int usage() {
    std::fputs("usage: streamdump [--png OUT] [--scale N] FILE\n"
               "  lists and checks the machine's command stream in FILE (exit 0 sound, 1 not, 2 usage or I/O errors)\n"
               "  --png OUT   render the pages to OUT (OUT-1.png, OUT-2.png, ... for several pages)\n"
               "  --scale N   one preview pixel per N x N dots, 1 to 64; without it each page takes the smallest scale\n"
               "              whose preview fits streamdump's memory budget (a note on stderr when that is not 1)\n",
               stderr);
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
            if (*end != '\0' || n < 1 || n > streamdump::kMaxScale) {
                std::fprintf(stderr, "streamdump: --scale takes a whole number from 1 to %d\n", streamdump::kMaxScale);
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
    std::vector<uint8_t> bytes;
    std::string why;
    bool read = false;
    try {
        read = streamdump::read_stream_file(file, &bytes, &why);
    } catch (const std::bad_alloc&) {
        why = "out of memory";
    }
    if (!read) {
        std::fprintf(stderr, "streamdump: %s: %s\n", file, why.c_str());
        return 2;
    }
    int status = streamdump::dump_stream(bytes, opts, stdout, stderr);
    // A listing that did not reach its reader must not pass for a sound stream.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "streamdump: cannot write the listing: %s\n", std::strerror(errno));
        if (status == 0) status = 2;
    }
    return status;
}
