// An in-memory I/O module for tests and tools.
#include "cf_internal.h"

#include "platform/TestSeams.h"

#include <mutex>

namespace ni {

// Gives a caller a table of I/O procedures that work on memory in place of a device, and lets a
// test choose the replies and look at what was done. The procedures are plain functions that find
// this state through the job context, while the IOStandIn methods reach the same state directly,
// so one mutex covers both sides. Setters arm replies and failures for later calls, write fills
// the capture, and the counters are read back afterwards. A failure code left at noErr is switched
// off.
struct IOStandIn::State {
    mutable std::mutex lock;
    Ref deviceID;
    Ref connType;
    Ref address;
    OSStatus openFailure = noErr;
    OSStatus closeFailure = noErr;
    OSStatus deviceIDFailure = noErr;
    bool writeFailureSet = false;
    std::uint64_t writeFailureOffset = 0;
    OSStatus writeFailure = noErr;
    // Latches once the armed write failure has struck, and stays set until failWriteAt is called
    // again.
    bool writeFailed = false;
    std::function<void(std::size_t, std::span<const std::uint8_t>)> hook;
    std::vector<std::uint8_t> bytes;
    std::uint64_t streamOffset = 0;  // bytes ever offered to an accepting write
    std::vector<std::size_t> sizes;
    int opens = 0;
    int closes = 0;
    int whileClosed = 0;
    int attributeQueries = 0;
};

namespace {

CFStringRef makeUTF8(std::string_view s) {
    return makeString(fromUTF8Lossless(std::string(s)), false);
}

}  // namespace

// The procedures reach the state through the stand-in that is their job context.
struct IOStandInAccess {
    // The cast is unchecked, so the job context passed to the procedures must be a pointer to a
    // live IOStandIn.
    static IOStandIn::State* state(PMJobContext ctx) { return static_cast<IOStandIn*>(ctx)->state_.get(); }
};

namespace {

IOStandIn::State* stateOf(PMJobContext ctx) { return ctx ? IOStandInAccess::state(ctx) : nullptr; }

// Either out pointer may be null when the caller wants only the other string. The strings go out
// as held by the state, with no retain taken here.
OSStatus connInfo(PMJobContext ctx, CFStringRef* type, CFStringRef* address) {
    IOStandIn::State* s = stateOf(ctx);
    if (!s) return paramErr;
    std::lock_guard<std::mutex> g(s->lock);
    if (type) *type = static_cast<CFStringRef>(s->connType.get());
    if (address) *address = static_cast<CFStringRef>(s->address.get());
    return noErr;
}

OSStatus open(PMJobContext ctx) {
    IOStandIn::State* s = stateOf(ctx);
    if (!s) return paramErr;
    std::lock_guard<std::mutex> g(s->lock);
    // A refused open is not counted, so isOpen stays false after it.
    if (s->openFailure) return s->openFailure;
    ++s->opens;
    return noErr;
}

// Reports success with zero bytes, so a caller sees a device that has nothing to say.
OSStatus read(PMJobContext ctx, Ptr, UInt32* size) {
    if (!stateOf(ctx) || !size) return paramErr;
    *size = 0;
    return noErr;
}

// Works in two locked stretches with the hook between them. The size is logged in the first,
// before the outcome is known, so refused and shortened writes appear in writeSizes with the size
// that was asked for.
OSStatus write(PMJobContext ctx, Ptr buffer, UInt32* size, Boolean) {
    IOStandIn::State* s = stateOf(ctx);
    if (!s || !size || (!buffer && *size)) return paramErr;
    std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(buffer), *size);
    std::function<void(std::size_t, std::span<const std::uint8_t>)> hook;
    std::size_t index;
    {
        std::lock_guard<std::mutex> g(s->lock);
        // The hook is copied out and run without the lock because the mutex is not recursive: a
        // hook that calls captured() or failWriteAt() would otherwise block on itself. It sees the
        // state before this write's bytes are captured, and a failure it arms can already hit this
        // write.
        hook = s->hook;
        index = s->sizes.size();
        s->sizes.push_back(*size);
    }
    if (hook) hook(index, bytes);
    std::lock_guard<std::mutex> g(s->lock);
    // A write outside an open connection is only counted; it is still captured like the others.
    if (s->opens <= s->closes) ++s->whileClosed;
    if (s->writeFailed) {
        *size = 0;
        return s->writeFailure;
    }
    // The comparison is strict, so a write that ends exactly at the failure offset still succeeds.
    // With the offset at 10 and 6 bytes taken so far, a 4-byte write passes, while an 8-byte write
    // would reach 14 and fails.
    if (s->writeFailureSet && s->streamOffset + bytes.size() > s->writeFailureOffset) {
        // Only the part before the failure offset is kept: in the 8-byte case 10 - 6 = 4 bytes are
        // captured, and *size tells the caller 4 along with the error.
        std::size_t keep = std::size_t(s->writeFailureOffset - s->streamOffset);
        s->bytes.insert(s->bytes.end(), bytes.begin(), bytes.begin() + std::ptrdiff_t(keep));
        s->streamOffset += keep;
        s->writeFailed = true;
        *size = UInt32(keep);
        return s->writeFailure;
    }
    s->bytes.insert(s->bytes.end(), bytes.begin(), bytes.end());
    s->streamOffset += bytes.size();
    return noErr;
}

OSStatus status(PMJobContext ctx, CFStringRef* st) {
    if (!stateOf(ctx)) return paramErr;
    if (st) *st = nullptr;
    return noErr;
}

OSStatus getAttribute(PMJobContext ctx, CFStringRef attribute, CFTypeRef* result) {
    IOStandIn::State* s = stateOf(ctx);
    if (!s || !result) return paramErr;
    *result = nullptr;
    std::lock_guard<std::mutex> g(s->lock);
    // Counted before the attribute name is checked, so queries for unknown attributes are
    // included.
    ++s->attributeQueries;
    if (!CFEqual(attribute, CFSTR("USBIOMGetDeviceID"))) return paramErr;
    if (s->deviceIDFailure) return s->deviceIDFailure;
    // Until setDeviceID has been called, the device ID counts as an unsupported attribute.
    if (!s->deviceID) return paramErr;
    *result = s->deviceID.get();
    return noErr;
}

OSStatus setAttribute(PMJobContext, CFStringRef, CFTypeRef) { return paramErr; }

OSStatus close(PMJobContext ctx) {
    IOStandIn::State* s = stateOf(ctx);
    if (!s) return paramErr;
    std::lock_guard<std::mutex> g(s->lock);
    if (s->closeFailure) {
        ++s->closes;  // the connection is gone even when closing reports a failure
        return s->closeFailure;
    }
    ++s->closes;
    return noErr;
}

}  // namespace

IOStandIn::IOStandIn() : state_(std::make_unique<State>()) {
    state_->connType = Ref(makeUTF8("USB"));
    state_->address = Ref(makeUTF8(""));
}

IOStandIn::~IOStandIn() = default;

PMIOProcs IOStandIn::procs() const {
    PMIOProcs p{};
    p.version = 0;
    p.GetConnInfoProc = connInfo;
    p.PMIOOpenProc = open;
    p.PMIOReadProc = read;
    p.PMIOWriteProc = write;
    p.PMIOStatusProc = status;
    p.PMIOGetAttributeProc = getAttribute;
    p.PMIOSetAttributeProc = setAttribute;
    p.PMIOCloseProc = close;
    return p;
}

void IOStandIn::setDeviceID(std::string_view utf8) {
    std::lock_guard<std::mutex> g(state_->lock);
    state_->deviceID = Ref(makeUTF8(utf8));
}

void IOStandIn::setConnection(std::string_view type, std::string_view address) {
    std::lock_guard<std::mutex> g(state_->lock);
    state_->connType = Ref(makeUTF8(type));
    state_->address = Ref(makeUTF8(address));
}

void IOStandIn::failOpen(OSStatus s) {
    std::lock_guard<std::mutex> g(state_->lock);
    state_->openFailure = s;
}

void IOStandIn::failClose(OSStatus s) {
    std::lock_guard<std::mutex> g(state_->lock);
    state_->closeFailure = s;
}

void IOStandIn::failDeviceID(OSStatus s) {
    std::lock_guard<std::mutex> g(state_->lock);
    state_->deviceIDFailure = s;
}

// The offset is measured against streamOffset, which clearCapture does not reset. Passing noErr
// disarms the failure, and every call clears the latch, so writes are accepted again until the new
// failure strikes.
void IOStandIn::failWriteAt(std::uint64_t offset, OSStatus s) {
    std::lock_guard<std::mutex> g(state_->lock);
    state_->writeFailureSet = s != noErr;
    state_->writeFailureOffset = offset;
    state_->writeFailure = s;
    state_->writeFailed = false;
}

void IOStandIn::setWriteHook(std::function<void(std::size_t, std::span<const std::uint8_t>)> hook) {
    std::lock_guard<std::mutex> g(state_->lock);
    state_->hook = std::move(hook);
}

std::vector<std::uint8_t> IOStandIn::captured() const {
    std::lock_guard<std::mutex> g(state_->lock);
    return state_->bytes;
}

std::vector<std::size_t> IOStandIn::writeSizes() const {
    std::lock_guard<std::mutex> g(state_->lock);
    return state_->sizes;
}

int IOStandIn::openCount() const {
    std::lock_guard<std::mutex> g(state_->lock);
    return state_->opens;
}

int IOStandIn::closeCount() const {
    std::lock_guard<std::mutex> g(state_->lock);
    return state_->closes;
}

// Compares totals instead of keeping a flag, so two opens need two closes before this turns false.
bool IOStandIn::isOpen() const {
    std::lock_guard<std::mutex> g(state_->lock);
    return state_->opens > state_->closes;
}

int IOStandIn::writesWhileClosed() const {
    std::lock_guard<std::mutex> g(state_->lock);
    return state_->whileClosed;
}

int IOStandIn::attributeQueries() const {
    std::lock_guard<std::mutex> g(state_->lock);
    return state_->attributeQueries;
}

// Empties the capture but leaves counters, armed failures and streamOffset alone. The hook's write
// index restarts at 0, since it is taken from the length of sizes.
void IOStandIn::clearCapture() {
    std::lock_guard<std::mutex> g(state_->lock);
    state_->bytes.clear();
    state_->sizes.clear();
}

}  // namespace ni
