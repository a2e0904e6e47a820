// The colour-profile list as the module reads it: the bytes of "PMColorDeviceProfiles.xml" through the property
// list reader, kept only when a dictionary, then the profile array taken from it.
#include <platform/CoreFoundation.h>

#include "nvTickets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CFDataRef xml = CFDataCreate(kCFAllocatorDefault, data, static_cast<CFIndex>(size));
    if (xml == nullptr) return 0;
    CFStringRef message = nullptr;
    CFPropertyListRef list = CFPropertyListCreateFromXMLData(kCFAllocatorDefault, xml, kCFPropertyListImmutable, &message);
    if (message != nullptr) CFRelease(message);
    CFRelease(xml);
    if (list == nullptr) return 0;
    if (CFGetTypeID(list) == CFDictionaryGetTypeID()) {
        CFArrayRef profiles = nullptr;
        if (nvCopyEntriesFromProfileDict(static_cast<CFDictionaryRef>(list), &profiles) == noErr) {
            // Walk what a printer-info ticket would take from it.
            const CFIndex count = CFArrayGetCount(profiles);
            for (CFIndex i = 0; i < count; ++i) (void)CFGetTypeID(CFArrayGetValueAtIndex(profiles, i));
        }
    }
    // And back to XML, which must read again.
    if (CFDataRef again = CFPropertyListCreateXMLData(kCFAllocatorDefault, list)) {
        CFPropertyListRef reread = CFPropertyListCreateFromXMLData(kCFAllocatorDefault, again, kCFPropertyListImmutable, nullptr);
        if (reread != nullptr) CFRelease(reread);
        CFRelease(again);
    }
    CFRelease(list);
    return 0;
}
