// One owned CF reference for the host tools and their tests: released when the owner goes (a null one too, which
// the stand-in's CFRelease takes).
#pragma once

#include <platform/CoreFoundation.h>

namespace hosttools {

struct CFOwned {
    CFTypeRef p;
    explicit CFOwned(CFTypeRef owned) : p(owned) {}
    ~CFOwned() { CFRelease(p); }
    CFOwned(const CFOwned&) = delete;
    CFOwned& operator=(const CFOwned&) = delete;
};

}  // namespace hosttools
