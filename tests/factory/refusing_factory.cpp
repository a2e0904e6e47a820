// A plug-in whose factory refuses every type.
#include "platform/CoreFoundation.h"

extern "C" __attribute__((visibility("default"))) void* NVPMPluginFactory(CFAllocatorRef, CFUUIDRef) {
    return nullptr;
}
