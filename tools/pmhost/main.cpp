// pmhost: our stand-in for the print system, as a command-line program.
#include "commands.h"

#include <algorithm>
#include <new>
#include <stdexcept>
#include <cstdio>
#include <string>
#include <vector>

namespace pmhost {
namespace {

std::vector<Command>& table() {
    // Created on the first call. Registrar objects in other source files are constructed before
    // main() in no fixed order between files, so a plain global vector might not exist yet when
    // registerCommand() needs it.
    static std::vector<Command> commands;
    return commands;
}

void usage(std::FILE* out) {
    std::fprintf(out, "usage: pmhost COMMAND [ARGUMENTS]\n\ncommands:\n");
    // Sorting a copy leaves the table itself in registration order.
    std::vector<Command> sorted = table();
    std::sort(sorted.begin(), sorted.end(), [](const Command& a, const Command& b) { return a.name < b.name; });
    for (const Command& c : sorted) {
        std::string head = std::string(c.name) + " " + std::string(c.arguments);
        // A string_view need not end in a NUL, so the summary is printed by its length. A head
        // longer than 28 characters pushes its summary to the right.
        std::fprintf(out, "  %-28s %.*s\n", head.c_str(), int(c.summary.size()), c.summary.data());
    }
    std::fprintf(out,
                 "\nA BUNDLE is a printer-module bundle directory (NAME.plugin); it is loaded through its plug-in\n"
                 "factory only, as the print system loads it.\n\n"
                 "exit status: 0 success, 1 the module returned an error status or memory ran out, 2 bad usage or input,\n"
                 "3 no bundle at the path, 4 no usable printer-module factory in the bundle,\n"
                 "5 the factory or the interface request was refused\n");
}

}  // namespace

void registerCommand(const Command& command) { table().push_back(command); }

void complain(const std::string& message) { std::fprintf(stderr, "pmhost: %s\n", message.c_str()); }

}  // namespace pmhost

int main(int argc, char** argv) {
    using namespace pmhost;
    if (argc < 2) {
        usage(stderr);
        return kExitUsage;
    }
    std::string name = argv[1];
    if (name == "--help" || name == "-h" || name == "help") {
        usage(stdout);
        return kExitOK;
    }
    // Names are compared whole, and the first entry that matches is run; registration does not
    // look for duplicates.
    for (const Command& c : table()) {
        if (c.name != name) continue;
        // A failed allocation anywhere in the tool ends it with a message, never with an abort.
        try {
            // With no arguments after the command name argc is 2 and the span is empty.
            return c.run(std::span<char* const>(argv + 2, std::size_t(argc - 2)));
        } catch (const std::bad_alloc&) {
            complain("out of memory");
        } catch (const std::length_error&) {
            // A string or vector asked to grow past its maximum size throws length_error instead
            // of bad_alloc, so both get the same message.
            complain("out of memory");
        }
        return kExitModuleStatus;
    }
    complain("unknown command '" + name + "' (see pmhost --help)");
    return kExitUsage;
}
