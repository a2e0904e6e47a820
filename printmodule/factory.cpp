// Plug-in factory, IUnknown object and printer-module interface table.
#include "factory.h"

#include "entrypoints.h"

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
}

// The build's factory identifier as a constant UUID object: removing the registered instance must not depend on an
// allocation that could fail, or the registration would outlive the object.
CFUUIDRef BuildFactoryUUID() {
    UInt8 b[16] = {};
    int n = 0;
    for (const char* p = kBuildFactoryIdentifier; *p && n < 32; ++p) {
        if (*p == '-') continue;
        b[n / 2] = UInt8(b[n / 2] | (hexDigit(*p) << (n % 2 ? 0 : 4)));
        ++n;
    }
    return CFUUIDGetConstantUUIDWithBytes(kCFAllocatorDefault, b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8],
                                          b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void* NVPMPluginFactory(CFAllocatorRef, CFUUIDRef reqTypeID) {
    CFUUIDRef moduleType = CFUUIDCreateFromString(kCFAllocatorDefault, CFSTR(kPMPrinterModuleTypeIDStr));
    IUnknownInstance* instance = nullptr;
    if (moduleType && reqTypeID && CFEqual(reqTypeID, moduleType)) {
        instance = reinterpret_cast<IUnknownInstance*>(NewPtrClear(sizeof(IUnknownInstance)));
        if (instance) {
            instance->vtable = &instance->vtableStorage;
            instance->vtableStorage._reserved = nullptr;
            instance->vtableStorage.QueryInterface = QueryInterface;
            instance->vtableStorage.AddRef = IUnknownAddRef;
            instance->vtableStorage.Release = IUnknownRelease;
            instance->refCount = 1;
            CFPlugInAddInstanceForFactory(BuildFactoryUUID());
        }
    }
    if (moduleType) CFRelease(moduleType);
    return instance;
}

HRESULT QueryInterface(void* obj, REFIID iID, void** intfPtr) {
    HRESULT result = E_UNEXPECTED;
    if (!intfPtr) return result;
    CFUUIDRef requested = CFUUIDCreateFromUUIDBytes(kCFAllocatorDefault, iID);
    CFUUIDRef moduleInterface = CFUUIDCreateFromString(kCFAllocatorDefault, CFSTR(kPMPrinterModuleIntfIDStr));
    if (!requested || !moduleInterface) {
        // The identifiers could not even be compared: out of memory, nothing handed out.
        *intfPtr = nullptr;
        result = E_OUTOFMEMORY;
    } else if (CFEqual(requested, IUnknownUUID)) {
        auto* instance = static_cast<IUnknownInstance*>(obj);
        instance->vtable->AddRef(obj);
        *intfPtr = obj;
        result = S_OK;
    } else if (CFEqual(requested, moduleInterface)) {
        PMInterfaceImpl* impl = nullptr;
        // A missing interface object is a failure, not a successful null.
        result = CreatePMInterface(&impl) == noErr ? S_OK : E_OUTOFMEMORY;
        *intfPtr = impl;
    } else {
        *intfPtr = nullptr;
        result = E_NOINTERFACE;
    }
    if (requested) CFRelease(requested);
    if (moduleInterface) CFRelease(moduleInterface);
    return result;
}

UInt32 IUnknownAddRef(void* obj) {
    if (!obj) return 0;
    auto* instance = static_cast<IUnknownInstance*>(obj);
    return ++instance->refCount;
}

UInt32 IUnknownRelease(void* obj) {
    if (!obj) return 0;
    auto* instance = static_cast<IUnknownInstance*>(obj);
    if (instance->refCount == 0) return 0;
    UInt32 count = --instance->refCount;
    if (count == 0) {
        CFPlugInRemoveInstanceForFactory(BuildFactoryUUID());
        DisposePtr(reinterpret_cast<Ptr>(instance));
    }
    return count;
}

OSStatus CreatePMInterface(PMInterfaceImpl** objPtr) {
    auto* impl = reinterpret_cast<PMInterfaceImpl*>(NewPtrClear(sizeof(PMInterfaceImpl)));
    if (impl) {
        impl->refCount = 1;
        impl->vtable = &impl->vtableStorage;
        PMProcs& t = impl->vtableStorage;
        t.pluginHeader.Retain = Retain;
        t.pluginHeader.Release = Release;
        t.pluginHeader.GetAPIVersion = GetAPIVersion;
        t.CreatePrinterBrowserModuleInfo = CreatePrinterBrowserModuleInfo;
        t.Initialize = Initialize;
        t.CreatePrintingDialogExtensionsPaths = CreatePrintingDialogExtensionsPaths;
        t.CreatePrinterTickets = CreatePrinterTickets;
        t.BeginJob = BeginJob;
        t.PrintJob = PrintJob;
        t.PrintPage = PrintPage;
        t.ImageAccess = nullptr;
        t.CancelJob = CancelJob;
        t.EndJob = EndJob;
        t.Terminate = Terminate;
    }
    if (objPtr) *objPtr = impl;
    // Reported as out of memory rather than as a successful null.
    return impl ? noErr : memFullErr;
}

OSStatus Retain(PMPlugInHeaderInterface* obj) {
    if (obj) ++reinterpret_cast<PMInterfaceImpl*>(obj)->refCount;
    return noErr;
}

OSStatus Release(PMPlugInHeaderInterface** objPtr) {
    if (!objPtr || !*objPtr) return noErr;
    auto* impl = reinterpret_cast<PMInterfaceImpl*>(*objPtr);
    *objPtr = nullptr;
    if (impl->refCount == 0) return noErr;
    if (--impl->refCount == 0) DisposePtr(reinterpret_cast<Ptr>(impl));
    return noErr;
}

OSStatus GetAPIVersion(PMPlugInHeaderInterface*, PMPlugInAPIVersion* versionPtr) {
    if (versionPtr) {
        versionPtr->buildVersionMajor = 1;
        versionPtr->buildVersionMinor = 0;
        versionPtr->baseVersionMajor = 1;
        versionPtr->baseVersionMinor = 0;
    }
    return noErr;
}
