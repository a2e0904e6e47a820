// Small helpers for the stand-in's tests.
#pragma once

#include "platform/CoreFoundation.h"

#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace nitest {

struct CFDeleter {
    void operator()(const void* p) const { CFRelease(p); }
};
// Owns one reference, so wrap only what a Create or Copy call returned. The pointer is stripped
// from T because unique_ptr adds its own.
template <class T>
using CFPtr = std::unique_ptr<std::remove_pointer_t<T>, CFDeleter>;

inline CFPtr<CFStringRef> str(const std::string& utf8) {
    return CFPtr<CFStringRef>(CFStringCreateWithCString(nullptr, utf8.c_str(), kCFStringEncodingUTF8));
}

inline std::string utf8(CFStringRef s) {
    if (!s) return "<null>";
    // One UTF-16 unit needs at most three UTF-8 bytes, as a surrogate pair makes four from two
    // units; the last byte is for the terminator.
    std::vector<char> b(std::size_t(CFStringGetLength(s)) * 3 + 1);
    return CFStringGetCString(s, b.data(), CFIndex(b.size()), kCFStringEncodingUTF8) ? b.data() : "<unconvertible>";
}

inline CFPtr<CFNumberRef> num(SInt32 v) { return CFPtr<CFNumberRef>(CFNumberCreate(nullptr, kCFNumberSInt32Type, &v)); }

}  // namespace nitest
