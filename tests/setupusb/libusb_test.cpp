// The libusb backend on whatever bus this machine has (in CI: none at all).
#include "fixture.h"

namespace setupusb_test {
namespace {

// Runs each test on the libusb backend in place of the scripted fake. The live-object count is
// read before the backend is taken away, so a reference a test forgot to release shows up as a
// failure of that test.
class LibusbTest : public ::testing::Test {
protected:
    void SetUp() override { nvusb::setBackend(nvusb::makeLibusbBackend()); }
    void TearDown() override {
        EXPECT_EQ(nvusb::liveObjects(), 0);
        nvusb::setBackend(nullptr);
    }
};

TEST_F(LibusbTest, ListsTheBusWithACleanStatus) {
    mach_port_t masterPort = MACH_PORT_NULL;
    ASSERT_EQ(IOMasterPort(MACH_PORT_NULL, &masterPort), kIOReturnSuccess);
    io_iterator_t iterator = nullptr;
    ASSERT_EQ(IOServiceGetMatchingServices(masterPort, IOServiceMatching(kIOUSBDeviceClassName), &iterator),
              kIOReturnSuccess);
    // On an empty bus the body never runs and the test comes down to the listing calls succeeding.
    // Devices are queried but not opened, so hardware that happens to be attached is left as it
    // was.
    while (io_service_t service = IOIteratorNext(iterator)) {
        IOCFPlugInInterface* plugIn = nullptr;
        SInt32 score = 0;
        ASSERT_EQ(IOCreatePlugInInterfaceForService(service, kIOUSBDeviceUserClientTypeID, kIOCFPlugInInterfaceID,
                                                    &plugIn, &score),
                  kIOReturnSuccess);
        IOUSBDeviceInterface182* device = nullptr;
        EXPECT_EQ(plugIn->QueryInterface(CFUUIDGetUUIDBytes(kIOUSBDeviceInterfaceID182),
                                         reinterpret_cast<void**>(&device)),
                  S_OK);
        // The device interface obtained from the plug-in carries its own reference, so the plug-in
        // can go before the queries below.
        plugIn->Release();
        UInt16 vendor = 0;
        UInt8 configurations = 0;
        EXPECT_EQ(device->GetDeviceVendor(&vendor), kIOReturnSuccess);
        EXPECT_EQ(device->GetNumberOfConfigurations(&configurations), kIOReturnSuccess);
        device->Release();
        IOObjectRelease(service);
    }
    IOObjectRelease(iterator);
    mach_port_deallocate(mach_task_self(), masterPort);
}

// Without the machine on the bus the search ends with 0 and holds nothing; other makers' devices are not opened.
TEST_F(LibusbTest, FindsNoMachineWhereThereIsNone) {
    int found = getIntf();
    if (found) {
        GTEST_SKIP() << "a machine is connected: not touching it";
    }
    EXPECT_EQ(dev, nullptr);
    EXPECT_EQ(intf, nullptr);
    EXPECT_EQ(cfSource, nullptr);
    UInt8 buffer[256];
    UInt32 count = 0;
    // Buffer and count are both valid here, so the status comes from the absent connection and not
    // from a bad argument.
    EXPECT_EQ(receiveData(buffer, &count, 0), kIOReturnNotOpen);
}

}  // namespace
}  // namespace setupusb_test
