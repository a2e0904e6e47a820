// The backend for real devices: libusb-1.0. Bulk transfers are libusb's asynchronous transfers; their completions
// run from handleEvents (libusb's event handling on the calling thread).
#include "platform/IOUSBLib.h"
#include "platform/USBBackend.h"

#include <libusb.h>

#include <algorithm>
#include <set>

namespace nvusb {
namespace {

// Carries out the Backend, Device and Transfer operations with libusb and turns its results into
// kIOReturn codes; codes without a case of their own become kIOReturnError. The backend owns the
// libusb context, list() wraps each device found, and each device holds its own handle once
// opened. Configuring, claiming, control requests and bulk transfers need that handle and fail
// with kIOReturnNotOpen without it. A submitted bulk transfer stays alive by itself until
// handleEvents lets libusb run its callback, which passes the result to the caller's completion.
Status statusOf(int libusbError) {
    switch (libusbError) {
    case LIBUSB_SUCCESS: return kIOReturnSuccess;
    case LIBUSB_ERROR_INVALID_PARAM: return kIOReturnBadArgument;
    case LIBUSB_ERROR_ACCESS: return kIOReturnNotPrivileged;
    case LIBUSB_ERROR_NO_DEVICE: return kIOReturnNoDevice;
    case LIBUSB_ERROR_NOT_FOUND: return kIOReturnNotFound;
    case LIBUSB_ERROR_BUSY: return kIOReturnExclusiveAccess;
    case LIBUSB_ERROR_TIMEOUT: return kIOReturnNotResponding;
    case LIBUSB_ERROR_OVERFLOW: return kIOReturnOverrun;
    case LIBUSB_ERROR_PIPE: return kIOUSBPipeStalled;
    case LIBUSB_ERROR_NO_MEM: return kIOReturnNoMemory;
    case LIBUSB_ERROR_NOT_SUPPORTED: return kIOReturnUnsupported;
    default: return kIOReturnError;
    }
}

// Translates how a submitted transfer ended, whereas the overload above deals with calls that fail
// at once. A cancelled transfer arrives here as kIOReturnAborted.
Status statusOf(libusb_transfer_status s) {
    switch (s) {
    case LIBUSB_TRANSFER_COMPLETED: return kIOReturnSuccess;
    case LIBUSB_TRANSFER_CANCELLED: return kIOReturnAborted;
    case LIBUSB_TRANSFER_STALL: return kIOUSBPipeStalled;
    case LIBUSB_TRANSFER_NO_DEVICE: return kIOReturnNoDevice;
    case LIBUSB_TRANSFER_TIMED_OUT: return kIOReturnNotResponding;
    case LIBUSB_TRANSFER_OVERFLOW: return kIOReturnOverrun;
    default: return kIOReturnError;
    }
}

// Control requests are synchronous; a machine that never answers one must not hold the caller for ever.
constexpr unsigned kControlTimeoutMs = 5000;

// Copies the values out, so the result stays usable after libusb's descriptor has been freed.
InterfaceInfo interfaceOf(const libusb_interface_descriptor& d) {
    InterfaceInfo info;
    info.number = d.bInterfaceNumber;
    info.alternate = d.bAlternateSetting;
    info.interfaceClass = d.bInterfaceClass;
    info.interfaceSubClass = d.bInterfaceSubClass;
    info.interfaceProtocol = d.bInterfaceProtocol;
    for (int e = 0; e < d.bNumEndpoints; ++e) {
        const libusb_endpoint_descriptor& ep = d.endpoint[e];
        // The low two bits of bmAttributes hold the transfer type. The low eleven bits of
        // wMaxPacketSize hold the size, and the bits above them count extra transactions: 0x1400
        // gives 0x400, or 1024 bytes.
        info.endpoints.push_back({ep.bEndpointAddress, static_cast<TransferType>(ep.bmAttributes & 3),
                                  static_cast<std::uint16_t>(ep.wMaxPacketSize & 0x7FF), ep.bInterval});
    }
    return info;
}

// With firstAlternateOnly, an interface that has three alternate settings adds one entry, the
// first listed; without it, it adds three.
ConfigInfo configOf(const libusb_config_descriptor& c, bool firstAlternateOnly) {
    ConfigInfo info;
    info.value = c.bConfigurationValue;
    for (int i = 0; i < c.bNumInterfaces; ++i)
        for (int a = 0; a < c.interface[i].num_altsetting && (a == 0 || !firstAlternateOnly); ++a)
            info.interfaces.push_back(interfaceOf(c.interface[i].altsetting[a]));
    return info;
}

// Owns one libusb transfer together with the completion to call when it ends. The caller may drop
// its pointer early, because self_ keeps the object alive while libusb still holds its address.
class LibusbTransfer final : public Transfer {
public:
    LibusbTransfer(libusb_transfer* t, Completion done) : t_(t), done_(std::move(done)) {}
    ~LibusbTransfer() override { libusb_free_transfer(t_); }
    void cancel() override {
        // This only asks for cancellation. The completion still runs later, from event handling,
        // and once it has begun there is nothing left to cancel.
        if (!finished_) libusb_cancel_transfer(t_);
    }
    static void LIBUSB_CALL callback(libusb_transfer* t) {
        // The transfer keeps itself alive until its completion has run.
        auto self = static_cast<LibusbTransfer*>(t->user_data)->self_;
        self->finished_ = true;
        // Breaks the object's reference to itself. The local copy keeps it, and the libusb
        // transfer it owns, alive until this function returns.
        self->self_.reset();
        // Moving the completion out means that what it captured is freed when the callback ends,
        // even if the caller keeps the Transfer longer.
        Completion done = std::move(self->done_);
        // The byte count is passed on for failures as well: a transfer cancelled after 512 bytes
        // reports kIOReturnAborted with 512.
        done(statusOf(t->status), static_cast<std::uint32_t>(std::max(t->actual_length, 0)));
    }
    // Set just before submission and cleared by the callback or by a failed submission. Left set,
    // it would keep the object from ever being freed.
    std::shared_ptr<LibusbTransfer> self_;

private:
    libusb_transfer* t_;
    Completion done_;
    bool finished_ = false;
};

class LibusbDevice final : public Device {
public:
    // Takes its own reference, so the device outlives the list it was found in.
    LibusbDevice(libusb_device* d) : dev_(libusb_ref_device(d)) {}
    ~LibusbDevice() override {
        // Closing comes first, as it gives back interfaces and the handle while the device
        // reference is still held.
        close();
        libusb_unref_device(dev_);
    }

    Status vendor(std::uint16_t& id) override {
        libusb_device_descriptor d;
        if (int r = libusb_get_device_descriptor(dev_, &d)) return statusOf(r);
        id = d.idVendor;
        return 0;
    }
    Status product(std::uint16_t& id) override {
        libusb_device_descriptor d;
        if (int r = libusb_get_device_descriptor(dev_, &d)) return statusOf(r);
        id = d.idProduct;
        return 0;
    }
    Status configurationCount(std::uint8_t& count) override {
        libusb_device_descriptor d;
        if (int r = libusb_get_device_descriptor(dev_, &d)) return statusOf(r);
        count = d.bNumConfigurations;
        return 0;
    }
    Status configuration(std::uint8_t index, ConfigInfo& out) override {
        libusb_config_descriptor* c = nullptr;
        if (int r = libusb_get_config_descriptor(dev_, index, &c)) return statusOf(r);
        out = configOf(*c, false);
        // libusb allocated the descriptor; configOf has copied everything needed from it.
        libusb_free_config_descriptor(c);
        return 0;
    }
    Status interfaces(std::vector<InterfaceInfo>& out) override {
        libusb_config_descriptor* c = nullptr;
        // Looks at the configuration in use now. A device that is not configured has none, and the
        // caller gets kIOReturnNotFound.
        if (int r = libusb_get_active_config_descriptor(dev_, &c)) return statusOf(r);
        out = configOf(*c, true).interfaces;
        libusb_free_config_descriptor(c);
        return 0;
    }
    std::string where() override {
        return "bus " + std::to_string(libusb_get_bus_number(dev_)) + " device " +
               std::to_string(libusb_get_device_address(dev_));
    }

    Status open() override {
        if (handle_) return kIOReturnExclusiveAccess;
        if (int r = libusb_open(dev_, &handle_)) {
            // A null handle_ is how the whole class recognises a closed device, so a failed open
            // must leave it null.
            handle_ = nullptr;
            return statusOf(r);
        }
        return 0;
    }
    // Does nothing on a closed device, so the destructor can call it freely. Interfaces are
    // released before the handle is closed because giving them back to a kernel driver needs the
    // handle. Each release removes its number from claimed_, which ends the loop.
    void close() override {
        if (!handle_) return;
        while (!claimed_.empty()) releaseInterface(*claimed_.begin());
        libusb_close(handle_);
        handle_ = nullptr;
    }
    Status setConfiguration(std::uint8_t value) override {
        if (!handle_) return kIOReturnNotOpen;
        // Setting the configuration the device is already in would reset it and fail while drivers hold it.
        int current = -1;
        // If the query fails, the code goes on to set the configuration. The initial -1 cannot
        // equal an 8-bit value.
        if (libusb_get_configuration(handle_, &current) == 0 && current == value) return 0;
        return statusOf(libusb_set_configuration(handle_, value));
    }
    // A kernel driver bound to the interface steps aside while we hold it, and gets it back afterwards.
    Status claimInterface(std::uint8_t number) override {
        if (!handle_) return kIOReturnNotOpen;
        bool detached = false;
        // Only 1 means a driver is bound. Zero, or a negative result where the question is not
        // supported, leads straight to the claim.
        if (libusb_kernel_driver_active(handle_, number) == 1) {
            if (int r = libusb_detach_kernel_driver(handle_, number)) return statusOf(r);
            detached = true;
        }
        if (int r = libusb_claim_interface(handle_, number)) {
            // The claim failed, so the driver detached just above gets its interface back.
            if (detached) libusb_attach_kernel_driver(handle_, number);
            return statusOf(r);
        }
        claimed_.insert(number);
        if (detached) detached_.insert(number);
        return 0;
    }
    void releaseInterface(std::uint8_t number) override {
        // erase returns 0 for a number that was not claimed, so releasing twice or without a claim
        // has no effect.
        if (!handle_ || !claimed_.erase(number)) return;
        libusb_release_interface(handle_, number);
        // Only interfaces whose driver was detached by claimInterface are handed back, and only
        // after our own claim has ended.
        if (detached_.erase(number)) libusb_attach_kernel_driver(handle_, number);
    }
    Status clearHalt(std::uint8_t endpoint) override {
        if (!handle_) return kIOReturnNotOpen;
        return statusOf(libusb_clear_halt(handle_, endpoint));
    }
    Status control(const SetupPacket& s, std::span<std::uint8_t> data, std::uint32_t& done) override {
        done = 0;
        if (!handle_) return kIOReturnNotOpen;
        // The length sent is the smaller of the buffer and wLength, so libusb cannot run past the
        // buffer. A result of zero or more is the number of bytes moved.
        int r = libusb_control_transfer(handle_, s.bmRequestType, s.bRequest, s.wValue, s.wIndex, data.data(),
                                        static_cast<std::uint16_t>(std::min<size_t>(data.size(), s.wLength)),
                                        kControlTimeoutMs);
        if (r < 0) return statusOf(r);
        done = static_cast<std::uint32_t>(r);
        return 0;
    }
    Status submitBulk(std::uint8_t endpoint, std::span<std::uint8_t> buffer, Completion done,
                      std::shared_ptr<Transfer>& transfer) override {
        if (!handle_) return kIOReturnNotOpen;
        // libusb takes the length as an int, so a larger buffer is refused before the cast.
        if (buffer.size() > static_cast<size_t>(INT32_MAX)) return kIOReturnBadArgument;
        libusb_transfer* t = libusb_alloc_transfer(0);
        if (!t) return kIOReturnNoMemory;
        auto lt = std::make_shared<LibusbTransfer>(t, std::move(done));
        // The callback finds the object through the raw pointer in user_data. The final 0 means no
        // timeout: the transfer waits until it completes, fails or is cancelled.
        libusb_fill_bulk_transfer(t, handle_, endpoint, buffer.data(), static_cast<int>(buffer.size()),
                                  &LibusbTransfer::callback, lt.get(), 0);
        lt->self_ = lt;
        if (int r = libusb_submit_transfer(t)) {
            // Nothing was queued, so the callback will not run. Clearing self_ lets the object and
            // its transfer be freed on return, and the caller learns of the failure from the
            // status alone.
            lt->self_.reset();
            return statusOf(r);
        }
        transfer = lt;
        return 0;
    }

private:
    libusb_device* dev_;
    libusb_device_handle* handle_ = nullptr;
    std::set<std::uint8_t> claimed_;
    std::set<std::uint8_t> detached_;
};

class LibusbBackend final : public Backend {
public:
    ~LibusbBackend() override {
        if (ctx_) libusb_exit(ctx_);
    }
    Status init() override {
        // Repeated calls are harmless, which lets list() start the context for callers that did
        // not.
        if (ctx_) return 0;
        return statusOf(libusb_init(&ctx_));
    }
    Status list(std::vector<std::shared_ptr<Device>>& out) override {
        out.clear();
        if (Status s = init()) return s;
        libusb_device** devices = nullptr;
        ssize_t n = libusb_get_device_list(ctx_, &devices);
        if (n < 0) return statusOf(static_cast<int>(n));
        for (ssize_t i = 0; i < n; ++i) out.push_back(std::make_shared<LibusbDevice>(devices[i]));
        // The 1 also drops the list's reference to each device; those kept in out hold their own.
        libusb_free_device_list(devices, 1);
        return 0;
    }
    void handleEvents(Millis limit) override {
        if (!ctx_) return;
        long long ms = std::max<long long>(limit.count(), 0);
        // Splits milliseconds into seconds and microseconds: 1500 becomes 1 s and 500000 us. A
        // negative limit was raised to 0 above, which handles what is pending without waiting.
        timeval tv{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
        libusb_handle_events_timeout_completed(ctx_, &tv, nullptr);
    }
    const Clock& clock() const override { return clock_; }

private:
    libusb_context* ctx_ = nullptr;
    MonotonicClock clock_;
};

}  // namespace

// Creating the backend does not touch libusb yet; the context comes with init().
std::shared_ptr<Backend> makeLibusbBackend() { return std::make_shared<LibusbBackend>(); }

}  // namespace nvusb
