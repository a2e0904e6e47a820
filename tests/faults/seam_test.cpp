// The platform's allocation seam as the sweep relies on it: code outside the stand-in counts its allocations through
// it, and a call that fails for want of memory says so rather than describing a bad input.
#include <gtest/gtest.h>

#include <platform/TestSeams.h>

#include <string>

namespace {

TEST(AllocationSeam, RefusedCountsLikeEveryOtherAllocation) {
    NIFailNthAllocation(2);
    EXPECT_FALSE(NIAllocationRefused());
    EXPECT_TRUE(NIAllocationRefused());
    EXPECT_FALSE(NIAllocationRefused());
    EXPECT_EQ(NIAllocationCount(), 3);
    NIResetAllocationSeam();
    EXPECT_FALSE(NIAllocationRefused());
    EXPECT_EQ(NIAllocationCount(), 1);
    NIResetAllocationSeam();
}

CFDataRef Data(const std::string& s) {
    return CFDataCreate(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(s.data()), CFIndex(s.size()));
}

TEST(AllocationSeam, PropertyListShortOfMemoryComesWithoutADescription) {
    const std::string xml =
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>a</key><array><string>x</string>"
        "<integer>3</integer></array><key>b</key><true/></dict></plist>";
    CFDataRef data = Data(xml);
    ASSERT_NE(data, nullptr);
    NIResetAllocationSeam();
    CFPropertyListRef list = CFPropertyListCreateFromXMLData(kCFAllocatorDefault, data, kCFPropertyListImmutable, nullptr);
    const long n = NIAllocationCount();
    ASSERT_NE(list, nullptr);
    CFRelease(list);
    for (long i = 1; i <= n; ++i) {
        NIFailNthAllocation(i);
        CFStringRef message = nullptr;
        list = CFPropertyListCreateFromXMLData(kCFAllocatorDefault, data, kCFPropertyListImmutable, &message);
        NIResetAllocationSeam();
        EXPECT_EQ(list, nullptr) << i;
        EXPECT_EQ(message, nullptr) << i;
        CFRelease(list);
        CFRelease(message);
    }
    // A list that does not parse is described.
    CFDataRef bad = Data("<plist><dict><key>a</key></dict></plist>");
    CFStringRef message = nullptr;
    EXPECT_EQ(CFPropertyListCreateFromXMLData(kCFAllocatorDefault, bad, kCFPropertyListImmutable, &message), nullptr);
    EXPECT_NE(message, nullptr);
    CFRelease(message);
    CFRelease(bad);
    CFRelease(data);
}

}  // namespace
