// The host's services as the QNL tests see them: a writer that collects the bytes, and exception frames that throw.
#include "rig.h"
#include "shared.h"

namespace qnltest {

std::vector<std::uint8_t>& written() {
    static std::vector<std::uint8_t> bytes;
    return bytes;
}

int& flushes() {
    static int n = 0;
    return n;
}

void clearWritten() {
    written().clear();
    flushes() = 0;
}

}  // namespace qnltest

int32_t pswrite(_DEVDATA*, const void* pbuf, uint32_t cbbuf) {
    const auto* p = static_cast<const std::uint8_t*>(pbuf);
    qnltest::written().insert(qnltest::written().end(), p, p + cbbuf);
    return 1;
}

int32_t psflush(_DEVDATA*) {
    ++qnltest::flushes();
    return 1;
}

void _raiseException(std::int32_t code) { throw qnltest::Raised{code}; }
