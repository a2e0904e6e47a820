// What the pass-building rigs share: a job writer's bytes collected from its thread, and a page of halftoned output
// rows to file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "PMIOHelper.h"

namespace testsupport {

using Bytes = std::vector<std::uint8_t>;

// Collects what the writer thread hands to the print system (the write procedure of PMIOCreateHelper, with the
// capture as its job).
struct Capture {
    std::mutex mutex;
    Bytes bytes;
    static OSStatus Proc(void* job, char* buffer, uint32_t* size, Boolean) {
        auto* c = static_cast<Capture*>(job);
        std::lock_guard<std::mutex> lock(c->mutex);
        c->bytes.insert(c->bytes.end(), buffer, buffer + *size);
        return 0;
    }
    // Everything collected so far (call once the writer is deleted).
    Bytes Take() {
        std::lock_guard<std::mutex> lock(mutex);
        return bytes;
    }
};

// Halftoned output rows of a page: planes C, M, Y, K of `width` bytes per row.
struct PlanePage {
    int rows = 0;
    int width = 0;
    std::vector<Bytes> plane[4];

    PlanePage(int r, int w) : rows(r), width(w) {
        for (auto& p : plane) p.assign(static_cast<std::size_t>(r), Bytes(static_cast<std::size_t>(w), 0));
    }
    const Bytes& row(int p, int r) const { return plane[p][static_cast<std::size_t>(r)]; }
    Bytes& row(int p, int r) { return plane[p][static_cast<std::size_t>(r)]; }
};

}  // namespace testsupport
