// Sync in both directions, through the real bundles.
#include "panel_fixture.h"

namespace paneltest {
namespace {

using Lines = std::vector<std::pair<std::string, std::string>>;

TEST_F(PanelTest, SyncWithoutContextSessionOrTicket) {
    Opened p(true);
    ASSERT_EQ(p.initialize, noErr);
    // The calls go through the plug-in's own table because the dialog's sync() passes its own
    // context and session, and this test needs null ones. The last argument is the direction:
    // false writes the settings, true reads them.
    const PlugInIntfVTable& t = p.d().table();
    EXPECT_EQ(t.Sync(nullptr, p.d().session(), false), -30879);
    EXPECT_EQ(t.Sync(p.d().context(), nullptr, true), -30879);
    PMPrintSession empty = nullptr;
    ASSERT_EQ(NIPrintSessionCreate(&empty), noErr);
    // A session that exists but holds no settings ticket gets a different error from a missing
    // session, -30891 instead of -30879, in both directions.
    EXPECT_EQ(t.Sync(p.d().context(), empty, false), -30891);
    EXPECT_EQ(t.Sync(p.d().context(), empty, true), -30891);
    // Session data that is not a reference.
    PMSessionSetDataInSession(empty, kPDE_PMPrintSettingsRef, CFSTR("not a number"));
    EXPECT_EQ(t.Sync(p.d().context(), empty, false), -30891);
    NIPrintSessionRelease(empty);
}

TEST_F(PanelTest, WriteKeysForEachCase) {
    struct Case {
        const char* name;
        std::vector<std::string> listed;
        std::string typed;  // pasted into the field after listing
        // Number tells which keys go with it: 2 for the list alone, 3 for a typed number alone, 4
        // for both. Printer output with nothing to dial gives 1.
        SInt32 number;
        std::optional<std::string> string;
    };
    // "(333) 4" is cleaned to "3334" and differs from both listed numbers, so it counts as a typed
    // number and gives 4. "2-2-2" becomes "222", which is already listed, so it is not handed over
    // a second time: Number is 2 and String is absent.
    const std::vector<Case> cases = {
        {"two listed and a different typed number", {"111", "222"}, "(333) 4", 4, "3334"},
        {"typed only", {}, "5551234", 3, "5551234"},
        {"typed equals a listed one after cleaning", {"111", "222"}, "2-2-2", 2, std::nullopt},
        {"listed only", {"111"}, "", 2, std::nullopt},
        {"the longest number typed", {}, Written(kLongest), 3, kLongest},
        {"the longest number listed, a typed one beside it", {kLongest}, "5551234", 4, "5551234"},
    };
    for (bool ab : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(ab ? "address-book build: " : "vCard build: ") + c.name);
            Opened p(ab);
            ASSERT_EQ(p.initialize, noErr);
            p.fax();
            for (const auto& n : c.listed) p.addTyped(n);
            // This comes after the Adds, since each Add empties the field. The text stays in the
            // field uncleaned, so the write itself has to clean it.
            p.paste(c.typed);
            ASSERT_EQ(p.d().sync(false), noErr);
            EXPECT_EQ(p.sint("Output"), 2);
            // Select is written by the address-book build alone; the vCard build must leave the
            // key out.
            EXPECT_EQ(p.has("Select"), ab);
            if (ab) {
                EXPECT_EQ(p.sint("Select"), 1);
            }
            EXPECT_EQ(p.sint("Number"), c.number);
            EXPECT_EQ(p.has("String"), c.string.has_value());
            if (c.string) {
                EXPECT_EQ(p.string("String"), *c.string);
            }
            // With no list the two array keys are absent, not present and empty.
            EXPECT_EQ(p.has("DataBrowser"), !c.listed.empty());
            EXPECT_EQ(p.has("DataBrowserName"), !c.listed.empty());
            if (!c.listed.empty()) {
                EXPECT_EQ(p.strings("DataBrowser"), c.listed);
                // Names and numbers are matched by index, so the name array has one entry per
                // number, with "NULL" for a line that has no name.
                EXPECT_EQ(p.strings("DataBrowserName"), std::vector<std::string>(c.listed.size(), "NULL"));
            }
            EXPECT_TRUE(p.warnings().empty());
            EXPECT_FALSE(p.has("support1200"));
            // Every item carries the panel's creator, unlocked.
            CF k(Key("Number"));
            CFStringRef client = nullptr;
            // Starts out true so that the check below can fail if the call leaves it untouched.
            Boolean locked = true;
            ASSERT_EQ(PMTicketGetClientID(p.d().settings(), 0, 0, k.str(), &client), noErr);
            EXPECT_EQ(pdehost::utf8(client), "com.norvane.printingmanager");
            ASSERT_EQ(PMTicketGetLockedState(p.d().settings(), 0, 0, k.str(), &locked), noErr);
            EXPECT_FALSE(locked);
        }
    }
}

// With facsimile chosen, a typed number the panel refuses, or nothing at all to dial, fails the write: the warning
// shows, nothing is written (no Output or Number that would put the pages on paper, no list that leaves the refused
// number out), and the user's list and text stay as they were.
TEST_F(PanelTest, FaxWriteWithARefusedNumberFailsAndWritesNothing) {
    struct Case {
        const char* name;
        std::vector<std::string> listed;
        std::string pasted;
    };
    // A good list does not rescue a bad entry in the field. " ( ) - " beside "111" is refused
    // although it cleans to nothing, whereas a truly empty field beside "111" writes Number 2.
    const std::vector<Case> cases = {
        {"empty field, empty list", {}, ""},
        {"nothing left after cleaning, alone", {}, "( )-"},
        {"spaces only, alone", {}, "   "},
        {"'+' alone", {}, "+49 30 1234"},
        {"one character too long, alone", {}, Written(kTooLong)},
        {"letters beside listed numbers", {"111", "222"}, "555-CALL"},
        {"nothing left after cleaning, beside a listed number", {"111"}, " ( ) - "},
        {"'+' beside a listed number", {"111"}, "+1 555"},
        {"one character too long, beside a listed number", {"111"}, Written(kTooLong)},
    };
    for (bool ab : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(ab ? "address-book build: " : "vCard build: ") + c.name);
            Opened p(ab);
            ASSERT_EQ(p.initialize, noErr);
            p.fax();
            for (const auto& n : c.listed) p.addTyped(n);
            p.paste(c.pasted);
            // -50 is paramErr.
            EXPECT_EQ(p.d().sync(false), -50);
            EXPECT_EQ(p.warnings(), std::vector<std::string>{kInvalid});
            // Nothing has been written before this point, so any of these keys being present would
            // come from the refused write.
            for (const char* key : {"Output", "Select", "Number", "String", "DataBrowser", "DataBrowserName"})
                EXPECT_FALSE(p.has(key)) << key;
            EXPECT_EQ(p.numbers(), c.listed);
            EXPECT_EQ(p.d().text(p.field()), c.pasted);
            EXPECT_EQ(GetControl32BitValue(p.output()), 2);
        }
    }
}

// A refused write leaves the settings of the last good one; once the number is mended the write goes through.
TEST_F(PanelTest, RefusedWriteKeepsTheEarlierSettings) {
    Opened p(true);
    ASSERT_EQ(p.initialize, noErr);
    p.fax();
    p.addTyped("111");
    p.paste("222");
    ASSERT_EQ(p.d().sync(false), noErr);
    // The field still holds "222" from the write before, so the text is now "222+" and the whole
    // entry is refused.
    p.paste("+");
    EXPECT_EQ(p.d().sync(false), -50);
    // All four values are those of the first write: facsimile, one listed number and a typed one,
    // hence Number 4.
    EXPECT_EQ(p.sint("Output"), 2);
    EXPECT_EQ(p.sint("Number"), 4);
    EXPECT_EQ(p.string("String"), "222");
    EXPECT_EQ(p.strings("DataBrowser"), std::vector<std::string>{"111"});
    // Backspace passes the key filter and takes off the "+". The paste then makes "2223", which
    // shows that the refused write had left the user's text in the field to be mended.
    NITypeKey(p.field(), 8, 0);  // backspace: "222" again
    p.paste("3");
    ASSERT_EQ(p.d().sync(false), noErr);
    EXPECT_EQ(p.string("String"), "2223");
}

// Printer output asks for no number: the same entries write with the printer chosen (the refused text still gets
// its warning and is not handed over).
TEST_F(PanelTest, PrinterWriteIsNotRefused) {
    struct Case {
        const char* name;
        std::string pasted;
        bool warning;
    };
    for (const Case& c : {Case{"empty field", "", false}, Case{"'+'", "+49 30 1234", true},
                          Case{"too long", Written(kTooLong), true}}) {
        SCOPED_TRACE(c.name);
        Opened p(true);
        // No call to fax() here: the default Output of 1 keeps the printer chosen.
        ASSERT_EQ(p.initialize, noErr);
        p.paste(c.pasted);
        ASSERT_EQ(p.d().sync(false), noErr);
        EXPECT_EQ(p.sint("Output"), 1);
        // Number 1 says there is nothing to dial. That holds for the refused entries too, which is
        // why String must be absent.
        EXPECT_EQ(p.sint("Number"), 1);
        EXPECT_FALSE(p.has("String"));
        EXPECT_EQ(!p.warnings().empty(), c.warning);
    }
}

TEST_F(PanelTest, WriteSelectFollowsThePopup) {
    Opened p(true);
    ASSERT_EQ(p.initialize, noErr);
    p.fax();
    p.addTyped("111");
    NIClickControl(p.select(), 2);
    ASSERT_EQ(p.d().sync(false), noErr);
    EXPECT_EQ(p.sint("Select"), 2);
    // A second write on the same ticket replaces the earlier Output of 2, so switching back to the
    // printer is not held up by what is already there.
    NIClickControl(p.output(), 1);
    ASSERT_EQ(p.d().sync(false), noErr);
    EXPECT_EQ(p.sint("Output"), 1);
}

// Whichever write fails, the result is that failure and Number, written last, still holds what it held before, so
// the printer module never takes the new keys for current ones.
TEST_F(PanelTest, FailedWriteKeepsTheOldNumber) {
    Opened p(true);
    ASSERT_EQ(p.initialize, noErr);
    p.fax();
    p.addTyped("111");
    p.addTyped("222");
    p.paste("333");
    int failures = 0;
    // Each pass makes a later allocation fail, so the failure moves step by step through the whole
    // write. Once n is larger than the number of allocations a write makes, the write succeeds and
    // takes the noErr branch.
    for (long n = 1; n <= 40; ++n) {
        SCOPED_TRACE(n);
        // 77 is none of the values the tests see the panel write, so finding it afterwards proves
        // Number was not touched. It is set before the failure is armed, because building the key
        // allocates too.
        p.setSInt("Number", 77);
        NIFailNthAllocation(n);
        const OSStatus s = p.d().sync(false);
        // Must come before the checks: sint() creates a key string, and an allocation failure
        // still pending could hit that instead.
        NIResetAllocationSeam();
        if (s == noErr) {
            // Two listed numbers and a typed one give 4. This also shows that the failed passes
            // before it did not lose the list or the field text.
            EXPECT_EQ(p.sint("Number"), 4);
        } else {
            ++failures;
            // -108 is memFullErr.
            EXPECT_EQ(s, -108);
            EXPECT_EQ(p.sint("Number"), 77);
        }
    }
    // Guards against a run in which the armed failures never reach the write, where every pass
    // would succeed and prove nothing.
    EXPECT_GT(failures, 3);
}

TEST_F(PanelTest, ReadSetsPopupsFieldAndList) {
    // Stops after Prologue so that the ticket can be filled before Initialize reads it.
    Opened p(true, {{"Output", 1}}, false);
    ASSERT_EQ(p.prologue, noErr);
    p.setSInt("Output", 2);
    p.setSInt("Select", 2);
    p.setSInt("Number", 4);
    p.setString("String", "555 1234");
    p.setStrings("DataBrowser", {"111", "222"});
    p.setStrings("DataBrowserName", {"NULL", "Ada Lovelace"});
    ASSERT_EQ(p.d().initialize(), noErr);  // Initialize reads the settings
    EXPECT_EQ(GetControl32BitValue(p.output()), 2);
    EXPECT_TRUE(IsControlActive(p.field()));
    EXPECT_TRUE(IsControlActive(p.list()));
    EXPECT_EQ(GetControl32BitValue(p.select()), 2);
    EXPECT_EQ(p.d().text(p.field()), "555 1234");
    // The name "NULL" reads as no name and shows as an empty cell; writing turns the empty name
    // back into "NULL".
    EXPECT_EQ(p.lines(), (Lines{{"", "111"}, {"Ada Lovelace", "222"}}));
    // Written back unchanged.
    ASSERT_EQ(p.d().sync(false), noErr);
    EXPECT_EQ(p.strings("DataBrowserName"), (std::vector<std::string>{"NULL", "Ada Lovelace"}));
    // The field showed "555 1234" as it was stored. Cleaning happens on the write, so the ticket
    // now holds the number without the space.
    EXPECT_EQ(p.string("String"), "5551234");
    EXPECT_EQ(p.sint("Number"), 4);
}

TEST_F(PanelTest, ReadingTwiceListsOnce) {
    Opened p(false);
    ASSERT_EQ(p.initialize, noErr);
    p.setSInt("Output", 2);
    p.setSInt("Number", 2);
    p.setStrings("DataBrowser", {"111", "222"});
    p.setStrings("DataBrowserName", {"A", "B"});
    // The second read finds the same ticket and must not double the lines or raise the duplicate
    // rule against the lines already there.
    ASSERT_EQ(p.d().sync(true), noErr);
    ASSERT_EQ(p.d().sync(true), noErr);
    EXPECT_EQ(p.lines(), (Lines{{"A", "111"}, {"B", "222"}}));
    // The list is replaced, not added to: a ticket with Number 1 empties it.
    p.setSInt("Number", 1);
    ASSERT_EQ(p.d().sync(true), noErr);
    EXPECT_TRUE(p.lines().empty());
}

TEST_F(PanelTest, ReadChecksWhatItLists) {
    struct Case {
        const char* name;
        std::vector<std::string> numbers;
        // Without a value the name key is not set at all, which is a different case from an array
        // that is too short.
        std::optional<std::vector<std::string>> names;
        Lines expected;
        std::string warning;  // "" none
    };
    std::vector<std::string> many;
    // Makes 1000 to 1119, all different and valid, so only the limit can drop entries. The first
    // 99 are 1000 to 1098.
    for (int i = 0; i < 120; ++i) many.push_back(std::to_string(1000 + i));
    Lines first99;
    for (int i = 0; i < 99; ++i) first99.emplace_back("", std::to_string(1000 + i));
    // Of two equal numbers the first stays and keeps its name: "111" is listed as A, and C goes
    // with the dropped entry. A bad entry is left out by itself, and those after it are still
    // read, as "333" is after "+49 30" and "2]2".
    const std::vector<Case> cases = {
        {"names shorter than numbers: no name", {"111", "222", "333"}, std::vector<std::string>{"A"},
         {{"A", "111"}, {"", "222"}, {"", "333"}}, ""},
        {"no name array: no names", {"111", "222"}, std::nullopt, {{"", "111"}, {"", "222"}}, ""},
        {"'null' in any case is no name", {"111"}, std::vector<std::string>{"nUlL"}, {{"", "111"}}, ""},
        {"duplicates once", {"111", "222", "111"}, std::vector<std::string>{"A", "B", "C"}, {{"A", "111"}, {"B", "222"}},
         kDuplicate},
        {"cleaned like a typed number", {"(030) 12-34"}, std::nullopt, {{"", "0301234"}}, ""},
        {"numbers no machine dials are left out", {"111", "+49 30", "2]2", "333", ""}, std::nullopt,
         {{"", "111"}, {"", "333"}}, kInvalid},
        {"longer than a dial command takes: left out", {"111", Written(kTooLong), Written(kLongest)}, std::nullopt,
         {{"", "111"}, {"", kLongest}}, kInvalid},
        {"more than 99: the first 99", many, std::nullopt, first99, kFull},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Opened p(true);
        ASSERT_EQ(p.initialize, noErr);
        p.setSInt("Output", 2);
        p.setSInt("Number", 2);
        p.setStrings("DataBrowser", c.numbers);
        if (c.names) p.setStrings("DataBrowserName", *c.names);
        // Leaving entries out is not an error: the read succeeds and the warning is the only sign
        // of it.
        ASSERT_EQ(p.d().sync(true), noErr);
        EXPECT_EQ(p.lines(), c.expected);
        const auto w = p.warnings();
        EXPECT_EQ(w.empty() ? "" : w.front(), c.warning);
        // However many entries were dropped, one warning shows. In the case with "+49 30", "2]2"
        // and an empty entry, three are left out under a single text.
        EXPECT_LE(w.size(), 1u);
        // What was read writes back within what the printer module takes.
        ASSERT_EQ(p.d().sync(false), noErr);
        EXPECT_LE(p.strings("DataBrowser").size(), 99u);
    }
}

// A typed number read back goes into the field as it was written, for the user to see and mend; one the write would
// refuse shows the warning at once, and the write then fails, keeping the settings it read.
TEST_F(PanelTest, ReadTypedNumberTheWriteWouldRefuse) {
    struct Case {
        const char* name;
        std::string typed;
        bool refused;
    };
    for (const Case& c : {Case{"the longest number", Written(kLongest), false},
                          Case{"one character longer", Written(kTooLong), true}, Case{"'+'", "+49 30 1234", true}}) {
        SCOPED_TRACE(c.name);
        // Initialize is held back so that the first read already meets the stored number.
        Opened p(false, {{"Output", 1}}, false);
        ASSERT_EQ(p.prologue, noErr);
        p.setSInt("Output", 2);
        p.setSInt("Number", 3);
        p.setString("String", c.typed);
        ASSERT_EQ(p.d().initialize(), noErr);
        // The field shows the stored text with its brackets, spaces and hyphens, even when it is
        // too long or has a "+".
        EXPECT_EQ(p.d().text(p.field()), c.typed);
        EXPECT_EQ(p.warnings(), c.refused ? std::vector<std::string>{kInvalid} : std::vector<std::string>{});
        EXPECT_EQ(p.d().sync(false), c.refused ? -50 : noErr);
        EXPECT_EQ(p.sint("Number"), 3);
        // An accepted number is written back cleaned, so Written(kLongest) becomes kLongest. A
        // refused one leaves String as it was stored. Number is 3 either way, from the new write
        // or from the setup.
        EXPECT_EQ(p.string("String"), c.refused ? c.typed : kLongest);
    }
}

TEST_F(PanelTest, ReadWithoutKeys) {
    {
        // No Number: the read ends there with -9589, which Initialize takes as success.
        Opened p(true, {{"Output", 2}});
        ASSERT_EQ(p.initialize, noErr);
        EXPECT_EQ(p.d().sync(true), -9589);
        // No Output either: the popup keeps its value, the fax controls go inactive.
        EXPECT_EQ(GetControl32BitValue(p.output()), 2);
        EXPECT_TRUE(IsControlActive(p.output()));
        // The popup still says facsimile, but a read that finds no Output does not turn the fax
        // controls on.
        EXPECT_FALSE(IsControlActive(p.field()));
        EXPECT_EQ(GetControl32BitValue(p.select()), 1);
    }
    {
        Opened p(true);
        ASSERT_EQ(p.initialize, noErr);
        p.setSInt("Output", 2);
        p.setSInt("Number", 2);  // but no DataBrowser
        // Same result code as for a missing Number, but the read got further: Output was there and
        // had been applied, so the field is active although the list stays empty.
        EXPECT_EQ(p.d().sync(true), -9589);
        EXPECT_TRUE(p.lines().empty());
        EXPECT_TRUE(IsControlActive(p.field()));
    }
}

TEST_F(PanelTest, ReadWriteRoundTrip) {
    std::string file = ::testing::TempDir() + "/panel-roundtrip.xml";
    {
        Opened p(true);
        ASSERT_EQ(p.initialize, noErr);
        p.fax();
        for (const char* n : {"111", "222", "333"}) p.addTyped(n);
        // Left in the field without an Add, so the file carries a typed number beside the list.
        p.type("444");
        ASSERT_EQ(p.d().sync(false), noErr);
        std::string why;
        ASSERT_TRUE(p.d().saveSettings(file, &why)) << why;
    }
    pdehost::LoadError error;
    auto panel = pdehost::Panel::load(BundlePath(true), error);
    ASSERT_TRUE(panel);
    // Built by hand because Opened runs Prologue in its constructor, and the settings have to be
    // loaded before that.
    pdehost::Dialog dialog(*panel, {{"Output", 1}});
    std::string why;
    ASSERT_TRUE(dialog.loadSettings(file, &why)) << why;
    ASSERT_EQ(dialog.prologue(), noErr);
    ASSERT_EQ(dialog.initialize(), noErr);
    // Initialize has already read the settings, so this is a second read; three lines, not six,
    // must be the result.
    ASSERT_EQ(dialog.sync(true), noErr);
    std::vector<std::string> numbers;
    for (DataBrowserItemID item : dialog.items()) numbers.push_back(dialog.cell(item, pdehost::kNumberColumn));
    EXPECT_EQ(numbers, (std::vector<std::string>{"111", "222", "333"}));
    EXPECT_EQ(dialog.text(dialog.numberField()), "444");
}

}  // namespace
}  // namespace paneltest
