// pmhost info BUNDLE: the module's API version and its identifiers.
#include "commands.h"
#include "module.h"

#include <cstdio>

namespace pmhost {
namespace {

int runInfo(std::span<char* const> args) {
    // The string_view makes this a comparison of text; comparing the char pointers directly would
    // compare addresses.
    if (args.size() == 1 && (std::string_view(args[0]) == "--help" || std::string_view(args[0]) == "-h")) {
        std::printf("usage: pmhost info BUNDLE\n  loads the bundle and prints its API version and identifiers\n");
        return kExitOK;
    }
    // A leading dash is refused here, so a bundle whose name starts with one has to be given as
    // ./-name.
    if (args.size() != 1 || args[0][0] == '-') {
        complain("usage: pmhost info BUNDLE");
        return kExitUsage;
    }
    LoadError error;
    std::unique_ptr<Module> module = Module::load(args[0], error);
    if (!module) {
        complain(error.message);
        return error.exitCode;
    }
    // Zeroed so that the fields have defined values even if the module fills in just some of them.
    PMPlugInAPIVersion version{};
    OSStatus status = module->procs().pluginHeader.GetAPIVersion(module->interface(), &version);
    if (status != noErr) {
        complain("GetAPIVersion failed with status " + std::to_string(status));
        return kExitModuleStatus;
    }
    std::printf("bundle:           %s\n", module->bundlePath().c_str());
    std::printf("identifier:       %s\n", module->identifier().c_str());
    std::printf("factory:          %s\n", module->factoryID().c_str());
    std::printf("factory function: %s\n", module->factoryFunction().c_str());
    // These two identifiers are the host's own constants, the ones it asks for, while the lines
    // above come from the loaded module.
    std::printf("plug-in type:     %s\n", kPMPrinterModuleTypeIDStr);
    std::printf("interface:        %s\n", kPMPrinterModuleIntfIDStr);
    std::printf("API version:      build %u.%u, base %u.%u\n", unsigned(version.buildVersionMajor),
                unsigned(version.buildVersionMinor), unsigned(version.baseVersionMajor),
                unsigned(version.baseVersionMinor));
    return kExitOK;
}

// runInfo has internal linkage; it is reached through this object alone.
const Registrar reg({"info", "BUNDLE", "print the module's API version and identifiers", runInfo});

}  // namespace
}  // namespace pmhost
