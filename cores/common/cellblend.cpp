// Cells of the byte colour tables.
#include "cellblend.h"

#include <memory>
#include <mutex>
#include <new>
#include <utility>

namespace cellblend {

namespace {

// The division in Div255 is exact over every sum a blend can reach.
constexpr bool divisionExact() {
    for (std::uint32_t s = 0; s <= 255u * 255u; ++s)
        if (((s + (s >> 8) + 1) >> 8) != s / 255) return false;
    return true;
}
static_assert(divisionExact());
// ... and cannot overflow its 16-bit lanes: the largest sum plus its high byte plus one stays below 65536.
static_assert(255u * 255u + (255u * 255u >> 8) + 1 < 65536);

}  // namespace

void MakeCells(const std::uint8_t* T, std::uint8_t* cells) {
    for (unsigned i = 0; i < 16; ++i)
        for (unsigned j = 0; j < 16; ++j)
            for (unsigned k = 0; k < 16; ++k) {
                std::uint8_t* cell = cells + CellOffset(i, j, k);
                for (unsigned q = 0; q < 8; ++q) {
                    const std::uint8_t* node =
                        T + ((i + (q & 1)) * 289 + (j + ((q >> 1) & 1)) * 17 + (k + ((q >> 2) & 1))) * 4;
                    for (unsigned e = 0; e < 4; ++e) cell[e * 8 + q] = node[e];
                }
            }
}

const std::uint8_t* CellsFor(const std::uint8_t* T) {
    if (T == nullptr) return nullptr;
    static std::mutex lock;
    // A slot per built-in table (there are seven); a table past them, or cells that cannot be had, give none: the
    // callers then keep to the pixel-by-pixel form.
    static std::pair<const std::uint8_t*, std::unique_ptr<std::uint8_t[]>> made[8];
    const std::lock_guard<std::mutex> hold(lock);
    for (auto& [table, cells] : made) {
        if (table == T) return cells.get();
        if (table != nullptr) continue;
        std::unique_ptr<std::uint8_t[]> fresh(new (std::nothrow) std::uint8_t[kCellCount * kCellBytes]);
        if (!fresh) return nullptr;
        MakeCells(T, fresh.get());
        table = T;
        cells = std::move(fresh);
        return cells.get();
    }
    return nullptr;
}

}  // namespace cellblend
