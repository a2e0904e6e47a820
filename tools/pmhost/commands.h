// The command table of pmhost. A command file defines a run function and registers it:
//   static const pmhost::Registrar reg({"info", "BUNDLE", "print the module's API version and identifiers", runInfo});
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace pmhost {

// Exit codes shared by every command.
enum Exit : int {
    kExitOK = 0,
    kExitModuleStatus = 1,  // an entry point of the module returned an error status
    kExitUsage = 2,         // bad command line or unreadable input
    kExitNoBundle = 3,      // no bundle at the given path
    kExitNoFactory = 4,     // the bundle registers no usable printer-module factory
    kExitRefused = 5,       // the factory or the interface request was refused
};

struct Command {
    std::string_view name;
    std::string_view arguments;  // for the usage line
    std::string_view summary;
    int (*run)(std::span<char* const> args);  // arguments after the command name
};

void registerCommand(const Command& command);

struct Registrar {
    explicit Registrar(const Command& command) { registerCommand(command); }
};

// "pmhost: <message>" on standard error.
void complain(const std::string& message);

}  // namespace pmhost
