// Tickets and templates of the print system.
#include "cf_internal.h"

#include <algorithm>
#include <cstring>

using namespace ni;

// A ticket holds its own items plus references to subtickets, which together form a graph without
// cycles. Two rules are kept by the setters and relied on by the linear searches: a key occurs
// once among a ticket's items, and a pair of type and index occurs once among its subtickets. Both
// lists keep insertion order, which the key listing and the XML output follow.
struct NIPMTicket : CFObject {
    NIPMTicket() : CFObject(kTypeTicket) {}
    struct Item {
        Ref key;
        Ref value;
        // May be empty; ticketPlist then leaves out the Client entry.
        Ref client;
        bool locked = false;
    };
    struct Sub {
        // The subticket's own type, held here so that a match on type and index need not open the
        // subticket.
        Ref type;
        UInt32 index = 0;
        Ref ticket;
    };
    Ref type;
    std::vector<Item> items;
    std::vector<Sub> subs;
};

// A template maps keys to entries that describe a value: its type, its kind of constraint, and
// optionally a default and the constraint itself. Keys are unique because PMTemplateMakeEntry
// refuses one that find already knows.
struct NIPMTemplate : CFObject {
    NIPMTemplate() : CFObject(kTypeTemplate) {}
    struct Entry {
        Ref key;
        PMValueType valueType = kPMValueUndefined;
        PMConstraintType constraintType = kPMConstraintUndefined;
        // Empty until a default is set; then a number for the SInt32 value types or a ticket for
        // kPMValueTicket.
        Ref defaultValue;
        // Empty until set. Its shape follows the entry's types: an array of numbers for an SInt32
        // list, the two-element array [min, max] for an SInt32 range, or a ticket for a ticket
        // list.
        Ref constraint;
    };
    std::vector<Entry> entries;
    // The pointer goes into the vector, so it must not be kept across a PMTemplateMakeEntry call,
    // which may move the entries.
    Entry* find(CFStringRef key) {
        for (Entry& e : entries)
            if (CFEqual(e.key.get(), key)) return &e;
        return nullptr;
    }
};

namespace {

bool isTicket(PMTicketRef t) { return isType(t, kTypeTicket); }
bool isTemplate(PMTemplateRef t) { return isType(t, kTypeTemplate); }

// Depth-first search in which a ticket's own items win over those of its subtickets, and an
// earlier subticket, with everything nested in it, wins over a later one. If the ticket and its
// first subticket both hold the key, the ticket's item is returned. Levels 0 to 64 are searched; a
// key deeper than that counts as not found.
const NIPMTicket::Item* findItem(const NIPMTicket* t, CFStringRef key, int depth = 0) {
    if (depth > 64) return nullptr;
    for (const auto& it : t->items)
        if (CFEqual(it.key.get(), key)) return &it;
    for (const auto& s : t->subs)
        if (const auto* it = findItem(static_cast<const NIPMTicket*>(s.ticket.get()), key, depth + 1)) return it;
    return nullptr;
}

// Tells whether `what` is t itself or can be reached through its subtickets, comparing by
// identity. The recursion has no depth limit and ends because PMTicketSetTicket uses this very
// test to keep cycles out.
bool contains(const NIPMTicket* t, const NIPMTicket* what) {
    if (t == what) return true;
    for (const auto& s : t->subs)
        if (contains(static_cast<const NIPMTicket*>(s.ticket.get()), what)) return true;
    return false;
}

// Common path of the item getters: it validates the arguments, then searches the ticket and its
// subtickets. Both node numbers must be kPMTopLevel. The item returned points into a ticket's
// vector and is valid until that ticket's items change; *out is written on success alone.
OSStatus lookup(PMTicketRef ticket, UInt32 n1, UInt32 n2, CFStringRef key, const NIPMTicket::Item** out) {
    if (!isTicket(ticket) || !isType(key, kTypeString)) return paramErr;
    if (n1 != kPMTopLevel || n2 != kPMTopLevel) return paramErr;
    const NIPMTicket::Item* it = findItem(ticket, key);
    if (!it) return kPMKeyNotFound;
    *out = it;
    return noErr;
}

// Stores `value` (owned; NULL means the allocation failed) under key.
OSStatus setOwned(PMTicketRef ticket, CFStringRef clientID, CFStringRef key, CFTypeRef value, Boolean locked) {
    // Ownership is taken before the first check, so each early return below also releases the
    // value.
    Ref v(value);
    if (!isTicket(ticket) || !isType(key, kTypeString)) return paramErr;
    // Tested before the list is touched, so a refused or failed allocation leaves an existing item
    // as it was.
    if (!seam::allowAllocation() || !v) return memFullErr;
    for (auto& it : ticket->items) {
        if (CFEqual(it.key.get(), key)) {
            // An equal key is overwritten in place: value, client and lock flag are replaced
            // together and the item keeps its position in the list.
            it.value = std::move(v);
            it.client = Ref::retain(clientID);
            it.locked = locked;
            return noErr;
        }
    }
    NIPMTicket::Item it;
    it.key = Ref::retain(key);
    it.value = std::move(v);
    it.client = Ref::retain(clientID);
    it.locked = locked;
    ticket->items.push_back(std::move(it));
    return noErr;
}

// Builds an array out of references the caller gives up. A null element stands for a failed
// allocation and makes the whole result null, so callers can nest creation calls and test once at
// the end. Elements go straight into the storage because CFArrayAppendValue would retain them a
// second time.
CFArrayRef makeArrayUncounted(std::vector<CFTypeRef> owned) {
    auto* a = createUncounted<NICFArray>();
    if (!a) {
        for (CFTypeRef v : owned) CFRelease(v);
        return nullptr;
    }
    a->callBacks = kCFTypeArrayCallBacks;
    a->hasCallBacks = true;
    bool ok = true;
    for (CFTypeRef v : owned) {
        if (!v) ok = false;
        a->values.push_back(v);  // ownership moves into the array
    }
    if (!ok) {
        // Nulls are taken out first so that releasing the array meets real objects alone. For
        // {number, null} the list shrinks to {number}, and that number is released along with the
        // array.
        a->values.erase(std::remove(a->values.begin(), a->values.end(), nullptr), a->values.end());
        CFRelease(a);
        return nullptr;
    }
    return a;
}

// Reads one element as a double and fails if it is not a number or does not convert. Callers check
// the array's length first.
bool numberAt(CFArrayRef a, CFIndex i, double& out) {
    CFTypeRef v = CFArrayGetValueAtIndex(a, i);
    return isType(v, kTypeNumber) && CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberFloat64Type, &out);
}

// ---- Property-list form -------------------------------------------------------------------------------------------
class DictBuilder {
public:
    DictBuilder()
        : d_(CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks)) {
        ok_ = d_ != nullptr;
    }
    ~DictBuilder() { CFRelease(d_); }
    void set(CFStringRef key, CFTypeRef value) {
        if (!value) ok_ = false;
        if (ok_) CFDictionarySetValue(d_, key, value);
    }
    // Consumes the caller's reference: the dictionary retains the value in set(), so the reference
    // passed in is dropped afterwards.
    void setOwned(CFStringRef key, CFTypeRef value) {
        set(key, value);
        CFRelease(value);
    }
    // Moves the dictionary out to the caller, who then owns it; the builder is finished after
    // this.
    CFDictionaryRef take() {
        if (!ok_) return nullptr;
        return static_cast<CFDictionaryRef>(std::exchange(d_, nullptr));
    }

private:
    CFMutableDictionaryRef d_;
    bool ok_;
};

CFNumberRef number(SInt64 v) { return CFNumberCreate(nullptr, kCFNumberSInt64Type, &v); }

// Writes a ticket in the form that readTicket in print_dialog.cpp reads: TicketType and Items are
// always set, Client and SubTickets only when there is something to write. Subtickets are
// converted by recursion, which ends because tickets cannot contain themselves. The caller owns
// the result, and null means that some part could not be built.
CFDictionaryRef ticketPlist(const NIPMTicket* t) {
    DictBuilder d;
    d.set(CFSTR("TicketType"), t->type.get());
    CFMutableArrayRef items = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    bool ok = items != nullptr;
    for (const auto& it : t->items) {
        if (!ok) break;
        DictBuilder e;
        e.set(CFSTR("Key"), it.key.get());
        if (it.client) e.set(CFSTR("Client"), it.client.get());
        e.set(CFSTR("Locked"), it.locked ? kCFBooleanTrue : kCFBooleanFalse);
        e.set(CFSTR("Value"), it.value.get());
        CFDictionaryRef ed = e.take();
        if (!ed) ok = false;
        else CFArrayAppendValue(items, ed);
        CFRelease(ed);
    }
    // On failure a null is passed on purpose: it marks the outer dictionary as failed, so take()
    // returns null instead of a ticket with items missing. The array was not handed over in that
    // case and is released separately.
    d.setOwned(CFSTR("Items"), ok ? items : nullptr);
    if (!ok) CFRelease(items);
    if (!t->subs.empty()) {
        CFMutableArrayRef subs = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
        bool sok = subs != nullptr;
        for (const auto& s : t->subs) {
            if (!sok) break;
            DictBuilder e;
            e.setOwned(CFSTR("Index"), number(s.index));
            e.setOwned(CFSTR("Ticket"), ticketPlist(static_cast<const NIPMTicket*>(s.ticket.get())));
            CFDictionaryRef ed = e.take();
            if (!ed) sok = false;
            else CFArrayAppendValue(subs, ed);
            CFRelease(ed);
        }
        // Same handover as for Items: a failed subticket fails the parent as well.
        d.setOwned(CFSTR("SubTickets"), sok ? subs : nullptr);
        if (!sok) CFRelease(subs);
    }
    return d.take();
}

// Returns a reference the caller owns. A ticket is not a property-list type, so it is converted to
// its dictionary form; other values are used as they are, with one more retain.
CFTypeRef plistValue(CFTypeRef v) {
    if (isType(v, kTypeTicket)) return ticketPlist(static_cast<const NIPMTicket*>(v));
    return CFRetain(v);
}

// Consumes `plist`, whether or not the conversion works. A null plist is how the builders report
// failure, so it is turned into memFullErr here and callers can pass their result straight in.
OSStatus toXML(CFTypeRef plist, CFDataRef* xmlData) {
    if (!plist) return memFullErr;
    CFDataRef d = CFPropertyListCreateXMLData(nullptr, plist);
    CFRelease(plist);
    if (!d) return memFullErr;
    *xmlData = d;
    return noErr;
}

// Shared body of the getters for string, array and data items. A missing key gives kPMKeyNotFound
// and a value of another type gives paramErr; in both cases *value is left alone. The object
// returned is borrowed from the ticket.
template <class R>
OSStatus getObject(PMTicketRef ticket, UInt32 n1, UInt32 n2, CFStringRef key, R* value, CFTypeID type) {
    CFTypeRef v = nullptr;
    if (!value) return paramErr;
    OSStatus err = PMTicketGetItem(ticket, n1, n2, key, &v);
    if (err) return err;
    if (!isType(v, type)) return paramErr;
    *value = static_cast<R>(v);
    return noErr;
}

}  // namespace

extern "C" {

// ---- Tickets ------------------------------------------------------------------------------------------------------
OSStatus PMTicketCreate(CFAllocatorRef, CFStringRef ticketType, PMTicketRef* newTicket) {
    if (!newTicket || !isType(ticketType, kTypeString)) return paramErr;
    *newTicket = nullptr;
    auto* t = create<NIPMTicket>();
    if (!t) return memFullErr;
    t->type = Ref::retain(ticketType);
    *newTicket = t;
    return noErr;
}

OSStatus PMTicketRetain(PMTicketRef ticket) {
    if (!isTicket(ticket)) return paramErr;
    CFRetain(ticket);
    return noErr;
}

OSStatus PMTicketRelease(PMTicketRef ticket) {
    if (!isTicket(ticket)) return paramErr;
    CFRelease(ticket);
    return noErr;
}

// Accepts a pointer to a null ticket and does nothing with it, so cleanup code can call it without
// knowing whether creation succeeded.
OSStatus PMTicketReleaseAndClear(PMTicketRef* ticket) {
    if (!ticket) return paramErr;
    if (*ticket) CFRelease(*ticket);
    *ticket = nullptr;
    return noErr;
}

OSStatus PMTicketGetType(PMTicketRef ticket, CFStringRef* ticketType) {
    if (!isTicket(ticket) || !ticketType) return paramErr;
    *ticketType = static_cast<CFStringRef>(ticket->type.get());
    return noErr;
}

// A null item is refused here because setOwned would take null for a failed allocation and report
// memFullErr. The extra retain is the reference that setOwned consumes, so the caller keeps its
// own.
OSStatus PMTicketSetItem(PMTicketRef ticket, CFStringRef clientID, CFStringRef key, CFTypeRef item, Boolean locked) {
    if (!item) return paramErr;
    return setOwned(ticket, clientID, key, CFRetain(item), locked);
}

OSStatus PMTicketSetSInt32(PMTicketRef ticket, CFStringRef clientID, CFStringRef key, SInt32 value, Boolean locked) {
    return setOwned(ticket, clientID, key, makeNumberUncounted(SInt64(value)), locked);
}

OSStatus PMTicketSetBoolean(PMTicketRef ticket, CFStringRef clientID, CFStringRef key, Boolean value,
                            Boolean locked) {
    return setOwned(ticket, clientID, key, value ? kCFBooleanTrue : kCFBooleanFalse, locked);
}

OSStatus PMTicketSetDouble(PMTicketRef ticket, CFStringRef clientID, CFStringRef key, double value, Boolean locked) {
    return setOwned(ticket, clientID, key, makeNumberUncounted(value), locked);
}

OSStatus PMTicketSetCFString(PMTicketRef ticket, CFStringRef clientID, CFStringRef key, CFStringRef value,
                             Boolean locked) {
    if (!isType(value, kTypeString)) return paramErr;
    return setOwned(ticket, clientID, key, CFRetain(value), locked);
}

OSStatus PMTicketSetCFArray(PMTicketRef ticket, CFStringRef clientID, CFStringRef key, CFArrayRef value,
                            Boolean locked) {
    if (!isType(value, kTypeArray)) return paramErr;
    return setOwned(ticket, clientID, key, CFRetain(value), locked);
}

OSStatus PMTicketSetCFData(PMTicketRef ticket, CFStringRef clientID, CFStringRef key, CFDataRef value,
                           Boolean locked) {
    if (!isType(value, kTypeData)) return paramErr;
    return setOwned(ticket, clientID, key, CFRetain(value), locked);
}

// Stored as an array of four numbers in the order top, left, bottom, right, which
// PMTicketGetPMRect reads by position. A rectangle with top 18, left 10, bottom 774 and right 602
// becomes [18, 10, 774, 602].
OSStatus PMTicketSetPMRect(PMTicketRef ticket, CFStringRef clientID, CFStringRef key, const PMRect* value,
                           Boolean locked) {
    if (!value) return paramErr;
    return setOwned(ticket, clientID, key,
                    makeArrayUncounted({makeNumberUncounted(value->top), makeNumberUncounted(value->left),
                                        makeNumberUncounted(value->bottom), makeNumberUncounted(value->right)}),
                    locked);
}

// Stored as an array of [hRes, vRes] pairs: 300x300 and 600x600 become [[300, 300], [600, 600]].
// With count 0 an empty array is stored and `values` may be null. A pair that fails to allocate
// enters the list as null and fails the outer array.
OSStatus PMTicketSetPMResolutionArray(PMTicketRef ticket, CFStringRef clientID, CFStringRef key,
                                      const PMResolution* values, UInt32 count, Boolean locked) {
    if (!values && count > 0) return paramErr;
    std::vector<CFTypeRef> pairs;
    for (UInt32 i = 0; i < count; ++i)
        pairs.push_back(makeArrayUncounted({makeNumberUncounted(values[i].hRes), makeNumberUncounted(values[i].vRes)}));
    return setOwned(ticket, clientID, key, makeArrayUncounted(std::move(pairs)), locked);
}

OSStatus PMTicketSetTicket(PMTicketRef ticket, PMTicketRef subTicket, UInt32 index) {
    // A ticket is refused as a subticket if it is the target itself or already contains the
    // target. The recursive walks in this file have to end, and they do so because of this test.
    if (!isTicket(ticket) || !isTicket(subTicket) || contains(subTicket, ticket)) return paramErr;
    if (!seam::allowAllocation()) return memFullErr;
    for (auto& s : ticket->subs) {
        if (s.index == index && CFEqual(s.type.get(), subTicket->type.get())) {
            // Same type and index: the new subticket takes the slot of the old one. It is held by
            // reference, so later changes to it show through this ticket.
            s.ticket = Ref::retain(subTicket);
            return noErr;
        }
    }
    NIPMTicket::Sub s;
    s.type = subTicket->type;
    s.index = index;
    s.ticket = Ref::retain(subTicket);
    ticket->subs.push_back(std::move(s));
    return noErr;
}

// Deletes from this ticket's own items and leaves subtickets alone. As PMTicketGetItem also
// searches subtickets, the key may still be found after a successful delete.
OSStatus PMTicketDeleteItem(PMTicketRef ticket, CFStringRef key) {
    if (!isTicket(ticket) || !isType(key, kTypeString)) return paramErr;
    for (auto it = ticket->items.begin(); it != ticket->items.end(); ++it) {
        if (CFEqual(it->key.get(), key)) {
            // The erase invalidates the iterator, so the loop has to end here; keys are unique, so
            // no second match is missed.
            ticket->items.erase(it);
            return noErr;
        }
    }
    return kPMKeyNotFound;
}

// Hands out a borrowed reference, which the caller must retain to keep past a change to the item.
// *item is not written on error.
OSStatus PMTicketGetItem(PMTicketRef ticket, UInt32 n1, UInt32 n2, CFStringRef key, CFTypeRef* item) {
    if (!item) return paramErr;
    const NIPMTicket::Item* it = nullptr;
    OSStatus err = lookup(ticket, n1, n2, key, &it);
    if (err == noErr) *item = it->value.get();
    return err;
}

OSStatus PMTicketGetSInt32(PMTicketRef ticket, UInt32 n1, UInt32 n2, CFStringRef key, SInt32* value) {
    CFTypeRef v = nullptr;
    if (!value) return paramErr;
    OSStatus err = PMTicketGetItem(ticket, n1, n2, key, &v);
    if (err) return err;
    // Converted into a local so that *value stays untouched on failure. A stored 3000000000 does
    // not fit in 32 bits, so the conversion fails and the result is paramErr.
    SInt32 x;
    if (!isType(v, kTypeNumber) || !CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberSInt32Type, &x))
        return paramErr;
    *value = x;
    return noErr;
}

OSStatus PMTicketGetBoolean(PMTicketRef ticket, UInt32 n1, UInt32 n2, CFStringRef key, Boolean* value) {
    CFTypeRef v = nullptr;
    if (!value) return paramErr;
    OSStatus err = PMTicketGetItem(ticket, n1, n2, key, &v);
    if (err) return err;
    if (!isType(v, kTypeBoolean)) return paramErr;
    *value = CFBooleanGetValue(static_cast<CFBooleanRef>(v));
    return noErr;
}

OSStatus PMTicketGetDouble(PMTicketRef ticket, UInt32 n1, UInt32 n2, CFStringRef key, double* value) {
    CFTypeRef v = nullptr;
    if (!value) return paramErr;
    OSStatus err = PMTicketGetItem(ticket, n1, n2, key, &v);
    if (err) return err;
    // The test is for the number type as such, so an item stored by PMTicketSetSInt32 can be read
    // as a double too.
    if (!isType(v, kTypeNumber)) return paramErr;
    CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberFloat64Type, value);
    return noErr;
}


OSStatus PMTicketGetCFString(PMTicketRef ticket, UInt32 n1, UInt32 n2, CFStringRef key, CFStringRef* value) {
    return getObject(ticket, n1, n2, key, value, kTypeString);
}

OSStatus PMTicketGetCFArray(PMTicketRef ticket, UInt32 n1, UInt32 n2, CFStringRef key, CFArrayRef* value) {
    return getObject(ticket, n1, n2, key, value, kTypeArray);
}

OSStatus PMTicketGetCFData(PMTicketRef ticket, UInt32 n1, UInt32 n2, CFStringRef key, CFDataRef* value) {
    return getObject(ticket, n1, n2, key, value, kTypeData);
}

OSStatus PMTicketGetPMRect(PMTicketRef ticket, UInt32 n1, UInt32 n2, CFStringRef key, PMRect* value) {
    CFArrayRef a = nullptr;
    if (!value) return paramErr;
    OSStatus err = PMTicketGetCFArray(ticket, n1, n2, key, &a);
    if (err) return err;
    PMRect r;
    // The count is tested first, so the four reads stay inside the array. Filling the local r
    // means a bad element cannot leave the caller with half a rectangle.
    if (CFArrayGetCount(a) != 4 || !numberAt(a, 0, r.top) || !numberAt(a, 1, r.left) || !numberAt(a, 2, r.bottom) ||
        !numberAt(a, 3, r.right))
        return paramErr;
    *value = r;
    return noErr;
}

// `index` picks one pair from the stored list: with [[300, 300], [600, 600]], index 1 gives
// 600x600. An element that is not an array of exactly two numbers gives paramErr.
OSStatus PMTicketGetPMResolution(PMTicketRef ticket, UInt32 n1, UInt32 n2, CFStringRef key, UInt32 index,
                                 PMResolution* value) {
    CFArrayRef a = nullptr;
    if (!value) return paramErr;
    OSStatus err = PMTicketGetCFArray(ticket, n1, n2, key, &a);
    if (err) return err;
    CFTypeRef pair = CFArrayGetValueAtIndex(a, CFIndex(index));
    PMResolution r;
    if (!isType(pair, kTypeArray) || CFArrayGetCount(static_cast<CFArrayRef>(pair)) != 2 ||
        !numberAt(static_cast<CFArrayRef>(pair), 0, r.hRes) || !numberAt(static_cast<CFArrayRef>(pair), 1, r.vRes))
        return paramErr;
    *value = r;
    return noErr;
}

// Uses the same search as PMTicketGetItem, so the flag belongs to the item whose value that call
// would return, even when it sits in a subticket.
OSStatus PMTicketGetLockedState(PMTicketRef ticket, UInt32 n1, UInt32 n2, CFStringRef key, Boolean* locked) {
    const NIPMTicket::Item* it = nullptr;
    if (!locked) return paramErr;
    OSStatus err = lookup(ticket, n1, n2, key, &it);
    if (err == noErr) *locked = it->locked;
    return err;
}

// Can return noErr with a null client, since an item may be stored without one. The string is
// borrowed from the item.
OSStatus PMTicketGetClientID(PMTicketRef ticket, UInt32 n1, UInt32 n2, CFStringRef key, CFStringRef* clientID) {
    const NIPMTicket::Item* it = nullptr;
    if (!clientID) return paramErr;
    OSStatus err = lookup(ticket, n1, n2, key, &it);
    if (err == noErr) *clientID = static_cast<CFStringRef>(it->client.get());
    return err;
}

// Looks at direct subtickets alone, unlike the item search, and needs both type and index to
// match. The ticket returned is borrowed.
OSStatus PMTicketGetTicket(PMTicketRef ticket, CFStringRef ticketType, UInt32 index, PMTicketRef* subTicket) {
    if (!isTicket(ticket) || !isType(ticketType, kTypeString) || !subTicket) return paramErr;
    for (const auto& s : ticket->subs) {
        if (s.index == index && CFEqual(s.type.get(), ticketType)) {
            *subTicket = const_cast<PMTicketRef>(static_cast<const NIPMTicket*>(s.ticket.get()));
            return noErr;
        }
    }
    return kPMKeyNotFound;
}

// Lists this ticket's own keys in insertion order; keys that PMTicketGetItem would find in
// subtickets are not included. The caller owns the array.
OSStatus PMTicketCopyItemKeys(PMTicketRef ticket, CFArrayRef* keys) {
    if (!isTicket(ticket) || !keys) return paramErr;
    CFMutableArrayRef a = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    if (!a) return memFullErr;
    for (const auto& it : ticket->items) CFArrayAppendValue(a, it.key.get());
    *keys = a;
    return noErr;
}

OSStatus PMTicketToXML(PMTicketRef ticket, CFDataRef* xmlData) {
    if (!isTicket(ticket) || !xmlData) return paramErr;
    return toXML(ticketPlist(ticket), xmlData);
}

// ---- Templates ----------------------------------------------------------------------------------------------------
OSStatus PMTemplateCreate(PMTemplateRef* pmTemplate) {
    if (!pmTemplate) return paramErr;
    *pmTemplate = create<NIPMTemplate>();
    return *pmTemplate ? noErr : memFullErr;
}

// Drops the caller's reference and clears the variable; a variable that is already null is
// accepted.
OSStatus PMTemplateDelete(PMTemplateRef* pmTemplate) {
    if (!pmTemplate) return paramErr;
    if (*pmTemplate) CFRelease(*pmTemplate);
    *pmTemplate = nullptr;
    return noErr;
}

// An existing key is refused with paramErr rather than replaced. The new entry has neither default
// nor constraint, and until those are set their getters answer kPMKeyNotFound.
OSStatus PMTemplateMakeEntry(PMTemplateRef t, CFStringRef key, PMValueType valueType, PMConstraintType ct) {
    if (!isTemplate(t) || !isType(key, kTypeString) || t->find(key)) return paramErr;
    if (!seam::allowAllocation()) return memFullErr;
    NIPMTemplate::Entry e;
    e.key = Ref::retain(key);
    e.valueType = valueType;
    e.constraintType = ct;
    t->entries.push_back(std::move(e));
    return noErr;
}

// Entry lookup shared by the template calls: paramErr for bad arguments, kPMKeyNotFound for an
// unknown key. The entry pointer is meant for use within the calling function, as adding an entry
// may move it.
static OSStatus entryFor(PMTemplateRef t, CFStringRef key, NIPMTemplate::Entry** e) {
    if (!isTemplate(t) || !isType(key, kTypeString)) return paramErr;
    *e = t->find(key);
    return *e ? noErr : kPMKeyNotFound;
}

// Plain and range SInt32 entries both hold SInt32 numbers, so they share the same setters.
static bool isSInt32Value(PMValueType vt) { return vt == kPMValueSInt32 || vt == kPMValueSInt32Range; }

OSStatus PMTemplateSetSInt32DefaultValue(PMTemplateRef t, CFStringRef key, SInt32 defaultValue) {
    NIPMTemplate::Entry* e;
    if (OSStatus err = entryFor(t, key, &e)) return err;
    if (!isSInt32Value(e->valueType)) return paramErr;
    if (!seam::allowAllocation()) return memFullErr;
    Ref v(makeNumberUncounted(SInt64(defaultValue)));
    if (!v) return memFullErr;
    // The new number exists before the old default is replaced, so a failure above keeps the
    // earlier default.
    e->defaultValue = std::move(v);
    return noErr;
}

OSStatus PMTemplateSetSInt32ListConstraint(PMTemplateRef t, CFStringRef key, UInt32 listSize,
                                           const SInt32* sint32List) {
    NIPMTemplate::Entry* e;
    if (OSStatus err = entryFor(t, key, &e)) return err;
    // The entry must have been made with an SInt32 value type and a list constraint. An empty list
    // is allowed, and its pointer may then be null.
    if (!isSInt32Value(e->valueType) || e->constraintType != kPMConstraintList || (!sint32List && listSize > 0))
        return paramErr;
    if (!seam::allowAllocation()) return memFullErr;
    std::vector<CFTypeRef> v;
    for (UInt32 i = 0; i < listSize; ++i) v.push_back(makeNumberUncounted(SInt64(sint32List[i])));
    Ref a(makeArrayUncounted(std::move(v)));
    if (!a) return memFullErr;
    e->constraint = std::move(a);
    return noErr;
}

// Stores [min, max] as a two-element array. Equal bounds are accepted, giving a range of one
// value, while min above max is refused. PMTemplateGetSInt32RangeConstraint reads both positions
// without checking the length because this is the one setter that fills a range entry.
OSStatus PMTemplateSetSInt32RangeConstraint(PMTemplateRef t, CFStringRef key, SInt32 min, SInt32 max) {
    NIPMTemplate::Entry* e;
    if (OSStatus err = entryFor(t, key, &e)) return err;
    if (!isSInt32Value(e->valueType) || e->constraintType != kPMConstraintRange || min > max) return paramErr;
    if (!seam::allowAllocation()) return memFullErr;
    Ref a(makeArrayUncounted({makeNumberUncounted(SInt64(min)), makeNumberUncounted(SInt64(max))}));
    if (!a) return memFullErr;
    e->constraint = std::move(a);
    return noErr;
}

OSStatus PMTemplateSetPMTicketDefaultValue(PMTemplateRef t, CFStringRef key, PMTicketRef ticket) {
    NIPMTemplate::Entry* e;
    if (OSStatus err = entryFor(t, key, &e)) return err;
    if (e->valueType != kPMValueTicket || !isTicket(ticket)) return paramErr;
    if (!seam::allowAllocation()) return memFullErr;
    // The template shares the ticket instead of copying it, so later changes to the ticket also
    // change the default.
    e->defaultValue = Ref::retain(ticket);
    return noErr;
}

OSStatus PMTemplateSetPMTicketListConstraint(PMTemplateRef t, CFStringRef key, PMTicketRef listTicket) {
    NIPMTemplate::Entry* e;
    if (OSStatus err = entryFor(t, key, &e)) return err;
    if (e->valueType != kPMValueTicket || e->constraintType != kPMConstraintList || !isTicket(listTicket))
        return paramErr;
    if (!seam::allowAllocation()) return memFullErr;
    e->constraint = Ref::retain(listTicket);
    return noErr;
}

OSStatus PMTemplateGetValueType(PMTemplateRef t, CFStringRef key, PMValueType* valueType) {
    NIPMTemplate::Entry* e;
    if (!valueType) return paramErr;
    if (OSStatus err = entryFor(t, key, &e)) return err;
    *valueType = e->valueType;
    return noErr;
}

OSStatus PMTemplateGetConstraintType(PMTemplateRef t, CFStringRef key, PMConstraintType* constraintType) {
    NIPMTemplate::Entry* e;
    if (!constraintType) return paramErr;
    if (OSStatus err = entryFor(t, key, &e)) return err;
    *constraintType = e->constraintType;
    return noErr;
}

OSStatus PMTemplateGetSInt32DefaultValue(PMTemplateRef t, CFStringRef key, SInt32* defaultValue) {
    NIPMTemplate::Entry* e;
    if (!defaultValue) return paramErr;
    if (OSStatus err = entryFor(t, key, &e)) return err;
    // kPMKeyNotFound covers both an entry with no default yet and one whose default is a ticket. A
    // number found here came from the SInt32 setter, so it fits the result.
    if (!isType(e->defaultValue.get(), kTypeNumber)) return kPMKeyNotFound;
    CFNumberGetValue(static_cast<CFNumberRef>(e->defaultValue.get()), kCFNumberSInt32Type, defaultValue);
    return noErr;
}

OSStatus PMTemplateGetListConstraintValue(PMTemplateRef t, CFStringRef key, CFArrayRef* listValues) {
    NIPMTemplate::Entry* e;
    if (!listValues) return paramErr;
    if (OSStatus err = entryFor(t, key, &e)) return err;
    // A ticket list also has kPMConstraintList but stores a ticket, so it is answered with
    // kPMKeyNotFound here and read through PMTemplateGetPMTicketListConstraint.
    if (e->constraintType != kPMConstraintList || !isType(e->constraint.get(), kTypeArray)) return kPMKeyNotFound;
    *listValues = static_cast<CFArrayRef>(e->constraint.get());
    return noErr;
}

OSStatus PMTemplateGetSInt32RangeConstraint(PMTemplateRef t, CFStringRef key, SInt32* min, SInt32* max) {
    NIPMTemplate::Entry* e;
    if (!min || !max) return paramErr;
    if (OSStatus err = entryFor(t, key, &e)) return err;
    if (e->constraintType != kPMConstraintRange || !isType(e->constraint.get(), kTypeArray)) return kPMKeyNotFound;
    auto a = static_cast<CFArrayRef>(e->constraint.get());
    CFNumberGetValue(static_cast<CFNumberRef>(CFArrayGetValueAtIndex(a, 0)), kCFNumberSInt32Type, min);
    CFNumberGetValue(static_cast<CFNumberRef>(CFArrayGetValueAtIndex(a, 1)), kCFNumberSInt32Type, max);
    return noErr;
}

OSStatus PMTemplateGetPMTicketDefaultValue(PMTemplateRef t, CFStringRef key, PMTicketRef* ticket) {
    NIPMTemplate::Entry* e;
    if (!ticket) return paramErr;
    if (OSStatus err = entryFor(t, key, &e)) return err;
    if (!isType(e->defaultValue.get(), kTypeTicket)) return kPMKeyNotFound;
    *ticket = const_cast<PMTicketRef>(static_cast<const NIPMTicket*>(e->defaultValue.get()));
    return noErr;
}

OSStatus PMTemplateGetPMTicketListConstraint(PMTemplateRef t, CFStringRef key, PMTicketRef* listTicket) {
    NIPMTemplate::Entry* e;
    if (!listTicket) return paramErr;
    if (OSStatus err = entryFor(t, key, &e)) return err;
    // The stored type is test enough: the ticket list setter alone puts a ticket here, and it has
    // already checked the constraint type.
    if (!isType(e->constraint.get(), kTypeTicket)) return kPMKeyNotFound;
    *listTicket = const_cast<PMTicketRef>(static_cast<const NIPMTicket*>(e->constraint.get()));
    return noErr;
}

OSStatus PMTemplateCopyEntryKeys(PMTemplateRef t, CFArrayRef* keys) {
    if (!isTemplate(t) || !keys) return paramErr;
    CFMutableArrayRef a = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    if (!a) return memFullErr;
    for (const auto& e : t->entries) CFArrayAppendValue(a, e.key.get());
    *keys = a;
    return noErr;
}

// Writes {Entries: [{Key, ValueType, ConstraintType, Default, Constraint}]}, leaving out Default
// and Constraint where they are unset. Tickets used as either one are written in their dictionary
// form through plistValue. If one entry fails, no XML is produced and the result is memFullErr.
OSStatus PMTemplateToXML(PMTemplateRef t, CFDataRef* xmlData) {
    if (!isTemplate(t) || !xmlData) return paramErr;
    CFMutableArrayRef entries = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    bool ok = entries != nullptr;
    for (const auto& e : t->entries) {
        if (!ok) break;
        DictBuilder d;
        d.set(CFSTR("Key"), e.key.get());
        d.setOwned(CFSTR("ValueType"), number(e.valueType));
        d.setOwned(CFSTR("ConstraintType"), number(e.constraintType));
        if (e.defaultValue) d.setOwned(CFSTR("Default"), plistValue(e.defaultValue.get()));
        if (e.constraint) d.setOwned(CFSTR("Constraint"), plistValue(e.constraint.get()));
        CFDictionaryRef dd = d.take();
        if (!dd) ok = false;
        else CFArrayAppendValue(entries, dd);
        CFRelease(dd);
    }
    if (!ok) {
        CFRelease(entries);
        return memFullErr;
    }
    DictBuilder root;
    // Hands the array over to the root dictionary, so it is not released again here.
    root.setOwned(CFSTR("Entries"), entries);
    return toXML(root.take(), xmlData);
}

}  // extern "C"
