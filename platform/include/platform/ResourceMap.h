// Resource map files of our own format, and a builder for them.
//
// Format (all integers little-endian):
//   "NIRM"  u32 version (1)  u32 count
//   count x { u32 type (four-character code, first character in the high byte)  s32 id  u32 length  length bytes }
// Opened with NIOpenResFile or CFBundleOpenBundleResourceMap; read with GetResource.
#pragma once

#include "CoreFoundation.h"

#ifdef __cplusplus
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace ni {

class ResourceMapBuilder {
public:
    // A later resource with the same type and id replaces the earlier one.
    void add(FourCharCode type, SInt16 id, std::span<const std::uint8_t> data);
    std::vector<std::uint8_t> bytes() const;
    // False when the file cannot be written.
    bool write(const std::string& path) const;

private:
    struct Entry {
        FourCharCode type;
        SInt16 id;
        std::vector<std::uint8_t> data;
    };
    std::vector<Entry> entries_;
};

}  // namespace ni
#endif
