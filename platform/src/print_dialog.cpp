// The print dialog's session data by name, and ticket files read back from the XML form tickets are written in.
#include "platform/PrintDialog.h"

#include <cstdint>
#include <utility>

// Session object handed out as a PMPrintSession. It owns one dictionary from NIPrintSessionCreate
// to NIPrintSessionRelease, and the get and set calls use it without a null check because creation
// fails rather than hand out a session that lacks it.
struct NIPrintSession {
    CFMutableDictionaryRef data = nullptr;
};

namespace {

// Owns one CF reference and drops it at scope end, so the early returns and breaks below need no
// cleanup of their own. Copying is deleted because two copies would release the same reference
// twice.
struct Owned {
    CFTypeRef p = nullptr;
    explicit Owned(CFTypeRef owned) : p(owned) {}
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    ~Owned() { CFRelease(p); }
};

// Gives null both for a missing value and for one of the wrong type, so callers need a single test
// for the two cases.
template <class T>
T as(CFTypeRef v, CFTypeID type) {
    return (v != nullptr && CFGetTypeID(v) == type) ? static_cast<T>(v) : nullptr;
}

// Reads one ticket of the XML form: {TicketType, Items: [{Key, Client, Locked, Value}], SubTickets: [{Index,
// Ticket}]}. Nesting is bounded so that a hostile file cannot exhaust the stack.
OSStatus readTicket(CFDictionaryRef d, int depth, PMTicketRef* out) {
    // The root is read at depth 0, so depths 0 to 16 pass, 17 levels in total, and an 18th fails
    // the whole read. The null test also catches a root property list that is not a dictionary.
    if (d == nullptr || depth > 16) return paramErr;
    auto get = [&](const char* key) {
        Owned k(CFStringCreateWithCString(kCFAllocatorDefault, key, kCFStringEncodingUTF8));
        return k.p ? CFDictionaryGetValue(d, k.p) : nullptr;
    };
    auto type = as<CFStringRef>(get("TicketType"), CFStringGetTypeID());
    auto items = as<CFArrayRef>(get("Items"), CFArrayGetTypeID());
    CFTypeRef subsValue = get("SubTickets");
    auto subs = as<CFArrayRef>(subsValue, CFArrayGetTypeID());
    // SubTickets may be absent, but a value that is present and not an array is refused, which is
    // why the raw value is kept beside the cast one.
    if (type == nullptr || items == nullptr || (subsValue != nullptr && subs == nullptr)) return paramErr;
    PMTicketRef ticket = nullptr;
    OSStatus s = PMTicketCreate(kCFAllocatorDefault, type, &ticket);
    for (CFIndex i = 0; s == noErr && i < CFArrayGetCount(items); ++i) {
        auto item = as<CFDictionaryRef>(CFArrayGetValueAtIndex(items, i), CFDictionaryGetTypeID());
        if (item == nullptr) {
            s = paramErr;
            break;
        }
        Owned kKey(CFStringCreateWithCString(kCFAllocatorDefault, "Key", kCFStringEncodingUTF8));
        Owned kClient(CFStringCreateWithCString(kCFAllocatorDefault, "Client", kCFStringEncodingUTF8));
        Owned kLocked(CFStringCreateWithCString(kCFAllocatorDefault, "Locked", kCFStringEncodingUTF8));
        Owned kValue(CFStringCreateWithCString(kCFAllocatorDefault, "Value", kCFStringEncodingUTF8));
        if (!kKey.p || !kClient.p || !kLocked.p || !kValue.p) {
            s = memFullErr;
            break;
        }
        auto key = as<CFStringRef>(CFDictionaryGetValue(item, kKey.p), CFStringGetTypeID());
        auto client = as<CFStringRef>(CFDictionaryGetValue(item, kClient.p), CFStringGetTypeID());
        auto locked = as<CFBooleanRef>(CFDictionaryGetValue(item, kLocked.p), CFBooleanGetTypeID());
        CFTypeRef v = CFDictionaryGetValue(item, kValue.p);
        // Key and Value are required. A missing or mistyped Client becomes null, and a missing or
        // mistyped Locked becomes false.
        if (key == nullptr || v == nullptr) {
            s = paramErr;
            break;
        }
        s = PMTicketSetItem(ticket, client, key, v, locked ? CFBooleanGetValue(locked) : false);
    }
    for (CFIndex i = 0; s == noErr && subs != nullptr && i < CFArrayGetCount(subs); ++i) {
        auto sub = as<CFDictionaryRef>(CFArrayGetValueAtIndex(subs, i), CFDictionaryGetTypeID());
        Owned kIndex(CFStringCreateWithCString(kCFAllocatorDefault, "Index", kCFStringEncodingUTF8));
        Owned kTicket(CFStringCreateWithCString(kCFAllocatorDefault, "Ticket", kCFStringEncodingUTF8));
        auto index = sub ? as<CFNumberRef>(CFDictionaryGetValue(sub, kIndex.p), CFNumberGetTypeID()) : nullptr;
        auto body = sub ? as<CFDictionaryRef>(CFDictionaryGetValue(sub, kTicket.p), CFDictionaryGetTypeID()) : nullptr;
        SInt64 n = -1;
        // The range is tested in 64 bits before the cast to UInt32; without that, 4294967296 would
        // wrap to index 0.
        if (index == nullptr || body == nullptr || !CFNumberGetValue(index, kCFNumberSInt64Type, &n) || n < 0 ||
            n > UINT32_MAX) {
            s = paramErr;
            break;
        }
        PMTicketRef child = nullptr;
        s = readTicket(body, depth + 1, &child);
        if (s == noErr) s = PMTicketSetTicket(ticket, child, UInt32(n));
        // PMTicketSetTicket holds its own reference, so this one is dropped on success and failure
        // alike. After a failed read the child is still null and nothing is released.
        PMTicketReleaseAndClear(&child);
    }
    // Both loops stop at the first error; the half-built ticket is released and *out is left
    // unwritten.
    if (s != noErr) {
        PMTicketReleaseAndClear(&ticket);
        return s;
    }
    *out = ticket;
    return noErr;
}

}  // namespace

extern "C" {

OSStatus NIPrintSessionCreate(PMPrintSession* outSession) {
    if (outSession == nullptr) return paramErr;
    auto* s = new NIPrintSession();
    s->data = CFDictionaryCreateMutable(kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks,
                                        &kCFTypeDictionaryValueCallBacks);
    if (s->data == nullptr) {
        delete s;
        return memFullErr;
    }
    *outSession = s;
    return noErr;
}

void NIPrintSessionRelease(PMPrintSession session) {
    if (session == nullptr) return;
    CFRelease(session->data);
    delete session;
}

// The value handed back is borrowed from the dictionary, so a caller that needs it after it is
// replaced or the session is released must retain it.
OSStatus PMSessionGetDataFromSession(PMPrintSession session, CFStringRef key, CFTypeRef* data) {
    if (session == nullptr || key == nullptr || data == nullptr) return paramErr;
    const void* v = nullptr;
    if (!CFDictionaryGetValueIfPresent(session->data, key, &v)) return kPMNoSuchEntry;
    *data = v;
    return noErr;
}

OSStatus PMSessionSetDataInSession(PMPrintSession session, CFStringRef key, CFTypeRef data) {
    if (session == nullptr || key == nullptr || data == nullptr) return paramErr;
    // The dictionary's type callbacks retain key and value and compare keys with CFEqual, so an
    // equal key replaces the earlier value and the caller keeps its own reference.
    CFDictionarySetValue(session->data, key, data);
    return noErr;
}

// The number carries just the address. The object behind it is not retained, so its owner has to
// keep it alive while the number is in use.
CFNumberRef NICreateReferenceNumber(const void* reference) {
    const SInt64 v = static_cast<SInt64>(reinterpret_cast<intptr_t>(reference));
    return CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt64Type, &v);
}

OSStatus NIPMTicketCreateFromXML(CFDataRef xmlData, PMTicketRef* newTicket) {
    if (xmlData == nullptr || newTicket == nullptr) return paramErr;
    Owned plist(CFPropertyListCreateFromXMLData(kCFAllocatorDefault, xmlData, kCFPropertyListImmutable, nullptr));
    if (plist.p == nullptr) return paramErr;
    // The property list is released on return; the ticket's items outlive it because
    // PMTicketSetItem retains each value.
    return readTicket(as<CFDictionaryRef>(plist.p, CFDictionaryGetTypeID()), 0, newTicket);
}

}  // extern "C"
