// Toolbox memory, resource maps, Gestalt and script-manager variables.
#include "cf_internal.h"

#include "platform/ResourceMap.h"
#include "platform/TestSeams.h"
#include "platform/Toolbox.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>

using namespace ni;

namespace {

// A handle is the address of the first field of its record, so the record can be found again from it.
struct HandleRec {
    Ptr p = nullptr;
    Size size = 0;
    bool locked = false;
    bool temporary = false;
    SInt16 ownerMap = 0;  // resource map owning it, 0 when the caller owns it
    std::uint32_t magic = 0x48524543;  // "HREC"
};

// The cast relies on p staying the first member of HandleRec. Gives null for a null handle or a
// wrong magic word, which callers report as nilHandleErr or resNotFound.
HandleRec* rec(Handle h) {
    auto* r = reinterpret_cast<HandleRec*>(h);
    return (r && r->magic == 0x48524543) ? r : nullptr;
}

// One value per thread, overwritten by successful calls too, so MemError() has to be read before
// the thread's next memory call.
thread_local OSErr t_memError = noErr;
thread_local OSErr t_resError = noErr;

// Allocates the record and its data block separately and sets t_memError on each way out. A size
// of 0 succeeds: one byte is allocated, since malloc(0) may return null and would look like a full
// heap, while the recorded size stays 0.
Handle newHandle(Size n, bool clear, bool temporary) {
    if (n < 0) {
        t_memError = paramErr;
        return nullptr;
    }
    if (!seam::allowAllocation()) {
        t_memError = memFullErr;
        return nullptr;
    }
    auto* r = new (std::nothrow) HandleRec();
    Ptr p = r ? static_cast<Ptr>(clear ? std::calloc(std::size_t(n ? n : 1), 1) : std::malloc(std::size_t(n ? n : 1)))
              : nullptr;
    if (!p) {
        delete r;
        t_memError = memFullErr;
        return nullptr;
    }
    r->p = p;
    r->size = n;
    r->temporary = temporary;
    t_memError = noErr;
    return &r->p;
}

// Does no unlinking: a resource whose `loaded` points here must have it cleared first, or be
// erased under the same lock.
void freeHandle(HandleRec* r) {
    std::free(r->p);
    r->magic = 0;
    delete r;
}

// ---- Resource maps ------------------------------------------------------------------------------------------------
struct Resource {
    FourCharCode type;
    SInt16 id;
    std::vector<UInt8> data;
    HandleRec* loaded = nullptr;  // the map's handle for it, once GetResource made one
};

struct ResMap {
    SInt16 refNum;
    std::vector<Resource> resources;
};

struct ResState {
    std::mutex lock;
    std::vector<std::unique_ptr<ResMap>> chain;  // oldest first
    // Either the refNum of a map in the chain, or 0 for no map, in which case GetResource() finds
    // nothing.
    SInt16 current = 0;
    SInt16 nextRef = 1;
};

// Never deleted, so the state and its mutex stay usable while static destructors run at exit.
ResState& res() {
    static auto* s = new ResState();
    return *s;
}

// The top byte is made unsigned before the shift, because 0x80 or more moved up 24 bits does not
// fit a signed int. Bytes 39 10 00 00 give 0x1039.
std::uint32_t le32(const UInt8* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t(p[3]) << 24); }

// Reads the layout ResourceMapBuilder::bytes() writes: a 12-byte header, then 12 bytes plus data
// for each resource, with nothing left over. One resource of 3 bytes makes a 27-byte file. On
// failure `out` may hold the entries read so far, so the caller must drop it.
bool parseMap(const std::vector<UInt8>& f, std::vector<Resource>& out) {
    if (f.size() < 12 || std::memcmp(f.data(), "NIRM", 4) != 0 || le32(f.data() + 4) != 1) return false;
    std::uint32_t count = le32(f.data() + 8);
    std::size_t pos = 12;
    for (std::uint32_t i = 0; i < count; ++i) {
        // pos never passes the end of the file, so the subtraction cannot wrap; the length check
        // below compares with the bytes left for the same reason.
        if (f.size() - pos < 12) return false;
        Resource r;
        r.type = le32(f.data() + pos);
        std::int32_t id = std::int32_t(le32(f.data() + pos + 4));
        std::uint32_t len = le32(f.data() + pos + 8);
        pos += 12;
        if (id < -32768 || id > 32767 || f.size() - pos < len) return false;
        r.id = SInt16(id);
        r.data.assign(f.begin() + std::ptrdiff_t(pos), f.begin() + std::ptrdiff_t(pos + len));
        pos += len;
        out.push_back(std::move(r));
    }
    return pos == f.size();
}

void put32(std::vector<UInt8>& v, std::uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(UInt8(x >> (8 * i)));
}

// ---- Gestalt ------------------------------------------------------------------------------------------------------
std::atomic<SInt32> g_systemVersion{0x1039};
std::atomic<bool> g_versionReadable{true};
std::atomic<SInt32> g_region{0};

}  // namespace

namespace ni {

// Keeps one entry per type and id; later data replaces the earlier in its old position.
// GetResource() takes the first match in a map, so a second entry would never be found.
void ResourceMapBuilder::add(FourCharCode type, SInt16 id, std::span<const std::uint8_t> data) {
    for (Entry& e : entries_) {
        if (e.type == type && e.id == id) {
            e.data.assign(data.begin(), data.end());
            return;
        }
    }
    entries_.push_back({type, id, std::vector<std::uint8_t>(data.begin(), data.end())});
}

std::vector<std::uint8_t> ResourceMapBuilder::bytes() const {
    std::vector<UInt8> v = {'N', 'I', 'R', 'M'};
    put32(v, 1);
    put32(v, std::uint32_t(entries_.size()));
    for (const Entry& e : entries_) {
        put32(v, e.type);
        // Sign-extended to 32 bits: id -1 is stored as 0xFFFFFFFF and passes the range check in
        // parseMap(), where 65535 would be refused.
        put32(v, std::uint32_t(std::int32_t(e.id)));
        put32(v, std::uint32_t(e.data.size()));
        v.insert(v.end(), e.data.begin(), e.data.end());
    }
    return v;
}

bool ResourceMapBuilder::write(const std::string& path) const {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    if (!f) return false;
    auto b = bytes();
    f.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
    // Flushing here brings out write errors, such as a full disk, that buffering could hide until
    // the destructor.
    return bool(f.flush());
}

}  // namespace ni

extern "C" {

// ---- Memory -------------------------------------------------------------------------------------------------------
Ptr NewPtr(Size byteCount) {
    if (byteCount < 0) {
        t_memError = paramErr;
        return nullptr;
    }
    if (!seam::allowAllocation()) {
        t_memError = memFullErr;
        return nullptr;
    }
    Ptr p = static_cast<Ptr>(std::malloc(std::size_t(byteCount ? byteCount : 1)));
    t_memError = p ? noErr : memFullErr;
    return p;
}

Ptr NewPtrClear(Size byteCount) {
    if (byteCount < 0) {
        t_memError = paramErr;
        return nullptr;
    }
    if (!seam::allowAllocation()) {
        t_memError = memFullErr;
        return nullptr;
    }
    Ptr p = static_cast<Ptr>(std::calloc(std::size_t(byteCount ? byteCount : 1), 1));
    t_memError = p ? noErr : memFullErr;
    return p;
}

void DisposePtr(Ptr p) {
    std::free(p);
    t_memError = noErr;
}

Handle NewHandle(Size byteCount) { return newHandle(byteCount, false, false); }
Handle NewHandleClear(Size byteCount) { return newHandle(byteCount, true, false); }

// Returns 0 for an invalid handle as well as for an empty one; MemError() tells them apart.
Size GetHandleSize(Handle h) {
    HandleRec* r = rec(h);
    t_memError = r ? noErr : nilHandleErr;
    return r ? r->size : 0;
}

// Sets a flag, not a count: a single HUnlock() undoes several HLock() calls.
void HLock(Handle h) {
    HandleRec* r = rec(h);
    if (r) r->locked = true;
    t_memError = r ? noErr : nilHandleErr;
}

void HUnlock(Handle h) {
    HandleRec* r = rec(h);
    if (r) r->locked = false;
    t_memError = r ? noErr : nilHandleErr;
}

void DisposeHandle(Handle h) {
    HandleRec* r = rec(h);
    if (!r) {
        t_memError = nilHandleErr;
        return;
    }
    // Otherwise the resource would keep pointing at the freed record and GetResource() would hand
    // it out again. The caller must not hold the state lock, since std::mutex is not recursive.
    if (r->ownerMap) {
        // A resource still owned by its map: detach it from the map first.
        std::lock_guard<std::mutex> g(res().lock);
        for (auto& m : res().chain)
            for (auto& x : m->resources)
                if (x.loaded == r) x.loaded = nullptr;
    }
    freeHandle(r);
    t_memError = noErr;
}

OSErr MemError(void) { return t_memError; }

Handle TempNewHandle(Size logicalSize, OSErr* resultCode) {
    Handle h = newHandle(logicalSize, false, true);
    if (resultCode) *resultCode = h ? noErr : t_memError;
    return h;
}

void TempHLock(Handle h, OSErr* resultCode) {
    HLock(h);
    if (resultCode) *resultCode = t_memError;
}

void TempHUnlock(Handle h, OSErr* resultCode) {
    HUnlock(h);
    if (resultCode) *resultCode = t_memError;
}

void TempDisposeHandle(Handle h, OSErr* resultCode) {
    DisposeHandle(h);
    if (resultCode) *resultCode = t_memError;
}

// ---- Resources ----------------------------------------------------------------------------------------------------
SInt16 NIOpenResFile(const char* path) {
    std::vector<UInt8> bytes;
    {
        std::ifstream f(path ? path : "", std::ios::binary);
        if (!f) {
            t_resError = fnfErr;
            return -1;
        }
        bytes.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    auto m = std::make_unique<ResMap>();
    // Parsing ends before the lock is taken, so a bad file leaves the chain and the current map as
    // they were.
    if (!parseMap(bytes, m->resources)) {
        t_resError = mapReadErr;
        return -1;
    }
    ResState& s = res();
    std::lock_guard<std::mutex> g(s.lock);
    m->refNum = s.nextRef++;
    // After 32767 the counter wraps to a negative value, so numbering restarts at 1. This keeps 0
    // free for "no map" and -1 for a failed open.
    if (s.nextRef <= 0) s.nextRef = 1;
    SInt16 ref = m->refNum;
    s.chain.push_back(std::move(m));
    s.current = ref;
    t_resError = noErr;
    return ref;
}

void CloseResFile(SInt16 refNum) {
    ResState& s = res();
    std::lock_guard<std::mutex> g(s.lock);
    for (auto it = s.chain.begin(); it != s.chain.end(); ++it) {
        if ((*it)->refNum != refNum) continue;
        // Frees the handles the map still owns; detached ones have a null `loaded` and survive.
        // DisposeHandle() cannot be used here, as it would take the lock already held.
        for (auto& r : (*it)->resources)
            if (r.loaded) freeHandle(r.loaded);
        s.chain.erase(it);
        // Closing the current map selects the newest one left: with 1, 2, 3 open and 2 current,
        // closing 2 selects 3. Closing another map leaves the selection alone.
        if (s.current == refNum) s.current = s.chain.empty() ? 0 : s.chain.back()->refNum;
        t_resError = noErr;
        return;
    }
    t_resError = resFNotFound;
}

SInt16 CurResFile(void) {
    std::lock_guard<std::mutex> g(res().lock);
    t_resError = noErr;
    return res().current;
}

void UseResFile(SInt16 refNum) {
    ResState& s = res();
    std::lock_guard<std::mutex> g(s.lock);
    if (refNum == 0) {
        s.current = 0;
        t_resError = noErr;
        return;
    }
    for (auto& m : s.chain) {
        if (m->refNum == refNum) {
            s.current = refNum;
            t_resError = noErr;
            return;
        }
    }
    t_resError = resFNotFound;
}

OSErr ResError(void) { return t_resError; }

Handle GetResource(ResType theType, SInt16 theID) {
    ResState& s = res();
    std::lock_guard<std::mutex> g(s.lock);
    // From the current map down to the oldest one.
    std::ptrdiff_t start = -1;
    // With maps 1, 2, 3 open and 2 current, start is 1 and the search visits 2, then 1, but not 3.
    // With no current map start stays -1 and the loop is skipped.
    for (std::size_t i = 0; i < s.chain.size(); ++i)
        if (s.chain[i]->refNum == s.current) start = std::ptrdiff_t(i);
    for (std::ptrdiff_t i = start; i >= 0; --i) {
        ResMap& m = *s.chain[std::size_t(i)];
        for (auto& r : m.resources) {
            if (r.type != theType || r.id != theID) continue;
            // The handle is made on first use and shared by later calls. It holds a copy, so
            // changes through it do not reach r.data, and a call after a release or detach gets
            // the original bytes again.
            if (!r.loaded) {
                Handle h = newHandle(Size(r.data.size()), false, false);
                if (!h) {
                    t_resError = memFullErr;
                    return nullptr;
                }
                if (!r.data.empty()) std::memcpy(*h, r.data.data(), r.data.size());
                r.loaded = rec(h);
                r.loaded->ownerMap = m.refNum;
            }
            t_resError = noErr;
            return &r.loaded->p;
        }
    }
    t_resError = resNotFound;
    return nullptr;
}

// Passes ownership to the caller: clearing `loaded` keeps CloseResFile() from freeing the handle,
// and ownerMap 0 lets DisposeHandle() skip the maps. A second detach gives resNotFound.
void DetachResource(Handle theResource) {
    HandleRec* r = rec(theResource);
    if (!r || !r->ownerMap) {
        t_resError = resNotFound;
        return;
    }
    std::lock_guard<std::mutex> g(res().lock);
    for (auto& m : res().chain)
        for (auto& x : m->resources)
            if (x.loaded == r) x.loaded = nullptr;
    r->ownerMap = 0;
    t_resError = noErr;
}

void ReleaseResource(Handle theResource) {
    HandleRec* r = rec(theResource);
    if (!r || !r->ownerMap) {
        t_resError = resNotFound;
        return;
    }
    // Called without the state lock, which DisposeHandle() takes itself for an owned handle.
    DisposeHandle(theResource);
    t_resError = noErr;
}

// ---- Gestalt and script manager -----------------------------------------------------------------------------------
OSErr Gestalt(OSType selector, SInt32* response) {
    if (!response) return paramErr;
    // An unreadable version gives the same error as an unknown selector, and *response stays
    // untouched.
    if (selector != gestaltSystemVersion || !g_versionReadable) return gestaltUndefSelectorErr;
    *response = g_systemVersion;
    return noErr;
}

long GetScriptManagerVariable(short selector) { return selector == smRegionCode ? g_region.load() : 0; }

void NISetSystemVersion(SInt32 version, Boolean readable) {
    g_systemVersion = version;
    g_versionReadable = readable;
}

void NISetRegionCode(SInt32 region) { g_region = region; }

}  // extern "C"
