// Finds the stale pointers a record keeps into a block of memory: after the block is released, any word of the
// record that still holds an address inside it would let a later step reach released memory. The record is scanned
// word by word (every pointer-aligned word), so a field added later is covered without naming it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace testsupport {

// Byte offsets of the pointer-aligned words of `record` (`recordSize` bytes) that hold an address in
// [block, block + blockSize).
inline std::vector<std::size_t> PointersInto(const void* record, std::size_t recordSize, const void* block,
                                             std::size_t blockSize) {
    std::vector<std::size_t> found;
    const auto lo = reinterpret_cast<std::uintptr_t>(block);
    const std::uintptr_t hi = lo + blockSize;
    const auto* bytes = static_cast<const unsigned char*>(record);
    for (std::size_t at = 0; at + sizeof(std::uintptr_t) <= recordSize; at += alignof(void*)) {
        std::uintptr_t word;
        std::memcpy(&word, bytes + at, sizeof word);
        if (word >= lo && word < hi) found.push_back(at);
    }
    return found;
}

template <class Record>
std::vector<std::size_t> PointersInto(const Record& record, const void* block, std::size_t blockSize) {
    return PointersInto(&record, sizeof record, block, blockSize);
}

}  // namespace testsupport
