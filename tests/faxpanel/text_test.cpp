// The drops' text work on its own (card decoding, cutting, the vCard-file parser) and the address book's reader.
#include "VCardText.h"

#include <platform/AddressBook.h>
#include <platform/HIToolbox.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Widens byte by byte, so it is right only for ASCII: a byte from 0x80 up would become one
// unrelated character instead of part of a UTF-8 sequence.
std::u16string U(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// N counts the literal's closing zero, so N - 1 is passed. Zeros inside the literal still count,
// which the UTF-16 cases need.
template <size_t N>
std::u16string Decode(const char (&bytes)[N]) {
    return DecodeCardText(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes), N - 1));
}

std::u16string DecodeString(const std::string& bytes) {
    return DecodeCardText(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

TEST(CardText, Decoding) {
    EXPECT_EQ(Decode(""), u"");
    EXPECT_EQ(Decode("B"), u"B");
    // The literals are split because a hex escape takes every hex digit after it: "\x00A" unsplit
    // would be the single byte 0x0A.
    EXPECT_EQ(Decode("\xFE\xFF\x00" "A\x00" "B"), u"AB");
    EXPECT_EQ(Decode("\xFF\xFE" "A\x00" "B\x00"), u"AB");
    // With no byte order mark, the position of the zeros has to tell the order: 00 41 is a
    // big-endian A, 41 00 a little-endian one.
    EXPECT_EQ(DecodeString(std::string("\x00" "A\x00" "B", 4)), u"AB");
    EXPECT_EQ(DecodeString(std::string("A\x00" "B\x00", 4)), u"AB");
    EXPECT_EQ(Decode("\xFE\xFF\x00"), u"");  // a lone last byte is dropped
    EXPECT_EQ(Decode("\xEF\xBB\xBF" "Zo\xC3\xAB"), u"Zo\u00EB");
    EXPECT_EQ(Decode("Zo\xC3\xAB"), u"Zo\u00EB");
    EXPECT_EQ(Decode("Zo\x8A"), u"Zo\u00E4");  // not UTF-8: Mac Roman
    // Accepted as UTF-8, C0 AF would give '/' (U+002F). Refused, the two bytes read as Mac Roman
    // instead.
    EXPECT_EQ(Decode("\xC0\xAF"), u"\u00BF\u00D8");  // an overlong form is not UTF-8
}

TEST(CardText, CuttingStaysInsideTheText) {
    struct Case {
        std::string text;
        std::vector<std::string> cards;
    };
    // A card ends after the whole line holding its end mark, in either letter case. The mark
    // matches as a prefix, so "END:VCARDX" ends a card too. Text after the last mark ("rest", "B")
    // belongs to no card and is dropped.
    const std::vector<Case> cases = {
        {"", {}},
        {"END:VCARD", {}},  // no line feed before it
        {"\nEND:VCAR", {}},
        {"\nEND:VCARD", {"\nEND:VCARD"}},
        {"A\nend:vcard\r\nB\nEND:VCARD\nrest", {"A\nend:vcard\r\n", "B\nEND:VCARD\n"}},
        {"A\nEND:VCARDX\nB", {"A\nEND:VCARDX\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<std::u16string> want;
        for (const auto& s : c.cards) want.push_back(U(s));
        EXPECT_EQ(CutCards(U(c.text)), want);
    }
}

TEST(CardText, FaxLine) {
    struct Case {
        std::string text;
        bool found;
        std::optional<std::string> name;
        std::string number;
    };
    // The number runs up to a line end or a semicolon, so "1;x" gives "1", and it may be empty
    // although the line was found. The name must stand before the fax line, and the later of two
    // wins. Unlike the cutting, the match depends on letter case.
    const std::vector<Case> cases = {
        {"", false, std::nullopt, ""},
        {";FAX:", true, std::nullopt, ""},
        {";FAX", false, std::nullopt, ""},
        {"\nFN:", false, std::nullopt, ""},
        {"\nFN:Ada\r\nTEL;WORK;FAX:12-3 4\r\n", true, "Ada", "12-3 4"},
        {"\nFN:Ada\nTEL;FAX:123\nEND", true, "Ada", "123"},
        {"\nFN:A\n\nFN:B\nTEL;FAX:1;x", true, "B", "1"},
        {"\nfn:A\ntel;fax:1", false, std::nullopt, ""},
        {"TEL;FAX:1\n\nFN:late", true, std::nullopt, "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const CardFax f = FindNameAndFaxnum(U(c.text));
        EXPECT_EQ(f.found, c.found);
        EXPECT_EQ(f.name.has_value(), c.name.has_value());
        // EXPECT_EQ does not stop the test, so both sides are checked before either is
        // dereferenced.
        if (c.name && f.name) {
            EXPECT_EQ(*f.name, U(*c.name));
        }
        EXPECT_EQ(f.number, U(c.number));
    }
}

struct Person {
    std::string first, middle, last;
    std::vector<std::pair<std::string, std::string>> phones;  // label, number
};

std::string Text(CFTypeRef s) {
    if (s == nullptr) return "";
    char buf[512] = {};
    CFStringGetCString(static_cast<CFStringRef>(s), buf, sizeof buf, kCFStringEncodingUTF8);
    return buf;
}

// Returns nullopt when the reader makes no person. Create and Copy calls hand over ownership, so
// each result is turned into a std::string first and then released here.
std::optional<Person> Read(const std::string& bytes) {
    CFDataRef data = CFDataCreate(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(bytes.data()), CFIndex(bytes.size()));
    ABPersonRef p = NIABCreatePersonFromVCard(data);
    // Released before the null check, so the early return does not leak it.
    CFRelease(data);
    if (p == nullptr) return std::nullopt;
    Person out;
    CFTypeRef v = ABRecordCopyValue(p, kABFirstNameProperty);
    out.first = Text(v);
    CFRelease(v);
    v = ABRecordCopyValue(p, kABMiddleNameProperty);
    out.middle = Text(v);
    CFRelease(v);
    v = ABRecordCopyValue(p, kABLastNameProperty);
    out.last = Text(v);
    CFRelease(v);
    auto phones = static_cast<ABMultiValueRef>(ABRecordCopyValue(p, kABPhoneProperty));
    // Label and number are paired by index, so the expected lists in the tests also fix the order
    // of the entries.
    for (CFIndex i = 0; i < ABMultiValueCount(phones); ++i) {
        CFTypeRef n = ABMultiValueCopyValueAtIndex(phones, i);
        CFStringRef l = ABMultiValueCopyLabelAtIndex(phones, i);
        out.phones.emplace_back(Text(l), Text(n));
        CFRelease(n);
        CFRelease(l);
    }
    CFRelease(phones);
    CFRelease(p);
    return out;
}

TEST(AddressBookReader, Versions) {
    // Address Book wraps its built-in labels in this form, which sets them apart from labels a
    // user typed.
    const std::string home = "_$!<HomeFAX>!$_", work = "_$!<WorkFAX>!$_", other = "_$!<OtherFAX>!$_";
    // N holds the family name first, then the given and middle names. FAX together with HOME picks
    // the home fax label, while WORK with VOICE gives the plain work label.
    auto p = Read("BEGIN:VCARD\r\nVERSION:2.1\r\nN:Lovelace;Ada;King;;\r\nTEL;HOME;FAX:040 1\r\nTEL;WORK;VOICE:9\r\n"
                  "END:VCARD\r\n");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->first, "Ada");
    EXPECT_EQ(p->middle, "King");
    EXPECT_EQ(p->last, "Lovelace");
    EXPECT_EQ(p->phones, (std::vector<std::pair<std::string, std::string>>{{home, "040 1"}, {"_$!<Work>!$_", "9"}}));

    // The "item1." group prefix must not hide the TEL line. A line starting with a space continues
    // the one before, without that space, so 020 and 777 join to 020777. A fax with neither home
    // nor work gets the other label.
    p = Read("BEGIN:VCARD\nVERSION:3.0\nN:Babbage;Charles\nitem1.TEL;type=WORK;type=FAX:020\n 777\n"
             "TEL;TYPE=fax:5\nEND:VCARD\n");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->first, "Charles");
    EXPECT_EQ(p->phones, (std::vector<std::pair<std::string, std::string>>{{work, "020777"}, {other, "5"}}));

    // The quoted value is a list of two types, and the "tel:" scheme is not part of the number.
    p = Read("BEGIN:VCARD\r\nVERSION:4.0\r\nN:Hopper;Grace;;;\r\nTEL;VALUE=uri;TYPE=\"home,fax\":tel:+1-555\r\n"
             "END:VCARD\r\n");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->phones, (std::vector<std::pair<std::string, std::string>>{{home, "+1-555"}}));

    EXPECT_FALSE(Read(""));
    EXPECT_FALSE(Read("N:No;Card"));
    p = Read("BEGIN:VCARD\nFN:Acme\nEND:VCARD\n");  // a company card: no name parts
    ASSERT_TRUE(p);
    // The joined string is empty only if all three parts are.
    EXPECT_EQ(p->first + p->middle + p->last, "");
    // One person per card: what follows the first card is not read.
    p = Read("BEGIN:VCARD\nN:A;B\nEND:VCARD\nBEGIN:VCARD\nN:C;D\nTEL;HOME;FAX:1\nEND:VCARD\n");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->last, "A");
    // The only phone is in the second card, so an entry here would mean that reading ran on past
    // the first END:VCARD.
    EXPECT_TRUE(p->phones.empty());
}

}  // namespace

namespace {

// The list's column titles are made from their resources in Mac Japanese in region 14.
TEST(PascalStrings, MacJapaneseAndMacRoman) {
    // The leading 4 is the length in bytes, not characters: two double-byte characters follow.
    const unsigned char japanese[] = {4, 0x96, 0xBC, 0x91, 0x4F};  // "名前" in Shift-JIS
    CFStringRef s = CFStringCreateWithPascalString(kCFAllocatorDefault, japanese, kCFStringEncodingMacJapanese);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(CFStringGetLength(s), 2);
    EXPECT_EQ(CFStringGetCharacterAtIndex(s, 0), 0x540D);
    EXPECT_EQ(CFStringGetCharacterAtIndex(s, 1), 0x524D);
    CFRelease(s);
    s = CFStringCreateWithPascalString(kCFAllocatorDefault, japanese, kCFStringEncodingMacRoman);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(CFStringGetLength(s), 4);  // the same bytes, one character each
    CFRelease(s);
    const unsigned char broken[] = {1, 0x96};  // half a character
    // 0x96 is a lead byte whose second byte is lacking, so the conversion fails as a whole and
    // gives null, not a shortened string.
    EXPECT_EQ(CFStringCreateWithPascalString(kCFAllocatorDefault, broken, kCFStringEncodingMacJapanese), nullptr);
    EXPECT_EQ(CFStringCreateWithPascalString(kCFAllocatorDefault, nullptr, kCFStringEncodingMacRoman), nullptr);
}

}  // namespace
