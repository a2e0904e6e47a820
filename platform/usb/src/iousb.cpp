// The USB user-client stand-in over a USBBackend.
#include "platform/IOUSBLib.h"
#include "platform/USBBackend.h"
#include "runloop_source.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <optional>
#include <string>

namespace nvusb {
namespace {

// Puts an IOKit-style USB client interface on top of a replaceable Backend. A caller goes from
// IOServiceMatching and IOServiceGetMatchingServices to an iterator, from IOIteratorNext to a
// service, and from IOCreatePlugInInterfaceForService and QueryInterface to a device object;
// CreateInterfaceIterator then starts the same path again for interfaces. Calls that can be made
// to fail check their arguments, ask the backend's injected() for a status, and only then do the
// work. The process shares one backend, guarded by g_backendLock, and one count of live objects.
// Ownership is by reference count, and what an iterator or plug-in hands out belongs to the
// caller.
std::atomic<long> g_live{0};

std::mutex g_backendLock;
std::shared_ptr<Backend> g_backend;

}  // namespace

std::shared_ptr<Backend> currentBackend() {
    // The lock covers both the test and the creation, so two threads making the first call get the
    // same libusb backend. The returned shared_ptr keeps that backend alive for its user even if
    // setBackend replaces it meanwhile.
    std::lock_guard lock(g_backendLock);
    if (!g_backend) g_backend = makeLibusbBackend();
    return g_backend;
}

void setBackend(std::shared_ptr<Backend> backend) {
    std::lock_guard lock(g_backendLock);
    // Objects that already captured a backend keep the old one. Setting null makes the next
    // currentBackend() create a libusb backend again.
    g_backend = std::move(backend);
}

long liveObjects() { return g_live.load(); }

namespace detail {
// Lets objects that do not derive from NIUSBObject, such as run loop sources, take part in the
// same count.
void countLive(int delta) { g_live += delta; }
}  // namespace detail

}  // namespace nvusb

using nvusb::currentBackend;

// ---- Objects ------------------------------------------------------------------------------------------------------
NIUSBObject::NIUSBObject() { ++nvusb::g_live; }
NIUSBObject::~NIUSBObject() { --nvusb::g_live; }
UInt32 NIUSBObject::AddRef() { return ++refs_; }
UInt32 NIUSBObject::Release() {
    // The count is copied out first because refs_ is gone once the object deletes itself.
    UInt32 left = --refs_;
    if (left == 0) delete this;
    return left;
}

// A registry object: an iterator over services, a device service or an interface service.
struct NIIOObject : NIUSBObject {
    // Fixed at construction, it tells which of the fields below are in use; callers test it before
    // touching them.
    enum class Kind { Iterator, DeviceService, InterfaceService } kind;
    explicit NIIOObject(Kind k) : kind(k) {}

    // Iterator
    std::vector<io_object_t> items;  // owned references still to hand out
    // Index of the first item not yet handed out. Items before it belong to whoever received them,
    // so the destructor releases only the rest: with three items and one taken, next is 1 and
    // items 1 and 2 are released.
    size_t next = 0;
    ~NIIOObject() override {
        for (size_t i = next; i < items.size(); ++i) items[i]->Release();
    }

    // Services
    std::shared_ptr<nvusb::Device> device;
    nvusb::InterfaceInfo interface;
};

// A non-zero status means the named call must fail before doing its work; zero lets it go on. The
// defaults, null and -1, stand for calls that concern no particular device or interface.
static nvusb::Status injected(std::string_view call, const nvusb::Device* device = nullptr, int interfaceNumber = -1) {
    return currentBackend()->injected(call, device, interfaceNumber);
}

kern_return_t IOMasterPort(mach_port_t, mach_port_t* masterPort) {
    if (!masterPort) return kIOReturnBadArgument;
    if (IOReturn err = injected("IOMasterPort")) return err;
    // Starting the backend here reports a failure at the first step, and the port is written only
    // after it succeeded.
    if (IOReturn err = currentBackend()->init()) return err;
    *masterPort = 1;
    return kIOReturnSuccess;
}

// Ports carry no state here: the functions that take one ignore it, so there is nothing to
// deallocate.
mach_port_t mach_task_self() { return 0; }
kern_return_t mach_port_deallocate(mach_port_t, mach_port_t) { return kIOReturnSuccess; }

// Returns a dictionary the caller owns, or null on failure. IOServiceGetMatchingServices takes
// over that reference, so a caller that passes it on must not release it again.
CFMutableDictionaryRef IOServiceMatching(const char* name) {
    if (!name || injected("IOServiceMatching")) return nullptr;
    CFMutableDictionaryRef dict =
        CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    if (!dict) return nullptr;
    CFStringRef value = CFStringCreateWithCString(nullptr, name, kCFStringEncodingUTF8);
    if (!value) {
        CFRelease(dict);
        return nullptr;
    }
    CFDictionarySetValue(dict, CFSTR(kIOProviderClassKey), value);
    // The dictionary retained the string through its value callbacks, so our own reference can go.
    CFRelease(value);
    return dict;
}

kern_return_t IOServiceGetMatchingServices(mach_port_t, CFDictionaryRef matching, io_iterator_t* existing) {
    if (!existing) {
        CFRelease(matching);
        return kIOReturnBadArgument;
    }
    *existing = nullptr;
    if (!matching) return kIOReturnBadArgument;
    auto* cls = static_cast<CFStringRef>(CFDictionaryGetValue(matching, CFSTR(kIOProviderClassKey)));
    // The string is borrowed from the dictionary, so the comparison has to be finished before the
    // dictionary is released.
    bool usbDevices = cls && CFEqual(cls, CFSTR(kIOUSBDeviceClassName));
    CFRelease(matching);
    if (IOReturn err = injected("IOServiceGetMatchingServices")) return err;

    auto* iter = new NIIOObject(NIIOObject::Kind::Iterator);
    // Any other class is not an error: the caller gets success and an empty iterator.
    if (usbDevices) {
        std::vector<std::shared_ptr<nvusb::Device>> devices;
        if (IOReturn err = currentBackend()->list(devices)) {
            // Releasing the iterator frees it, and the caller's pointer is still null from above.
            iter->Release();
            return err;
        }
        for (auto& d : devices) {
            auto* service = new NIIOObject(NIIOObject::Kind::DeviceService);
            service->device = std::move(d);
            iter->items.push_back(service);
        }
    }
    *existing = iter;
    return kIOReturnSuccess;
}

io_object_t IOIteratorNext(io_iterator_t iterator) {
    if (!iterator || iterator->kind != NIIOObject::Kind::Iterator || iterator->next >= iterator->items.size())
        return nullptr;
    // The reference passes to the caller, who ends it with IOObjectRelease. Advancing next keeps
    // the iterator's destructor from releasing the same item.
    return iterator->items[iterator->next++];
}

kern_return_t IOObjectRelease(io_object_t object) {
    if (!object) return kIOReturnBadArgument;
    object->Release();
    return kIOReturnSuccess;
}

// ---- Plug-ins -----------------------------------------------------------------------------------------------------
static CFUUIDRef constantUUID(UInt8 last) {
    // Our own identifiers: only their distinctness matters.
    return CFUUIDGetConstantUUIDWithBytes(nullptr, 0x4E, 0x56, 0x55, 0x53, 0x42, 0x00, 0x4C, 0x00, 0x80, 0x00, 0x00,
                                          0x00, 0x00, 0x00, 0x00, last);
}
// These five identifiers differ only in their last byte, 1 to 5. Core Foundation keeps constant
// UUIDs for good, so callers do not release them.
CFUUIDRef NIUSBDeviceUserClientTypeID() { return constantUUID(1); }
CFUUIDRef NIUSBInterfaceUserClientTypeID() { return constantUUID(2); }
CFUUIDRef NICFPlugInInterfaceID() { return constantUUID(3); }
CFUUIDRef NIUSBDeviceInterfaceID182() { return constantUUID(4); }
CFUUIDRef NIUSBInterfaceInterfaceID183() { return constantUUID(5); }

static bool sameUUID(REFIID a, CFUUIDRef b) {
    CFUUIDBytes bb = CFUUIDGetUUIDBytes(b);
    // CFUUIDBytes is sixteen one-byte fields in a row, so the comparison runs from byte0 across
    // all of them.
    return std::equal(&a.byte0, &a.byte0 + 16, &bb.byte0);
}

namespace {

// The step between a service and its usable object. It copies what it needs from the service, so
// the service may be released before QueryInterface is called.
struct PlugIn final : IOCFPlugInInterface {
    std::shared_ptr<nvusb::Device> device;
    std::optional<nvusb::InterfaceInfo> interface;  // set for an interface plug-in

    HRESULT QueryInterface(REFIID iid, void** ppv) override {
        if (!ppv) return E_UNEXPECTED;
        *ppv = nullptr;
        // Whatever status was injected, the caller sees E_NOINTERFACE, since this call returns an
        // HRESULT and not an IOReturn.
        if (injected("QueryInterface", device.get(), interface ? interface->number : -1)) return E_NOINTERFACE;
        // A device plug-in yields only the device interface and an interface plug-in only the
        // interface one; asking for the other kind ends in E_NOINTERFACE.
        if (!interface && sameUUID(iid, kIOUSBDeviceInterfaceID182)) {
            *ppv = new IOUSBDeviceInterface182(device);
            return S_OK;
        }
        if (interface && sameUUID(iid, kIOUSBInterfaceInterfaceID183)) {
            *ppv = new IOUSBInterfaceInterface183(device, *interface);
            return S_OK;
        }
        return E_NOINTERFACE;
    }
};

}  // namespace

kern_return_t IOCreatePlugInInterfaceForService(io_service_t service, CFUUIDRef pluginType, CFUUIDRef interfaceType,
                                                IOCFPlugInInterface** theInterface, SInt32* theScore) {
    if (!theInterface) return kIOReturnBadArgument;
    *theInterface = nullptr;
    if (theScore) *theScore = 0;
    if (!service || !CFEqual(interfaceType, kIOCFPlugInInterfaceID)) return kIOReturnBadArgument;
    bool wantDevice = CFEqual(pluginType, kIOUSBDeviceUserClientTypeID);
    bool wantInterface = CFEqual(pluginType, kIOUSBInterfaceUserClientTypeID);
    // The plug-in type has to fit the kind of service. A device service asked for an interface
    // plug-in is refused, and so is an iterator with either type, so the code below can rely on
    // the service's device being set.
    if ((wantDevice && service->kind != NIIOObject::Kind::DeviceService) ||
        (wantInterface && service->kind != NIIOObject::Kind::InterfaceService) || (!wantDevice && !wantInterface))
        return kIOReturnUnsupported;
    if (IOReturn err = injected("IOCreatePlugInInterfaceForService", service->device.get(),
                                wantInterface ? service->interface.number : -1))
        return err;
    auto* plugIn = new PlugIn;
    plugIn->device = service->device;
    if (wantInterface) plugIn->interface = service->interface;
    *theInterface = plugIn;
    return kIOReturnSuccess;
}

// ---- Device -------------------------------------------------------------------------------------------------------
IOUSBDeviceInterface182::IOUSBDeviceInterface182(std::shared_ptr<nvusb::Device> device)
    : backend_(currentBackend()), device_(std::move(device)) {}

// Uses the backend captured at construction, so a later setBackend does not change the behaviour
// of an existing device object.
IOReturn IOUSBDeviceInterface182::injected(const char* call) const {
    return backend_->injected(call, device_.get(), -1);
}

IOUSBDeviceInterface182::~IOUSBDeviceInterface182() {
    // A device released while still open is closed, as the platform does when a user client goes away.
    if (open_) device_->close();
}

IOReturn IOUSBDeviceInterface182::GetDeviceVendor(UInt16* devVendor) {
    if (!devVendor) return kIOReturnBadArgument;
    if (IOReturn err = injected("GetDeviceVendor")) return err;
    return device_->vendor(*devVendor);
}

IOReturn IOUSBDeviceInterface182::GetDeviceProduct(UInt16* devProduct) {
    if (!devProduct) return kIOReturnBadArgument;
    if (IOReturn err = injected("GetDeviceProduct")) return err;
    return device_->product(*devProduct);
}

IOReturn IOUSBDeviceInterface182::USBDeviceOpen() {
    // open_ records that this object did the opening. Another object for the same device has its
    // own flag, and there the device's open() decides.
    if (open_) return kIOReturnExclusiveAccess;
    if (IOReturn err = injected("USBDeviceOpen")) return err;
    if (IOReturn err = device_->open()) return err;
    open_ = true;
    return kIOReturnSuccess;
}

IOReturn IOUSBDeviceInterface182::USBDeviceClose() {
    if (!open_) return kIOReturnNotOpen;
    // An injected failure leaves open_ set, so the caller can try again and the destructor still
    // closes the device.
    if (IOReturn err = injected("USBDeviceClose")) return err;
    device_->close();
    open_ = false;
    return kIOReturnSuccess;
}

IOReturn IOUSBDeviceInterface182::GetNumberOfConfigurations(UInt8* numConfig) {
    if (!numConfig) return kIOReturnBadArgument;
    if (IOReturn err = injected("GetNumberOfConfigurations")) return err;
    return device_->configurationCount(*numConfig);
}

IOReturn IOUSBDeviceInterface182::GetConfigurationDescriptorPtr(UInt8 configIndex,
                                                                IOUSBConfigurationDescriptorPtr* desc) {
    if (!desc) return kIOReturnBadArgument;
    *desc = nullptr;
    if (IOReturn err = injected("GetConfigurationDescriptorPtr")) return err;
    nvusb::ConfigInfo info;
    if (IOReturn err = device_->configuration(configIndex, info)) return err;
    auto d = std::make_unique<IOUSBConfigurationDescriptor>();
    d->bLength = 9;
    d->bDescriptorType = 2;
    d->bNumInterfaces = static_cast<UInt8>(info.interfaces.size());
    d->bConfigurationValue = info.value;
    *desc = d.get();
    // The vector owns the descriptor from here on, so the pointer given to the caller stays valid
    // while this object keeps it. Moving the unique_ptr does not move the descriptor itself.
    descriptors_.push_back(std::move(d));
    return kIOReturnSuccess;
}

IOReturn IOUSBDeviceInterface182::SetConfiguration(UInt8 configNum) {
    if (!open_) return kIOReturnNotOpen;
    if (IOReturn err = injected("SetConfiguration")) return err;
    return device_->setConfiguration(configNum);
}

IOReturn IOUSBDeviceInterface182::CreateInterfaceIterator(IOUSBFindInterfaceRequest* req, io_iterator_t* iter) {
    if (!req || !iter) return kIOReturnBadArgument;
    *iter = nullptr;
    if (IOReturn err = injected("CreateInterfaceIterator")) return err;
    std::vector<nvusb::InterfaceInfo> found;
    if (IOReturn err = device_->interfaces(found)) return err;
    // The wanted value is 16 bits wide and the descriptor's field 8, which leaves room for a
    // marker meaning any value. A request for class 255 with the other fields set to that marker
    // accepts every interface of class 255.
    auto matches = [](UInt16 want, UInt8 have) { return want == kIOUSBFindInterfaceDontCare || want == have; };
    auto* it = new NIIOObject(NIIOObject::Kind::Iterator);
    for (auto& info : found) {
        if (!matches(req->bInterfaceClass, info.interfaceClass) ||
            !matches(req->bInterfaceSubClass, info.interfaceSubClass) ||
            !matches(req->bInterfaceProtocol, info.interfaceProtocol) ||
            !matches(req->bAlternateSetting, info.alternate))
            continue;
        auto* service = new NIIOObject(NIIOObject::Kind::InterfaceService);
        // Sharing the device keeps it alive for the interface service even after this device
        // object is released.
        service->device = device_;
        service->interface = info;
        it->items.push_back(service);
    }
    *iter = it;
    return kIOReturnSuccess;
}

IOReturn IOUSBDeviceInterface182::DeviceRequest(IOUSBDevRequest* req) {
    // A null buffer is accepted only when the request has no data stage, that is when wLength is
    // 0.
    if (!req || (req->wLength && !req->pData)) return kIOReturnBadArgument;
    req->wLenDone = 0;
    if (IOReturn err = injected("DeviceRequest")) return err;
    nvusb::SetupPacket setup{req->bmRequestType, req->bRequest, req->wValue, req->wIndex, req->wLength};
    std::span<std::uint8_t> data(static_cast<std::uint8_t*>(req->pData), req->wLength);
    std::uint32_t done = 0;
    IOReturn err = device_->control(setup, data, done);
    // Written on failure too, so the caller sees how much was moved. The clamp keeps the count
    // within the caller's buffer: 80 reported for a wLength of 64 is stored as 64.
    req->wLenDone = std::min<std::uint32_t>(done, req->wLength);
    return err;
}
