// pmhost browse BUNDLE [--connection TYPE]: what the printer browser shows for the module's machines.
#include "commands.h"
#include "module.h"
#include "session.h"

#include <cstdio>

namespace pmhost {
namespace {

const char* const kUsage =
    "usage: pmhost browse BUNDLE [--connection TYPE]\n"
    "  prints the module's printer-browser entries (one per supported model) as an XML property list\n"
    "  --connection TYPE      the connection type asked for (default USB)\n";

// Reads the whole command line before loading anything, so a usage mistake costs no module load.
// The entries are asked for straight from the loaded module, with no Initialize and no job
// context.
int runBrowse(std::span<char* const> args) {
    std::string bundle, connection = "USB";
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string a = args[i];
        if (a == "--help" || a == "-h") {
            std::printf("%s", kUsage);
            return kExitOK;
        }
        // As the last argument, --connection has no value and fails this test; its dash then sends
        // it to the bad-argument branch. A second bundle name ends there too, because bundle is no
        // longer empty.
        if (a == "--connection" && i + 1 < args.size()) {
            connection = args[++i];
        } else if (!a.empty() && a[0] != '-' && bundle.empty()) {
            bundle = a;
        } else {
            complain("bad argument '" + a + "'\n" + kUsage);
            return kExitUsage;
        }
    }
    if (bundle.empty()) {
        complain(std::string("no bundle given\n") + kUsage);
        return kExitUsage;
    }
    LoadError error;
    std::unique_ptr<Module> module = Module::load(bundle, error);
    if (!module) {
        complain(error.message);
        return error.exitCode;
    }
    CFStringRef type = CFStringCreateWithCString(kCFAllocatorDefault, connection.c_str(), kCFStringEncodingUTF8);
    CFArrayRef entries = nullptr;
    const OSStatus status = module->procs().CreatePrinterBrowserModuleInfo(type, &entries);
    CFRelease(type);
    if (status != noErr) {
        CFRelease(entries);
        complain("CreatePrinterBrowserModuleInfo failed with status " + std::to_string(status));
        return kExitModuleStatus;
    }
    // The array is released before the result is looked at, so both outcomes free it once.
    const bool printed = printPropertyList(entries);
    CFRelease(entries);
    if (!printed) {
        complain("the browser entries are not a property list");
        return kExitModuleStatus;
    }
    return kExitOK;
}

// runBrowse has internal linkage, so this object is what makes it reachable from outside; the
// usage column should match kUsage.
const Registrar reg({"browse", "BUNDLE [--connection TYPE]", "print the printer-browser entries of the module",
                     runBrowse});

}  // namespace
}  // namespace pmhost
