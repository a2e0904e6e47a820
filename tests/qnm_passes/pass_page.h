// What the pass-building rigs of both head layouts share: the bytes the job writer hands to the print system, and a
// page of halftoned output rows to file.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "PMIOHelper.h"

namespace qnmtest {

using Bytes = std::vector<std::uint8_t>;

// Collects what the writer thread hands to the print system.
struct Capture {
    std::mutex mutex;
    Bytes bytes;
    static OSStatus Proc(void* job, char* buffer, uint32_t* size, Boolean) {
        auto* c = static_cast<Capture*>(job);
        std::lock_guard<std::mutex> lock(c->mutex);
        c->bytes.insert(c->bytes.end(), buffer, buffer + *size);
        return 0;
    }
};

// Halftoned output rows of a page: planes C, M, Y, K of `width` bytes per row.
struct Page {
    int rows = 0;
    int width = 0;
    std::vector<Bytes> plane[4];

    Page(int r, int w) : rows(r), width(w) {
        for (auto& p : plane) p.assign(static_cast<std::size_t>(r), Bytes(static_cast<std::size_t>(w), 0));
    }
    const Bytes& row(int p, int r) const { return plane[p][static_cast<std::size_t>(r)]; }
    Bytes& row(int p, int r) { return plane[p][static_cast<std::size_t>(r)]; }
};

}  // namespace qnmtest
