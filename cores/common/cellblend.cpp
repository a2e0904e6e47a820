// Cells of the byte colour tables.
#include "cellblend.h"

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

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
    static std::vector<std::pair<const std::uint8_t*, std::unique_ptr<std::uint8_t[]>>> made;
    const std::lock_guard<std::mutex> hold(lock);
    for (const auto& [table, cells] : made)
        if (table == T) return cells.get();
    auto cells = std::make_unique<std::uint8_t[]>(kCellCount * kCellBytes);
    MakeCells(T, cells.get());
    made.emplace_back(T, std::move(cells));
    return made.back().second.get();
}

}  // namespace cellblend
