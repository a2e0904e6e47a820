// atpeer: plays an AppleTalk printer for the AppleTalk stand-in. Registers a name in the name table, accepts
// printer-access connections on a loopback port and records the bytes of each into a file.
//
//   atpeer --name OBJECT:TYPE[@ZONE] --out FILE [--table FILE] [--refuse N] [--silent N] [--socket-error]
//          [--drop-after BYTES] [--stall-after BYTES] [--jobs N] [--timeout SECONDS] [--ready FILE]
//
// --refuse N        answers the first N opens "Printer busy" (the client retries)
// --silent N        answers nothing to the first N opens, holding each until the client gives up and closes it
// --socket-error    answers every open "Unable to open PAP socket"
// --drop-after B    takes B bytes of a job, then drops the connection without acknowledging the write that
//                   reached byte B (that write fails on the client's side)
// --stall-after B   takes B bytes of a job, then neither reads nor answers again (a printer that hangs) until the
//                   client closes the connection; the write that reached byte B is never acknowledged
// --jobs N          ends after N accepted jobs (default 1)
// --timeout S       ends after S seconds without a connection or a byte (default 30), also while it holds a silent
//                   open or a stalled job: the peer always stops
// --ready FILE      written (the port and a line end) once the name is registered, for scripts to wait on; "-" is
//                   the standard output, which is closed then, so a reader sees the end of it
// Jobs go to FILE, FILE.2, FILE.3 ... The name's line is removed from the table when atpeer ends, also when it is
// ended by SIGTERM, SIGINT or SIGHUP (it then records what the job holds so far, and ends by that signal). The
// table's folder must be writable: every change of the table writes a new one beside it, under a lock on TABLE.lock.
//
// A job arrives in frames, each a 4-byte little-endian count and that many bytes; each frame taken is acknowledged
// with its count. The recorded file holds the bytes alone.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/AppleTalk.h"

namespace {

struct Options {
    std::string name, out, table, ready;
    long refuse = 0;
    long silent = 0;
    bool socketError = false;
    long dropAfter = -1;
    long stallAfter = -1;
    long jobs = 1;
    int timeout = 30;
};

// The name table is changed by every atpeer that starts or ends, often several at the same moment, and read by
// every lookup. So each change is one step under an exclusive lock: read the table, write the new one beside it,
// rename that over the table. The lock is taken on a file of its own beside the table, not on the table: the rename
// puts a new file at the table's path, and a lock on the file it replaced would not keep out whoever opens the path
// after it. The lock file is never renamed nor removed (a holder that removed it would let the next two lock two
// different files), so one left behind is harmless. A lookup takes no lock: the table is only ever replaced whole,
// so a reader sees the old one or the new one. The new table is not synced to disk: it names running processes,
// which a crash of the machine ends as well; what the rename guards against is a change cut short in the middle.
class TableLock {
public:
    // Blocks until the lock is held; error() is nonzero (an errno value) when it cannot be taken.
    explicit TableLock(const std::string& table) {
        fd_ = ::open((table + ".lock").c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd_ < 0) {
            error_ = errno;
            return;
        }
        while (::flock(fd_, LOCK_EX) != 0) {
            if (errno == EINTR) continue;
            error_ = errno;
            ::close(fd_);
            fd_ = -1;
            return;
        }
    }
    ~TableLock() {
        if (fd_ >= 0) ::close(fd_);  // and the lock with it
    }
    TableLock(const TableLock&) = delete;
    TableLock& operator=(const TableLock&) = delete;
    int error() const { return error_; }

private:
    int fd_ = -1;
    int error_ = 0;
};

std::string failed(const std::string& what, int err) { return what + ": " + std::strerror(err); }

// The table's text; empty when there is none. Whatever stands at the table's path and is no regular file (a link
// planted there, a pipe) holds no table either: it is never opened through, so no file it leads to is read into the
// table that others read, and a pipe does not hold up everyone waiting for the lock.
bool readTable(const std::string& table, std::string& text, std::string& error) {
    text.clear();
    const int fd = ::open(table.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT || errno == ELOOP) return true;
        error = failed(table, errno);
        return false;
    }
    int err = 0;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        err = errno;
    } else if (S_ISREG(st.st_mode)) {
        char buf[4096];
        for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) != 0;) {
            if (n > 0) {
                text.append(buf, static_cast<std::size_t>(n));
            } else if (errno != EINTR) {
                err = errno;
                break;
            }
        }
    }
    ::close(fd);
    if (err != 0) error = failed(table, err);
    return err == 0;
}

// Writes text to a new file beside the table and renames it over the table, which is replaced whole: a link at the
// table's path is replaced, not written through.
bool replaceTable(const std::string& table, const std::string& text, std::string& error) {
    std::string name = table + ".XXXXXX";
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        error = failed(name, errno);
        return false;
    }
    // Readable by every user whose lookups read it, as a table created by opening it for writing always was, not
    // by the owner alone as the new file starts.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    int err = ::fchmod(fd, 0666 & ~mask) == 0 ? 0 : errno;
    for (std::size_t done = 0; err == 0 && done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n > 0) done += static_cast<std::size_t>(n);
        else if (n == 0) err = EIO;
        else if (errno != EINTR) err = errno;
    }
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err == 0) {
        if (::rename(name.c_str(), table.c_str()) == 0) return true;
        error = failed(table, errno);
    } else {
        error = failed(name, err);
    }
    ::unlink(name.c_str());
    return false;
}

// Adds the line to the table, or takes every copy of it out, in one step under the table's lock; false with the
// reason in error when the table could not be changed (it is then as it was).
enum class Change { Add, Remove };
bool changeTable(const std::string& table, const std::string& line, Change change, std::string& error) {
    const TableLock lock(table);
    if (lock.error() != 0) {
        error = failed(table + ".lock", lock.error());
        return false;
    }
    std::string text;
    if (!readTable(table, text, error)) return false;
    std::string changed;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        if (change == Change::Add || l != line) changed += l + "\n";
    if (change == Change::Add) changed += line + "\n";
    return replaceTable(table, changed, error);
}

// Removes our own line again when the peer ends.
struct Registration {
    std::string table, line;
    ~Registration() {
        if (line.empty()) return;
        std::string error;
        if (!changeTable(table, line, Change::Remove, error)) std::cerr << "atpeer: name table: " << error << "\n";
    }
};

// The ending signals are caught only while atpeer waits (every wait is a ppoll with them let through); the handler
// records which one came, and the waits return, so that the loops unwind, the job file is closed and the name's
// line is removed by the ordinary way out.
volatile sig_atomic_t g_endSignal = 0;
sigset_t g_waitMask;  // the mask during a wait: the one atpeer started with, less the ending signals
constexpr int kEndSignals[] = {SIGTERM, SIGINT, SIGHUP};

extern "C" void onEndSignal(int sig) { g_endSignal = sig; }

void catchEndSignals() {
    sigset_t ending;
    sigemptyset(&ending);
    for (int sig : kEndSignals) sigaddset(&ending, sig);
    ::sigprocmask(SIG_BLOCK, &ending, &g_waitMask);
    for (int sig : kEndSignals) sigdelset(&g_waitMask, sig);
    struct sigaction sa {};
    sa.sa_handler = onEndSignal;
    sigemptyset(&sa.sa_mask);
    for (int sig : kEndSignals) ::sigaction(sig, &sa, nullptr);
}

bool ending() { return g_endSignal != 0; }

// Ends the process by the signal that ended atpeer, once everything is cleaned up, so that whoever started it sees
// how it ended.
[[noreturn]] void endBySignal(int sig) {
    ::signal(sig, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    ::raise(sig);  // pending while blocked; delivered when unblocked
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    std::_Exit(128 + sig);
}

// Waits for one descriptor: 1 ready, 0 after `timeout` seconds or once an ending signal came, -1 on an error.
int waitFor(int fd, short events, int timeout) {
    pollfd q{fd, events, 0};
    const timespec limit{timeout, 0};
    for (;;) {
        if (ending()) return 0;
        const int r = ::ppoll(&q, 1, &limit, &g_waitMask);
        if (r >= 0) return r;
        if (errno != EINTR) return -1;
    }
}

// Reads exactly count bytes (into buf, or dropped when buf is null); false at the end of the connection, on an
// error, after timeout seconds without a byte, or on an ending signal.
bool receive(int fd, void* buf, std::size_t count, int timeout) {
    char sink[4096];
    char* p = static_cast<char*>(buf);
    while (count > 0) {
        if (waitFor(fd, POLLIN, timeout) <= 0) return false;
        const std::size_t want = p ? count : std::min(count, sizeof sink);
        const ssize_t n = ::recv(fd, p ? p : sink, want, 0);
        if (n <= 0) return false;
        if (p) p += n;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

// A printer that hangs: reads nothing and answers nothing until the client closes the connection (or timeout
// seconds pass, or an ending signal comes). Only the client's end is watched, not the bytes it sent.
void holdUntilClosed(int fd, int timeout) { waitFor(fd, POLLRDHUP, timeout); }

void sendAll(int fd, const void* bytes, std::size_t count) {
    const char* p = static_cast<const char*>(bytes);
    while (count > 0) {
        const ssize_t n = ::send(fd, p, count, MSG_NOSIGNAL);
        if (n <= 0) return;
        p += n;
        count -= static_cast<std::size_t>(n);
    }
}

void sendLine(int fd, const std::string& s) {
    const std::string line = s + "\n";
    (void)!::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
}

const char kUsage[] =
    "usage: atpeer --name OBJECT:TYPE[@ZONE] --out FILE [--table FILE] [--refuse N] [--silent N] [--socket-error]\n"
    "              [--drop-after BYTES] [--stall-after BYTES] [--jobs N] [--timeout SECONDS] [--ready FILE]\n"
    "plays a printer on the AppleTalk stand-in: registers the name, records each job's bytes\n"
    "  --out FILE          the first job's bytes; later jobs go to FILE.2, FILE.3 ...\n"
    "  --table FILE        the name table (default $NI_ATALK_NAMES, else /tmp/ni-atalk-names)\n"
    "  --refuse N          answer the first N opens \"Printer busy\" (the client waits and tries again)\n"
    "  --silent N          answer nothing to the first N opens (the client gives up on each and tries again)\n"
    "  --socket-error      answer every open \"Unable to open PAP socket\" (the client's process ends)\n"
    "  --drop-after BYTES  take BYTES bytes of a job, then go away (the client's write fails)\n"
    "  --stall-after BYTES take BYTES bytes of a job, then hang: read and answer nothing until the client closes\n"
    "                      (the client's write fails once it has waited its answer time)\n"
    "  --jobs N            end after N jobs (default 1)\n"
    "  --timeout SECONDS   end after SECONDS without a connection or a byte (default 30)\n"
    "  --ready FILE        write the port to FILE once the name is registered (\"-\": standard output)\n"
    "the name is taken out of the table when atpeer ends, also by SIGTERM, SIGINT or SIGHUP\n";

int usage() {
    std::cerr << kUsage;
    return 2;
}

}  // namespace

// Registers the name, serves the jobs, and takes the name out again on every way out.
int serve(const Options& o) {
    const int ls = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (ls < 0 || ::bind(ls, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(ls, 4) != 0 ||
        ::getsockname(ls, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        std::perror("atpeer: listen");
        return 1;
    }
    const int port = ntohs(addr.sin_port);
    Registration reg{o.table, o.name + " " + std::to_string(port)};
    if (std::string error; !changeTable(reg.table, reg.line, Change::Add, error)) {
        std::cerr << "atpeer: name table: " << error << "\n";
        reg.line.clear();
        return 1;
    }
    if (o.ready == "-") {
        std::printf("%d\n", port);
        std::fflush(stdout);
        std::fclose(stdout);
    } else if (!o.ready.empty()) {
        std::ofstream(o.ready) << port << "\n";
    }

    long opens = 0, jobs = 0;
    while (jobs < o.jobs && !ending()) {
        if (waitFor(ls, POLLIN, o.timeout) <= 0) {
            if (ending()) break;
            std::cerr << "atpeer: no connection within " << o.timeout << " s\n";
            return 1;
        }
        const int fd = ::accept4(ls, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        ++opens;
        if (o.socketError) {
            sendLine(fd, "Unable to open PAP socket");
            ::close(fd);
            continue;
        }
        if (opens <= o.refuse) {
            sendLine(fd, "Printer busy");
            ::close(fd);
            continue;
        }
        if (opens <= o.refuse + o.silent) {
            holdUntilClosed(fd, o.timeout);
            ::close(fd);
            continue;
        }
        sendLine(fd, "OK");
        ++jobs;
        const std::string file = jobs == 1 ? o.out : o.out + "." + std::to_string(jobs);
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        long total = 0;
        std::vector<char> frame;
        for (;;) {
            unsigned char head[4];
            if (!receive(fd, head, sizeof head, o.timeout)) break;  // the client closed (or stalled): job done
            const uint32_t count = head[0] | uint32_t{head[1]} << 8 | uint32_t{head[2]} << 16 | uint32_t{head[3]} << 24;
            // The frame that reaches the point where the printer goes away or hangs is taken up to that point and
            // never acknowledged.
            enum class End { None, Drop, Stall } end = End::None;
            const long reach = total + static_cast<long>(count);
            long cut = reach;
            if (o.dropAfter >= 0 && reach >= o.dropAfter) {
                cut = o.dropAfter;
                end = End::Drop;
            }
            if (o.stallAfter >= 0 && reach >= o.stallAfter && (end == End::None || o.stallAfter < cut)) {
                cut = o.stallAfter;
                end = End::Stall;
            }
            const auto take = static_cast<uint32_t>(cut - total);
            frame.resize(take);
            if (!receive(fd, frame.data(), take, o.timeout)) break;
            out.write(frame.data(), take);
            total += take;
            if (end == End::Drop) {
                // Gone hard, as a printer that goes away: the frame is not acknowledged, so its write fails.
                const linger hard{1, 0};
                ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
                break;
            }
            if (end == End::Stall) {
                out.flush();  // what it holds can be seen while it hangs
                holdUntilClosed(fd, o.timeout);
                break;
            }
            if (!receive(fd, nullptr, count - take, o.timeout)) break;
            sendAll(fd, head, sizeof head);
        }
        out.close();
        ::close(fd);
        std::cerr << "atpeer: job " << jobs << ": " << total << " bytes\n";
    }
    ::close(ls);
    return 0;
}  // the name's line goes here, whichever way out was taken

int main(int argc, char** argv) {
    Options o;
    o.table = ATStandinNameTable();
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const char* v = nullptr;
        if (a == "--help" || a == "-h") {
            std::cout << kUsage;
            return 0;
        }
        if (a == "--socket-error") o.socketError = true;
        else if (a == "--name" && (v = value())) o.name = v;
        else if (a == "--out" && (v = value())) o.out = v;
        else if (a == "--table" && (v = value())) o.table = v;
        else if (a == "--ready" && (v = value())) o.ready = v;
        else if (a == "--refuse" && (v = value())) o.refuse = std::atol(v);
        else if (a == "--silent" && (v = value())) o.silent = std::atol(v);
        else if (a == "--drop-after" && (v = value())) o.dropAfter = std::atol(v);
        else if (a == "--stall-after" && (v = value())) o.stallAfter = std::atol(v);
        else if (a == "--jobs" && (v = value())) o.jobs = std::atol(v);
        else if (a == "--timeout" && (v = value())) o.timeout = std::atoi(v);
        else return usage();
    }
    if (o.name.empty() || o.out.empty() || o.name.find(' ') != std::string::npos || o.jobs < 1) return usage();

    catchEndSignals();
    const int status = serve(o);
    if (const int sig = g_endSignal) {
        std::cerr << "atpeer: ended by signal " << sig << "\n";
        endBySignal(sig);
    }
    return status;
}
