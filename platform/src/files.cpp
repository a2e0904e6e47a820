// File specifications and data forks over POSIX files.
#include "platform/Files.h"
#include "platform/HIToolbox.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace {

// Keeps the Mac file model on top of POSIX, using a folder table that gives folder paths numeric
// IDs and an open table that maps reference numbers to descriptors. NIMakeFSSpec splits a path
// into a folder ID and a Mac Roman name, FSpOpenDF joins the two again and opens the result, and
// the read, size, position and close calls then work from the reference number. Folder IDs have
// meaning only inside the running process, because the table lives in memory. The tables are
// shared, and every access to them holds the lock.
struct FileState {
    std::mutex lock;
    std::map<SInt32, std::string> folders;  // parID -> folder path
    std::map<SInt16, int> open;             // refNum -> descriptor
    SInt32 nextFolder = 100;
    SInt16 nextRef = 1;
    SInt8 lastPermission = -1;
};

FileState& fs() {
    static FileState* s = new FileState();
    return *s;
}

OSErr fromErrno(int e) {
    switch (e) {
    case ENOENT: return fnfErr;
    case EACCES:
    case EPERM: return permErr;
    default: return ioErr;
    }
}

}  // namespace

extern "C" {

OSErr NIMakeFSSpec(const char* path, FSSpec* file) {
    if (path == nullptr || file == nullptr) return paramErr;
    std::string p = path;
    const size_t slash = p.rfind('/');
    // "/a/b" gives folder "/a" and name "b", "/b" gives "/", and a bare "b" gives ".". A path
    // ending in a slash leaves an empty name, which is refused below.
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : p.substr(0, slash));
    const std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
    CFStringRef s = CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(name.data()),
                                            CFIndex(name.size()), kCFStringEncodingUTF8, false);
    char mac[256] = {};
    const bool ok = s && CFStringGetCString(s, mac, sizeof mac, kCFStringEncodingMacRoman);
    CFRelease(s);
    const size_t n = ok ? std::strlen(mac) : 0;
    if (!ok || n == 0 || n > 63) return bdNamErr;
    FileState& st = fs();
    std::lock_guard<std::mutex> g(st.lock);
    SInt32 id = 0;
    for (const auto& [k, v] : st.folders)
        if (v == folder) id = k;
    // IDs start at 100, so 0 can mean that no entry matched. Folders are compared as text, and a
    // known folder keeps its ID.
    if (id == 0) {
        id = st.nextFolder++;
        st.folders[id] = folder;
    }
    *file = FSSpec{};
    file->vRefNum = -1;
    file->parID = id;
    file->name[0] = static_cast<unsigned char>(n);
    std::memcpy(file->name + 1, mac, n);
    return noErr;
}

OSErr FSpOpenDF(const FSSpec* file, SInt8 permission, SInt16* refNum) {
    if (file == nullptr || refNum == nullptr || file->name[0] == 0 || file->name[0] > 63) return paramErr;
    FileState& st = fs();
    std::string path;
    {
        // The lock covers only the table lookup and the recorded permission; the file system calls
        // further down run without it.
        std::lock_guard<std::mutex> g(st.lock);
        auto it = st.folders.find(file->parID);
        if (it == st.folders.end()) return dirNFErr;
        CFStringRef s = CFStringCreateWithPascalString(kCFAllocatorDefault, file->name, kCFStringEncodingMacRoman);
        // A Mac Roman character needs at most three bytes in UTF-8, so 63 of them and the
        // terminator fit easily.
        char utf8[256 * 3] = {};
        const bool ok = s && CFStringGetCString(s, utf8, sizeof utf8, kCFStringEncodingUTF8);
        CFRelease(s);
        // A slash inside the name would make the joined path point into another folder.
        if (!ok || std::strchr(utf8, '/') != nullptr) return bdNamErr;
        path = it->second + "/" + utf8;
        // Recorded before the open is tried, so a failed open counts too.
        st.lastPermission = permission;
    }
    const int flags = (permission == fsRdPerm) ? O_RDONLY : (permission == fsWrPerm ? O_WRONLY : O_RDWR);
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return fromErrno(errno);
    struct stat sb;
    if (::fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode)) {
        ::close(fd);
        return fnfErr;  // folders and devices have no data fork
    }
    std::lock_guard<std::mutex> g(st.lock);
    const SInt16 ref = st.nextRef++;
    // Stepping past 32767 turns the counter negative; restarting at 1 keeps reference numbers
    // positive.
    if (st.nextRef <= 0) st.nextRef = 1;
    st.open[ref] = fd;
    *refNum = ref;
    return noErr;
}

OSErr FSClose(SInt16 refNum) {
    FileState& st = fs();
    std::lock_guard<std::mutex> g(st.lock);
    auto it = st.open.find(refNum);
    if (it == st.open.end()) return rfNumErr;
    const int r = ::close(it->second);
    // The entry goes even if close reported an error, so the descriptor is not closed a second
    // time.
    st.open.erase(it);
    return r == 0 ? noErr : ioErr;
}

static int descriptor(SInt16 refNum) {
    FileState& st = fs();
    std::lock_guard<std::mutex> g(st.lock);
    auto it = st.open.find(refNum);
    return it == st.open.end() ? -1 : it->second;
}

OSErr FSRead(SInt16 refNum, SInt32* count, void* buffer) {
    const int fd = descriptor(refNum);
    if (fd < 0) return rfNumErr;
    if (count == nullptr || *count < 0 || (buffer == nullptr && *count > 0)) return paramErr;
    SInt32 done = 0;
    // read may deliver less than asked, so the loop goes on until the count is met, the file ends
    // or an error occurs.
    while (done < *count) {
        const ssize_t n = ::read(fd, static_cast<char*>(buffer) + done, size_t(*count - done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *count = done;
            return ioErr;
        }
        if (n == 0) break;
        done += SInt32(n);
    }
    // With 100 bytes asked and 30 left, the count becomes 30 and the result is eofErr, although
    // those 30 bytes are valid.
    const bool short_ = done < *count;
    *count = done;
    return short_ ? eofErr : noErr;
}

// Sizes that do not fit in SInt32 are reported as INT32_MAX.
OSErr GetEOF(SInt16 refNum, SInt32* logEOF) {
    const int fd = descriptor(refNum);
    if (fd < 0) return rfNumErr;
    if (logEOF == nullptr) return paramErr;
    struct stat sb;
    if (::fstat(fd, &sb) != 0) return ioErr;
    *logEOF = sb.st_size >= INT32_MAX ? INT32_MAX : SInt32(sb.st_size);
    return noErr;
}

OSErr SetFPos(SInt16 refNum, short posMode, SInt32 posOffset) {
    const int fd = descriptor(refNum);
    if (fd < 0) return rfNumErr;
    const int whence = posMode == fsFromStart ? SEEK_SET : posMode == fsFromLEOF ? SEEK_END : SEEK_CUR;
    if (posMode == fsFromStart && posOffset < 0) return posErr;
    return ::lseek(fd, posOffset, whence) < 0 ? posErr : noErr;
}

SInt8 NILastOpenPermission(void) {
    std::lock_guard<std::mutex> g(fs().lock);
    return fs().lastPermission;
}

int NIOpenFileCount(void) {
    std::lock_guard<std::mutex> g(fs().lock);
    return int(fs().open.size());
}

}  // extern "C"
