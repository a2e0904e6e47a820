// Root of the engine's class chain. It carries no data; it only decides where the chain's objects live: plain heap
// memory, not cleared. An allocation failure gives a null object (never an exception), which the caller turns into
// out-of-memory.
#pragma once

#include <cstddef>
#include <cstdlib>

#if defined(NI_ENGINE_FAULT_SEAM)
// Test builds only: true refuses the next engine allocation.
bool ni_engine_alloc_fault();
#endif

// The platform's allocation seam, when the platform is linked in (null otherwise): an engine object counts as an
// allocation there, so that a sweep over a whole job reaches it.
extern "C" unsigned char NIAllocationRefused(void) __attribute__((weak));

class TSneakerObject {
public:
    static void* operator new(std::size_t size) noexcept {
#if defined(NI_ENGINE_FAULT_SEAM)
        if (ni_engine_alloc_fault()) {
            return nullptr;
        }
#endif
        if (NIAllocationRefused != nullptr && NIAllocationRefused() != 0) {
            return nullptr;
        }
        return std::malloc(size != 0 ? size : 1);
    }
    static void operator delete(void* p) noexcept {
        if (p != nullptr) {
            std::free(p);
        }
    }
};
