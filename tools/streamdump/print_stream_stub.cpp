// Placeholder until the print-stream reader exists; it replaces this file.
#include "print_stream.h"

int dump_print_stream(std::span<const uint8_t>, const StreamdumpOptions&, std::FILE*) {
    std::fputs("streamdump: print streams not supported yet\n", stderr);
    return 2;
}
