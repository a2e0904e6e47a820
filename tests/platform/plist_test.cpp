/*
 * Checks that property lists can be written as XML and read back, and that bad input is refused.
 * Small helpers turn strings into data objects, parse them, and turn data back into strings for
 * comparing. A refused read or write shows as a null result, and a read can also give its reason
 * through an error argument.
 */
#include "cf_test_util.h"

#include <gtest/gtest.h>

using namespace nitest;

namespace {

CFPtr<CFDataRef> data(const std::string& s) {
    return CFPtr<CFDataRef>(CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(s.data()), CFIndex(s.size())));
}

std::string text(CFDataRef d) {
    // Data objects carry a length and no terminator, so the string is built from both.
    return std::string(reinterpret_cast<const char*>(CFDataGetBytePtr(d)), std::size_t(CFDataGetLength(d)));
}

CFPtr<CFTypeRef> parse(const std::string& xml, CFOptionFlags mutability = kCFPropertyListImmutable) {
    // The temporary data object lives until the parser returns. The last null drops the error
    // text, so tests that need it call the parser directly.
    return CFPtr<CFTypeRef>(CFPropertyListCreateFromXMLData(nullptr, data(xml).get(), mutability, nullptr));
}

TEST(PropertyList, RoundTripKeepsEveryType) {
    CFPtr<CFMutableDictionaryRef> root(
        CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    CFPtr<CFMutableArrayRef> arr(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
    CFArrayAppendValue(arr.get(), CFSTR("application/vnd.apple.printing-raster"));
    // Written as a subtraction because 2147483648 does not fit an int, so simply negating it would
    // not give an int.
    CFArrayAppendValue(arr.get(), num(-2147483647 - 1).get());
    // 0.1 has no exact binary form, so the writer must put out enough digits for the same double
    // to be read back.
    double d = 0.1;
    CFPtr<CFNumberRef> real(CFNumberCreate(nullptr, kCFNumberFloat64Type, &d));
    CFArrayAppendValue(arr.get(), real.get());
    CFArrayAppendValue(arr.get(), kCFBooleanTrue);
    CFArrayAppendValue(arr.get(), kCFBooleanFalse);
    const UInt8 bytes[] = {0, 1, 2, 0xFF, 0xFE};
    CFPtr<CFDataRef> blob(CFDataCreate(nullptr, bytes, 5));
    CFArrayAppendValue(arr.get(), blob.get());
    CFPtr<CFDataRef> empty(CFDataCreate(nullptr, nullptr, 0));
    CFArrayAppendValue(arr.get(), empty.get());
    CFDictionarySetValue(root.get(), CFSTR("list"), arr.get());
    // The value already contains "&amp;" as plain text, so its ampersand has to be escaped again,
    // or it would come back as a bare "&".
    CFDictionarySetValue(root.get(), CFSTR("markup <&> \"quoted\""), str("R\xC3\xA9sum\xC3\xA9 <b>&amp;</b>").get());
    // A string of spaces must survive, so the reader may not trim strings, although it does accept
    // spaces around an integer in ReadsAProfileListLikeFile.
    CFDictionarySetValue(root.get(), CFSTR("blank"), CFSTR("  "));
    CFPtr<CFDictionaryRef> nested(CFDictionaryCreate(nullptr, nullptr, nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                     &kCFTypeDictionaryValueCallBacks));
    CFDictionarySetValue(root.get(), CFSTR("nested"), nested.get());

    CFPtr<CFDataRef> xml(CFPropertyListCreateXMLData(nullptr, root.get()));
    ASSERT_TRUE(xml);
    CFStringRef err = nullptr;
    CFPtr<CFTypeRef> back(CFPropertyListCreateFromXMLData(nullptr, xml.get(), kCFPropertyListImmutable, &err));
    ASSERT_TRUE(back) << utf8(err);
    EXPECT_TRUE(CFEqual(back.get(), root.get())) << text(xml.get());
    // Writing is deterministic: keys come out sorted.
    CFPtr<CFDataRef> again(CFPropertyListCreateXMLData(nullptr, back.get()));
    EXPECT_EQ(text(again.get()), text(xml.get()));
    // "list" was inserted before "blank", so finding "blank" first shows sorting and not insertion
    // order.
    EXPECT_LT(text(xml.get()).find("<key>blank</key>"), text(xml.get()).find("<key>list</key>"));
}

TEST(PropertyList, ReadsAProfileListLikeFile) {
    // Uses forms the writer need not produce: a comment, spaces around an integer, a plus sign, an
    // exponent, and base64 split over indented lines.
    CFPtr<CFTypeRef> p = parse(R"(<?xml version="1.0" encoding="UTF-8"?>
<!-- profiles -->
<plist version="1.0">
<dict>
  <key>PMColorDeviceDefaultProfileID</key> <integer> 1 </integer>
  <key>PMColorDeviceProfiles</key>
  <array>
    <dict><key>PMColorDeviceProfileID</key><integer>+1</integer><key>Name</key><string>Plain</string></dict>
  </array>
  <key>Scale</key><real>1.5e2</real>
  <key>Icon</key><data>
    AAEC
    /w==
  </data>
</dict>
</plist>)");
    ASSERT_TRUE(p);
    // The static casts below check nothing, so the type is confirmed first. The values fetched
    // from the dictionary are borrowed and stay valid only while p lives.
    ASSERT_EQ(CFGetTypeID(p.get()), CFDictionaryGetTypeID());
    auto dict = static_cast<CFDictionaryRef>(p.get());
    SInt32 id = 0;
    EXPECT_TRUE(CFNumberGetValue(static_cast<CFNumberRef>(CFDictionaryGetValue(dict, CFSTR("PMColorDeviceDefaultProfileID"))),
                                 kCFNumberSInt32Type, &id));
    EXPECT_EQ(id, 1);
    auto profiles = static_cast<CFArrayRef>(CFDictionaryGetValue(dict, CFSTR("PMColorDeviceProfiles")));
    EXPECT_EQ(CFArrayGetCount(profiles), 1);
    double scale = 0;
    CFNumberGetValue(static_cast<CFNumberRef>(CFDictionaryGetValue(dict, CFSTR("Scale"))), kCFNumberFloat64Type, &scale);
    EXPECT_EQ(scale, 150.0);
    auto icon = static_cast<CFDataRef>(CFDictionaryGetValue(dict, CFSTR("Icon")));
    // White space inside the base64 text is skipped: eight characters make two groups of three
    // bytes, less two for the padding signs, which gives 4.
    ASSERT_EQ(CFDataGetLength(icon), 4);
    EXPECT_EQ(CFDataGetBytePtr(icon)[3], 0xFF);
    // Immutable by default.
    CFArrayAppendValue(const_cast<CFMutableArrayRef>(profiles), CFSTR("x"));
    EXPECT_EQ(CFArrayGetCount(profiles), 1);
}

TEST(PropertyList, MutableContainersCanBeEdited) {
    CFPtr<CFTypeRef> p = parse("<plist><array><string>a</string></array></plist>", kCFPropertyListMutableContainers);
    ASSERT_TRUE(p);
    // CFTypeRef points to const, hence the cast; the edit takes effect only because the parser was
    // asked for mutable containers.
    CFArrayAppendValue(static_cast<CFMutableArrayRef>(const_cast<void*>(p.get())), CFSTR("b"));
    EXPECT_EQ(CFArrayGetCount(static_cast<CFArrayRef>(p.get())), 2);
}

class Malformed : public ::testing::TestWithParam<const char*> {};

TEST_P(Malformed, GivesNullAndAMessage) {
    CFStringRef err = nullptr;
    CFTypeRef p = CFPropertyListCreateFromXMLData(nullptr, data(GetParam()).get(), kCFPropertyListImmutable, &err);
    EXPECT_EQ(p, nullptr);
    ASSERT_NE(err, nullptr);
    EXPECT_GT(CFStringGetLength(err), 0);
    // The message belongs to the caller, who has to release it.
    CFRelease(err);
    CFRelease(p);
}

// Each text fails for a reason of its own, such as a key without a value, a string where a key
// belongs, digits followed by a letter, or two root values. The long integer is about 10^20,
// beyond the 64-bit range. A date is refused even though the format defines one.
INSTANTIATE_TEST_SUITE_P(
    Cases, Malformed,
    ::testing::Values("", "not xml at all", "<plist><dict><key>a</key></dict></plist>",
                      "<plist><dict><string>a</string><string>b</string></dict></plist>",
                      "<plist><integer>12x</integer></plist>", "<plist><integer>99999999999999999999</integer></plist>",
                      "<plist><real>abc</real></plist>", "<plist><data>!!!</data></plist>",
                      "<plist><date>2003-01-01T00:00:00Z</date></plist>", "<plist><array>text<true/></array></plist>",
                      "<plist><true/><false/></plist>", "<notplist><true/></notplist>",
                      "<plist><dict><key>a</key><string>unterminated</dict></plist>",
                      "<!DOCTYPE x [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><plist><string>&e;</string></plist>"));

TEST(PropertyList, ObjectsOutsideThePropertyListTypesAreNotWritten) {
    CFPtr<CFUUIDRef> u(CFUUIDCreateFromString(nullptr, CFSTR("5D69ED5E-D5B5-11D3-9EFF-00050209D9C1")));
    // The UUID sits inside an array, so one value that cannot be written must make the whole write
    // fail, not just be left out.
    const void* v[] = {u.get()};
    CFPtr<CFArrayRef> a(CFArrayCreate(nullptr, v, 1, &kCFTypeArrayCallBacks));
    EXPECT_FALSE(CFPtr<CFDataRef>(CFPropertyListCreateXMLData(nullptr, a.get())));
    // Half of a surrogate pair on its own has no valid UTF-8 form, so no XML can be made from it.
    const UniChar lone[] = {0xD800};
    CFPtr<CFStringRef> bad(CFStringCreateWithCharacters(nullptr, lone, 1));
    EXPECT_FALSE(CFPtr<CFDataRef>(CFPropertyListCreateXMLData(nullptr, bad.get())));
}

}  // namespace
