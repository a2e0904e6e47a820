// pmhost tickets BUNDLE --device-id ID [--system-version V] [--region N]: the printer-info ticket, the option
// template and the panel list the module gives for a machine, as one XML property list.
#include "commands.h"
#include "module.h"
#include "session.h"

#include <cstdio>

namespace pmhost {
namespace {

// Runs one pass from command line to printed property list. The arguments yield a bundle path and
// device options, the bundle is loaded as a module, and a session on that module supplies the
// context for two calls that fetch the ticket, the template and the panels. Ticket and template
// are turned into XML and parsed back, so that they nest in the output as real property-list
// values instead of blobs of text. Usage errors, load errors and module failures each return their
// own kind of exit code.
const std::string kUsage = std::string(
                               "usage: pmhost tickets BUNDLE --device-id ID [--system-version V] [--region N]\n"
                               "  prints a dictionary with the module's printer-info ticket (PrinterInfo), option\n"
                               "  template (Template) and print-dialog extension paths (PanelList) as an XML\n"
                               "  property list\n") +
                           kDeviceOptionsUsage;

// The XML a ticket or template call made, read back as a property list (owned).
CFPropertyListRef readBack(CFDataRef xml) {
    // The caller owns the result. Null input gives null, as does XML that fails to parse, so one
    // null test on the result covers both.
    return xml ? CFPropertyListCreateFromXMLData(kCFAllocatorDefault, xml, kCFPropertyListImmutable, nullptr)
               : nullptr;
}

int runTickets(std::span<char* const> args) {
    std::string bundle;
    DeviceOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string a = args[i];
        if (a == "--help" || a == "-h") {
            std::printf("%s", kUsage.c_str());
            return kExitOK;
        }
        std::string error;
        // A true result with a non-empty error means the option was recognised but could not be
        // accepted; false leaves the argument to the branches below.
        if (takeDeviceOption(args, i, options, error)) {
            if (!error.empty()) {
                complain(error);
                return kExitUsage;
            }
        } else if (!a.empty() && a[0] != '-' && bundle.empty()) {
            // Only the first bare argument lands here. With "A B", A becomes the bundle and B is
            // rejected, because bundle is no longer empty.
            bundle = a;
        } else {
            complain("bad argument '" + a + "'\n" + kUsage);
            return kExitUsage;
        }
    }
    if (bundle.empty() || !options.deviceID) {
        complain(std::string(bundle.empty() ? "no bundle given\n" : "no --device-id given\n") + kUsage);
        return kExitUsage;
    }
    LoadError error;
    std::unique_ptr<Module> module = Module::load(bundle, error);
    if (!module) {
        complain(error.message);
        return error.exitCode;
    }
    // Declared after module, so it is destroyed first on every return and never outlives the
    // module it refers to.
    Session session(*module, options);
    if (session.initializeStatus() != noErr) {
        complain("Initialize failed with status " + std::to_string(session.initializeStatus()));
        return kExitModuleStatus;
    }
    PMTicketRef info = nullptr;
    PMTemplateRef tmpl = nullptr;
    OSStatus status = module->procs().CreatePrinterTickets(session.context(), &info, &tmpl);
    if (status != noErr) {
        PMTicketReleaseAndClear(&info);
        PMTemplateDelete(&tmpl);
        complain("CreatePrinterTickets failed with status " + std::to_string(status));
        return kExitModuleStatus;
    }
    CFArrayRef panels = nullptr;
    status = module->procs().CreatePrintingDialogExtensionsPaths(session.context(), &panels);
    if (status != noErr) {
        PMTicketReleaseAndClear(&info);
        PMTemplateDelete(&tmpl);
        CFRelease(panels);
        complain("CreatePrintingDialogExtensionsPaths failed with status " + std::to_string(status));
        return kExitModuleStatus;
    }

    CFDataRef infoXML = nullptr, templateXML = nullptr;
    PMTicketToXML(info, &infoXML);
    PMTemplateToXML(tmpl, &templateXML);
    CFPropertyListRef infoList = readBack(infoXML);
    CFPropertyListRef templateList = readBack(templateXML);
    // Stays false unless all three parts exist and printing succeeds; the failure is reported only
    // after the cleanup below.
    bool printed = false;
    if (infoList && templateList && panels) {
        const void* keys[] = {CFSTR("PrinterInfo"), CFSTR("Template"), CFSTR("PanelList")};
        // Paired with keys by index, so both arrays must keep the same order and match the count
        // of 3 passed below. The type callbacks make the dictionary retain its values, which is
        // why the local references still need their own release.
        const void* values[] = {infoList, templateList, panels};
        CFDictionaryRef all = CFDictionaryCreate(kCFAllocatorDefault, keys, values, 3, &kCFTypeDictionaryKeyCallBacks,
                                                 &kCFTypeDictionaryValueCallBacks);
        printed = all && printPropertyList(all);
        CFRelease(all);
    }
    CFRelease(infoList);
    CFRelease(templateList);
    CFRelease(infoXML);
    CFRelease(templateXML);
    CFRelease(panels);
    PMTicketReleaseAndClear(&info);
    PMTemplateDelete(&tmpl);
    if (!printed) {
        complain("the tickets could not be written as a property list");
        return kExitModuleStatus;
    }
    return kExitOK;
}

const Registrar reg({"tickets", "BUNDLE --device-id ID [options]",
                     "print the printer-info ticket, option template and panel list for a machine", runTickets});

}  // namespace
}  // namespace pmhost
