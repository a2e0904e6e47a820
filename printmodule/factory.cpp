// Plug-in factory, IUnknown object and printer-module interface table.
#include "factory.h"

#include "entrypoints.h"

// Creates the module's two kinds of reference-counted objects and hands them to the plug-in host.
// The factory answers the printer-module type alone, with an IUnknown object, and gives null for
// another type or when memory runs out. QueryInterface on that object returns either the object
// itself or a new interface object, whose table leads to the entry points. The two kinds count
// separately, so releasing the IUnknown object leaves interface objects alive.
extern "C" __attribute__((visibility("default"))) void* NVPMPluginFactory(CFAllocatorRef, CFUUIDRef reqTypeID) {
    CFUUIDRef moduleType = CFUUIDCreateFromString(kCFAllocatorDefault, CFSTR(kPMPrinterModuleTypeIDStr));
    IUnknownInstance* instance = nullptr;
    if (moduleType && reqTypeID && CFEqual(reqTypeID, moduleType)) {
        instance = reinterpret_cast<IUnknownInstance*>(NewPtrClear(sizeof(IUnknownInstance)));
        if (instance) {
            // The table lies in the same block as the object, so one DisposePtr frees both, and a
            // bytewise copy would still point into the first block.
            instance->vtable = &instance->vtableStorage;
            instance->vtableStorage._reserved = nullptr;
            instance->vtableStorage.QueryInterface = QueryInterface;
            instance->vtableStorage.AddRef = IUnknownAddRef;
            instance->vtableStorage.Release = IUnknownRelease;
            instance->refCount = 1;
            // Registers the instance with CFPlugIn; IUnknownRelease undoes this when the last
            // reference goes, so the two calls must stay paired.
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
        // The pointer handed out is a new reference: a fresh object goes from 1 to 2 and then
        // needs two releases.
        instance->vtable->AddRef(obj);
        *intfPtr = obj;
        result = S_OK;
    } else if (CFEqual(requested, moduleInterface)) {
        // Each query makes a separate interface object. Its initial count of 1 is the caller's
        // reference, so nothing is retained here.
        PMInterfaceImpl* impl = nullptr;
        // A missing interface object is a failure, not a successful null.
        result = CreatePMInterface(&impl) == noErr ? S_OK : E_OUTOFMEMORY;
        *intfPtr = impl;
    } else {
        *intfPtr = nullptr;
        result = E_NOINTERFACE;
    }
    // One identifier may exist although the other failed, and CFRelease must not be given null, so
    // each is tested by itself.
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
    // The count is copied because the object may be gone by the time it is returned.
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
        // There is no entry point for this slot, so it stays null.
        t.ImageAccess = nullptr;
        t.CancelJob = CancelJob;
        t.EndJob = EndJob;
        t.Terminate = Terminate;
    }
    if (objPtr) *objPtr = impl;
    // Reported as out of memory rather than as a successful null.
    return impl ? noErr : memFullErr;
}

// The cast relies on the table pointer being the first member of PMInterfaceImpl.
OSStatus Retain(PMPlugInHeaderInterface* obj) {
    if (obj) ++reinterpret_cast<PMInterfaceImpl*>(obj)->refCount;
    return noErr;
}

// Takes the address of the caller's pointer and clears it even when other references remain.
// Unlike IUnknownRelease it returns a status, not the remaining count.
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
