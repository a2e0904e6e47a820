// The address book's vCard reader (platform stand-in): one person from any bytes, then every value read back. The
// card's bytes stay the person's vCard representation, unchanged.
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include <platform/AddressBook.h>

// Builds a person from the input and aborts when a value read back breaks a rule. Input that
// yields no person is an accepted result: the checks are skipped and the run ends normally.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CFDataRef bytes = CFDataCreate(kCFAllocatorDefault, data, CFIndex(size));
    if (bytes == nullptr) return 0;
    ABPersonRef person = NIABCreatePersonFromVCard(bytes);
    if (person != nullptr) {
        CFDataRef card = ABPersonCopyVCardRepresentation(person);
        // The length is compared first, so memcmp stays within the card's bytes; at size 0 it is
        // skipped, since data may then be null.
        if (card == nullptr || CFDataGetLength(card) != CFIndex(size) ||
            (size > 0 && std::memcmp(CFDataGetBytePtr(card), data, size) != 0))
            std::abort();
        CFRelease(card);
        for (CFStringRef p : {kABFirstNameProperty, kABMiddleNameProperty, kABLastNameProperty}) {
            CFTypeRef v = ABRecordCopyValue(person, p);
            if (v != nullptr && CFGetTypeID(v) != CFStringGetTypeID()) std::abort();
            CFRelease(v);
        }
        auto phones = static_cast<ABMultiValueRef>(ABRecordCopyValue(person, kABPhoneProperty));
        for (CFIndex i = 0; i < ABMultiValueCount(phones); ++i) {
            CFTypeRef v = ABMultiValueCopyValueAtIndex(phones, i);
            CFStringRef l = ABMultiValueCopyLabelAtIndex(phones, i);
            // Each phone entry needs both a value and a label, but only the value's type is
            // checked.
            if (v == nullptr || l == nullptr || CFGetTypeID(v) != CFStringGetTypeID()) std::abort();
            // The Copy calls return owned references, so each pass releases both.
            CFRelease(v);
            CFRelease(l);
        }
        CFRelease(phones);
        CFRelease(person);
    }
    CFRelease(bytes);
    return 0;
}
