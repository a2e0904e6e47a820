#include "ATAddress.h"

#include <cstring>

int ATPrinterNameFromAddress(std::string_view address, char (&out)[kATPrinterNameSize]) {
    out[0] = '\0';
    const std::size_t p = address.find("pap");
    if (p == std::string_view::npos || p + 3 >= address.size()) return 0;
    const std::size_t start = p + 6;
    if (start >= address.size()) return 0;  // shorter than the scheme: no name
    std::string_view name = address.substr(start);
    name = name.substr(0, name.find('@'));
    // A name the field cannot hold whole, or one a NUL would end early, is refused: cut, it could name another
    // printer.
    if (name.size() >= kATPrinterNameSize || name.find('\0') != std::string_view::npos) return -50;
    std::memcpy(out, name.data(), name.size());
    out[name.size()] = '\0';
    return 0;
}
