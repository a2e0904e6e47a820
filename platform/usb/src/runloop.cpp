// One run loop per thread. Its only sources are interfaces' event sources; running it lets their backend deliver
// completions, whose callbacks may stop it.
#include "platform/IOUSBLib.h"
#include "runloop_source.h"

#include <algorithm>
#include <cmath>

// Gives each thread a list of event sources by mode, and runs a mode by letting the backend of its
// first source handle events until a stop, the deadline or the lack of a source ends the run. Each
// entry owns a reference to its source and mode, given up on removal or when the thread's loop is
// destroyed. Callbacks run inside the loop and may change the list or set stopRequested, so both
// are checked again on every round.
struct NICFRunLoop {
    struct Entry {
        CFRunLoopSourceRef source;  // retained
        CFStringRef mode;           // retained
    };
    std::vector<Entry> sources;
    bool stopRequested = false;
    int depth = 0;

    ~NICFRunLoop() {
        for (auto& e : sources) {
            CFRelease(e.source);
            CFRelease(e.mode);
        }
    }

    // Returns a borrowed pointer in order of registration; a caller that runs callbacks must
    // retain it first.
    CFRunLoopSourceRef first(CFStringRef mode) const {
        for (auto& e : sources)
            if (CFEqual(e.mode, mode)) return e.source;
        return nullptr;
    }
};

CFRunLoopRef CFRunLoopGetCurrent() {
    thread_local NICFRunLoop loop;
    return &loop;
}

void CFRunLoopAddSource(CFRunLoopRef rl, CFRunLoopSourceRef source, CFStringRef mode) {
    // Adding the same pair twice is ignored, so one removal undoes it. The same source in another
    // mode is a separate entry.
    if (!rl || !source || !mode || CFRunLoopContainsSource(rl, source, mode)) return;
    CFRetain(source);
    CFRetain(mode);
    rl->sources.push_back({source, mode});
}

void CFRunLoopRemoveSource(CFRunLoopRef rl, CFRunLoopSourceRef source, CFStringRef mode) {
    if (!rl || !source || !mode) return;
    auto it = std::find_if(rl->sources.begin(), rl->sources.end(),
                           [&](const NICFRunLoop::Entry& e) { return e.source == source && CFEqual(e.mode, mode); });
    if (it == rl->sources.end()) return;
    // Copied because erase invalidates the iterator, and the references are released only once the
    // list no longer names them.
    NICFRunLoop::Entry e = *it;
    rl->sources.erase(it);
    CFRelease(e.source);
    CFRelease(e.mode);
}

Boolean CFRunLoopContainsSource(CFRunLoopRef rl, CFRunLoopSourceRef source, CFStringRef mode) {
    if (!rl || !source || !mode) return false;
    return std::any_of(rl->sources.begin(), rl->sources.end(),
                       [&](const NICFRunLoop::Entry& e) { return e.source == source && CFEqual(e.mode, mode); });
}

CFRunLoopRunResult CFRunLoopRunInMode(CFStringRef mode, CFTimeInterval seconds, Boolean returnAfterSourceHandled) {
    NICFRunLoop* rl = CFRunLoopGetCurrent();
    CFRunLoopSourceRef source = rl->first(mode);
    if (!source) return kCFRunLoopRunFinished;

    const nvusb::Clock& clock = source->backend->clock();
    constexpr double kForever = 1e9;  // seconds; more than any wait here
    // NaN would pass through clamp, so it becomes 0. Rounding up keeps short waits from vanishing:
    // 0.0015 s becomes 2 ms.
    double limit = std::clamp(std::isnan(seconds) ? 0.0 : seconds, 0.0, kForever);
    nvusb::Millis deadline = clock.now() + nvusb::Millis{static_cast<long long>(std::ceil(limit * 1000.0))};

    rl->stopRequested = false;
    ++rl->depth;
    CFRunLoopRunResult result;
    for (;;) {
        // Stop is tested first, so a callback that both stops the loop and removes its last source
        // yields kCFRunLoopRunStopped.
        if (rl->stopRequested) {
            result = kCFRunLoopRunStopped;
            break;
        }
        source = rl->first(mode);
        if (!source) {
            result = kCFRunLoopRunFinished;
            break;
        }
        nvusb::Millis now = clock.now();
        if (now >= deadline) {
            result = kCFRunLoopRunTimedOut;
            break;
        }
        // Hold the source: a callback may remove it from the loop while its backend is delivering.
        CFRetain(source);
        std::shared_ptr<nvusb::Backend> backend = source->backend;
        // Waits at most a second at a time: 2500 ms left is spent as up to 1000, 1000 and 500.
        backend->handleEvents(std::min(deadline - now, nvusb::Millis{1000}));
        CFRelease(source);
        // After a stop the loop goes round once more, to report the stop instead.
        if (returnAfterSourceHandled && !rl->stopRequested) {
            result = kCFRunLoopRunHandledSource;
            break;
        }
    }
    // A stop ends one run only; with nested runs, the outer one carries on.
    rl->stopRequested = false;
    --rl->depth;
    return result;
}

void CFRunLoopRun() {
    for (;;) {
        CFRunLoopRunResult r = CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1e9, false);
        // A timeout just starts another run.
        if (r == kCFRunLoopRunStopped || r == kCFRunLoopRunFinished) return;
    }
}

void CFRunLoopStop(CFRunLoopRef rl) {
    // A stop sent while the loop is not running is dropped and does not affect the next run.
    if (rl && rl->depth > 0) rl->stopRequested = true;
}

UInt32 NIMonotonicSeconds() {
    // Whole seconds, rounded down: 1999 ms gives 1.
    return static_cast<UInt32>(nvusb::currentBackend()->clock().now().count() / 1000);
}
