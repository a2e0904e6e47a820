// The plug-in factory, the IUnknown object and the printer-module interface object.
#pragma once

#include "platform/PrintSystem.h"

// Per deliverable, defined by the bundle's generated build file.
extern "C" const char kBuildBundleIdentifier[];   // e.g. "printmod-qnmini"
extern "C" const char kBuildFactoryIdentifier[];  // the deliverable's own factory UUID
CFUUIDRef BuildFactoryUUID();  // the factory identifier as a constant UUID object, generated with them

struct IUnknownInstance {
    IUnknownVTbl* vtable;          // points at vtableStorage
    IUnknownVTbl vtableStorage;
    UInt32 refCount;
};

struct PMInterfaceImpl {
    const PMProcs* vtable;         // points at vtableStorage; held by callers as a PMPlugInHeaderInterface
    PMProcs vtableStorage;
    UInt32 refCount;
};

// The only symbol a module exports.
extern "C" __attribute__((visibility("default"))) void* NVPMPluginFactory(CFAllocatorRef allocator,
                                                                           CFUUIDRef reqTypeID);

HRESULT QueryInterface(void* obj, REFIID iID, void** intfPtr);
UInt32 IUnknownAddRef(void* obj);
UInt32 IUnknownRelease(void* obj);
OSStatus CreatePMInterface(PMInterfaceImpl** objPtr);

OSStatus Retain(PMPlugInHeaderInterface* obj);
OSStatus Release(PMPlugInHeaderInterface** objPtr);
OSStatus GetAPIVersion(PMPlugInHeaderInterface* obj, PMPlugInAPIVersion* versionPtr);
