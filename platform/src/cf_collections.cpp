// Arrays, dictionaries, numbers, Booleans, data and UUIDs.
#include "cf_internal.h"

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>

using namespace ni;

namespace {

// These four adapters let a container treat its pointers as counted CF objects. They ignore the
// allocator argument, which the container code passes as null.
const void* typeRetain(CFAllocatorRef, const void* v) { return CFRetain(v); }
void typeRelease(CFAllocatorRef, const void* v) { CFRelease(v); }
Boolean typeEqual(const void* a, const void* b) { return CFEqual(a, b); }
CFHashCode typeHash(const void* v) { return CFHash(v); }
// Retain callback for dictionaries keyed by strings. The pointer it returns may differ from the
// one passed in, which is why dictSet stores the returned key and not the caller's pointer.
const void* copyStringKey(CFAllocatorRef, const void* v) {
    // Immutable strings can be shared; mutable ones are copied so later edits do not move the key.
    if (isType(v, kTypeString) && static_cast<const NICFString*>(v)->isMutable) {
        // The uncounted path keeps this internal copy out of the seam's allocation count. The copy
        // starts with a reference count of one, which the dictionary owns and later drops through
        // typeRelease.
        CFStringRef c = makeString(static_cast<const NICFString*>(v)->chars, false);
        if (c) return c;
    }
    return CFRetain(v);
}

// Compares by the equal callback when there is one and by pointer identity otherwise. Two distinct
// but equal strings therefore match in an array built with kCFTypeArrayCallBacks, but not in one
// built without callbacks.
bool sameValue(const CFArrayCallBacks& cb, bool has, const void* a, const void* b) {
    if (has && cb.equal) return cb.equal(a, b);
    return a == b;
}

}  // namespace

// Gives back the references that arrayAppend took. Without callbacks the array holds bare
// pointers, and their owner must keep them alive.
NICFArray::~NICFArray() {
    if (hasCallBacks && callBacks.release)
        for (const void* v : values) callBacks.release(nullptr, v);
}

// Equality depends on order, and this array's callbacks decide how elements compare, not the other
// array's. The argument must not be null, because its typeID is read at once.
bool NICFArray::equals(const CFObject* o) const {
    if (o->typeID != typeID) return false;
    auto* a = static_cast<const NICFArray*>(o);
    if (a->values.size() != values.size()) return false;
    for (std::size_t i = 0; i < values.size(); ++i)
        if (!sameValue(callBacks, hasCallBacks, values[i], a->values[i])) return false;
    return true;
}

NICFDictionary::~NICFDictionary() {
    for (auto& [k, v] : entries) {
        if (hasKeyCallBacks && keyCallBacks.release) keyCallBacks.release(nullptr, k);
        if (hasValueCallBacks && valueCallBacks.release) valueCallBacks.release(nullptr, v);
    }
}

// Linear search, so a lookup costs time in proportion to the number of entries. Only the equal
// callback is consulted, not the hash callback. The returned index stays valid until an entry is
// removed.
std::ptrdiff_t NICFDictionary::find(const void* key) const {
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const void* k = entries[i].first;
        bool same = (hasKeyCallBacks && keyCallBacks.equal) ? keyCallBacks.equal(k, key) : k == key;
        if (same) return std::ptrdiff_t(i);
    }
    return -1;
}

// Insertion order does not matter: each key here is looked up in the other dictionary. Matching
// sizes are checked first, so one pass in this direction is enough as long as both hold unique
// keys, which dictSet ensures by searching before it appends.
bool NICFDictionary::equals(const CFObject* o) const {
    if (o->typeID != typeID) return false;
    auto* d = static_cast<const NICFDictionary*>(o);
    if (d->entries.size() != entries.size()) return false;
    for (auto& [k, v] : entries) {
        // The other dictionary's key callbacks do this lookup, while the values below are compared
        // with this dictionary's callbacks.
        std::ptrdiff_t i = d->find(k);
        if (i < 0) return false;
        const void* w = d->entries[std::size_t(i)].second;
        bool same = (hasValueCallBacks && valueCallBacks.equal) ? valueCallBacks.equal(v, w) : v == w;
        if (!same) return false;
    }
    return true;
}

// Two integers compare as SInt64, which keeps every bit. As soon as one side is a float, both go
// through double, so integer 3 equals 3.0. The stored CFNumberType plays no part: an SInt8 5
// equals an SInt64 5.
bool NICFNumber::equals(const CFObject* o) const {
    if (o->typeID != typeID) return false;
    auto* n = static_cast<const NICFNumber*>(o);
    if (!isFloat && !n->isFloat) return i == n->i;
    double a = isFloat ? d : double(i);
    double b = n->isFloat ? n->d : double(n->i);
    return a == b;
}

bool NICFUUID::equals(const CFObject* o) const {
    return o->typeID == typeID && std::memcmp(static_cast<const NICFUUID*>(o)->b, b, 16) == 0;
}

// Polynomial hash with factor 31 over the bytes in order. If all bytes are zero except the last
// two, 1 and 2, the result is 1 * 31 + 2 = 33. Equal UUIDs hash alike because equals compares the
// same 16 bytes.
CFHashCode NICFUUID::hash() const {
    CFHashCode h = 0;
    for (UInt8 x : b) h = h * 31 + x;
    return h;
}

namespace ni {
// Skips the seam's count, so making this number cannot be refused by allowAllocation. It can still
// return null when memory really runs out, and the caller owns the one reference.
CFNumberRef makeNumberUncounted(double v) {
    auto* n = createUncounted<NICFNumber>();
    if (n) {
        n->isFloat = true;
        n->type = kCFNumberFloat64Type;
        n->d = v;
    }
    return n;
}
// isFloat keeps its default of false, which marks i as the field that holds the value.
CFNumberRef makeNumberUncounted(SInt64 v) {
    auto* n = createUncounted<NICFNumber>();
    if (n) {
        n->type = kCFNumberSInt64Type;
        n->i = v;
    }
    return n;
}
}  // namespace ni

namespace {

// The two shared Boolean objects. Code may compare Booleans by pointer because kCFBooleanTrue and
// kCFBooleanFalse refer to these instances.
NICFBoolean g_true(true);
NICFBoolean g_false(false);

// Writes the value even when it does not fit, and reports the loss through the result. For
// example, 300 stored as SInt8 writes 44, which is 300 - 256, and returns false. Callers must
// check the result before relying on the output.
template <class T>
bool storeInt(SInt64 v, void* out) {
    T t = static_cast<T>(v);
    // memcpy is used because out is an untyped caller pointer that need not be aligned for T.
    std::memcpy(out, &t, sizeof t);
    return v >= SInt64(std::numeric_limits<T>::min()) && v <= SInt64(std::numeric_limits<T>::max());
}

// Stores the nearest usable integer for a double. For SInt8, 2.5 writes 2 and 300.0 writes 127,
// and both return false. NaN and infinities write 0 and also return false.
template <class T>
bool storeIntFromDouble(double d, void* out) {
    bool ok = std::isfinite(d) && d == std::trunc(d) && d >= double(std::numeric_limits<T>::min()) &&
              d <= double(std::numeric_limits<T>::max());
    T t = 0;
    if (std::isfinite(d)) {
        // Clamping comes before the cast because converting a double that is out of range to an
        // integer is undefined behaviour. The upper test uses >= since the SInt64 maximum rounds
        // up to 2^63 as a double, a value the cast could not take.
        if (d < double(std::numeric_limits<T>::min()))
            t = std::numeric_limits<T>::min();
        else if (d >= double(std::numeric_limits<T>::max()))
            t = std::numeric_limits<T>::max();
        else
            t = static_cast<T>(d);
    }
    std::memcpy(out, &t, sizeof t);
    return ok;
}

// Accepts only the 36-character form: 32 hex digits of either case plus four hyphens, with no
// braces or surrounding spaces. On failure out may already be partly written, so the caller passes
// a scratch buffer.
bool uuidFromText(const std::u16string& s, UInt8 out[16]) {
    if (s.size() != 36) return false;
    // Counts hex digits only. Hyphens do not advance it, so nib / 2 is the index of the output
    // byte.
    int nib = 0;
    for (std::size_t i = 0; i < 36; ++i) {
        char16_t c = s[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != u'-') return false;
            continue;
        }
        int v;
        if (c >= u'0' && c <= u'9')
            v = c - u'0';
        else if (c >= u'a' && c <= u'f')
            v = c - u'a' + 10;
        else if (c >= u'A' && c <= u'F')
            v = c - u'A' + 10;
        else
            return false;
        // The first digit of a pair assigns the whole byte and so clears what was there before;
        // the second is OR-ed into the low half. For "4F" the byte becomes 0x40 and then 0x4F.
        // This order lets out start uninitialised.
        if (nib % 2 == 0)
            out[nib / 2] = UInt8(v << 4);
        else
            out[nib / 2] |= UInt8(v);
        ++nib;
    }
    return true;
}

}  // namespace

extern "C" {

// The leading 0 is the structure version, and the null slot is the description callback, which
// these tables do not supply.
const CFArrayCallBacks kCFTypeArrayCallBacks = {0, typeRetain, typeRelease, nullptr, typeEqual};
const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks = {0, typeRetain, typeRelease, nullptr, typeEqual,
                                                                typeHash};
// Only retain differs from the plain key callbacks. Release is the same because copyStringKey
// returns an owned reference whether it copied or retained.
const CFDictionaryKeyCallBacks kCFCopyStringDictionaryKeyCallBacks = {0,         copyStringKey, typeRelease,
                                                                      nullptr,   typeEqual,     typeHash};
const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks = {0, typeRetain, typeRelease, nullptr, typeEqual};

// ---- Arrays -------------------------------------------------------------------------------------------------------
static NICFArray* newArray(const CFArrayCallBacks* cb, bool isMutable) {
    auto* a = create<NICFArray>();
    if (!a) return nullptr;
    if (cb) {
        // The callback table is copied, so the caller's structure need not outlive the array. A
        // null table leaves hasCallBacks false, and the array then neither retains nor releases.
        a->callBacks = *cb;
        a->hasCallBacks = true;
    }
    a->isMutable = isMutable;
    return a;
}

// Single entry point for adding values, so each stored pointer has been through retain when one is
// set. It does not check isMutable, which lets the create functions fill immutable arrays; public
// mutators must check first.
static void arrayAppend(NICFArray* a, const void* v) {
    a->values.push_back(a->hasCallBacks && a->callBacks.retain ? a->callBacks.retain(nullptr, v) : v);
}

// A null values pointer is accepted only with a count of zero, which gives an empty array.
CFArrayRef CFArrayCreate(CFAllocatorRef, const void** values, CFIndex numValues, const CFArrayCallBacks* callBacks) {
    if (numValues < 0 || (!values && numValues > 0)) return nullptr;
    NICFArray* a = newArray(callBacks, false);
    if (!a) return nullptr;
    for (CFIndex i = 0; i < numValues; ++i) arrayAppend(a, values[i]);
    return a;
}

// Shallow copy: the elements are retained again under the source's callbacks, not duplicated. The
// result is immutable even when the source is mutable, so it does not change when the source is
// edited later.
CFArrayRef CFArrayCreateCopy(CFAllocatorRef, CFArrayRef array) {
    if (!isType(array, kTypeArray)) return nullptr;
    NICFArray* a = newArray(array->hasCallBacks ? &array->callBacks : nullptr, false);
    if (!a) return nullptr;
    for (const void* v : array->values) arrayAppend(a, v);
    return a;
}

// The capacity argument is ignored, so it neither reserves space nor limits growth.
CFMutableArrayRef CFArrayCreateMutable(CFAllocatorRef, CFIndex, const CFArrayCallBacks* callBacks) {
    return newArray(callBacks, true);
}

CFIndex CFArrayGetCount(CFArrayRef array) { return isType(array, kTypeArray) ? CFIndex(array->values.size()) : 0; }

// The returned pointer is borrowed: a caller that needs it after the array changes or goes away
// must retain it. Null can mean a bad index or a stored null.
const void* CFArrayGetValueAtIndex(CFArrayRef array, CFIndex idx) {
    if (!isType(array, kTypeArray) || idx < 0 || std::size_t(idx) >= array->values.size()) return nullptr;
    return array->values[std::size_t(idx)];
}

void CFArrayAppendValue(CFMutableArrayRef array, const void* value) {
    if (!isType(array, kTypeArray) || !array->isMutable) return;
    arrayAppend(array, value);
}

void CFArrayRemoveValueAtIndex(CFMutableArrayRef array, CFIndex idx) {
    if (!isType(array, kTypeArray) || !array->isMutable || idx < 0 || std::size_t(idx) >= array->values.size())
        return;
    // The element leaves the vector before its release callback runs. Release may destroy the
    // object and run other code, which must not find the dying pointer still in the array.
    const void* v = array->values[std::size_t(idx)];
    array->values.erase(array->values.begin() + idx);
    if (array->hasCallBacks && array->callBacks.release) array->callBacks.release(nullptr, v);
}

void CFArrayRemoveAllValues(CFMutableArrayRef array) {
    if (!isType(array, kTypeArray) || !array->isMutable) return;
    // Swapping into a local empties the array first, so release callbacks see an empty array and
    // cannot disturb the vector being walked.
    std::vector<const void*> old;
    old.swap(array->values);
    if (array->hasCallBacks && array->callBacks.release)
        for (const void* v : old) array->callBacks.release(nullptr, v);
}

// ---- Dictionaries -------------------------------------------------------------------------------------------------
static NICFDictionary* newDictionary(const CFDictionaryKeyCallBacks* kcb, const CFDictionaryValueCallBacks* vcb,
                                     bool isMutable) {
    auto* d = create<NICFDictionary>();
    if (!d) return nullptr;
    // Key and value callbacks are independent. A dictionary may retain its keys and still hold
    // values as bare pointers, and the destructor checks each side separately.
    if (kcb) {
        d->keyCallBacks = *kcb;
        d->hasKeyCallBacks = true;
    }
    if (vcb) {
        d->valueCallBacks = *vcb;
        d->hasValueCallBacks = true;
    }
    d->isMutable = isMutable;
    return d;
}

// Shared insert path for creation, set and add. Keys stay unique because an existing entry is
// searched for first. Like arrayAppend, it leaves the mutability check to its callers.
static void dictSet(NICFDictionary* d, const void* key, const void* value, bool replace) {
    std::ptrdiff_t i = d->find(key);
    // The new value is retained before the old one is released. If both are the same object with a
    // single reference, the reverse order would destroy it before it was stored.
    const void* v = d->hasValueCallBacks && d->valueCallBacks.retain ? d->valueCallBacks.retain(nullptr, value) : value;
    if (i >= 0) {
        // Add mode leaves an existing entry alone, so the reference just taken on the new value is
        // given back.
        if (!replace) {
            if (d->hasValueCallBacks && d->valueCallBacks.release) d->valueCallBacks.release(nullptr, v);
            return;
        }
        const void* old = d->entries[std::size_t(i)].second;
        // Only the value is replaced. The key stored first stays, even if the new key is a
        // different but equal object, and so the new key is not retained.
        d->entries[std::size_t(i)].second = v;
        if (d->hasValueCallBacks && d->valueCallBacks.release) d->valueCallBacks.release(nullptr, old);
        return;
    }
    const void* k = d->hasKeyCallBacks && d->keyCallBacks.retain ? d->keyCallBacks.retain(nullptr, key) : key;
    d->entries.emplace_back(k, v);
}

CFDictionaryRef CFDictionaryCreate(CFAllocatorRef, const void** keys, const void** values, CFIndex numValues,
                                   const CFDictionaryKeyCallBacks* keyCallBacks,
                                   const CFDictionaryValueCallBacks* valueCallBacks) {
    if (numValues < 0 || ((!keys || !values) && numValues > 0)) return nullptr;
    NICFDictionary* d = newDictionary(keyCallBacks, valueCallBacks, false);
    if (!d) return nullptr;
    // Duplicate keys collapse and the last value wins. Keys A, B, A with values 1, 2, 3 give two
    // entries, A to 3 and B to 2, so the final count can be lower than numValues.
    for (CFIndex i = 0; i < numValues; ++i) dictSet(d, keys[i], values[i], true);
    return d;
}

CFMutableDictionaryRef CFDictionaryCreateMutable(CFAllocatorRef, CFIndex, const CFDictionaryKeyCallBacks* kcb,
                                                 const CFDictionaryValueCallBacks* vcb) {
    return newDictionary(kcb, vcb, true);
}

CFIndex CFDictionaryGetCount(CFDictionaryRef dict) {
    return isType(dict, kTypeDictionary) ? CFIndex(dict->entries.size()) : 0;
}

// Tells a missing key from a key stored with a null value, which CFDictionaryGetValue cannot do.
// On a miss *value is left untouched. The value handed out is borrowed, not retained.
Boolean CFDictionaryGetValueIfPresent(CFDictionaryRef dict, const void* key, const void** value) {
    if (!isType(dict, kTypeDictionary)) return false;
    std::ptrdiff_t i = dict->find(key);
    if (i < 0) return false;
    if (value) *value = dict->entries[std::size_t(i)].second;
    return true;
}

const void* CFDictionaryGetValue(CFDictionaryRef dict, const void* key) {
    const void* v = nullptr;
    return CFDictionaryGetValueIfPresent(dict, key, &v) ? v : nullptr;
}

Boolean CFDictionaryContainsKey(CFDictionaryRef dict, const void* key) {
    return CFDictionaryGetValueIfPresent(dict, key, nullptr);
}

// Either array may be null to skip it. Each array given must have room for CFDictionaryGetCount
// pointers, as no size is passed. Matching indexes belong to the same entry, and the pointers are
// borrowed.
void CFDictionaryGetKeysAndValues(CFDictionaryRef dict, const void** keys, const void** values) {
    if (!isType(dict, kTypeDictionary)) return;
    for (std::size_t i = 0; i < dict->entries.size(); ++i) {
        if (keys) keys[i] = dict->entries[i].first;
        if (values) values[i] = dict->entries[i].second;
    }
}

void CFDictionarySetValue(CFMutableDictionaryRef dict, const void* key, const void* value) {
    if (isType(dict, kTypeDictionary) && dict->isMutable) dictSet(dict, key, value, true);
}

void CFDictionaryAddValue(CFMutableDictionaryRef dict, const void* key, const void* value) {
    if (isType(dict, kTypeDictionary) && dict->isMutable) dictSet(dict, key, value, false);
}

void CFDictionaryRemoveValue(CFMutableDictionaryRef dict, const void* key) {
    if (!isType(dict, kTypeDictionary) || !dict->isMutable) return;
    std::ptrdiff_t i = dict->find(key);
    if (i < 0) return;
    // The pair is copied out because erase shifts later entries over its slot. The references are
    // dropped only after the entry is gone, so release callbacks see a consistent dictionary. The
    // stored key is released, not the caller's.
    auto [k, v] = dict->entries[std::size_t(i)];
    dict->entries.erase(dict->entries.begin() + i);
    if (dict->hasKeyCallBacks && dict->keyCallBacks.release) dict->keyCallBacks.release(nullptr, k);
    if (dict->hasValueCallBacks && dict->valueCallBacks.release) dict->valueCallBacks.release(nullptr, v);
}

// ---- Numbers ------------------------------------------------------------------------------------------------------
CFNumberRef CFNumberCreate(CFAllocatorRef, CFNumberType theType, const void* valuePtr) {
    if (!valuePtr) return nullptr;
    // The value is read into a stack object first, so an unsupported type returns null before a
    // counted allocation is used.
    NICFNumber n;
    n.type = theType;
    switch (theType) {
    // Each case must read exactly the width that theType names, since valuePtr carries no type of
    // its own. Integers are all widened to SInt64, and the requested type survives only in the
    // type field.
    case kCFNumberSInt8Type: n.i = *static_cast<const SInt8*>(valuePtr); break;
    case kCFNumberSInt16Type: n.i = *static_cast<const SInt16*>(valuePtr); break;
    case kCFNumberSInt32Type:
    case kCFNumberIntType: n.i = *static_cast<const SInt32*>(valuePtr); break;
    case kCFNumberSInt64Type: n.i = *static_cast<const SInt64*>(valuePtr); break;
    case kCFNumberLongType:
    case kCFNumberCFIndexType: n.i = *static_cast<const long*>(valuePtr); break;
    case kCFNumberFloat32Type:
        n.isFloat = true;
        n.d = *static_cast<const Float32*>(valuePtr);
        break;
    case kCFNumberFloat64Type:
    case kCFNumberDoubleType:
        n.isFloat = true;
        n.d = *static_cast<const Float64*>(valuePtr);
        break;
    default: return nullptr;
    }
    auto* r = create<NICFNumber>();
    if (!r) return nullptr;
    // Fields are copied one by one because the atomic reference count in CFObject makes the object
    // non-copyable.
    r->type = n.type;
    r->isFloat = n.isFloat;
    r->i = n.i;
    r->d = n.d;
    return r;
}

// Returns 0 when the argument is null or not a number.
CFNumberType CFNumberGetType(CFNumberRef number) { return isType(number, kTypeNumber) ? number->type : 0; }

Boolean CFNumberIsFloatType(CFNumberRef number) { return isType(number, kTypeNumber) && number->isFloat; }

// Whether a float made from an integer gives that integer back. Integers near the top of the range round up to
// 2^63, which no SInt64 holds, so that value is compared before converting back.
static bool holdsExactly(double f, SInt64 i) { return f < 0x1p63 && SInt64(f) == i; }

// Converts to the requested type and returns true only if the result counts as exact. For
// supported types a value is written even when the result is false, while an unsupported type
// leaves the buffer untouched.
Boolean CFNumberGetValue(CFNumberRef number, CFNumberType theType, void* valuePtr) {
    if (!isType(number, kTypeNumber) || !valuePtr) return false;
    const NICFNumber& n = *number;
    switch (theType) {
    case kCFNumberSInt8Type: return n.isFloat ? storeIntFromDouble<SInt8>(n.d, valuePtr) : storeInt<SInt8>(n.i, valuePtr);
    case kCFNumberSInt16Type:
        return n.isFloat ? storeIntFromDouble<SInt16>(n.d, valuePtr) : storeInt<SInt16>(n.i, valuePtr);
    case kCFNumberSInt32Type:
    case kCFNumberIntType:
        return n.isFloat ? storeIntFromDouble<SInt32>(n.d, valuePtr) : storeInt<SInt32>(n.i, valuePtr);
    case kCFNumberSInt64Type:
        return n.isFloat ? storeIntFromDouble<SInt64>(n.d, valuePtr) : storeInt<SInt64>(n.i, valuePtr);
    case kCFNumberLongType:
    case kCFNumberCFIndexType:
        return n.isFloat ? storeIntFromDouble<long>(n.d, valuePtr) : storeInt<long>(n.i, valuePtr);
    case kCFNumberFloat32Type: {
        // An integer such as 16777217 needs 25 bits and a Float32 keeps 24, so 16777216 is stored
        // and the result is false.
        Float32 f = n.isFloat ? Float32(n.d) : Float32(n.i);
        std::memcpy(valuePtr, &f, sizeof f);
        // NaN needs its own test because it compares unequal to itself. Without it, a NaN carried
        // over to Float32 would be reported as a loss.
        return n.isFloat ? (double(f) == n.d || std::isnan(n.d)) : holdsExactly(f, n.i);
    }
    case kCFNumberFloat64Type:
    case kCFNumberDoubleType: {
        Float64 f = n.isFloat ? n.d : Float64(n.i);
        std::memcpy(valuePtr, &f, sizeof f);
        // A stored float is already a double and passes unchanged; only an integer can lose digits
        // here.
        return n.isFloat || holdsExactly(f, n.i);
    }
    default: return false;
    }
}

// ---- Booleans -----------------------------------------------------------------------------------------------------
const CFBooleanRef kCFBooleanTrue = &g_true;
const CFBooleanRef kCFBooleanFalse = &g_false;

// A null or an object of another type reads as false, so false alone does not prove that a Boolean
// was passed.
Boolean CFBooleanGetValue(CFBooleanRef boolean) { return isType(boolean, kTypeBoolean) && boolean->value; }

// ---- Data ---------------------------------------------------------------------------------------------------------
CFDataRef CFDataCreate(CFAllocatorRef, const UInt8* bytes, CFIndex length) {
    if (length < 0 || (!bytes && length > 0)) return nullptr;
    auto* d = create<NICFData>();
    // The bytes are copied, so the caller may free its buffer afterwards. A length of zero still
    // gives a valid empty object.
    if (d && length > 0) d->bytes.assign(bytes, bytes + length);
    return d;
}

// The capacity is ignored, and the object starts empty and grows through CFDataAppendBytes.
CFMutableDataRef CFDataCreateMutable(CFAllocatorRef, CFIndex) {
    auto* d = create<NICFData>();
    if (d) d->isMutable = true;
    return d;
}

CFIndex CFDataGetLength(CFDataRef data) { return isType(data, kTypeData) ? CFIndex(data->bytes.size()) : 0; }

// The pointer refers to the object's own storage. Appending can move that storage, so fetch the
// pointer again after each append.
const UInt8* CFDataGetBytePtr(CFDataRef data) { return isType(data, kTypeData) ? data->bytes.data() : nullptr; }

// Only the current length may be written through this pointer. It does not extend the data, and
// immutable data yields null.
UInt8* CFDataGetMutableBytePtr(CFMutableDataRef data) {
    return isType(data, kTypeData) && data->isMutable ? data->bytes.data() : nullptr;
}

void CFDataGetBytes(CFDataRef data, CFRange range, UInt8* buffer) {
    if (!isType(data, kTypeData) || !buffer || range.location < 0 || range.length < 0 ||
        std::size_t(range.location + range.length) > data->bytes.size())
        return;
    // The zero-length test avoids passing memcpy the null pointer that an empty vector may return
    // from data().
    if (range.length > 0) std::memcpy(buffer, data->bytes.data() + range.location, std::size_t(range.length));
}

// The bytes must not come from this object's own buffer, because vector::insert does not allow a
// source range inside the same vector.
void CFDataAppendBytes(CFMutableDataRef data, const UInt8* bytes, CFIndex length) {
    if (!isType(data, kTypeData) || !data->isMutable || !bytes || length <= 0) return;
    data->bytes.insert(data->bytes.end(), bytes, bytes + length);
}

// ---- UUIDs --------------------------------------------------------------------------------------------------------
CFUUIDRef CFUUIDCreateFromString(CFAllocatorRef, CFStringRef uuidStr) {
    if (!isType(uuidStr, kTypeString)) return nullptr;
    // Parsing goes into a local buffer, so malformed text returns null before an object is
    // allocated.
    UInt8 b[16];
    if (!uuidFromText(uuidStr->chars, b)) return nullptr;
    auto* u = create<NICFUUID>();
    if (u) std::memcpy(u->b, b, 16);
    return u;
}

CFUUIDRef CFUUIDCreateFromUUIDBytes(CFAllocatorRef, CFUUIDBytes bytes) {
    auto* u = create<NICFUUID>();
    if (u) std::memcpy(u->b, &bytes, 16);
    return u;
}

// Packs the bytes in argument order, so b0 becomes the first byte and the first two digits of the
// text form.
CFUUIDRef CFUUIDCreateWithBytes(CFAllocatorRef alloc, UInt8 b0, UInt8 b1, UInt8 b2, UInt8 b3, UInt8 b4, UInt8 b5,
                                UInt8 b6, UInt8 b7, UInt8 b8, UInt8 b9, UInt8 b10, UInt8 b11, UInt8 b12, UInt8 b13,
                                UInt8 b14, UInt8 b15) {
    CFUUIDBytes b = {b0, b1, b2, b3, b4, b5, b6, b7, b8, b9, b10, b11, b12, b13, b14, b15};
    return CFUUIDCreateFromUUIDBytes(alloc, b);
}

// Returns the same object each time for the same 16 bytes, so such constants can be compared by
// pointer. Callers get a shared immortal object, not a new reference of their own.
CFUUIDRef CFUUIDGetConstantUUIDWithBytes(CFAllocatorRef, UInt8 b0, UInt8 b1, UInt8 b2, UInt8 b3, UInt8 b4, UInt8 b5,
                                         UInt8 b6, UInt8 b7, UInt8 b8, UInt8 b9, UInt8 b10, UInt8 b11, UInt8 b12,
                                         UInt8 b13, UInt8 b14, UInt8 b15) {
    static std::mutex lock;
    // The table is allocated once and not deleted, so constants remain usable while other static
    // objects are destroyed at exit.
    static auto* table = new std::map<std::array<UInt8, 16>, NICFUUID*>();
    std::array<UInt8, 16> key = {b0, b1, b2, b3, b4, b5, b6, b7, b8, b9, b10, b11, b12, b13, b14, b15};
    // The lock covers both the lookup and the filling of a new slot. Otherwise a second thread
    // could find the null placeholder and return it.
    std::lock_guard<std::mutex> g(lock);
    auto [it, inserted] = table->try_emplace(key, nullptr);
    if (inserted) {
        auto* u = new NICFUUID();
        std::memcpy(u->b, key.data(), 16);
        u->immortal = true;
        it->second = u;
    }
    return it->second;
}

CFUUIDBytes CFUUIDGetUUIDBytes(CFUUIDRef uuid) {
    // Starts zeroed, so an argument that is not a UUID yields 16 zero bytes.
    CFUUIDBytes b{};
    if (isType(uuid, kTypeUUID)) std::memcpy(&b, uuid->b, 16);
    return b;
}

CFStringRef CFUUIDCreateString(CFAllocatorRef, CFUUIDRef uuid) {
    if (!isType(uuid, kTypeUUID)) return nullptr;
    static const char hex[] = "0123456789ABCDEF";
    std::u16string s;
    for (int i = 0; i < 16; ++i) {
        // Hyphens go before bytes 4, 6, 8 and 10, which puts them at text positions 8, 13, 18 and
        // 23, where uuidFromText expects them. The output is uppercase, so lowercase input does
        // not come back letter for letter.
        if (i == 4 || i == 6 || i == 8 || i == 10) s.push_back(u'-');
        s.push_back(char16_t(hex[uuid->b[i] >> 4]));
        s.push_back(char16_t(hex[uuid->b[i] & 15]));
    }
    return makeString(std::move(s), true);
}

}  // extern "C"
