// Loading a printer module as the print system does: through CFPlugIn only, never by linking.
#pragma once

#include "platform/PrintSystem.h"

#include <memory>
#include <string>

namespace pmhost {

// UTF-8 copy of a CF string ("" for NULL).
std::string text(CFStringRef s);

struct LoadError {
    int exitCode = 0;
    std::string message;
};

class Module {
public:
    // The bundle at path: its factory for the printer-module type, the IUnknown object, the printer-module interface.
    static std::unique_ptr<Module> load(const std::string& path, LoadError& error);
    ~Module();
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    const PMProcs& procs() const { return *reinterpret_cast<const PMProcs*>(interface_->vtable); }
    PMPlugInHeaderInterface* interface() const { return interface_; }

    const std::string& bundlePath() const { return bundlePath_; }
    const std::string& identifier() const { return identifier_; }
    const std::string& factoryID() const { return factoryID_; }
    const std::string& factoryFunction() const { return factoryFunction_; }

private:
    Module() = default;
    std::string bundlePath_, identifier_, factoryID_, factoryFunction_;
    IUnknownVTbl** unknown_ = nullptr;
    PMPlugInHeaderInterface* interface_ = nullptr;
};

}  // namespace pmhost
