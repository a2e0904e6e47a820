// A plug-in whose factory refuses every type.
#include "platform/CoreFoundation.h"

extern "C" __attribute__((visibility("default"))) void* HPPMPluginFactory(CFAllocatorRef, CFUUIDRef) {
    return nullptr;
}
