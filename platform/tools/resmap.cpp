// ni-resmap OUT [TYPE:ID:FILE]...  writes a resource-map file holding the given files as resources.
#include "platform/ResourceMap.h"
#include "platform/Toolbox.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Reads the inputs before writing, so a bad argument leaves an existing OUT as it was. Exits with
// 2 for bad arguments or unreadable inputs, 1 when OUT cannot be written.
int main(int argc, char** argv) {
    if (argc < 2 || std::string(argv[1]) == "--help") {
        std::fprintf(stderr, "usage: ni-resmap OUT [TYPE:ID:FILE]...\n  TYPE is four characters, ID a 16-bit number\n");
        return argc < 2 ? 2 : 0;
    }
    ni::ResourceMapBuilder b;
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        std::size_t c1 = a.find(':');
        std::size_t c2 = c1 == std::string::npos ? c1 : a.find(':', c1 + 1);
        // For "ABCD:128:a:b" c1 is 4 and c2 is 8, so the file name is "a:b": later colons belong
        // to it.
        if (c1 != 4 || c2 == std::string::npos) {
            std::fprintf(stderr, "ni-resmap: bad resource '%s' (want TYPE:ID:FILE)\n", argv[i]);
            return 2;
        }
        const std::string idText = a.substr(c1 + 1, c2 - c1 - 1);
        char* end = nullptr;
        long id = std::strtol(idText.c_str(), &end, 10);
        // strtol must stop at the terminator, so "12x" is refused. An empty id would stop there
        // too and read as 0, hence its own test.
        if (idText.empty() || !end || *end || id < -32768 || id > 32767) {
            std::fprintf(stderr, "ni-resmap: bad id in '%s'\n", argv[i]);
            return 2;
        }
        std::ifstream f(a.substr(c2 + 1), std::ios::binary);
        if (!f) {
            std::fprintf(stderr, "ni-resmap: cannot read %s\n", a.substr(c2 + 1).c_str());
            return 2;
        }
        std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        const char t[5] = {a[0], a[1], a[2], a[3], 0};
        // A repeated TYPE:ID replaces the data of the earlier one.
        b.add(NIFourCharCode(t), SInt16(id), data);
    }
    if (!b.write(argv[1])) {
        std::fprintf(stderr, "ni-resmap: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
