// The destination list and number entry, through the real bundles: Add and Delete with their alerts and warnings,
// the key filter, the selection rules.
#include "panel_fixture.h"

namespace paneltest {
namespace {

// Reads the recorded alerts as pairs of ID and text, oldest index first. The records are shared by
// the whole process, so the result covers everything since the last NIClearRecords, not only the
// latest click.
std::vector<std::pair<SInt16, std::string>> Alerts() {
    std::vector<std::pair<SInt16, std::string>> out;
    for (UInt32 i = 0; i < NIGetRecordedAlertCount(); ++i) {
        // The copied text is owned here and released at the end of each pass; the pair keeps its
        // own std::string, so nothing returned points into it.
        CF text(NICopyRecordedAlertText(i));
        out.emplace_back(NIGetRecordedAlertID(i), pdehost::utf8(text.str()));
    }
    return out;
}

// Typing "(030) 555-12 34" gets through the key filter whole, since brackets, spaces and hyphens
// pass. Add then strips them, which leaves "0305551234". Both builds must agree.
TEST_F(PanelTest, AddListsTheCleanedNumberWithoutName) {
    for (bool ab : {true, false}) {
        SCOPED_TRACE(ab ? "address-book build" : "vCard build");
        Opened p(ab);
        ASSERT_EQ(p.initialize, noErr);
        p.fax();
        p.addTyped("(030) 555-12 34");
        EXPECT_EQ(p.lines(), (std::vector<std::pair<std::string, std::string>>{{"", "0305551234"}}));
        EXPECT_EQ(p.d().text(p.field()), "");  // emptied
        EXPECT_GT(NIGetDrawCount(p.field()), 0);
        // The table entry behind it is named "NULL" (what Sync writes).
        ASSERT_EQ(p.d().sync(false), noErr);
        EXPECT_EQ(p.strings("DataBrowserName"), std::vector<std::string>{"NULL"});
        EXPECT_EQ(p.strings("DataBrowser"), std::vector<std::string>{"0305551234"});
    }
}

TEST_F(PanelTest, AddRefusals) {
    // Each case starts with "111" already listed, then types, pastes or does both before pressing
    // Add. A refusal shows up either as an alert (-8025 for a duplicate) or as a warning in the
    // panel, not both.
    struct Case {
        const char* name;
        std::string typed, pasted;
        std::vector<std::string> listed;      // after the Add
        std::vector<SInt16> alerts;
        std::vector<std::string> warnings;
    };
    const std::string invalid = kInvalid;
    const std::vector<Case> cases = {
        {"empty field: nothing happens", "", "", {"111"}, {}, {}},
        {"duplicate", "111", "", {"111"}, {-8025}, {}},
        {"duplicate after cleaning", "1-1 1", "", {"111"}, {-8025}, {}},
        {"only spaces, brackets and dashes: no number", "( ) -", "", {"111"}, {}, {invalid}},
        {"pasted '+' (the key filter never saw it)", "", "+49 30 1234", {"111"}, {}, {invalid}},
        {"pasted letters", "", "555-CALL", {"111"}, {}, {invalid}},
        {"pasted non-breaking space", "", "030\u00a01234", {"111"}, {}, {invalid}},
        {"pasted ']'", "", "12]3", {"111"}, {}, {invalid}},
        {"'*' and '#' are dialled", "*31#222", "", {"111", "*31#222"}, {}, {}},
        {"the longest number", Written(kLongest), "", {"111", kLongest}, {}, {}},
        {"one character longer", Written(kTooLong), "", {"111"}, {}, {invalid}},
        {"half a million digits, pasted", "", std::string(500000, '5'), {"111"}, {}, {invalid}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp clears the records once per test, not per case. Without this the -8025 of one
        // duplicate case would still be counted in the next.
        NIClearRecords();
        Opened p(true);
        ASSERT_EQ(p.initialize, noErr);
        p.fax();
        p.addTyped("111");
        p.type(c.typed);
        if (!c.pasted.empty()) p.paste(c.pasted);
        NIClickControl(p.add(), 0);
        EXPECT_EQ(p.numbers(), c.listed);
        std::vector<SInt16> ids;
        for (const auto& a : Alerts()) ids.push_back(a.first);
        EXPECT_EQ(ids, c.alerts);
        EXPECT_EQ(p.warnings(), c.warnings);
        // Add empties the field even when it refuses the number. A refused write in Sync behaves
        // differently and leaves the text in place.
        if (!c.typed.empty() || !c.pasted.empty()) {
            EXPECT_EQ(p.d().text(p.field()), "");
        }
    }
}

TEST_F(PanelTest, FullListAndDeleteMakesRoom) {
    Opened p(true);
    ASSERT_EQ(p.initialize, noErr);
    p.fax();
    // The numbers run from 100 to 198, all different, so the duplicate check cannot interfere with
    // reaching the limit of 99.
    for (int i = 0; i < 99; ++i) p.addTyped(std::to_string(100 + i));
    ASSERT_EQ(p.d().items().size(), 99u);
    EXPECT_EQ(NIGetRecordedAlertCount(), 0u);
    p.addTyped("5551234");
    ASSERT_EQ(Alerts().size(), 1u);
    EXPECT_EQ(Alerts()[0].first, -8026);
    EXPECT_FALSE(Alerts()[0].second.empty());
    EXPECT_EQ(p.d().text(p.field()), "");
    EXPECT_EQ(p.d().items().size(), 99u);
    // Any one deletion is enough: 99 lines become 98, and the number refused before now fits as
    // the last line. The alert count stays at 1, from the single refused Add.
    p.selectLines({5});
    NIClickControl(p.del(), 0);
    EXPECT_EQ(p.d().items().size(), 98u);
    p.addTyped("5551234");
    EXPECT_EQ(p.d().items().size(), 99u);
    EXPECT_EQ(p.numbers().back(), "5551234");
    EXPECT_EQ(NIGetRecordedAlertCount(), 1u);
}

TEST_F(PanelTest, DeleteFirstOfThreeThenAdd) {
    Opened p(true);
    ASSERT_EQ(p.initialize, noErr);
    p.fax();
    for (const char* n : {"111", "222", "333"}) p.addTyped(n);
    p.selectLines({1});
    EXPECT_TRUE(IsControlActive(p.del()));
    NIClickControl(p.del(), 0);
    // The deleted line was the selection, so Delete has nothing to act on and goes inactive again.
    EXPECT_FALSE(IsControlActive(p.del()));
    p.addTyped("444");
    EXPECT_EQ(p.numbers(), (std::vector<std::string>{"222", "333", "444"}));
    // The write checks the data behind the list as well as the lines on show: after the first
    // entry goes, the rest must move up and "444" must follow them.
    ASSERT_EQ(p.d().sync(false), noErr);
    EXPECT_EQ(p.strings("DataBrowser"), (std::vector<std::string>{"222", "333", "444"}));
}

TEST_F(PanelTest, DeleteSeveralSelected) {
    Opened p(true);
    ASSERT_EQ(p.initialize, noErr);
    p.fax();
    for (const char* n : {"111", "222", "333", "444"}) p.addTyped(n);
    p.selectLines({1, 3});
    NIClickControl(p.del(), 0);
    EXPECT_EQ(p.numbers(), (std::vector<std::string>{"222", "444"}));
    EXPECT_FALSE(IsControlActive(p.del()));
    ASSERT_EQ(p.d().sync(false), noErr);
    EXPECT_EQ(p.strings("DataBrowser"), (std::vector<std::string>{"222", "444"}));
    // Number 2 stands for listed numbers with nothing typed beside them.
    EXPECT_EQ(p.sint("Number"), 2);
    // Nothing selected: Delete changes nothing.
    SetDataBrowserSelectedItems(p.list(), 0, nullptr, kDataBrowserItemsAssign);
    NIClickControl(p.del(), 0);
    EXPECT_EQ(p.numbers(), (std::vector<std::string>{"222", "444"}));
}

TEST_F(PanelTest, SelectionRules) {
    Opened p(true);
    ASSERT_EQ(p.initialize, noErr);
    p.fax();
    for (const char* n : {"111", "222"}) p.addTyped(n);
    NIClickControl(p.output(), 1);  // printer: the fax controls go inactive
    EXPECT_FALSE(IsControlActive(p.list()));
    // The selection is set by call here, not by a user's click, so it takes effect even though the
    // list is inactive. The rule for Delete therefore has to look at the output mode as well as at
    // the selection.
    p.selectLines({1});
    EXPECT_FALSE(IsControlActive(p.del()));  // selecting in printer mode does not offer Delete
    p.fax();
    p.selectLines({2});
    EXPECT_TRUE(IsControlActive(p.del()));
    // Assigning zero items clears the selection, which must turn Delete off again.
    SetDataBrowserSelectedItems(p.list(), 0, nullptr, kDataBrowserItemsAssign);
    EXPECT_FALSE(IsControlActive(p.del()));
}

TEST_F(PanelTest, OutputPopupSwitchesTheFaxControls) {
    Opened p(true);
    ASSERT_EQ(p.initialize, noErr);
    p.fax();
    for (ControlRef c : {p.field(), p.list(), p.add(), p.select(), p.d().control(5029), p.d().control(5034)})
        EXPECT_TRUE(IsControlActive(c));
    EXPECT_TRUE(IsControlActive(p.output()));
    NIClickControl(p.output(), 1);
    for (ControlRef c : {p.field(), p.list(), p.add(), p.select(), p.d().control(5029)})
        EXPECT_FALSE(IsControlActive(c));
    // The output popup has to stay active in both modes, or there would be no way back to
    // facsimile.
    EXPECT_TRUE(IsControlActive(p.output()));
}

TEST_F(PanelTest, KeyFilter) {
    Opened p(true);
    ASSERT_EQ(p.initialize, noErr);
    p.fax();
    struct Key {
        UniChar code;
        bool passes;
    };
    std::vector<Key> keys;
    for (UniChar c = '0'; c <= '9'; ++c) keys.push_back({c, true});
    // Beside the signs used in written numbers, the editing keys must pass: 8 is backspace, 28 to
    // 31 are the arrows and 127 is forward delete.
    for (UniChar c : std::initializer_list<UniChar>{8, 28, 29, 30, 31, 32, '#', '(', ')', '*', '-', 127}) keys.push_back({c, true});
    for (UniChar c : std::initializer_list<UniChar>{'+', '.', 'a', 'Z', 9, 13, 3, ',', '/', 0x7E, 0xA0})
        keys.push_back({c, false});
    // Characters whose low byte is a digit or another passed code are not those characters.
    for (UniChar c : std::initializer_list<UniChar>{0x0130, 0x0231, 0xFF10, 0x2023, 0x0108}) keys.push_back({c, false});
    for (const Key& k : keys) {
        SCOPED_TRACE(k.code);
        EXPECT_EQ(NITypeKey(p.field(), k.code, 0) != 0, k.passes);
        EXPECT_NE(NIGetKeyFilter(p.field()), nullptr);  // installed at the first key
        // The filter takes the character as a signed 16-bit value, so 0xFF10 arrives as -240.
        // Calling the filter directly checks its own answer apart from what the field did with the
        // key.
        SInt16 key = 0, ch = SInt16(k.code);
        EventModifiers mods = 0;
        EXPECT_EQ(NIGetKeyFilter(p.field())(p.field(), &key, &ch, &mods) == kControlKeyFilterPassKey, k.passes);
    }
    // The typed text holds the digits and passed signs only.
    EXPECT_EQ(p.d().text(p.field()).find_first_not_of("0123456789 #()*-"), std::string::npos);
}

}  // namespace
}  // namespace paneltest
