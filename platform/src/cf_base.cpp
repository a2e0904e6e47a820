// Reference counting, type identity and the allocation-failure seam.
#include "cf_internal.h"

#include "platform/TestSeams.h"

namespace ni::seam {
namespace {
// Counts allocations so that tests can make chosen ones fail, and implements reference counting
// and type dispatch for CF objects. Code about to allocate asks allowAllocation, which compares
// the running count with the limit the NI setters store. The setters restart the count but leave
// g_refused alone, so refusals() is a running total.
std::atomic<long> g_count{0};
std::atomic<long> g_failAt{0};
std::atomic<bool> g_failFrom{false};
std::atomic<long> g_refused{0};
}  // namespace

bool allowAllocation() {
    const long n = ++g_count;
    const long at = g_failAt.load();
    if (at <= 0) return true;
    // With at = 3, the first mode refuses just the third request and the other refuses the third
    // and all later ones.
    const bool allow = g_failFrom.load() ? n < at : n != at;
    if (!allow) ++g_refused;
    return allow;
}

long refusals() { return g_refused.load(); }
}  // namespace ni::seam

extern "C" {

void NIFailNthAllocation(long n) {
    ni::seam::g_failFrom = false;
    ni::seam::g_failAt = n;
    ni::seam::g_count = 0;
}

void NIFailAllocationsFrom(long n) {
    ni::seam::g_failFrom = true;
    ni::seam::g_failAt = n;
    ni::seam::g_count = 0;
}

void NIResetAllocationSeam(void) {
    ni::seam::g_failAt = 0;
    ni::seam::g_failFrom = false;
    ni::seam::g_count = 0;
}

long NIAllocationCount(void) { return ni::seam::g_count.load(); }

// Goes through allowAllocation, so asking uses up one number in the count.
Boolean NIAllocationRefused(void) { return ni::seam::allowAllocation() ? false : true; }

CFTypeRef CFRetain(CFTypeRef cf) {
    if (!cf) return nullptr;
    auto* o = const_cast<ni::CFObject*>(ni::obj(cf));
    if (!o->immortal) o->refCount.fetch_add(1, std::memory_order_relaxed);
    return cf;
}

void CFRelease(CFTypeRef cf) {
    if (!cf) return;
    auto* o = const_cast<ni::CFObject*>(ni::obj(cf));
    if (o->immortal) return;
    // fetch_sub returns the old value, so 1 marks the last reference.
    if (o->refCount.fetch_sub(1, std::memory_order_acq_rel) == 1) delete o;
}

CFIndex CFGetRetainCount(CFTypeRef cf) {
    if (!cf) return 0;
    return ni::obj(cf)->refCount.load();
}

CFTypeID CFGetTypeID(CFTypeRef cf) { return cf ? ni::obj(cf)->typeID : 0; }

Boolean CFEqual(CFTypeRef a, CFTypeRef b) {
    if (a == b) return true;
    if (!a || !b) return false;
    // The equals overrides may cast their argument, so types must match first.
    if (ni::obj(a)->typeID != ni::obj(b)->typeID) return false;
    return ni::obj(a)->equals(ni::obj(b));
}

CFHashCode CFHash(CFTypeRef cf) { return cf ? ni::obj(cf)->hash() : 0; }

CFTypeID CFStringGetTypeID(void) { return ni::kTypeString; }
CFTypeID CFArrayGetTypeID(void) { return ni::kTypeArray; }
CFTypeID CFDictionaryGetTypeID(void) { return ni::kTypeDictionary; }
CFTypeID CFNumberGetTypeID(void) { return ni::kTypeNumber; }
CFTypeID CFBooleanGetTypeID(void) { return ni::kTypeBoolean; }
CFTypeID CFDataGetTypeID(void) { return ni::kTypeData; }
CFTypeID CFUUIDGetTypeID(void) { return ni::kTypeUUID; }
CFTypeID CFURLGetTypeID(void) { return ni::kTypeURL; }
CFTypeID CFBundleGetTypeID(void) { return ni::kTypeBundle; }

}  // extern "C"
