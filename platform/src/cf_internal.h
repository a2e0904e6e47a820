// Object model shared by the stand-in's sources.
#pragma once

#include "platform/CoreFoundation.h"
#include "platform/PrintSystem.h"

#include <atomic>
#include <cstdint>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace ni {

// Run-time tags that isType checks before code casts to a concrete struct. Numbering starts at 1,
// so 0 matches no type here.
enum TypeID : CFTypeID {
    kTypeString = 1,
    kTypeArray,
    kTypeDictionary,
    kTypeNumber,
    kTypeBoolean,
    kTypeData,
    kTypeUUID,
    kTypeURL,
    kTypeBundle,
    kTypeTicket,
    kTypeTemplate,
};

// Common base of the objects behind the CF references. An override of equals must check typeID
// before it casts, and objects that compare equal should hash alike.
struct CFObject {
    explicit CFObject(CFTypeID t) : typeID(t) {}
    virtual ~CFObject() = default;
    virtual bool equals(const CFObject* other) const { return this == other; }
    virtual CFHashCode hash() const { return reinterpret_cast<CFHashCode>(this); }

    // Starts at one: whoever creates the object owns that first reference.
    std::atomic<CFIndex> refCount{1};
    const CFTypeID typeID;
    // Set on shared objects, such as the Booleans and the interned constants, that are handed out
    // without a new reference.
    bool immortal = false;
};

namespace seam {
// One counted allocation: false when it is to fail.
bool allowAllocation();
// Counted allocations refused so far (never reset): a call that sees it grow knows that memory ran out.
long refusals();
}  // namespace seam

// Returns null instead of throwing when the object's own memory cannot be obtained, so callers
// test the result.
template <class T, class... A>
T* createUncounted(A&&... args) {
    return new (std::nothrow) T(std::forward<A>(args)...);
}

template <class T, class... A>
T* create(A&&... args) {
    // The seam is asked before anything is built. A refusal looks to the caller just like
    // exhausted memory.
    if (!seam::allowAllocation()) return nullptr;
    return createUncounted<T>(std::forward<A>(args)...);
}

// The cast starts from an untyped pointer, so CFObject has to remain the first base of each object
// struct.
inline const CFObject* obj(CFTypeRef cf) { return static_cast<const CFObject*>(cf); }
inline bool isType(CFTypeRef cf, CFTypeID t) { return cf && obj(cf)->typeID == t; }

// Owning reference for the stand-in's own code.
class Ref {
public:
    Ref() = default;
    // Adopts a reference the caller already owns, such as the result of a Create function, without
    // retaining it. Use Ref::retain for a borrowed one.
    explicit Ref(CFTypeRef owned) : p_(owned) {}
    Ref(const Ref& o) : p_(o.p_ ? CFRetain(o.p_) : nullptr) {}
    Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    // Taking the argument by value covers both copy and move assignment. After the swap, o holds
    // the old reference and releases it on destruction, so self-assignment also works.
    Ref& operator=(Ref o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }
    ~Ref() {
        if (p_) CFRelease(p_);
    }
    static Ref retain(CFTypeRef cf) { return Ref(cf ? CFRetain(cf) : nullptr); }
    CFTypeRef get() const { return p_; }
    // Hands ownership to the caller without calling CFRelease. Ignoring the result leaks the
    // object.
    CFTypeRef release() { return std::exchange(p_, nullptr); }
    explicit operator bool() const { return p_ != nullptr; }

private:
    CFTypeRef p_ = nullptr;
};

// Text conversions shared by strings, URLs and property lists.
bool decodeUTF8(const char* bytes, std::size_t n, std::u16string& out);
bool encodeUTF8(const std::u16string& in, std::string& out);
std::u16string fromUTF8Lossless(const std::string& s);  // for text known to be valid UTF-8
std::string toUTF8(CFStringRef s);                     // "" when not convertible
// Pass counted as true to go through the seam, which may refuse. Either way the result can be
// null.
CFStringRef makeString(std::u16string chars, bool counted);
const std::u16string& chars(CFStringRef s);

// Pass exactly a double or an SInt64; a plain int is ambiguous between these two overloads.
CFNumberRef makeNumberUncounted(double v);
CFNumberRef makeNumberUncounted(SInt64 v);

}  // namespace ni

// Equality covers the text only, so a mutable and an immutable string can be equal. The hash
// follows the text and changes when it is edited.
struct NICFString : ni::CFObject {
    NICFString() : CFObject(ni::kTypeString) {}
    std::u16string chars;
    bool isMutable = false;
    bool equals(const CFObject* o) const override {
        return o->typeID == typeID && static_cast<const NICFString*>(o)->chars == chars;
    }
    CFHashCode hash() const override { return std::hash<std::u16string>()(chars); }
};

struct NICFArray : ni::CFObject {
    NICFArray() : CFObject(ni::kTypeArray) {}
    ~NICFArray() override;
    std::vector<const void*> values;
    CFArrayCallBacks callBacks{};
    bool hasCallBacks = false;
    bool isMutable = false;
    bool equals(const CFObject* o) const override;
    // The element count is a weak hash but a consistent one, since equal arrays have equal sizes.
    CFHashCode hash() const override { return values.size(); }
};

struct NICFDictionary : ni::CFObject {
    NICFDictionary() : CFObject(ni::kTypeDictionary) {}
    ~NICFDictionary() override;
    // Entries stay in insertion order, and removing one shifts the later ones down.
    std::vector<std::pair<const void*, const void*>> entries;
    CFDictionaryKeyCallBacks keyCallBacks{};
    CFDictionaryValueCallBacks valueCallBacks{};
    bool hasKeyCallBacks = false;
    bool hasValueCallBacks = false;
    bool isMutable = false;
    bool equals(const CFObject* o) const override;
    CFHashCode hash() const override { return entries.size(); }
    std::ptrdiff_t find(const void* key) const;
};

// isFloat decides which field holds the value: d when true, i when false. The other keeps its
// default.
struct NICFNumber : ni::CFObject {
    NICFNumber() : CFObject(ni::kTypeNumber) {}
    CFNumberType type = kCFNumberSInt64Type;
    bool isFloat = false;
    SInt64 i = 0;
    double d = 0;
    bool equals(const CFObject* o) const override;
    CFHashCode hash() const override { return isFloat ? std::hash<double>()(d) : std::hash<SInt64>()(i); }
};

// Uses the inherited identity comparison, which suits shared instances.
struct NICFBoolean : ni::CFObject {
    explicit NICFBoolean(bool v) : CFObject(ni::kTypeBoolean), value(v) { immortal = true; }
    bool value;
};

struct NICFData : ni::CFObject {
    NICFData() : CFObject(ni::kTypeData) {}
    std::vector<UInt8> bytes;
    bool isMutable = false;
    bool equals(const CFObject* o) const override {
        return o->typeID == typeID && static_cast<const NICFData*>(o)->bytes == bytes;
    }
    CFHashCode hash() const override { return bytes.size(); }
};

struct NICFUUID : ni::CFObject {
    NICFUUID() : CFObject(ni::kTypeUUID) {}
    UInt8 b[16] = {};
    bool equals(const CFObject* o) const override;
    CFHashCode hash() const override;
};
