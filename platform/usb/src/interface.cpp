// The interface user client: pipes, stall clearing and asynchronous bulk transfers.
#include "platform/IOUSBLib.h"
#include "platform/USBBackend.h"
#include "runloop_source.h"

#include <algorithm>

namespace {

// Presents one USB interface through numbered pipes and callbacks on top of a backend device. An
// operation typically checks its arguments, asks the backend whether the script or stack injects a
// failure, and only then acts on the device. Reads and writes both go through Impl::start, which
// tracks each accepted transfer in a list until its completion removes it and calls the user's
// callback. That list and the closing flag are shared with the completions, so closing, aborting
// and destruction can cancel transfers whose results arrive later, when the backend handles
// events.
struct Pending {
    UInt8 pipeRef = 0;
    std::shared_ptr<nvusb::Transfer> transfer;
};

// What completions of this interface's transfers share with it; it outlives the interface while a transfer is
// still in the backend's hands.
struct Shared {
    // Set once, by the destructor; from then on completions only tidy the list and no user
    // callback runs.
    bool closing = false;
    // Transfers the backend accepted and has not completed yet.
    std::vector<std::shared_ptr<Pending>> pending;
};

}  // namespace

struct IOUSBInterfaceInterface183::Impl {
    std::shared_ptr<nvusb::Backend> backend = nvusb::currentBackend();  // the stack the interface lives on
    std::shared_ptr<nvusb::Device> device;
    nvusb::InterfaceInfo info;
    bool open = false;
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();

    // Pipe numbers start at 1 and follow the order of the endpoint list: with endpoints 0x83 and
    // 0x02, pipe 2 is 0x02. Zero and numbers past the end give null.
    const nvusb::EndpointInfo* pipe(UInt8 pipeRef) const {
        if (pipeRef == 0 || pipeRef > info.endpoints.size()) return nullptr;
        return &info.endpoints[pipeRef - 1];
    }

    IOReturn start(std::string_view call, UInt8 pipeRef, void* buf, UInt32 size, bool in, IOAsyncCallback1 callback,
                   void* refcon) {
        if (!open) return kIOReturnNotOpen;
        const nvusb::EndpointInfo* ep = pipe(pipeRef);
        // The pipe's direction must match the call, so endpoint 0x83 takes reads only, and it must
        // be bulk or interrupt. A null buffer is accepted for a zero-length transfer.
        if (!ep || ((ep->address & 0x80) != 0) != in ||
            (ep->type != nvusb::TransferType::Bulk && ep->type != nvusb::TransferType::Interrupt) ||
            (size && !buf) || !callback)
            return kIOReturnBadArgument;
        if (IOReturn err = backend->injected(call, device.get(), info.number)) return err;

        auto entry = std::make_shared<Pending>();
        entry->pipeRef = pipeRef;
        // Weak, because the entry owns the transfer and the transfer may own this completion; a
        // strong reference would keep all of them alive in a cycle.
        std::weak_ptr<Pending> weakEntry = entry;
        // Captures the shared block and not the Impl, which may be gone by the time this runs. The
        // entry is removed before the callback, so a callback that starts another transfer finds
        // the finished one already off the list. The byte count travels in the pointer-sized
        // argument.
        auto completion = [shared = shared, weakEntry, callback, refcon](nvusb::Status status, std::uint32_t count) {
            if (auto e = weakEntry.lock())
                std::erase(shared->pending, e);
            if (!shared->closing) callback(refcon, status, reinterpret_cast<void*>(static_cast<uintptr_t>(count)));
        };
        std::span<std::uint8_t> buffer(static_cast<std::uint8_t*>(buf), size);
        // On failure the entry is dropped without being listed, and the error return is the only
        // report.
        if (IOReturn err = device->submitBulk(ep->address, buffer, std::move(completion), entry->transfer)) return err;
        shared->pending.push_back(std::move(entry));
        return kIOReturnSuccess;
    }
};

IOUSBInterfaceInterface183::IOUSBInterfaceInterface183(std::shared_ptr<nvusb::Device> device,
                                                       const nvusb::InterfaceInfo& info)
    : impl_(std::make_unique<Impl>()) {
    impl_->device = std::move(device);
    impl_->info = info;
}

IOUSBInterfaceInterface183::~IOUSBInterfaceInterface183() {
    // No transfer may outlive its buffer's owner's view of it: cancel what is pending and wait for it to end,
    // without calling anyone back.
    auto shared = impl_->shared;
    // Set before the cancels, so that an aborted transfer does not call into a user who is tearing
    // the interface down.
    shared->closing = true;
    // Loops over a copy, since a completion running meanwhile would erase from the list itself.
    for (auto& p : std::vector(shared->pending)) p->transfer->cancel();
    // Completions arrive only while events are handled. The bound of 200 rounds of 50 ms, 10 s in
    // all, keeps a transfer that never ends from blocking destruction forever.
    for (int i = 0; i < 200 && !shared->pending.empty(); ++i) impl_->backend->handleEvents(nvusb::Millis{50});
    if (impl_->open) impl_->device->releaseInterface(impl_->info.number);
}

// Claims the interface on the device. The open flag is set only after the claim succeeds, so a
// failed open can be tried again.
IOReturn IOUSBInterfaceInterface183::USBInterfaceOpen() {
    if (impl_->open) return kIOReturnExclusiveAccess;
    if (IOReturn err = impl_->backend->injected("USBInterfaceOpen", impl_->device.get(), impl_->info.number))
        return err;
    if (IOReturn err = impl_->device->claimInterface(impl_->info.number)) return err;
    impl_->open = true;
    return kIOReturnSuccess;
}

// An injected failure leaves the interface open with its transfers running. On success the
// transfers are cancelled but not waited for: closing stays false, so their callbacks still run
// when the backend completes them.
IOReturn IOUSBInterfaceInterface183::USBInterfaceClose() {
    if (!impl_->open) return kIOReturnNotOpen;
    if (IOReturn err = impl_->backend->injected("USBInterfaceClose", impl_->device.get(), impl_->info.number))
        return err;
    for (auto& p : std::vector(impl_->shared->pending)) p->transfer->cancel();
    impl_->device->releaseInterface(impl_->info.number);
    impl_->open = false;
    return kIOReturnSuccess;
}

IOReturn IOUSBInterfaceInterface183::GetInterfaceNumber(UInt8* intfNumber) {
    if (!intfNumber) return kIOReturnBadArgument;
    if (IOReturn err = impl_->backend->injected("GetInterfaceNumber", impl_->device.get(), impl_->info.number))
        return err;
    *intfNumber = impl_->info.number;
    return kIOReturnSuccess;
}

// Valid pipe numbers run from 1 to this count. The interface need not be open.
IOReturn IOUSBInterfaceInterface183::GetNumEndpoints(UInt8* intfNumEndpoints) {
    if (!intfNumEndpoints) return kIOReturnBadArgument;
    if (IOReturn err = impl_->backend->injected("GetNumEndpoints", impl_->device.get(), impl_->info.number))
        return err;
    *intfNumEndpoints = static_cast<UInt8>(impl_->info.endpoints.size());
    return kIOReturnSuccess;
}

// Splits the endpoint address into its parts: 0x83 gives kUSBIn and number 3. The outputs are
// written only after the checks pass, so they keep their values on an error.
IOReturn IOUSBInterfaceInterface183::GetPipeProperties(UInt8 pipeRef, UInt8* direction, UInt8* number,
                                                       UInt8* transferType, UInt16* maxPacketSize, UInt8* interval) {
    if (!direction || !number || !transferType || !maxPacketSize || !interval) return kIOReturnBadArgument;
    if (!impl_->open) return kIOReturnNotOpen;
    const nvusb::EndpointInfo* ep = impl_->pipe(pipeRef);
    if (!ep) return kIOReturnBadArgument;
    if (IOReturn err = impl_->backend->injected("GetPipeProperties", impl_->device.get(), impl_->info.number))
        return err;
    *direction = (ep->address & 0x80) ? kUSBIn : kUSBOut;
    *number = ep->address & 0x0F;
    *transferType = static_cast<UInt8>(ep->type);
    *maxPacketSize = ep->maxPacketSize;
    *interval = ep->interval;
    return kIOReturnSuccess;
}

IOReturn IOUSBInterfaceInterface183::ClearPipeStall(UInt8 pipeRef) {
    if (!impl_->open) return kIOReturnNotOpen;
    const nvusb::EndpointInfo* ep = impl_->pipe(pipeRef);
    if (!ep) return kIOReturnBadArgument;
    if (IOReturn err = impl_->backend->injected("ClearPipeStall", impl_->device.get(), impl_->info.number))
        return err;
    // Takes the full address, as the direction bit tells apart two endpoints with the same number.
    // Pending transfers are not cancelled here.
    return impl_->device->clearHalt(ep->address);
}

// Cleared first, so the caller sees null on an injected failure. The interface keeps no pointer to
// the new source, and it need not be open to create one.
IOReturn IOUSBInterfaceInterface183::CreateInterfaceAsyncEventSource(CFRunLoopSourceRef* source) {
    if (!source) return kIOReturnBadArgument;
    *source = nullptr;
    if (IOReturn err =
            impl_->backend->injected("CreateInterfaceAsyncEventSource", impl_->device.get(), impl_->info.number))
        return err;
    *source = new NICFRunLoopSource(impl_->backend);
    return kIOReturnSuccess;
}

IOReturn IOUSBInterfaceInterface183::WritePipeAsync(UInt8 pipeRef, void* buf, UInt32 size, IOAsyncCallback1 callback,
                                                    void* refcon) {
    return impl_->start("WritePipeAsync", pipeRef, buf, size, false, callback, refcon);
}

IOReturn IOUSBInterfaceInterface183::ReadPipeAsync(UInt8 pipeRef, void* buf, UInt32 size, IOAsyncCallback1 callback,
                                                   void* refcon) {
    return impl_->start("ReadPipeAsync", pipeRef, buf, size, true, callback, refcon);
}

// Cancels the transfers pending on this pipe and leaves the others running. It does not wait: each
// cancelled transfer still reports through its callback once the backend completes it.
IOReturn IOUSBInterfaceInterface183::AbortPipe(UInt8 pipeRef) {
    if (!impl_->open) return kIOReturnNotOpen;
    if (!impl_->pipe(pipeRef)) return kIOReturnBadArgument;
    for (auto& p : std::vector(impl_->shared->pending))
        if (p->pipeRef == pipeRef) p->transfer->cancel();
    return kIOReturnSuccess;
}
