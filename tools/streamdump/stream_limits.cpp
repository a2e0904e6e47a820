#include "stream_limits.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace streamdump {

namespace {

// An amount of memory for messages: whole megabytes, or whole kilobytes below one megabyte (rounded down when
// `down`, else up).
std::string amount(std::size_t bytes, bool down) {
    const bool mb = bytes >= (std::size_t{1} << 20);
    const std::size_t unit = mb ? std::size_t{1} << 20 : 1024;
    return std::to_string(down ? bytes / unit : (bytes + unit - 1) / unit) + (mb ? " MB" : " KB");
}

}  // namespace

std::string Budget::refusal(const std::string& what, std::size_t bytes) const {
    return what + " would take " + amount(bytes, false) + " more, but only " + amount(left(), true) +
           " of streamdump's " + amount(limit_, false) + " budget are left";
}

std::string preview_of(const PreviewSize& size) {
    return "a preview of " + std::to_string(size.width) + " x " + std::to_string(size.height) + " pixels";
}

std::string page_too_long(int page, std::int64_t fed1200) {
    char inches[32];
    std::snprintf(inches, sizeof inches, "%.2f", static_cast<double>(fed1200) / 1200);
    return "page " + std::to_string(page) + " is fed " + inches + " inches, more than the " +
           std::to_string(kPageLimit1200 / 1200) + " inches a page may take (twice the longest paper, " +
           std::to_string(kLongestPaper1200 / 1200) + " inches)";
}

namespace {

std::string too_long(std::size_t max_bytes) {
    return "the stream is longer than the " + std::to_string(megabytes(max_bytes)) + " MB streamdump reads";
}

}  // namespace

bool read_stream_file(const char* path, std::vector<std::uint8_t>* bytes, std::string* why, std::size_t max_bytes) {
    bytes->clear();
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *why = std::string("cannot open: ") + std::strerror(errno);
        return false;
    }
    // A regular file says how long it is: refused at once when too long, read into a block of its size otherwise.
    // Devices and pipes grow the block as they deliver, up to one byte past the bound.
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        if (static_cast<std::uint64_t>(st.st_size) > max_bytes) {
            close(fd);
            *why = too_long(max_bytes);
            return false;
        }
        bytes->reserve(static_cast<std::size_t>(st.st_size) + 1);
    }
    bool ok = true;
    std::size_t used = 0;
    for (;;) {
        if (used > max_bytes) {
            *why = too_long(max_bytes);
            ok = false;
            break;
        }
        if (bytes->size() - used < (1u << 16)) {
            // Doubling, but never past what the bound needs: the bound plus one byte shows a stream too long.
            const std::size_t want = std::max({bytes->capacity(), 2 * bytes->size(), used + (1u << 16)});
            const std::size_t size = std::min(want, max_bytes + 1 + (1u << 16));
            bytes->reserve(size);
            bytes->resize(size);
        }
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
    bytes->resize(ok ? used : 0);
    if (!ok) bytes->shrink_to_fit();
    return ok;
}

}  // namespace streamdump
