/*
 * Checks Core Foundation containers and values, the Memory Manager calls, and the seam that makes
 * chosen allocations fail. Ownership is followed through retain counts, and where a count is read
 * the object comes fresh from str or num and not from a constant. A Seam test first arms a
 * failure, then allocates, then reads the outcome. The allocation count belongs to no object and
 * would carry over, so the fixture resets it after each test.
 */
#include "cf_test_util.h"

#include "platform/TestSeams.h"

#include <gtest/gtest.h>

using namespace nitest;

namespace {

TEST(Arrays, TypeCallbacksRetainAndReleaseTheirValues) {
    CFPtr<CFStringRef> s = str("value");
    EXPECT_EQ(CFGetRetainCount(s.get()), 1);
    {
        // The inner scope ends the array's life, so the count read after it shows whether the
        // array gave back its references.
        CFPtr<CFMutableArrayRef> a(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
        CFArrayAppendValue(a.get(), s.get());
        CFArrayAppendValue(a.get(), s.get());
        // One reference is held by s and one by each slot, even though both slots hold the same
        // object: 1 + 2 = 3. Removing a slot gives back one.
        EXPECT_EQ(CFGetRetainCount(s.get()), 3);
        EXPECT_EQ(CFArrayGetCount(a.get()), 2);
        CFArrayRemoveValueAtIndex(a.get(), 0);
        EXPECT_EQ(CFGetRetainCount(s.get()), 2);
        EXPECT_EQ(CFArrayGetValueAtIndex(a.get(), 0), s.get());
        EXPECT_EQ(CFArrayGetValueAtIndex(a.get(), 1), nullptr) << "out of range";
    }
    EXPECT_EQ(CFGetRetainCount(s.get()), 1);
    // Without callbacks nothing is retained.
    const void* v[] = {s.get()};
    // With null callbacks the array only borrows its values, so s has to outlive it. It does, as
    // locals are destroyed in reverse order.
    CFPtr<CFArrayRef> plain(CFArrayCreate(nullptr, v, 1, nullptr));
    EXPECT_EQ(CFGetRetainCount(s.get()), 1);
}

TEST(Arrays, ImmutableArraysIgnoreEdits) {
    const void* v[] = {CFSTR("a")};
    CFPtr<CFArrayRef> a(CFArrayCreate(nullptr, v, 1, &kCFTypeArrayCallBacks));
    // The cast gets past the compiler only; the array itself knows it is immutable and ignores the
    // call without reporting anything.
    CFArrayAppendValue(const_cast<CFMutableArrayRef>(a.get()), CFSTR("b"));
    EXPECT_EQ(CFArrayGetCount(a.get()), 1);
}

TEST(Dictionaries, KeysCompareByValueAndValuesAreReplaced) {
    CFPtr<CFMutableDictionaryRef> d(
        CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    CFDictionarySetValue(d.get(), CFSTR("Printer Browser Kind"), CFSTR("one"));
    // This key is built at run time with the same characters. If keys were compared by address it
    // could add a second entry, and the count below would not be 1.
    CFDictionarySetValue(d.get(), str("Printer Browser Kind").get(), CFSTR("two"));
    CFDictionaryAddValue(d.get(), CFSTR("Printer Browser Kind"), CFSTR("three"));  // add keeps the existing value
    EXPECT_EQ(CFDictionaryGetCount(d.get()), 1);
    EXPECT_TRUE(CFEqual(CFDictionaryGetValue(d.get(), CFSTR("Printer Browser Kind")), CFSTR("two")));
    EXPECT_EQ(CFDictionaryGetValue(d.get(), CFSTR("absent")), nullptr);
    const void* v = nullptr;
    EXPECT_FALSE(CFDictionaryGetValueIfPresent(d.get(), CFSTR("absent"), &v));
    CFDictionaryRemoveValue(d.get(), CFSTR("Printer Browser Kind"));
    EXPECT_EQ(CFDictionaryGetCount(d.get()), 0);
}

TEST(Dictionaries, ReleaseTheirKeysAndValues) {
    CFPtr<CFStringRef> k = str("key");
    CFPtr<CFNumberRef> v = num(7);
    {
        const void* keys[] = {k.get()};
        const void* values[] = {v.get()};
        CFPtr<CFDictionaryRef> d(
            CFDictionaryCreate(nullptr, keys, values, 1, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
        // The dictionary takes one reference to the key and one to the value, so each goes from 1
        // to 2 and back to 1 when the scope ends.
        EXPECT_EQ(CFGetRetainCount(k.get()), 2);
        EXPECT_EQ(CFGetRetainCount(v.get()), 2);
    }
    EXPECT_EQ(CFGetRetainCount(k.get()), 1);
    EXPECT_EQ(CFGetRetainCount(v.get()), 1);
}

TEST(Numbers, ConversionsReportLoss) {
    // 2^40 is 1099511627776, far above the largest SInt32, so reading it as one has to return
    // false.
    SInt64 big = 1LL << 40;
    CFPtr<CFNumberRef> n(CFNumberCreate(nullptr, kCFNumberSInt64Type, &big));
    SInt32 x = 0;
    EXPECT_FALSE(CFNumberGetValue(n.get(), kCFNumberSInt32Type, &x));
    double d = 300.5;
    CFPtr<CFNumberRef> f(CFNumberCreate(nullptr, kCFNumberFloat64Type, &d));
    EXPECT_TRUE(CFNumberIsFloatType(f.get()));
    // False here means that the value was changed, not that nothing was stored: the fraction of
    // 300.5 is cut and x receives 300.
    EXPECT_FALSE(CFNumberGetValue(f.get(), kCFNumberSInt32Type, &x));
    EXPECT_EQ(x, 300);
    SInt16 s = -20;
    CFPtr<CFNumberRef> small(CFNumberCreate(nullptr, kCFNumberSInt16Type, &s));
    EXPECT_TRUE(CFNumberGetValue(small.get(), kCFNumberSInt32Type, &x));
    EXPECT_EQ(x, -20);
    double back = 0;
    EXPECT_TRUE(CFNumberGetValue(small.get(), kCFNumberFloat64Type, &back));
    EXPECT_EQ(back, -20.0);
    // Equality goes by value and not by storage type, as one number was made from an SInt16 and
    // the other from an SInt32.
    EXPECT_TRUE(CFEqual(small.get(), num(-20).get()));
}

// The largest integers round up to 2^63 as floats: the value is stored, reported inexact, and nothing overflows.
TEST(Numbers, TopOfTheIntegerRangeAsFloat) {
    for (SInt64 v : {INT64_MAX, INT64_MAX - 1, INT64_MIN, SInt64(1) << 62}) {
        CFPtr<CFNumberRef> n(CFNumberCreate(nullptr, kCFNumberSInt64Type, &v));
        double d = 0;
        float f = 0;
        // INT64_MIN is -2^63 and the last value is 2^62, both powers of two that float and double
        // hold exactly. The two values at the top need 63 significant bits, more than either type
        // has.
        const bool exact = v != INT64_MAX && v != INT64_MAX - 1;
        EXPECT_EQ(CFNumberGetValue(n.get(), kCFNumberFloat64Type, &d), exact) << v;
        EXPECT_EQ(d, double(v));
        EXPECT_EQ(CFNumberGetValue(n.get(), kCFNumberFloat32Type, &f), exact) << v;
        EXPECT_EQ(f, float(v));
    }
}

TEST(Booleans, AreConstants) {
    EXPECT_TRUE(CFBooleanGetValue(kCFBooleanTrue));
    EXPECT_FALSE(CFBooleanGetValue(kCFBooleanFalse));
    EXPECT_EQ(CFGetTypeID(kCFBooleanTrue), CFBooleanGetTypeID());
}

TEST(Data, CopiesAndAppendsBytes) {
    const UInt8 bytes[] = {1, 2, 3};
    CFPtr<CFDataRef> d(CFDataCreate(nullptr, bytes, 3));
    EXPECT_EQ(CFDataGetLength(d.get()), 3);
    // A different address shows that the bytes were copied, so the caller's buffer need not
    // outlive the data object.
    EXPECT_NE(CFDataGetBytePtr(d.get()), bytes);
    CFPtr<CFMutableDataRef> m(CFDataCreateMutable(nullptr, 0));
    CFDataAppendBytes(m.get(), bytes, 3);
    // The second append goes after the first, giving 1, 2, 3, 1, 2, so positions 3 and 4 hold 1
    // and 2.
    CFDataAppendBytes(m.get(), bytes, 2);
    UInt8 out[5] = {};
    CFDataGetBytes(m.get(), CFRangeMake(0, 5), out);
    EXPECT_EQ(out[3], 1);
    EXPECT_EQ(out[4], 2);
    EXPECT_FALSE(CFEqual(d.get(), m.get()));
}

TEST(UUIDs, FromStringAndFromBytesAreEqual) {
    // Lowercase digits are accepted on input, while the text made from the UUID further down comes
    // out in uppercase.
    CFPtr<CFUUIDRef> a(CFUUIDCreateFromString(nullptr, CFSTR("5d69ed5e-d5b5-11d3-9eff-00050209d9c1")));
    CFPtr<CFUUIDRef> b(CFUUIDCreateWithBytes(nullptr, 0x5D, 0x69, 0xED, 0x5E, 0xD5, 0xB5, 0x11, 0xD3, 0x9E, 0xFF, 0x00,
                                             0x05, 0x02, 0x09, 0xD9, 0xC1));
    ASSERT_TRUE(a);
    EXPECT_TRUE(CFEqual(a.get(), b.get()));
    CFPtr<CFUUIDRef> c(CFUUIDCreateFromUUIDBytes(nullptr, CFUUIDGetUUIDBytes(a.get())));
    EXPECT_TRUE(CFEqual(a.get(), c.get()));
    CFPtr<CFStringRef> text(CFUUIDCreateString(nullptr, a.get()));
    EXPECT_EQ(utf8(text.get()), "5D69ED5E-D5B5-11D3-9EFF-00050209D9C1");
    EXPECT_EQ(IUnknownUUID, IUnknownUUID) << "constant UUIDs are shared";
    CFPtr<CFUUIDRef> unknown(CFUUIDCreateFromString(nullptr, CFSTR("00000000-0000-0000-C000-000000000046")));
    EXPECT_TRUE(CFEqual(unknown.get(), IUnknownUUID));
}

TEST(UUIDs, MalformedTextGivesNull) {
    // Each text breaks one rule: empty, one digit short, one character too long, a space in place
    // of a hyphen, and a G, which is no hex digit.
    for (const char* bad : {"", "5D69ED5E-D5B5-11D3-9EFF-00050209D9C", "5D69ED5E-D5B5-11D3-9EFF-00050209D9C1X",
                            "5D69ED5E D5B5-11D3-9EFF-00050209D9C1", "5D69ED5G-D5B5-11D3-9EFF-00050209D9C1"}) {
        CFUUIDRef u = CFUUIDCreateFromString(nullptr, str(bad).get());
        EXPECT_EQ(u, nullptr) << bad;
        CFRelease(u);
    }
}

// ---- The allocation-failure seam ----------------------------------------------------------------------------------
class Seam : public ::testing::Test {
protected:
    // Runs even if a fatal assertion ended the test early, so an armed failure cannot reach the
    // next test.
    void TearDown() override { NIResetAllocationSeam(); }
};

TEST_F(Seam, FailsOnlyTheNthAllocation) {
    // Core Foundation objects and Memory Manager blocks share one count: the string is 1, the
    // pointer 2, the data 3 and the handle 4. The failed attempt counts as well, hence the total
    // of 4.
    NIFailNthAllocation(3);
    CFPtr<CFStringRef> a = str("1");
    Ptr b = NewPtrClear(16);
    CFPtr<CFDataRef> c(CFDataCreate(nullptr, nullptr, 0));
    Handle d = NewHandleClear(8);
    EXPECT_TRUE(a);
    EXPECT_NE(b, nullptr);
    EXPECT_FALSE(c) << "the third allocation fails";
    // The allocation that failed was a Core Foundation object, and the handle made after it
    // succeeded, so no error shows here.
    EXPECT_EQ(MemError(), noErr);
    EXPECT_NE(d, nullptr) << "and only the third";
    EXPECT_EQ(NIAllocationCount(), 4);
    DisposePtr(b);
    DisposeHandle(d);
}

TEST_F(Seam, FailsEveryAllocationFromTheNth) {
    NIFailAllocationsFrom(2);
    Ptr a = NewPtr(4);
    Ptr b = NewPtr(4);
    // Read before the next allocation, which could replace the value. TempNewHandle reports
    // through its own err argument instead.
    EXPECT_EQ(MemError(), memFullErr);
    OSErr err = noErr;
    Handle c = TempNewHandle(4, &err);
    EXPECT_NE(a, nullptr);
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(c, nullptr);
    EXPECT_EQ(err, memFullErr);
    EXPECT_EQ(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks), nullptr);
    DisposePtr(a);
}

TEST_F(Seam, ConstantsAreNotCounted) {
    // The very first allocation would fail, yet constants still come back and the count stays 0.
    // Tests can therefore use CFSTR without shifting the number of the allocation they mean to
    // fail.
    NIFailNthAllocation(1);
    EXPECT_NE(CFSTR("never fails"), nullptr);
    EXPECT_NE(IUnknownUUID, nullptr);
    EXPECT_EQ(NIAllocationCount(), 0);
}

TEST(Memory, ClearedPointersAndHandles) {
    Ptr p = NewPtrClear(64);
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(p[i], 0);
    DisposePtr(p);
    Handle h = NewHandleClear(100);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(GetHandleSize(h), 100);
    // A handle's block may move while unlocked, so it is locked before the master pointer is
    // followed.
    HLock(h);
    EXPECT_EQ((*h)[99], 0);
    HUnlock(h);
    DisposeHandle(h);
    // Starts at a value other than noErr, so the check below proves that the call wrote its
    // result.
    OSErr err = -1;
    Handle t = TempNewHandle(102600, &err);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(err, noErr);
    TempHLock(t, &err);
    EXPECT_EQ(err, noErr);
    TempHUnlock(t, &err);
    TempDisposeHandle(t, &err);
    EXPECT_EQ(err, noErr);
    // A negative size is a bad argument and not a lack of memory, so the error is paramErr where
    // the seam gives memFullErr.
    EXPECT_EQ(NewPtr(-1), nullptr);
    EXPECT_EQ(MemError(), paramErr);
}

}  // namespace
