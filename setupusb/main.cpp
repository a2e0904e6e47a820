#include "main.h"

#include <limits>

IOUSBDeviceInterface182* dev = nullptr;
IOUSBInterfaceInterface183* intf = nullptr;
UInt8 inPipeRef = 0;
UInt8 outPipeRef = 0;
UInt16 inPipeSize = 0;
UInt16 outPipeSize = 0;
CFRunLoopSourceRef cfSource = nullptr;
UInt32 receiveDataNum = 0;
UInt32 ct = 0;
IOReturn commInfo = kIOReturnSuccess;
UInt32 baseTime = 0;
UInt32 timeOut = 0;

namespace {

constexpr UInt16 kMakerVendorID = SETUPUSB_VENDOR_ID;
constexpr UInt8 kSetupInterfaceNumber = 2;

// The vendor requests of the setup exchange: device to host, vendor, device.
constexpr UInt8 kSetupRequestType = 0xC0;
constexpr UInt8 kOpenRequest = 1;
constexpr UInt8 kCloseRequest = 2;
constexpr UInt16 kSetupValue = 3;
constexpr UInt16 kSetupIndex = 0;
constexpr UInt16 kSetupReplySize = 64;

constexpr UInt32 kReceiveSize = 256;
constexpr UInt32 kFuncTreeTimeOut = 20;  // seconds
// A write has no limit of its own; a machine that takes none of it is given as long as the longest read waits.
constexpr UInt32 kSendTimeOut = 20;
// A transfer still pending this many seconds past its limit is cancelled: the limits count empty replies, and a
// machine that sends none at all must not hold the caller for ever.
constexpr UInt32 kPendingMargin = 2;

void forgetPipes() {
    inPipeRef = outPipeRef = 0;
    inPipeSize = outPipeSize = 0;
}

void releaseInterface() {
    if (!intf) return;
    intf->USBInterfaceClose();
    intf->Release();
    intf = nullptr;
}

void releaseDevice() {
    if (!dev) return;
    dev->USBDeviceClose();
    dev->Release();
    dev = nullptr;
}

// Lets go of everything a search took, leaving no reference behind in the globals.
void releaseConnection() {
    if (cfSource) {
        CFRunLoopRemoveSource(CFRunLoopGetCurrent(), cfSource, kCFRunLoopDefaultMode);
        CFRelease(cfSource);
        cfSource = nullptr;
    }
    releaseInterface();
    releaseDevice();
    forgetPipes();
}

IOReturn sendSetupRequest(UInt8 request) {
    if (!dev) return kIOReturnNotOpen;
    UInt8 reply[kSetupReplySize];  // the machine's answer is not looked at
    IOUSBDevRequest devRequest;
    devRequest.bmRequestType = kSetupRequestType;
    devRequest.bRequest = request;
    devRequest.wValue = kSetupValue;
    devRequest.wIndex = kSetupIndex;
    devRequest.wLength = sizeof reply;
    devRequest.pData = reply;
    devRequest.wLenDone = 0;
    return dev->DeviceRequest(&devRequest);
}

// A connection for transfers is what a whole search made: the interface with both bulk pipes and its event source.
// Without the source no completion can ever be delivered, so a transfer would wait for nothing (a device taken by
// dealWithDevice alone has no source).
bool transfersPossible() { return intf && cfSource && inPipeRef != 0 && outPipeRef != 0; }

// Completions arrive through cfSource: it stays in the calling thread's run loop for every transfer, also after one
// has failed.
void keepSource() { CFRunLoopAddSource(CFRunLoopGetCurrent(), cfSource, kCFRunLoopDefaultMode); }

// Runs the run loop until the transfer's callback stops it. A transfer still pending `limit` plus the margin
// seconds after `started` is cancelled, and waited for, so that nothing reaches the caller's buffer after we
// return; it then ends with kIOReturnNotResponding.
IOReturn waitForTransfer(UInt8 pipeRef, UInt32 started, UInt32 limit) {
    UInt32 deadline = limit > std::numeric_limits<UInt32>::max() - kPendingMargin ? std::numeric_limits<UInt32>::max()
                                                                                  : limit + kPendingMargin;
    for (;;) {
        UInt32 elapsed = NIMonotonicSeconds() - started;
        if (elapsed > deadline) break;
        CFRunLoopRunResult result =
            CFRunLoopRunInMode(kCFRunLoopDefaultMode, static_cast<CFTimeInterval>(deadline - elapsed) + 1, false);
        if (result == kCFRunLoopRunStopped) return commInfo;
        if (result == kCFRunLoopRunFinished) keepSource();
    }
    intf->AbortPipe(pipeRef);
    CFRunLoopRun();
    if (commInfo == kIOReturnAborted) commInfo = kIOReturnNotResponding;
    return commInfo;
}

// What the read callbacks share: a completed read, with `asked` the length it was started with.
void readCompleted(void* refCon, IOReturn result, void* arg0, UInt32 asked, UInt32 limit,
                   IOAsyncCallback1 callback) {
    UInt32 count = static_cast<UInt32>(reinterpret_cast<uintptr_t>(arg0));
    receiveDataNum = count;
    if (result == kIOReturnSuccess && count > asked) {
        // More than the buffer holds cannot have arrived in it: never report it as read.
        receiveDataNum = asked;
        result = kIOReturnOverrun;
    }
    if (result != kIOReturnSuccess) {
        CFRunLoopStop(CFRunLoopGetCurrent());
        commInfo = result;
        return;
    }
    if (count != 0) {
        CFRunLoopStop(CFRunLoopGetCurrent());
        return;
    }
    IOReturn status;
    if (NIMonotonicSeconds() - baseTime > limit)
        status = kIOReturnNotResponding;
    else
        status = intf ? intf->ReadPipeAsync(inPipeRef, refCon, asked, callback, refCon) : kIOReturnNotOpen;
    if (status != kIOReturnSuccess) {
        CFRunLoopStop(CFRunLoopGetCurrent());
        commInfo = status;
    }
}

IOReturn readReply(UInt8* receiveBuff, UInt32* uiBytesReturned, UInt32 length, UInt32 limit,
                   IOAsyncCallback1 callback) {
    keepSource();
    IOReturn err = intf->ReadPipeAsync(inPipeRef, receiveBuff, length, callback, receiveBuff);
    if (err != kIOReturnSuccess) return err;
    commInfo = kIOReturnSuccess;
    err = waitForTransfer(inPipeRef, baseTime, limit);
    if (err != kIOReturnSuccess) return err;
    *uiBytesReturned = receiveDataNum;
    return kIOReturnSuccess;
}

}  // namespace

// ---- Search ---------------------------------------------------------------------------------------------------------
int getIntf(void) {
    // A second search starts afresh: nothing an earlier one found is held or carried over.
    releaseConnection();

    mach_port_t masterPort = MACH_PORT_NULL;
    if (IOMasterPort(MACH_PORT_NULL, &masterPort) != kIOReturnSuccess) return 0;

    int found = 0;
    if (CFMutableDictionaryRef matchingDict = IOServiceMatching(kIOUSBDeviceClassName)) {
        io_iterator_t iterator = nullptr;
        if (IOServiceGetMatchingServices(masterPort, matchingDict, &iterator) == kIOReturnSuccess) {
            while (io_service_t usbDevice = IOIteratorNext(iterator)) {
                found = dealWithDevice(usbDevice);
                IOObjectRelease(usbDevice);
                if (found) break;
            }
            IOObjectRelease(iterator);
        }
    }
    mach_port_deallocate(mach_task_self(), masterPort);
    if (!found) return 0;

    if (intf->CreateInterfaceAsyncEventSource(&cfSource) != kIOReturnSuccess) {
        cfSource = nullptr;
        releaseConnection();
        return 0;
    }
    CFRunLoopAddSource(CFRunLoopGetCurrent(), cfSource, kCFRunLoopDefaultMode);

    if (intf->ClearPipeStall(outPipeRef) != kIOReturnSuccess) {
        releaseConnection();
        return 0;
    }
    return 1;
}

int dealWithDevice(io_service_t usbDeviceRef) {
    if (dev) return 0;  // one machine at a time

    IOCFPlugInInterface* plugInInterface = nullptr;
    SInt32 score = 0;
    if (IOCreatePlugInInterfaceForService(usbDeviceRef, kIOUSBDeviceUserClientTypeID, kIOCFPlugInInterfaceID,
                                          &plugInInterface, &score) != kIOReturnSuccess ||
        !plugInInterface)
        return 0;
    HRESULT result =
        plugInInterface->QueryInterface(CFUUIDGetUUIDBytes(kIOUSBDeviceInterfaceID182), reinterpret_cast<void**>(&dev));
    plugInInterface->Release();
    if (result != S_OK || !dev) {
        dev = nullptr;
        return 0;
    }

    UInt16 vendor = 0;
    if (dev->GetDeviceVendor(&vendor) != kIOReturnSuccess || vendor != kMakerVendorID ||
        dev->USBDeviceOpen() != kIOReturnSuccess) {
        releaseDevice();
        return 0;
    }

    UInt8 numConfig = 0;
    IOUSBConfigurationDescriptorPtr configDesc = nullptr;
    if (dev->GetNumberOfConfigurations(&numConfig) != kIOReturnSuccess || numConfig == 0 ||
        dev->GetConfigurationDescriptorPtr(0, &configDesc) != kIOReturnSuccess || !configDesc ||
        dev->SetConfiguration(configDesc->bConfigurationValue) != kIOReturnSuccess) {
        releaseDevice();
        return 0;
    }

    IOUSBFindInterfaceRequest request;
    request.bInterfaceClass = kIOUSBFindInterfaceDontCare;
    request.bInterfaceSubClass = kIOUSBFindInterfaceDontCare;
    request.bInterfaceProtocol = kIOUSBFindInterfaceDontCare;
    request.bAlternateSetting = kIOUSBFindInterfaceDontCare;
    io_iterator_t iterator = nullptr;
    if (dev->CreateInterfaceIterator(&request, &iterator) != kIOReturnSuccess) {
        releaseDevice();
        return 0;
    }
    int taken = 0;
    while (io_service_t usbInterface = IOIteratorNext(iterator)) {
        taken = dealWithInterface(usbInterface);
        IOObjectRelease(usbInterface);
        if (taken) break;
    }
    IOObjectRelease(iterator);

    if (!taken) {
        releaseDevice();
        return 0;
    }
    return 1;
}

int dealWithInterface(io_service_t usbInterfaceRef) {
    if (!dev || intf) return 0;  // needs the open device, and takes one interface

    IOCFPlugInInterface* plugInInterface = nullptr;
    SInt32 score = 0;
    if (IOCreatePlugInInterfaceForService(usbInterfaceRef, kIOUSBInterfaceUserClientTypeID, kIOCFPlugInInterfaceID,
                                          &plugInInterface, &score) != kIOReturnSuccess ||
        !plugInInterface)
        return 0;
    HRESULT result = plugInInterface->QueryInterface(CFUUIDGetUUIDBytes(kIOUSBInterfaceInterfaceID183),
                                                     reinterpret_cast<void**>(&intf));
    plugInInterface->Release();
    if (result != S_OK || !intf) {
        intf = nullptr;
        return 0;
    }
    if (intf->USBInterfaceOpen() != kIOReturnSuccess) {
        intf->Release();
        intf = nullptr;
        return 0;
    }

    UInt8 intfNumber = 0;
    UInt8 numEndpoints = 0;
    if (intf->GetInterfaceNumber(&intfNumber) != kIOReturnSuccess || intfNumber != kSetupInterfaceNumber ||
        intf->GetNumEndpoints(&numEndpoints) != kIOReturnSuccess || numEndpoints == 0) {
        releaseInterface();
        return 0;
    }

    // The pipes are this interface's own: nothing recorded for another interface or device carries over.
    forgetPipes();
    for (int pipeRef = 1; pipeRef <= numEndpoints; ++pipeRef) {
        UInt8 direction, number, transferType, interval;
        UInt16 maxPacketSize;
        if (intf->GetPipeProperties(static_cast<UInt8>(pipeRef), &direction, &number, &transferType, &maxPacketSize,
                                    &interval) != kIOReturnSuccess) {
            forgetPipes();
            releaseInterface();
            return 0;
        }
        if (transferType != kUSBBulk) continue;
        if (direction == kUSBOut && outPipeRef == 0) {
            outPipeRef = static_cast<UInt8>(pipeRef);
            outPipeSize = maxPacketSize;
        } else if (direction == kUSBIn && inPipeRef == 0) {
            inPipeRef = static_cast<UInt8>(pipeRef);
            inPipeSize = maxPacketSize;
        }
    }
    // The setup exchange needs a bulk pipe each way.
    if (inPipeRef == 0 || outPipeRef == 0) {
        forgetPipes();
        releaseInterface();
        return 0;
    }
    return 1;
}

// ---- Setup exchange -------------------------------------------------------------------------------------------------
IOReturn openDevice(void) { return sendSetupRequest(kOpenRequest); }

IOReturn closeDevice(void) { return sendSetupRequest(kCloseRequest); }

IOReturn closeConnection(void) {
    if (!dev || !intf) return kIOReturnNotOpen;
    IOReturn err = closeDevice();
    if (err != kIOReturnSuccess) return err;  // still open, event source included: the utility may try again
    releaseConnection();
    return kIOReturnSuccess;
}

// ---- Transfers ------------------------------------------------------------------------------------------------------
IOReturn sendData(char* commandStr, UInt32 commandLen) {
    if (!transfersPossible()) return kIOReturnNotOpen;
    if (!commandStr && commandLen) return kIOReturnBadArgument;
    keepSource();
    UInt32 started = NIMonotonicSeconds();
    IOReturn err = intf->WritePipeAsync(outPipeRef, commandStr, commandLen, sendCallBack, nullptr);
    if (err != kIOReturnSuccess) return err;
    commInfo = kIOReturnSuccess;
    return waitForTransfer(outPipeRef, started, kSendTimeOut);
}

void sendCallBack(void*, IOReturn result, void*) {
    if (result != kIOReturnSuccess) commInfo = result;
    CFRunLoopStop(CFRunLoopGetCurrent());
}

IOReturn receiveData(UInt8* receiveBuff, UInt32* uiBytesReturned, unsigned long timeout) {
    if (!transfersPossible()) return kIOReturnNotOpen;
    if (!receiveBuff || !uiBytesReturned) return kIOReturnBadArgument;
    receiveDataNum = 0;
    baseTime = NIMonotonicSeconds();
    timeOut = timeout > std::numeric_limits<UInt32>::max() ? std::numeric_limits<UInt32>::max()
                                                           : static_cast<UInt32>(timeout);
    return readReply(receiveBuff, uiBytesReturned, kReceiveSize, timeOut, receiveCallBack);
}

void receiveCallBack(void* refCon, IOReturn result, void* arg0) {
    readCompleted(refCon, result, arg0, kReceiveSize, timeOut, receiveCallBack);
}

IOReturn getNextFuncTree(UInt32 length, UInt8* receiveBuff, UInt32* uiBytesReturned) {
    if (!transfersPossible()) return kIOReturnNotOpen;
    // A read of nothing could never end with data.
    if (!receiveBuff || !uiBytesReturned || length == 0) return kIOReturnBadArgument;
    receiveDataNum = 0;
    baseTime = NIMonotonicSeconds();
    ct = length;
    return readReply(receiveBuff, uiBytesReturned, ct, kFuncTreeTimeOut, funcTreeCallBack);
}

void funcTreeCallBack(void* refCon, IOReturn result, void* arg0) {
    readCompleted(refCon, result, arg0, ct, kFuncTreeTimeOut, funcTreeCallBack);
}
