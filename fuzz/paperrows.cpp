// The 'posx' paper resources: a big-endian row count and 32-byte rows, read only as far as the data holds.
#include <cstdlib>
#include <span>

#include "nvTickets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const UInt8> resource(data, size);
    const size_t count = nvPaperRowCount(resource);
    if (size < 2 ? count != 0 : count > (size - 2) / kPaperRowBytes) std::abort();
    paper_osx rows[64];
    const size_t decoded = nvDecodePaperRows(resource, rows, std::size(rows));
    if (decoded != std::min(count, std::size(rows))) std::abort();
    for (size_t i = 0; i < decoded; ++i) {
        if (rows[i].Name[0] > 15) std::abort();
    }
    return 0;
}
