/*
 * Takes strings through creation, encoding conversion, search, comparison and appending, and
 * checks results and refusals alike. The Mac Roman tests decode bytes into a CFString and encode
 * them back, with iconv judging the table from outside. The later tests cover UTF-8 decoding,
 * lengths in UTF-16 units, a table-driven search and the lifetime of CFSTR constants. Buffers are
 * prefilled with a marker where a test must tell what a refused conversion wrote.
 */
#include "cf_test_util.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstring>

using namespace nitest;

namespace {

// glibc's own Mac Roman table, as an independent oracle (one code point in UTF-16, big-endian).
char16_t iconvMacRoman(unsigned char b) {
    // The descriptor is opened and closed for each byte, so no conversion state passes from one
    // call to the next. Every failure returns 0xFFFF, a Unicode noncharacter that no decoded
    // letter can equal.
    iconv_t cd = iconv_open("UTF-16BE", "MACINTOSH");
    if (cd == iconv_t(-1)) return 0xFFFF;
    char in[1] = {char(b)};
    unsigned char out[4] = {};
    char* ip = in;
    char* op = reinterpret_cast<char*>(out);
    std::size_t il = 1, ol = 4;
    std::size_t rc = iconv(cd, &ip, &il, &op, &ol);
    iconv_close(cd);
    // iconv lowers ol by the bytes it writes, so 2 left of 4 means exactly one UTF-16 unit came
    // out.
    if (rc == std::size_t(-1) || ol != 2) return 0xFFFF;
    return char16_t(out[0] << 8 | out[1]);
}

TEST(MacRoman, EveryByteDecodesAsTheSystemTableSaysAndEncodesBack) {
    // Starts at 1 because a zero byte would end the C string and give length 0 instead of 1.
    for (int b = 1; b < 256; ++b) {
        const char in[2] = {char(b), 0};
        CFPtr<CFStringRef> s(CFStringCreateWithCString(nullptr, in, kCFStringEncodingMacRoman));
        ASSERT_TRUE(s);
        ASSERT_EQ(CFStringGetLength(s.get()), 1);
        char16_t c = CFStringGetCharacterAtIndex(s.get(), 0);
        // glibc differs from the platform's table in two places: the logo character (a private code of its own) and
        // 0xC6, which the platform reads as INCREMENT (U+2206) and glibc as GREEK CAPITAL DELTA.
        if (b == 0xC6) {
            EXPECT_EQ(c, 0x2206);
        } else if (b != 0xF0) {
            EXPECT_EQ(c, iconvMacRoman(static_cast<unsigned char>(b))) << "byte " << b;
        }
        // Room for one character and its terminating zero, so each byte is also an exact-fit
        // conversion.
        char out[2];
        ASSERT_TRUE(CFStringGetCString(s.get(), out, 2, kCFStringEncodingMacRoman)) << "byte " << b;
        // The cast matters where char is signed: byte 0x80 would otherwise compare as -128 against
        // 128.
        EXPECT_EQ(static_cast<unsigned char>(out[0]), b);
    }
}

TEST(MacRoman, ConversionRefusesAnUnconvertibleCharacter) {
    // "MDL:" followed by U+4E00, which Mac Roman cannot hold.
    const UniChar chars[] = {'M', 'D', 'L', ':', 0x4E00};
    CFPtr<CFStringRef> s(CFStringCreateWithCharacters(nullptr, chars, 5));
    char buf[64];
    // With the buffer full of 'x', a zero at buf[0] can only have been written by the refused
    // call.
    std::memset(buf, 'x', sizeof buf);
    EXPECT_FALSE(CFStringGetCString(s.get(), buf, sizeof buf, kCFStringEncodingMacRoman));
    EXPECT_EQ(buf[0], 0) << "a failed conversion leaves an empty string";
    // The same string and buffer succeed in UTF-8, so the refusal above came from the encoding and
    // not from the string or the space.
    EXPECT_TRUE(CFStringGetCString(s.get(), buf, sizeof buf, kCFStringEncodingUTF8));
    EXPECT_STREQ(buf, "MDL:\xE4\xB8\x80");
}

TEST(MacRoman, ConversionRefusesATooSmallBuffer) {
    CFPtr<CFStringRef> s = str("MDL:TXM-610C;");  // 13 characters
    char buf[14];
    EXPECT_TRUE(CFStringGetCString(s.get(), buf, 14, kCFStringEncodingMacRoman)) << "exact fit with the zero";
    EXPECT_STREQ(buf, "MDL:TXM-610C;");
    // Overwrites the text left by the successful call, so the next checks see only what the
    // refused one writes.
    std::memset(buf, 'x', sizeof buf);
    // 13 bytes hold the characters but not the zero, and the call refuses instead of cutting the
    // text short.
    EXPECT_FALSE(CFStringGetCString(s.get(), buf, 13, kCFStringEncodingMacRoman));
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(buf[1], 'x') << "nothing written past the emptied start";
    EXPECT_FALSE(CFStringGetCString(s.get(), buf, 0, kCFStringEncodingMacRoman));
}

TEST(MacRoman, A254CharacterLimitHoldsExactly) {
    // The device-id check converts into 255 bytes: 254 characters pass, 255 do not.
    CFPtr<CFStringRef> ok = str(std::string(254, 'A'));
    CFPtr<CFStringRef> tooLong = str(std::string(255, 'A'));
    char buf[255];
    // 254 characters and the zero fill the 255 bytes; one more character would need 256.
    EXPECT_TRUE(CFStringGetCString(ok.get(), buf, sizeof buf, kCFStringEncodingMacRoman));
    EXPECT_FALSE(CFStringGetCString(tooLong.get(), buf, sizeof buf, kCFStringEncodingMacRoman));
}

TEST(Strings, Utf8DecodingRejectsMalformedInput) {
    // In order: an overlong zero, an overlong three-byte form, the surrogate U+D800, 0x110000
    // (just past the last code point), a lone continuation byte, a sequence cut short, and a byte
    // that UTF-8 never uses.
    for (const char* bad : {"\xC0\x80", "\xE0\x80\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\x80", "ab\xC3", "\xFF"}) {
        CFStringRef s = CFStringCreateWithCString(nullptr, bad, kCFStringEncodingUTF8);
        EXPECT_EQ(s, nullptr) << testing::PrintToString(bad);
        CFRelease(s);
    }
    // 0xE9 lies above 0x7F, so it is no ASCII character and creation gives null.
    CFPtr<CFStringRef> ascii(CFStringCreateWithCString(nullptr, "\xE9", kCFStringEncodingASCII));
    EXPECT_EQ(ascii, nullptr);
}

TEST(Strings, LengthCountsUtf16Units) {
    EXPECT_EQ(CFStringGetLength(str("").get()), 0);
    EXPECT_EQ(CFStringGetLength(str("0312345678").get()), 10);
    EXPECT_EQ(CFStringGetLength(str("\xC3\xA9").get()), 1);            // é
    EXPECT_EQ(CFStringGetLength(str("\xF0\x9F\x93\xA0").get()), 2);    // U+1F4E0, a surrogate pair
}

TEST(Strings, SurrogatePairsSurviveUtf8RoundTripButNotMacRoman) {
    CFPtr<CFStringRef> s = str("fax \xF0\x9F\x93\xA0");
    EXPECT_EQ(utf8(s.get()), "fax \xF0\x9F\x93\xA0");
    // Five characters need far less than 16 bytes, so the refusal below cannot be for lack of
    // room.
    char buf[16];
    EXPECT_FALSE(CFStringGetCString(s.get(), buf, sizeof buf, kCFStringEncodingMacRoman));
}

// Location and length count UTF-16 units of the haystack, not UTF-8 bytes. A miss is kCFNotFound
// with length 0.
struct FindCase {
    const char* haystack;
    const char* needle;
    bool caseInsensitive;
    CFIndex location;
    CFIndex length;
};

class Find : public ::testing::TestWithParam<FindCase> {};

TEST_P(Find, FindsTheFirstOccurrence) {
    const FindCase& c = GetParam();
    CFRange r = CFStringFind(str(c.haystack).get(), str(c.needle).get(), c.caseInsensitive ? kCFCompareCaseInsensitive : 0);
    EXPECT_EQ(r.location, c.location);
    EXPECT_EQ(r.length, c.length);
}

// "MFG:Norvane;" is 12 units long, hence location 12 for the match after it. The closing semicolon
// belongs to the needle, so "TXM-610CX;" does not match "TXM-610C;". An empty needle counts as not
// found. The last case folds accented letters as well, and its five bytes are three units.
INSTANTIATE_TEST_SUITE_P(
    Cases, Find,
    ::testing::Values(FindCase{"MFG:Norvane;MDL:TXM-630C;CMD:NCL;", "MDL:TXM-630C;", true, 12, 13},
                      FindCase{"mfg:norvane;mdl:txm-610c;", "MDL:TXM-610C;", true, 12, 13},
                      FindCase{"mfg:norvane;mdl:txm-610c;", "MDL:TXM-610C;", false, kCFNotFound, 0},
                      FindCase{"MDL:TXM-610CX;", "MDL:TXM-610C;", true, kCFNotFound, 0},
                      FindCase{"MDL:TXM-XXXX7;", "MDL:TXM-XXXX", true, 0, 12},
                      FindCase{"abcabc", "C", true, 2, 1},
                      FindCase{"short", "longer needle", true, kCFNotFound, 0},
                      FindCase{"anything", "", true, kCFNotFound, 0},
                      FindCase{"\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9", true, 0, 3}));  // ÉTÉ / été

TEST(Strings, CompareOrdersAndFoldsCase) {
    EXPECT_EQ(CFStringCompare(str("USB").get(), str("usb").get(), kCFCompareCaseInsensitive), kCFCompareEqualTo);
    EXPECT_NE(CFStringCompare(str("USB").get(), str("usb").get(), 0), kCFCompareEqualTo);
    EXPECT_EQ(CFStringCompare(str("AppleTalk").get(), str("USB").get(), kCFCompareCaseInsensitive),
              kCFCompareLessThan);
    // With an equal beginning, the longer string sorts after the shorter one.
    EXPECT_EQ(CFStringCompare(str("USB2").get(), str("USB").get(), kCFCompareCaseInsensitive), kCFCompareGreaterThan);
    EXPECT_TRUE(CFEqual(str("application/vnd.apple.printing-raster").get(),
                        CFSTR("application/vnd.apple.printing-raster")));
    EXPECT_FALSE(CFEqual(str("application/vnd.apple.printing-raste").get(),
                         CFSTR("application/vnd.apple.printing-raster")));
}

TEST(Strings, MutableStringsAppendAndConstantsAreShared) {
    CFPtr<CFMutableStringRef> m(CFStringCreateMutable(nullptr, 0));
    CFStringAppend(m.get(), CFSTR("/bundle"));
    CFStringAppendCString(m.get(), "/", kCFStringEncodingMacRoman);
    // Byte 0x8E is é in Mac Roman; it shows up as C3 A9 below because the append decodes by the
    // encoding it is given.
    CFStringAppendCString(m.get(), "R\x8E", kCFStringEncodingMacRoman);  // Ré
    EXPECT_EQ(utf8(m.get()), "/bundle/R\xC3\xA9");
    // Compares the pointers, not the text: equal literals give one object.
    EXPECT_EQ(CFSTR("same"), CFSTR("same"));
    CFStringRef c = CFSTR("constant");
    CFRetain(c);
    CFRelease(c);
    // One release more than there were retains; an ordinary string must not be treated this way.
    CFRelease(c);
    EXPECT_EQ(utf8(c), "constant") << "constants ignore release";
}

}  // namespace
