// Drops on the destination list, through the real bundles: a corpus of vCard files for the vCard-file build, address
// cards matched against an address-book folder for the address-book build, and the tracking frame.
#include "panel_fixture.h"

#include <platform/AddressBook.h>
#include <platform/Files.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace paneltest {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::pair<std::string, std::string>>;

constexpr size_t kOversize = (1u << 20) + 1;  // one byte more than a dropped file may have

// Widens each byte to one 16-bit unit by adding a zero byte: "B" becomes 00 42 big-endian and 42
// 00 little-endian. That is right only for ASCII. A UTF-8 sequence such as C3 AB would come out as
// two separate characters, so the names with accents are never passed through here.
std::string Utf16(const std::string& ascii, bool bigEndian, bool bom) {
    std::string out;
    if (bom) out += bigEndian ? std::string("\xFE\xFF", 2) : std::string("\xFF\xFE", 2);
    for (char c : ascii) {
        if (bigEndian) {
            // The zero is appended as a char, not as a string literal, which would end at its
            // first zero byte and add nothing.
            out += '\0';
            out += c;
        } else {
            out += c;
            out += '\0';
        }
    }
    return out;
}

// Gives each test its own directory with a "book" folder inside, which serves as the address book.
// Files to be dropped go into the outer directory, so a dropped card never becomes a person in the
// book by being written. The helpers build on each other: Person writes through Write, and Drop
// takes the paths that Write returns.
class DropTest : public PanelTest {
protected:
    void SetUp() override {
        PanelTest::SetUp();
        // The process ID and the test name keep apart tests that run at the same time from several
        // processes.
        dir_ = fs::path(::testing::TempDir()) / ("faxpanel-drop-" + std::to_string(getpid()) + "-" +
                                                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Creates the outer directory as well, so Write can be used from here on.
        fs::create_directories(dir_ / "book");
        NISetAddressBookFolder((dir_ / "book").c_str());
    }
    void TearDown() override {
        // The book folder is unset before it is deleted, so the address book is not left pointing
        // at a missing directory for the next test.
        NISetAddressBookFolder(nullptr);
        fs::remove_all(dir_);
        PanelTest::TearDown();
    }
    // The stream is a temporary, closed at the end of its statement, so the bytes are in the file
    // before the path is returned. Binary mode keeps CR LF, lone LF and the zero bytes of UTF-16
    // as given. Writing a name again replaces the old content.
    std::string Write(const std::string& name, const std::string& bytes) {
        std::ofstream(dir_ / name, std::ios::binary) << bytes;
        return (dir_ / name).string();
    }
    void Person(const std::string& file, const std::string& card) { Write("book/" + file, card); }

    // Drops the files (NULL-named items carry no file) with the mouse on the list.
    OSErr Drop(Opened& p, const std::vector<std::string>& paths) {
        DragRef drag = nullptr;
        NINewDrag(&drag);
        for (const auto& path : paths) {
            if (path.empty()) {
                // An empty path stands for a drag item that has no file flavor.
                NIAddDragItem(drag, nullptr, 0);
                continue;
            }
            HFSFlavor flavor{};
            // This is an EXPECT because the ASSERT macros return without a value and cannot be
            // used in a function that returns OSErr.
            EXPECT_EQ(NIMakeFSSpec(path.c_str(), &flavor.fileSpec), noErr) << path;
            NIAddDragItem(drag, &flavor, sizeof flavor);
        }
        // Point holds the vertical coordinate first, so this is v 300, h 100. It lies inside the
        // list's frame, which the tracking test below finds at 264 to 448 down and 38 to 482
        // across.
        NISetDragMouse(drag, Point{300, 100});
        // The status is kept in a variable so that the drag can be disposed of before returning,
        // whatever the window's handler answered.
        const OSErr s = NIDropOnWindow(p.d().window(), drag);
        NIDisposeDrag(drag);
        return s;
    }

    fs::path dir_;
};

// ---- vCard-file build -------------------------------------------------------------------------------------------------

TEST_F(DropTest, VCardCorpus) {
    // The number is listed without its separators: "030-555 12 34" is expected as "0305551234".
    // The N line is there as well, but the expected name is the one from FN.
    const std::string v21crlf =
        "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Lovelace;Ada\r\nFN:Ada Lovelace\r\nTEL;WORK;FAX:030-555 12 34\r\nEND:VCARD\r\n";
    const std::string v21lf =
        "BEGIN:VCARD\nVERSION:2.1\nFN:Ada Lovelace\nTEL;HOME;FAX:040 999\nEND:VCARD\n";
    const std::string v30 =
        "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Charles Babbage\r\nTEL;TYPE=WORK;FAX:020 777\r\nEND:VCARD\r\n";
    // The parameter is written "fax,work" in lower case after a quotation mark, so the text ";FAX"
    // does not occur and the drop adds nothing, without a warning.
    const std::string v40typeFax =
        "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Grace Hopper\r\nTEL;TYPE=\"fax,work\";VALUE=uri:tel:+1-555\r\nEND:VCARD\r\n";
    // Here FAX is in upper case but follows "=" instead of ";", which is enough for the line to be
    // passed over.
    const std::string v30typeFax =
        "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Grace Hopper\r\nTEL;TYPE=FAX:0301\r\nEND:VCARD\r\n";
    // The literal is split before the last "a" because a hex escape takes every hex digit that
    // follows, and \xAFa would be one escape that is out of range.
    const std::string utf8 =
        "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Zo\xC3\xAB Ma\xC3\xAF" "a\r\nTEL;WORK;FAX:0301234\r\nEND:VCARD\r\n";
    const std::string lower = "begin:vcard\r\nversion:3.0\r\nfn:Ada\r\ntel;work;fax:0301234\r\nend:vcard\r\n";
    // The second FN line starts with a space, which marks a continuation in vCard. The corpus
    // expects the name "Ada", so the lines are not joined.
    const std::string folded =
        "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ada\r\n  Lovelace\r\nTEL;WORK;FAX:0301234\r\nEND:VCARD\r\n";
    const std::string twoCards = v30 + v21crlf;
    const std::string faxBeforeName =
        "BEGIN:VCARD\r\nVERSION:3.0\r\nTEL;WORK;FAX:0301234\r\nFN:Late Name\r\nEND:VCARD\r\n";
    const std::string emptyName = "BEGIN:VCARD\r\nFN:\r\nTEL;WORK;FAX:0301234\r\nEND:VCARD\r\n";
    const std::string plusNumber = "BEGIN:VCARD\r\nFN:Ada\r\nTEL;WORK;FAX:+49 30 1234\r\nEND:VCARD\r\n";
    const std::string emptyNumber = "BEGIN:VCARD\r\nFN:Ada\r\nTEL;WORK;FAX:\r\nEND:VCARD\r\n";
    // C2 A0 is the non-breaking space in UTF-8. Ordinary spaces are dropped from a number, but
    // this one makes the number invalid. The literal is split so that the digits do not join the
    // hex escape.
    const std::string nbsp = "BEGIN:VCARD\r\nFN:Ada\r\nTEL;WORK;FAX:030\xC2\xA0" "1234\r\nEND:VCARD\r\n";
    auto faxCard = [](const std::string& number) {
        return "BEGIN:VCARD\r\nFN:Ada\r\nTEL;WORK;FAX:" + number + "\r\nEND:VCARD\r\n";
    };
    const std::string longest = faxCard(Written(kLongest));
    const std::string tooLong = faxCard(Written(kTooLong));
    // 500,000 digits stay well below the size limit of 1,048,576 bytes, so the file is read and it
    // is the check of the number that refuses it, with kInvalid and not kTooLarge.
    const std::string halfMillion = faxCard(std::string(500000, '5'));

    // One drop of one file: the bytes are written under the name in file, status is what the drop
    // returns, added is the whole list afterwards as name and number, and an empty warning means
    // that none may appear.
    struct Case {
        const char* name;
        std::string file;
        std::string bytes;
        OSErr status;
        Lines added;
        std::string warning;
    };
    // A refused number or an oversized file still ends in noErr and shows itself only through the
    // warning. Only the file that is not named .vcf gives an error status, and it shows no
    // warning. A file without a matching fax line gives neither.
    const std::vector<Case> cases = {
        {"2.1, CR LF: digits under the FN name", "ada.vcf", v21crlf, noErr, {{"Ada Lovelace", "0305551234"}}, ""},
        {"2.1, LF only: the number ends at its line", "ada.vcf", v21lf, noErr, {{"Ada Lovelace", "040999"}}, ""},
        {"3.0 with ;FAX", "cb.vcf", v30, noErr, {{"Charles Babbage", "020777"}}, ""},
        {"4.0 TYPE=\"fax,work\": no ;FAX line", "gh.vcf", v40typeFax, noErr, {}, ""},
        {"3.0 TYPE=FAX: no ;FAX line", "gh.vcf", v30typeFax, noErr, {}, ""},
        {"UTF-8 name", "zm.vcf", utf8, noErr, {{"Zo\xC3\xAB Ma\xC3\xAF" "a", "0301234"}}, ""},
        {"UTF-8 with byte-order mark", "zm.vcf", "\xEF\xBB\xBF" + utf8, noErr, {{"Zo\xC3\xAB Ma\xC3\xAF" "a", "0301234"}},
         ""},
        {"UTF-16 BE with byte-order mark", "u.vcf", Utf16(v21crlf, true, true), noErr,
         {{"Ada Lovelace", "0305551234"}}, ""},
        {"UTF-16 BE without byte-order mark", "u.vcf", Utf16(v21crlf, true, false), noErr,
         {{"Ada Lovelace", "0305551234"}}, ""},
        {"UTF-16 LE with byte-order mark", "u.vcf", Utf16(v21crlf, false, true), noErr,
         {{"Ada Lovelace", "0305551234"}}, ""},
        {"UTF-16 LE without byte-order mark", "u.vcf", Utf16(v21lf, false, false), noErr,
         {{"Ada Lovelace", "040999"}}, ""},
        {"lower-case property names: none is FN or ;FAX", "l.vcf", lower, noErr, {}, ""},
        {"folded FN line: the first line is the name", "f.vcf", folded, noErr, {{"Ada", "0301234"}}, ""},
        {"two cards: the first fax number only", "two.vcf", twoCards, noErr, {{"Charles Babbage", "020777"}}, ""},
        {"fax line before FN: no name", "x.vcf", faxBeforeName, noErr, {{"", "0301234"}}, ""},
        {"empty FN: empty name", "x.vcf", emptyName, noErr, {{"", "0301234"}}, ""},
        {"'+' in the number", "x.vcf", plusNumber, noErr, {}, kInvalid},
        {"empty number", "x.vcf", emptyNumber, noErr, {}, kInvalid},
        {"non-breaking space in the number", "x.vcf", nbsp, noErr, {}, kInvalid},
        {"0-byte file", "e.vcf", "", noErr, {}, ""},
        {"1-byte file", "e.vcf", "B", noErr, {}, ""},
        {"2-byte file", "e.vcf", "BE", noErr, {}, ""},
        {"name in upper case and inside the name", "Anna.VCF.bak", v30, noErr, {{"Charles Babbage", "020777"}}, ""},
        {"not named .vcf: refused", "card.txt", v30, -1852, {}, ""},
        {"oversized file: not read, and said so", "big.vcf", v30 + std::string(kOversize, ' '), noErr, {}, kTooLarge},
        {"the longest number", "l.vcf", longest, noErr, {{"Ada", kLongest}}, ""},
        {"one character longer", "l.vcf", tooLong, noErr, {}, kInvalid},
        {"half a million digits", "l.vcf", halfMillion, noErr, {}, kInvalid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new panel for every case, so a number listed by one case cannot be a duplicate in the
        // next. The same numbers occur in many of them.
        Opened p(false);
        ASSERT_EQ(p.initialize, noErr);
        p.fax();
        const std::string path = Write(c.file, c.bytes);
        EXPECT_EQ(Drop(p, {path}), c.status);
        EXPECT_EQ(p.lines(), c.added);
        const auto w = p.warnings();
        EXPECT_EQ(w.empty() ? "" : w.front(), c.warning);
        if (c.status == noErr) {
            // The file dropped belongs to the user, so it must have been opened for reading only.
            EXPECT_EQ(NILastOpenPermission(), fsRdPerm);
        }
        // No file may stay open, whether its number was listed, refused or not found.
        EXPECT_EQ(NIOpenFileCount(), 0);
        fs::remove(path);
    }
}

// All steps share one panel, so their order matters: the list grows from empty to 111 and then to
// 111 and 333, and the later duplicates depend on what is already there.
TEST_F(DropTest, VCardDropRules) {
    const std::string card = "BEGIN:VCARD\r\nFN:A\r\nTEL;WORK;FAX:111\r\nEND:VCARD\r\n";
    const std::string card2 = "BEGIN:VCARD\r\nFN:B\r\nTEL;WORK;FAX:222\r\nEND:VCARD\r\n";
    const std::string card3 = "BEGIN:VCARD\r\nFN:C\r\nTEL;WORK;FAX:333\r\nEND:VCARD\r\n";
    Opened p(false);
    ASSERT_EQ(p.initialize, noErr);
    // Printer mode refuses and reads nothing.
    EXPECT_EQ(Drop(p, {Write("a.vcf", card)}), -1852);
    EXPECT_TRUE(p.lines().empty());
    p.fax();
    // A file that is not a vCard file ends the drop: the first is listed, the third not read.
    EXPECT_EQ(Drop(p, {Write("a.vcf", card), Write("notes.txt", card2), Write("c.vcf", card3)}), -1852);
    // The error status does not undo the drop: the number added before the refused file stays.
    EXPECT_EQ(p.numbers(), std::vector<std::string>{"111"});
    // Items without a file are passed over.
    EXPECT_EQ(Drop(p, {"", Write("c.vcf", card3)}), noErr);
    EXPECT_EQ(p.numbers(), (std::vector<std::string>{"111", "333"}));
    // Equal to the typed number: a duplicate.
    p.type("2-2-2");
    Drop(p, {Write("b.vcf", card2)});
    EXPECT_EQ(p.warnings(), std::vector<std::string>{kDuplicate});
    // 222 was only typed in the field and never added, so the list still holds just 111 and 333.
    // The typed number alone is enough to refuse the card.
    EXPECT_EQ(p.numbers().size(), 2u);
    // Two refusals in one drop show only the first warning; the next drop can show one again.
    const std::string plus = "BEGIN:VCARD\r\nFN:P\r\nTEL;WORK;FAX:+1\r\nEND:VCARD\r\n";
    // 111 is already listed, so the first card brings the duplicate warning. The "+1" of the
    // second would bring kInvalid, which must not follow in the same drop.
    Drop(p, {Write("a.vcf", card), Write("p.vcf", plus)});
    EXPECT_EQ(p.warnings(), std::vector<std::string>{kDuplicate});
    Drop(p, {Write("p.vcf", plus)});
    EXPECT_EQ(p.warnings(), std::vector<std::string>{kInvalid});
}

TEST_F(DropTest, FullListShowsTheWarningOnce) {
    Opened p(false);
    ASSERT_EQ(p.initialize, noErr);
    p.fax();
    // Fills the list to its limit with 1000 to 1098. The dropped cards carry 550 to 552, so none
    // of them is a duplicate and the full list is the only ground for refusing them.
    for (int i = 0; i < 99; ++i) p.addTyped(std::to_string(1000 + i));
    std::vector<std::string> files;
    for (int i = 0; i < 3; ++i)
        files.push_back(Write("c" + std::to_string(i) + ".vcf",
                              "BEGIN:VCARD\r\nFN:X\r\nTEL;FAX:55" + std::to_string(i) + "\r\nEND:VCARD\r\n"));
    EXPECT_EQ(Drop(p, files), noErr);
    EXPECT_EQ(p.d().items().size(), 99u);
    EXPECT_EQ(p.warnings(), std::vector<std::string>{kFull});
}

// ---- Address-book build -------------------------------------------------------------------------------------------

std::string Card(const std::string& n, const std::vector<std::pair<std::string, std::string>>& tels,
                 const std::string& version = "3.0") {
    // Builds a card with CR LF line ends and no FN line, so the name can come only from N, whose
    // parts are last;first;middle. An empty n leaves the N line out and gives a person without a
    // name.
    std::string s = "BEGIN:VCARD\r\nVERSION:" + version + "\r\n";
    if (!n.empty()) s += "N:" + n + "\r\n";
    for (const auto& [type, number] : tels) s += "TEL;" + type + ":" + number + "\r\n";
    return s + "END:VCARD\r\n";
}

// A dropped card brings numbers only when its text equals that of a person in the book. The text
// is compared after decoding, so a UTF-16 LE copy matches a person stored as UTF-16 BE, while a
// changed digit or other line ends do not match.
TEST_F(DropTest, AddressCards) {
    // Has one fax number of each kind, so the popup decides: value 1 takes 040 111 and value 2
    // takes 030 222.
    const std::string ada = Card("Lovelace;Ada;King", {{"TYPE=HOME,FAX", "040 111"}, {"TYPE=WORK,FAX", "030 222"}});
    const std::string bob = Card("Builder;Bob", {{"TYPE=WORK;TYPE=FAX", "030-333"}});
    // Version 2.1 writes the types without "TYPE=". Both home fax numbers are listed, and the
    // voice number 999 must not appear.
    const std::string cy = Card("Clark;Cy", {{"HOME;FAX", "040 444"}, {"HOME;FAX", "040 555"}, {"VOICE", "999"}},
                                "2.1");
    const std::string dee = Card("Dee", {{"TYPE=home,fax", "040 666"}});
    const std::string acme = Card("", {{"TYPE=WORK,FAX", "030 777"}});
    // The first name is empty, and the expected name is "Eve" with no space left over from joining
    // the parts.
    const std::string eve = Card("Eve;", {{"TYPE=WORK,FAX", "030 1"}, {"TYPE=WORK,FAX", "030 2"}});
    const std::string plus = Card("Plus;Pat", {{"TYPE=HOME,FAX", "+49 40 1"}});
    Person("1-ada.vcf", ada);
    Person("2-bob.vcf", bob);
    Person("3-cy.vcf", cy);
    Person("4-dee.vcf", dee);
    Person("5-acme.vcf", acme);
    Person("6-eve.vcf", eve);
    Person("7-plus.vcf", plus);
    Person("8-utf16.vcf", Utf16(Card("Wide;Wanda", {{"TYPE=HOME,FAX", "040 888"}}), true, true));
    Person("9-latin.vcf", Card("M\xC3\xBCller;J\xC3\xB6rg", {{"TYPE=HOME,FAX", "040 999"}}));
    const std::string lena = Card("Long;Lena", {{"TYPE=HOME,FAX", Written(kLongest)}});
    // The home number is one character too long while the work number is fine. A refused home
    // number still counts as found, so 030 3 must not step in for it.
    const std::string tom = Card("Long;Tom", {{"TYPE=HOME,FAX", Written(kTooLong)}, {"TYPE=WORK,FAX", "030 3"}});
    Person("10-lena.vcf", lena);
    Person("11-tom.vcf", tom);

    // One drop on a new panel, where select is the value clicked in the Select popup, 1 for home
    // fax and 2 for work fax. Every case expects noErr, so only the list and the warning tell a
    // match from a miss.
    struct Case {
        const char* name;
        SInt32 select;
        std::string dropped;
        Lines added;
        std::string warning;
    };
    const std::vector<Case> cases = {
        {"home fax chosen: only the home fax", 1, ada, {{"Ada King Lovelace", "040111"}}, ""},
        {"work fax chosen: only the work fax", 2, ada, {{"Ada King Lovelace", "030222"}}, ""},
        {"only a work fax: the fallback", 1, bob, {{"Bob Builder", "030333"}}, ""},
        {"two home faxes, in the book's order", 1, cy, {{"Cy Clark", "040444"}, {"Cy Clark", "040555"}}, ""},
        {"every fallback number, in the card's order", 1, eve, {{"Eve", "0301"}, {"Eve", "0302"}}, ""},
        {"last name only", 1, dee, {{"Dee", "040666"}}, ""},
        {"no name: nothing", 1, acme, {}, ""},
        {"two cards in one file, in order", 1, bob + ada, {{"Bob Builder", "030333"}, {"Ada King Lovelace", "040111"}},
         ""},
        {"a card edited by hand matches nobody", 1, Card("Lovelace;Ada;King", {{"TYPE=HOME,FAX", "040 000"}}), {}, ""},
        {"'+' in the chosen number", 1, plus, {}, kInvalid},
        {"UTF-16 card with byte-order mark matches itself", 1,
         Utf16(Card("Wide;Wanda", {{"TYPE=HOME,FAX", "040 888"}}), true, true), {{"Wanda Wide", "040888"}}, ""},
        {"the same card dropped as UTF-16 LE", 1, Utf16(Card("Wide;Wanda", {{"TYPE=HOME,FAX", "040 888"}}), false, true),
         {{"Wanda Wide", "040888"}}, ""},
        {"bytes above 0x80 match themselves", 1, Card("M\xC3\xBCller;J\xC3\xB6rg", {{"TYPE=HOME,FAX", "040 999"}}),
         {{"J\xC3\xB6rg M\xC3\xBCller", "040999"}}, ""},
        {"the longest number", 1, lena, {{"Lena Long", kLongest}}, ""},
        {"one character longer: refused, and no fallback", 1, tom, {}, kInvalid},
        {"LF-only copy is another text", 1, "BEGIN:VCARD\nVERSION:3.0\nN:Dee\nTEL;TYPE=home,fax:040 666\nEND:VCARD\n",
         {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Opened p(true);
        ASSERT_EQ(p.initialize, noErr);
        p.fax();
        NIClickControl(p.select(), c.select);
        // The name is the same each time and the file is replaced. It lies outside the book
        // folder, so it does not add a person.
        EXPECT_EQ(Drop(p, {Write("dropped.vcf", c.dropped)}), noErr);
        EXPECT_EQ(p.lines(), c.added);
        const auto w = p.warnings();
        EXPECT_EQ(w.empty() ? "" : w.front(), c.warning);
        EXPECT_EQ(NILastOpenPermission(), fsRdPerm);
    }
}

// One panel runs through all steps, from printer mode to a full list, and each step starts from
// the list the one before it left.
TEST_F(DropTest, AddressCardRules) {
    const std::string ada = Card("Lovelace;Ada", {{"TYPE=HOME,FAX", "040 111"}, {"TYPE=WORK,FAX", "030 222"}});
    Person("ada.vcf", ada);
    Opened p(true);
    ASSERT_EQ(p.initialize, noErr);
    const std::string file = Write("any-name.txt", ada);  // any file is read
    EXPECT_EQ(Drop(p, {file}), -1852);                    // printer mode
    EXPECT_TRUE(p.lines().empty());
    p.fax();
    EXPECT_EQ(Drop(p, {file}), noErr);
    EXPECT_EQ(p.numbers(), std::vector<std::string>{"040111"});
    // The same again: a duplicate, shown once; the person counts as handled, so no fallback either.
    EXPECT_EQ(Drop(p, {file, file}), noErr);
    EXPECT_EQ(p.numbers(), std::vector<std::string>{"040111"});
    EXPECT_EQ(p.warnings(), std::vector<std::string>{kDuplicate});
    // Work fax chosen through the settings (Select 2): the work number comes.
    p.setSInt("Output", 2);
    p.setSInt("Select", 2);
    p.setSInt("Number", 1);
    // Reading the settings replaces the list as well as the popups: 040111 is gone afterwards, and
    // the drop that follows leaves 030222 as the only number.
    ASSERT_EQ(p.d().sync(true), noErr);
    Drop(p, {file});
    EXPECT_EQ(p.numbers(), std::vector<std::string>{"030222"});
    // An oversized file is not read, and the warning says why.
    Drop(p, {Write("big.vcf", std::string(kOversize, 'x'))});
    EXPECT_EQ(p.warnings(), std::vector<std::string>{kTooLarge});
    // A full list refuses with one warning.
    for (int i = 0; i < 98; ++i) p.addTyped(std::to_string(5000 + i));
    EXPECT_EQ(p.d().items().size(), 99u);
    // The person must be in the book before the same card is dropped, or nothing would match and
    // no warning would come. Neither 1 nor 2 is in the list yet, so both numbers are refused
    // because it is full.
    Person("bob.vcf", Card("Builder;Bob", {{"TYPE=WORK,FAX", "1"}, {"TYPE=WORK,FAX", "2"}}));
    EXPECT_EQ(Drop(p, {Write("bob-drop.vcf", Card("Builder;Bob", {{"TYPE=WORK,FAX", "1"}, {"TYPE=WORK,FAX", "2"}}))}),
              noErr);
    EXPECT_EQ(p.d().items().size(), 99u);
    EXPECT_EQ(p.warnings(), std::vector<std::string>{kFull});
}

TEST_F(DropTest, TrackingFrameInFaxModeOnly) {
    for (bool ab : {true, false}) {
        SCOPED_TRACE(ab ? "address-book build" : "vCard build");
        Opened p(ab);
        ASSERT_EQ(p.initialize, noErr);
        DragRef drag = nullptr;
        NINewDrag(&drag);
        NISetDragMouse(drag, Point{300, 100});
        NITrackOverWindow(p.d().window(), drag, false);
        // With no buffer and a length of 0 the call only returns the number of framed rectangles.
        EXPECT_EQ(NIGetFramedRects(p.d().window(), nullptr, 0), 0u);  // printer mode
        p.fax();
        NITrackOverWindow(p.d().window(), drag, false);
        Rect r{};
        ASSERT_GE(NIGetFramedRects(p.d().window(), &r, 1), 1u);
        // The frame is 184 high (448 - 264) and 444 wide (482 - 38), the same in both builds.
        EXPECT_EQ(r.top, 264);
        EXPECT_EQ(r.left, 38);
        EXPECT_EQ(r.bottom, 448);
        EXPECT_EQ(r.right, 482);
        NITrackOverWindow(p.d().window(), drag, true);  // leaving erases it
        EXPECT_EQ(NIGetFramedRects(p.d().window(), nullptr, 0), 0u);
        // v 10 lies above the frame's top of 264 and h 10 to the left of 38, so tracking inside
        // the window but off the list draws nothing.
        NISetDragMouse(drag, Point{10, 10});  // outside the list
        NITrackOverWindow(p.d().window(), drag, false);
        EXPECT_EQ(NIGetFramedRects(p.d().window(), nullptr, 0), 0u);
        NIDisposeDrag(drag);
    }
}

}  // namespace
}  // namespace paneltest
