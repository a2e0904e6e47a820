/*
 * Opens a printer-module bundle and takes it through CFPlugIn to the module's interface.
 * Module::load() checks the path, opens the plug-in, picks a factory, creates the IUnknown object
 * and asks that for the printer-module interface, each step needing the one before. A step that
 * fails fills LoadError with an exit code and a message and returns null. The destructor gives
 * back whatever references the object had gained by then.
 */
#include "module.h"

#include "commands.h"
#include "platform/TestSeams.h"
#include "tools/common/cf_owned.h"

#include <filesystem>
#include <vector>

namespace pmhost {
namespace {

using CF = hosttools::CFOwned;

std::unique_ptr<Module> fail(LoadError& error, int code, std::string message) {
    error.exitCode = code;
    error.message = std::move(message);
    return nullptr;
}

}  // namespace

std::string text(CFStringRef s) {
    if (!s) return {};
    // The maximum size leaves out the terminating NUL, hence the extra byte. A conversion that
    // fails gives the same empty string as NULL does.
    std::vector<char> buf(std::size_t(CFStringGetMaximumSizeForEncoding(CFStringGetLength(s), kCFStringEncodingUTF8)) + 1);
    if (!CFStringGetCString(s, buf.data(), CFIndex(buf.size()), kCFStringEncodingUTF8)) return {};
    return buf.data();
}

std::unique_ptr<Module> Module::load(const std::string& path, LoadError& error) {
    std::error_code ec;
    if (!std::filesystem::is_directory(path, ec))
        return fail(error, kExitNoBundle, "no bundle at " + path);
    // Made absolute and normalised as text, without resolving symbolic links. In /tmp,
    // "./A.plugin/" becomes "/tmp/A.plugin/" and the loop then drops the slash; a lone "/" stays.
    std::string abs = std::filesystem::absolute(path, ec).lexically_normal().string();
    while (abs.size() > 1 && abs.back() == '/') abs.pop_back();
    if (!std::filesystem::is_regular_file(abs + "/Contents/Info.plist", ec))
        return fail(error, kExitNoBundle, abs + " is not a bundle (no Contents/Info.plist)");

    CF url(CFURLCreateFromFileSystemRepresentation(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(abs.c_str()),
                                                   CFIndex(abs.size()), true));
    CFPlugInRef plugIn = url.p ? CFPlugInCreate(kCFAllocatorDefault, static_cast<CFURLRef>(url.p)) : nullptr;
    if (!plugIn) return fail(error, kExitNoBundle, "cannot open the bundle " + abs);
    CF plugInRef(plugIn);

    std::unique_ptr<Module> m(new Module());
    m->bundlePath_ = abs;
    m->identifier_ = text(CFBundleGetIdentifier(CFPlugInGetBundle(plugIn)));

    CF type(CFUUIDCreateFromString(kCFAllocatorDefault, CFSTR(kPMPrinterModuleTypeIDStr)));
    CF factories(CFPlugInFindFactoriesForPlugInTypeInPlugIn(static_cast<CFUUIDRef>(type.p), plugIn));
    if (CFArrayGetCount(static_cast<CFArrayRef>(factories.p)) == 0)
        return fail(error, kExitNoFactory, abs + " registers no factory for the printer-module type");
    // When the bundle registers several factories for the type, the first one in the array is
    // used.
    auto factory = static_cast<CFUUIDRef>(CFArrayGetValueAtIndex(static_cast<CFArrayRef>(factories.p), 0));
    CF factoryText(CFUUIDCreateString(kCFAllocatorDefault, factory));
    m->factoryID_ = text(static_cast<CFStringRef>(factoryText.p));
    CFTypeRef table = CFBundleGetValueForInfoDictionaryKey(CFPlugInGetBundle(plugIn), CFSTR("CFPlugInFactories"));
    if (CFGetTypeID(table) == CFDictionaryGetTypeID()) {
        // The function name is recorded for factoryFunction(); creating the instance goes by the
        // factory's UUID and does not need it.
        CFTypeRef fn = CFDictionaryGetValue(static_cast<CFDictionaryRef>(table), factoryText.p);
        if (CFGetTypeID(fn) == CFStringGetTypeID()) m->factoryFunction_ = text(static_cast<CFStringRef>(fn));
    }

    void* unknown = CFPlugInInstanceCreate(kCFAllocatorDefault, factory, static_cast<CFUUIDRef>(type.p));
    if (!unknown) {
        // A null instance has two meanings. Text from the loader means the code could not be
        // loaded (exit 4); no text means that the factory ran and said no (exit 5).
        std::string why = NILastLoadError();
        if (!why.empty()) return fail(error, kExitNoFactory, "cannot load the factory of " + abs + ": " + why);
        return fail(error, kExitRefused, "the factory of " + abs + " refused the printer-module type");
    }
    // Stored before the interface request, so that a refusal below, which destroys m, still
    // releases the object.
    m->unknown_ = static_cast<IUnknownVTbl**>(unknown);

    CF intfID(CFUUIDCreateFromString(kCFAllocatorDefault, CFSTR(kPMPrinterModuleIntfIDStr)));
    void* intf = nullptr;
    HRESULT hr = (*m->unknown_)->QueryInterface(m->unknown_, CFUUIDGetUUIDBytes(static_cast<CFUUIDRef>(intfID.p)),
                                                &intf);
    // Success takes both S_OK and a non-null pointer, so the message can show 0x00000000 when the
    // status was good but no interface came back.
    if (hr != S_OK || !intf) {
        char code[16];
        std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
        return fail(error, kExitRefused, abs + " does not offer the printer-module interface (" + code + ")");
    }
    m->interface_ = static_cast<PMPlugInHeaderInterface*>(intf);
    return m;
}

Module::~Module() {
    // Either pointer can still be null here, because load() destroys a half-built Module when a
    // later step fails.
    if (interface_) interface_->vtable->Release(&interface_);
    if (unknown_) (*unknown_)->Release(unknown_);
}

}  // namespace pmhost
