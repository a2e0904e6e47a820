// The AppleTalk stand-in: a name table in a text file and printer-access connections over loopback TCP.
#include "platform/AppleTalk.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace {

std::atomic<int> g_stackState{0};
std::atomic<ATExitProc> g_exitProc{nullptr};
std::atomic<ATSleepProc> g_sleepProc{nullptr};
std::mutex g_statusLock;  // guards the two below
std::string g_status;
std::set<int> g_ignoring;  // connections whose replies are discarded

// The real transport gives a printer two minutes of silence before it takes the connection for dead.
constexpr int kDefaultAnswerMs = 120 * 1000;
std::atomic<int> g_answerMs{0};  // 0: from NI_ATALK_ANSWER_MS, else the default

int answerMs() {
    if (const int ms = g_answerMs.load(); ms > 0) return ms;
    if (const char* e = std::getenv("NI_ATALK_ANSWER_MS"); e && *e) {
        char* end = nullptr;
        const long ms = std::strtol(e, &end, 10);
        if (*end == '\0' && ms > 0) return ms < INT_MAX ? static_cast<int>(ms) : INT_MAX;
    }
    return kDefaultAnswerMs;
}

// Waits until the printer's side of fd is ready for `events` (or has failed, which the next call on fd reports).
// False when the printer did nothing for the answer time: a printer silent that long is taken as dead.
bool awaitPrinter(int fd, short events) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point limit = Clock::now() + std::chrono::milliseconds(answerMs());
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(limit - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p{fd, events, 0};
        const int r = ::poll(&p, 1, left < INT_MAX ? static_cast<int>(left) : INT_MAX);
        if (r > 0) return true;
        if (r < 0 && errno != EINTR) return false;
    }
}

// The connection's socket never blocks: every wait for the printer goes through awaitPrinter.
bool sendAll(int fd, const void* bytes, std::size_t count) {
    const char* p = static_cast<const char*>(bytes);
    while (count > 0) {
        const ssize_t n = ::send(fd, p, count, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!awaitPrinter(fd, POLLOUT)) return false;
            continue;
        }
        if (n <= 0) return false;
        p += n;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

// Reads exactly count bytes; false when the connection ends or fails, or the printer stays silent too long.
bool receiveAll(int fd, void* bytes, std::size_t count) {
    char* p = static_cast<char*>(bytes);
    while (count > 0) {
        const ssize_t n = ::recv(fd, p, count, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!awaitPrinter(fd, POLLIN)) return false;
            continue;
        }
        if (n <= 0) return false;
        p += n;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

void setStatus(std::string_view s) {
    std::lock_guard<std::mutex> lock(g_statusLock);
    g_status = s;
}

bool setPart(ATNameString& out, std::string_view s) {
    if (s.size() > sizeof out.str) return false;
    out.len = static_cast<uint8_t>(s.size());
    std::memset(out.str, 0, sizeof out.str);
    if (!s.empty()) std::memcpy(out.str, s.data(), s.size());
    return true;
}

std::string_view part(const ATNameString& s) { return {s.str, s.len <= sizeof s.str ? s.len : sizeof s.str}; }

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

bool matches(std::string_view pattern, std::string_view name) { return pattern == "=" || sameName(pattern, name); }

constexpr std::string_view kApproxMacRoman = "\xC5";  // the wildcard character inside an object

}  // namespace

int checkATStack() { return g_stackState.load(); }

int nbp_parse_entity(ATEntity* entity, const char* name) {
    if (!entity || !name) return -1;
    std::string_view s(name);
    std::string_view zone = "*";
    std::string_view type;
    const auto at = s.find('@');
    if (at != std::string_view::npos) {
        zone = s.substr(at + 1);
        s = s.substr(0, at);
        if (zone.empty() || zone.find('@') != std::string_view::npos) return -1;
    }
    const auto colon = s.find(':');
    if (colon != std::string_view::npos) {
        type = s.substr(colon + 1);
        s = s.substr(0, colon);
        if (type.find(':') != std::string_view::npos) return -1;
    }
    if (s.empty()) return -1;
    ATEntity e{};
    if (!setPart(e.object, s) || !setPart(e.type, type) || !setPart(e.zone, zone)) return -1;
    *entity = e;
    return 0;
}

int nbp_iswild(const ATEntity* entity) {
    if (!entity) return 0;
    const std::string_view object = part(entity->object);
    if (object == "=" || object.find(kApproxMacRoman) != std::string_view::npos) return 1;
    return part(entity->zone) == "=" ? 1 : 0;
}

int nbp_lookup(const ATEntity* entity, ATNameTuple* tuples, int max) {
    if (!entity || !tuples || max < 1) return -1;
    // Read without atpeer's lock: a change of the table renames a whole new one over it, so a lookup reads the
    // table as it was before or after the change, never one half written.
    std::ifstream in(ATStandinNameTable());
    if (!in) return 0;  // no table: nobody has registered a name
    int found = 0;
    std::string line;
    while (found < max && std::getline(in, line)) {
        const auto space = line.rfind(' ');
        if (space == std::string::npos) continue;
        ATEntity e{};
        const std::string name = line.substr(0, space);
        if (nbp_parse_entity(&e, name.c_str()) < 0) continue;
        char* end = nullptr;
        const long port = std::strtol(line.c_str() + space + 1, &end, 10);
        if (port <= 0 || port > 65535) continue;
        const std::string_view zone = part(entity->zone);
        if (!sameName(part(entity->object), part(e.object)) || !matches(part(entity->type), part(e.type)) ||
            !(zone == "*" || matches(zone, part(e.zone))))
            continue;
        tuples[found].entity = e;
        tuples[found].port = static_cast<uint16_t>(port);
        ++found;
    }
    return found;
}

int pap_open(const ATNameTuple* tuple) {
    if (!tuple) return -1;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        setStatus("Unable to open PAP socket");
        return -1;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(tuple->port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A printer that neither takes nor refuses the connection, or takes it and never answers, fails this open
    // once it has been silent for the answer time; the caller's retry rule decides what comes next.
    bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    if (!connected && errno == EINPROGRESS && awaitPrinter(fd, POLLOUT)) {
        int err = 0;
        socklen_t len = sizeof err;
        connected = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
    }
    if (!connected) {
        ::close(fd);
        setStatus("Printer not responding");
        return -1;
    }
    // Every frame waits for its acknowledgement, so no part of a frame may be held back until the printer has
    // acknowledged the part before it, as small segments are by default: against the printer's delayed
    // acknowledgement that cost some 40 ms a frame, 8 s for a letter page.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // The printer's answer: one line.
    std::string answer;
    char c;
    while (answer.size() < 256 && receiveAll(fd, &c, 1) && c != '\n') answer += c;
    if (answer != "OK") {
        ::close(fd);
        setStatus(answer.empty() ? "Printer not responding" : answer);
        return -1;
    }
    return fd;
}

const char* pap_status_get() {
    // The text stays valid until the next failed open; opens and the status query run on the job's thread.
    std::lock_guard<std::mutex> lock(g_statusLock);
    return g_status.c_str();
}

int pap_read_ignore(int fd) {
    // The stand-in's printers send nothing back but the acknowledgements of the protocol itself, so there is
    // nothing to discard; the call is recorded for the tests.
    if (fd < 0) return -1;
    std::lock_guard<std::mutex> lock(g_statusLock);
    g_ignoring.insert(fd);
    return 0;
}

int pap_write(int fd, const char* data, int count, int /*eof*/, int /*flush*/) {
    if (count < 0) return -1;
    if (count == 0) return 0;
    // One frame: the count (4 bytes, little-endian) and the bytes. The printer acknowledges a frame with its count
    // once it has taken every byte of it, so a write returns only when the bytes reached the printer, and a
    // printer that goes away fails the very write it did not take, whatever the timing.
    const auto n = static_cast<uint32_t>(count);
    const unsigned char head[4] = {static_cast<unsigned char>(n), static_cast<unsigned char>(n >> 8),
                                   static_cast<unsigned char>(n >> 16), static_cast<unsigned char>(n >> 24)};
    // A printer that stops taking bytes or acknowledging them fails the write once it has been silent for the
    // answer time, as one that went away does.
    if (!sendAll(fd, head, sizeof head) || !sendAll(fd, data, n)) return -1;
    unsigned char ack[4];
    if (!receiveAll(fd, ack, sizeof ack)) return -1;
    const uint32_t acked = ack[0] | uint32_t{ack[1]} << 8 | uint32_t{ack[2]} << 16 | uint32_t{ack[3]} << 24;
    return acked == n ? 0 : -1;
}

int pap_close(int fd) {
    if (fd < 0) return -1;
    {
        std::lock_guard<std::mutex> lock(g_statusLock);
        g_ignoring.erase(fd);
    }
    return ::close(fd);
}

int ATStandinIgnoresReplies(int fd) {
    std::lock_guard<std::mutex> lock(g_statusLock);
    return g_ignoring.count(fd) != 0 ? 1 : 0;
}

void ATStandinSetStackState(int state) { g_stackState = state; }
void ATStandinSetExitProc(ATExitProc proc) { g_exitProc = proc; }
void ATStandinSetSleepProc(ATSleepProc proc) { g_sleepProc = proc; }
void ATStandinSetAnswerTime(int milliseconds) { g_answerMs = milliseconds > 0 ? milliseconds : 0; }
void ATStandinReset() {
    g_stackState = 0;
    g_answerMs = 0;
    g_exitProc = nullptr;
    g_sleepProc = nullptr;
    setStatus("");
}

void ATExit(int status) {
    if (ATExitProc p = g_exitProc.load()) {
        p(status);
        throw ATExitCalled{status};
    }
    std::exit(status);
}

void ATSleep(unsigned seconds) {
    if (ATSleepProc p = g_sleepProc.load()) return p(seconds);
    ::sleep(seconds);
}
