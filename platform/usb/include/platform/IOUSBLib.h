// Our stand-in for the platform's USB user-client interfaces, the I/O registry search that finds them, and the run
// loop that delivers asynchronous completions. Only what the setup-utility library calls, under the platform's
// names; it runs on a USBBackend (libusb-1.0, or a scripted fake device).
//
// Reference counting: IOIteratorNext and IOCreatePlugInInterfaceForService return owned objects (IOObjectRelease,
// Release); QueryInterface returns an owned interface (Release); CreateInterfaceAsyncEventSource an owned source
// (CFRelease). A run loop retains the sources added to it.
#pragma once

#include <platform/CoreFoundation.h>

#include <cstdint>
#include <memory>
#include <vector>

typedef SInt32 IOReturn;
typedef IOReturn kern_return_t;
typedef UInt32 mach_port_t;
#define MACH_PORT_NULL ((mach_port_t)0)

// ---- Statuses -----------------------------------------------------------------------------------------------------
inline constexpr IOReturn kIOReturnSuccess = 0;
inline constexpr IOReturn kIOReturnError = static_cast<IOReturn>(0xE00002BCu);
inline constexpr IOReturn kIOReturnNoMemory = static_cast<IOReturn>(0xE00002BDu);
inline constexpr IOReturn kIOReturnNoResources = static_cast<IOReturn>(0xE00002BEu);
inline constexpr IOReturn kIOReturnNoDevice = static_cast<IOReturn>(0xE00002C0u);
inline constexpr IOReturn kIOReturnNotPrivileged = static_cast<IOReturn>(0xE00002C1u);
inline constexpr IOReturn kIOReturnBadArgument = static_cast<IOReturn>(0xE00002C2u);
inline constexpr IOReturn kIOReturnExclusiveAccess = static_cast<IOReturn>(0xE00002C5u);
inline constexpr IOReturn kIOReturnUnsupported = static_cast<IOReturn>(0xE00002C7u);
inline constexpr IOReturn kIOReturnNotOpen = static_cast<IOReturn>(0xE00002CDu);
inline constexpr IOReturn kIOReturnBusy = static_cast<IOReturn>(0xE00002D5u);
inline constexpr IOReturn kIOReturnTimeout = static_cast<IOReturn>(0xE00002D6u);
inline constexpr IOReturn kIOReturnNotFound = static_cast<IOReturn>(0xE00002F0u);
inline constexpr IOReturn kIOReturnOverrun = static_cast<IOReturn>(0xE00002E8u);
inline constexpr IOReturn kIOReturnAborted = static_cast<IOReturn>(0xE00002EBu);
inline constexpr IOReturn kIOReturnNotResponding = static_cast<IOReturn>(0xE00002EDu);
inline constexpr IOReturn kIOUSBPipeStalled = static_cast<IOReturn>(0xE000404Fu);

// ---- I/O registry -------------------------------------------------------------------------------------------------
typedef struct NIIOObject* io_object_t;
typedef io_object_t io_service_t;
typedef io_object_t io_iterator_t;

#define kIOUSBDeviceClassName "IOUSBDevice"
#define kIOProviderClassKey "IOProviderClass"

kern_return_t IOMasterPort(mach_port_t bootstrapPort, mach_port_t* masterPort);
kern_return_t mach_port_deallocate(mach_port_t task, mach_port_t port);
mach_port_t mach_task_self();
// An owned matching dictionary {IOProviderClass: name}; NULL when it cannot be made.
CFMutableDictionaryRef IOServiceMatching(const char* name);
// Consumes one reference of `matching`; the iterator walks the USB devices present now.
kern_return_t IOServiceGetMatchingServices(mach_port_t masterPort, CFDictionaryRef matching, io_iterator_t* existing);
// The next object (owned), or NULL at the end.
io_object_t IOIteratorNext(io_iterator_t iterator);
kern_return_t IOObjectRelease(io_object_t object);

// ---- Run loop -----------------------------------------------------------------------------------------------------
typedef struct NICFRunLoop* CFRunLoopRef;
typedef struct NICFRunLoopSource* CFRunLoopSourceRef;
typedef double CFTimeInterval;
typedef SInt32 CFRunLoopRunResult;
enum : CFRunLoopRunResult {
    kCFRunLoopRunFinished = 1,  // no source in the mode
    kCFRunLoopRunStopped = 2,   // CFRunLoopStop
    kCFRunLoopRunTimedOut = 3,
    kCFRunLoopRunHandledSource = 4,
};
#define kCFRunLoopDefaultMode CFSTR("kCFRunLoopDefaultMode")

// The calling thread's run loop.
CFRunLoopRef CFRunLoopGetCurrent();
// Adding a source twice, or removing one that is not there, does nothing.
void CFRunLoopAddSource(CFRunLoopRef rl, CFRunLoopSourceRef source, CFStringRef mode);
void CFRunLoopRemoveSource(CFRunLoopRef rl, CFRunLoopSourceRef source, CFStringRef mode);
Boolean CFRunLoopContainsSource(CFRunLoopRef rl, CFRunLoopSourceRef source, CFStringRef mode);
// Runs the current thread's run loop in the default mode until CFRunLoopStop; returns at once when it has no source.
void CFRunLoopRun();
// As CFRunLoopRun, but at most `seconds` (measured with the backend's clock).
CFRunLoopRunResult CFRunLoopRunInMode(CFStringRef mode, CFTimeInterval seconds, Boolean returnAfterSourceHandled);
void CFRunLoopStop(CFRunLoopRef rl);

// ---- Clock --------------------------------------------------------------------------------------------------------
// Whole seconds of the monotonic clock (the backend's clock).
UInt32 NIMonotonicSeconds();

// ---- USB user-client interfaces -----------------------------------------------------------------------------------
typedef void (*IOAsyncCallback1)(void* refcon, IOReturn result, void* arg0);

enum { kUSBOut = 0, kUSBIn = 1, kUSBNone = 2, kUSBAnyDirn = 3 };
enum { kUSBControl = 0, kUSBIsoc = 1, kUSBBulk = 2, kUSBInterrupt = 3 };
enum { kIOUSBFindInterfaceDontCare = 0xFFFF };

typedef struct {
    UInt8 bmRequestType;
    UInt8 bRequest;
    UInt16 wValue;
    UInt16 wIndex;
    UInt16 wLength;
    void* pData;
    UInt32 wLenDone;
} IOUSBDevRequest;

typedef struct {
    UInt16 bInterfaceClass;
    UInt16 bInterfaceSubClass;
    UInt16 bInterfaceProtocol;
    UInt16 bAlternateSetting;
} IOUSBFindInterfaceRequest;

// The fields of a configuration descriptor that callers read (the interfaces come from the interface iterator).
typedef struct {
    UInt8 bLength;
    UInt8 bDescriptorType;
    UInt16 wTotalLength;
    UInt8 bNumInterfaces;
    UInt8 bConfigurationValue;
    UInt8 iConfiguration;
    UInt8 bmAttributes;
    UInt8 MaxPower;
} IOUSBConfigurationDescriptor;
typedef IOUSBConfigurationDescriptor* IOUSBConfigurationDescriptorPtr;

// Type identifiers for IOCreatePlugInInterfaceForService and QueryInterface.
CFUUIDRef NIUSBDeviceUserClientTypeID();
CFUUIDRef NIUSBInterfaceUserClientTypeID();
CFUUIDRef NICFPlugInInterfaceID();
CFUUIDRef NIUSBDeviceInterfaceID182();
CFUUIDRef NIUSBInterfaceInterfaceID183();
#define kIOUSBDeviceUserClientTypeID NIUSBDeviceUserClientTypeID()
#define kIOUSBInterfaceUserClientTypeID NIUSBInterfaceUserClientTypeID()
#define kIOCFPlugInInterfaceID NICFPlugInInterfaceID()
#define kIOUSBDeviceInterfaceID182 NIUSBDeviceInterfaceID182()
#define kIOUSBInterfaceInterfaceID183 NIUSBInterfaceInterfaceID183()

namespace nvusb {
class Backend;
class Device;
struct InterfaceInfo;
class Transfer;
}  // namespace nvusb

// A reference-counted object of the stand-in.
struct NIUSBObject {
    NIUSBObject();
    NIUSBObject(const NIUSBObject&) = delete;
    NIUSBObject& operator=(const NIUSBObject&) = delete;
    virtual ~NIUSBObject();
    UInt32 AddRef();
    UInt32 Release();  // the object is gone when this returns 0

private:
    UInt32 refs_ = 1;
};

struct IOCFPlugInInterface : NIUSBObject {
    // An owned interface of `iid` in *ppv; E_NOINTERFACE when the plug-in has no such interface.
    virtual HRESULT QueryInterface(REFIID iid, void** ppv) = 0;
};

kern_return_t IOCreatePlugInInterfaceForService(io_service_t service, CFUUIDRef pluginType, CFUUIDRef interfaceType,
                                                IOCFPlugInInterface** theInterface, SInt32* theScore);

struct IOUSBDeviceInterface182 : NIUSBObject {
    explicit IOUSBDeviceInterface182(std::shared_ptr<nvusb::Device> device);
    ~IOUSBDeviceInterface182() override;

    IOReturn GetDeviceVendor(UInt16* devVendor);
    IOReturn GetDeviceProduct(UInt16* devProduct);
    IOReturn USBDeviceOpen();
    IOReturn USBDeviceClose();
    IOReturn GetNumberOfConfigurations(UInt8* numConfig);
    // The descriptor stays valid as long as this interface.
    IOReturn GetConfigurationDescriptorPtr(UInt8 configIndex, IOUSBConfigurationDescriptorPtr* desc);
    IOReturn SetConfiguration(UInt8 configNum);
    IOReturn CreateInterfaceIterator(IOUSBFindInterfaceRequest* req, io_iterator_t* iter);
    IOReturn DeviceRequest(IOUSBDevRequest* req);

    const std::shared_ptr<nvusb::Device>& device() const { return device_; }

private:
    IOReturn injected(const char* call) const;

    std::shared_ptr<nvusb::Backend> backend_;  // the stack the device lives on
    std::shared_ptr<nvusb::Device> device_;
    bool open_ = false;
    std::vector<std::unique_ptr<IOUSBConfigurationDescriptor>> descriptors_;
};

struct IOUSBInterfaceInterface183 : NIUSBObject {
    IOUSBInterfaceInterface183(std::shared_ptr<nvusb::Device> device, const nvusb::InterfaceInfo& info);
    ~IOUSBInterfaceInterface183() override;

    IOReturn USBInterfaceOpen();
    IOReturn USBInterfaceClose();
    IOReturn GetInterfaceNumber(UInt8* intfNumber);
    IOReturn GetNumEndpoints(UInt8* intfNumEndpoints);
    // Pipe references count the interface's endpoints from 1, in descriptor order.
    IOReturn GetPipeProperties(UInt8 pipeRef, UInt8* direction, UInt8* number, UInt8* transferType,
                               UInt16* maxPacketSize, UInt8* interval);
    IOReturn ClearPipeStall(UInt8 pipeRef);
    // An owned source; while it is in the calling thread's run loop, running that loop delivers completions.
    IOReturn CreateInterfaceAsyncEventSource(CFRunLoopSourceRef* source);
    // Start a transfer; `callback(refcon, status, (void*)count)` runs from the run loop once it completes.
    IOReturn WritePipeAsync(UInt8 pipeRef, void* buf, UInt32 size, IOAsyncCallback1 callback, void* refcon);
    IOReturn ReadPipeAsync(UInt8 pipeRef, void* buf, UInt32 size, IOAsyncCallback1 callback, void* refcon);
    // Every transfer pending on the pipe completes with kIOReturnAborted (delivered from the run loop).
    IOReturn AbortPipe(UInt8 pipeRef);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
