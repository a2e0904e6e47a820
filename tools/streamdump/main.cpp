// streamdump [--png OUT] [--scale N] FILE
//
// Lists the machine command stream in FILE, one line per command, and checks it. A fax job (one that starts with
// the 00 byte and the universal exit) is read here; anything else is read as a print stream. With --png the pages
// are rendered: a fax page as a 1728-dot-wide black-and-white PNG; a one-page job goes to OUT itself, a job of
// several pages to OUT-1.png, OUT-2.png, ... (a ".png" ending of OUT is dropped first).
//
// Exit status: 0 the stream is sound, 1 it is not (the reason on stderr), 2 usage, file or image errors, or a listing
// that could not be written.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "fax_stream.h"
#include "print_qr6.h"
#include "print_stream.h"
#include "qnl_decode.h"

namespace {

// The whole file, by checked block reads: a directory, an unreadable file or a failing device is an error, not an
// empty stream.
bool read_file(const char* path, std::vector<uint8_t>* bytes, std::string* why) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *why = std::string("cannot open: ") + std::strerror(errno);
        return false;
    }
    bool ok = true;
    std::size_t used = 0;
    for (;;) {
        if (bytes->size() - used < (1u << 16)) bytes->resize(std::max<std::size_t>(bytes->size() * 2, used + (1u << 16)));
        const ssize_t n = read(fd, bytes->data() + used, bytes->size() - used);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *why = std::string("cannot read: ") + std::strerror(errno);
            ok = false;
            break;
        }
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
    }
    close(fd);
    bytes->resize(used);
    return ok;
}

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
    int status = 2;
    try {
        std::vector<uint8_t> bytes;
        std::string why;
        if (!read_file(file, &bytes, &why)) {
            std::fprintf(stderr, "streamdump: %s: %s\n", file, why.c_str());
            return 2;
        }
        if (streamdump::fax::looks_like_fax(bytes)) {
            status = streamdump::fax::dump_fax_stream(bytes, opts, stdout, stderr);
        } else if (streamdump::qr6::looks_like_qr6(bytes)) {
            status = streamdump::qr6::dump_qr6_stream(bytes, opts, stdout);
        } else if (streamdump::qnl::looks_like_qnl(bytes)) {
            status = streamdump::qnl::dump_qnl_stream(bytes, opts, stdout);
        } else {
            status = dump_print_stream(bytes, opts, stdout);
        }
    } catch (const std::bad_alloc&) {
        std::fputs("streamdump: out of memory\n", stderr);
        return 2;
    }
    // A listing that did not reach its reader must not pass for a sound stream.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "streamdump: cannot write the listing: %s\n", std::strerror(errno));
        if (status == 0) status = 2;
    }
    return status;
}
