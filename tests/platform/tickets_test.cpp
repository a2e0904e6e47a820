/*
 * Stores typed items and sub-tickets in print tickets, and defaults and constraints in templates,
 * then reads them back and checks values and error codes. Ticket owns a reference and releases it
 * at scope end, and the template tests share a fixture that creates and deletes one template each
 * time. Key arrays and XML data obtained from the calls are released by the tests, while strings
 * and tickets handed out by getters are not. The allocation seam forces out-of-memory paths and
 * has to be reset before normal calls follow.
 */
#include "cf_test_util.h"

#include "platform/PrintSystem.h"
#include "platform/TestSeams.h"

#include <gtest/gtest.h>

using namespace nitest;

namespace {

// PMTicketReleaseAndClear wants the address of a reference and nulls it. Here that is the
// deleter's own parameter, which disappears on return.
struct TicketDeleter {
    void operator()(PMTicketRef t) const { PMTicketReleaseAndClear(&t); }
};
using Ticket = std::unique_ptr<std::remove_pointer_t<PMTicketRef>, TicketDeleter>;

// The returned Ticket owns the new reference. EXPECT is used because gtest's ASSERT macros return
// without a value and so do not compile in a function that returns one.
Ticket make(CFStringRef type) {
    PMTicketRef t = nullptr;
    EXPECT_EQ(PMTicketCreate(kCFAllocatorDefault, type, &t), noErr);
    return Ticket(t);
}

// Identifies the setter of an item; PMTicketGetClientID gives it back.
const CFStringRef kClient = CFSTR("printmod-qnmini");

TEST(Tickets, AbsentItemGivesKeyNotFound) {
    Ticket t = make(kPMPrinterInfoTicket);
    // 42 is a marker: if it is still there after the failed read, the getter left its output
    // alone.
    SInt32 v = 42;
    CFStringRef s = nullptr;
    PMRect r{};
    // Expecting the number itself pins the value of the error code; the checks below go by the
    // constant's name.
    EXPECT_EQ(PMTicketGetSInt32(t.get(), kPMTopLevel, kPMTopLevel, CFSTR("com.apple.print.PrintSettings.PMCopies"), &v),
              -9589);
    EXPECT_EQ(v, 42) << "nothing stored on failure";
    EXPECT_EQ(PMTicketGetCFString(t.get(), kPMTopLevel, kPMTopLevel, CFSTR("x"), &s), kPMKeyNotFound);
    EXPECT_EQ(PMTicketGetPMRect(t.get(), kPMTopLevel, kPMTopLevel, CFSTR("x"), &r), kPMKeyNotFound);
    PMTicketRef sub = nullptr;
    EXPECT_EQ(PMTicketGetTicket(t.get(), kPMPaperInfoTicket, kPMTopLevel, &sub), kPMKeyNotFound);
}

TEST(Tickets, TypedItemsKeepValueClientAndLock) {
    // Stores six items of different types, reads each back by its own getter, then checks lock,
    // client, type mismatch and replacement. The order of the set calls matters, because the key
    // list at the end is checked by position.
    Ticket t = make(kPMConverterSetupTicket);
    ASSERT_EQ(PMTicketSetDouble(t.get(), kClient, CFSTR("com.apple.print.ConverterSetup.PMConversionResHorizontal"),
                                300.0, true),
              noErr);
    ASSERT_EQ(PMTicketSetBoolean(t.get(), kClient, CFSTR("com.apple.print.ConverterSetup.PMBandingRequested"), true,
                                 true),
              noErr);
    // Third item set, so index 2 in the key list. It starts unlocked and is the one replaced
    // further down.
    ASSERT_EQ(PMTicketSetSInt32(t.get(), kClient, CFSTR("com.apple.print.ConverterSetup.PMRequiredBandHeight"), 512,
                                false),
              noErr);
    ASSERT_EQ(PMTicketSetCFString(t.get(), kClient, CFSTR("name"), CFSTR("Norvane Orel Pro Color"), true), noErr);
    const PMResolution res[] = {{300, 300}};
    ASSERT_EQ(PMTicketSetPMResolutionArray(t.get(), kClient, CFSTR("res"), res, 1, false), noErr);
    // The fields are top, left, bottom, right, so the height is 780 - (-12) = 792 and the width
    // 594 - (-18) = 612. Negative edges have to survive storage.
    PMRect rect{-12, -18, 780, 594};
    ASSERT_EQ(PMTicketSetPMRect(t.get(), kClient, CFSTR("rect"), &rect, true), noErr);

    // The starting values differ from the stored ones, so a getter that returned noErr without
    // storing would be noticed.
    double d = 0;
    Boolean b = false;
    SInt32 i = 0;
    CFStringRef s = nullptr;
    PMResolution r{};
    PMRect back{};
    EXPECT_EQ(PMTicketGetDouble(t.get(), 0, 0, CFSTR("com.apple.print.ConverterSetup.PMConversionResHorizontal"), &d), noErr);
    EXPECT_EQ(d, 300.0);
    EXPECT_EQ(PMTicketGetBoolean(t.get(), 0, 0, CFSTR("com.apple.print.ConverterSetup.PMBandingRequested"), &b), noErr);
    EXPECT_TRUE(b);
    EXPECT_EQ(PMTicketGetSInt32(t.get(), 0, 0, CFSTR("com.apple.print.ConverterSetup.PMRequiredBandHeight"), &i), noErr);
    EXPECT_EQ(i, 512);
    EXPECT_EQ(PMTicketGetCFString(t.get(), 0, 0, CFSTR("name"), &s), noErr);
    EXPECT_EQ(utf8(s), "Norvane Orel Pro Color");
    EXPECT_EQ(PMTicketGetPMResolution(t.get(), 0, 0, CFSTR("res"), 0, &r), noErr);
    EXPECT_EQ(r.hRes, 300.0);
    // The array holds one resolution, so index 1 is past its end. The key does exist, hence
    // paramErr and not kPMKeyNotFound.
    EXPECT_EQ(PMTicketGetPMResolution(t.get(), 0, 0, CFSTR("res"), 1, &r), paramErr);
    EXPECT_EQ(PMTicketGetPMRect(t.get(), 0, 0, CFSTR("rect"), &back), noErr);
    EXPECT_EQ(back.top, -12);
    EXPECT_EQ(back.right, 594);

    // The lock state is what the last argument of the item's set call said: true for "name", false
    // for "res". The first read leaves the variable true, so the second must really write false.
    Boolean locked = false;
    EXPECT_EQ(PMTicketGetLockedState(t.get(), 0, 0, CFSTR("name"), &locked), noErr);
    EXPECT_TRUE(locked);
    EXPECT_EQ(PMTicketGetLockedState(t.get(), 0, 0, CFSTR("res"), &locked), noErr);
    EXPECT_FALSE(locked);
    CFStringRef client = nullptr;
    EXPECT_EQ(PMTicketGetClientID(t.get(), 0, 0, CFSTR("res"), &client), noErr);
    EXPECT_EQ(utf8(client), "printmod-qnmini");

    // A getter of another type does not convert.
    EXPECT_EQ(PMTicketGetCFString(t.get(), 0, 0, CFSTR("com.apple.print.ConverterSetup.PMRequiredBandHeight"), &s),
              paramErr);
    // A number and a string are each refused by the other's getter, again with paramErr because
    // the key is present.
    EXPECT_EQ(PMTicketGetSInt32(t.get(), 0, 0, CFSTR("name"), &i), paramErr);
    // Setting again replaces the value in place.
    ASSERT_EQ(PMTicketSetSInt32(t.get(), kClient, CFSTR("com.apple.print.ConverterSetup.PMRequiredBandHeight"), 256, true),
              noErr);
    EXPECT_EQ(PMTicketGetSInt32(t.get(), 0, 0, CFSTR("com.apple.print.ConverterSetup.PMRequiredBandHeight"), &i), noErr);
    EXPECT_EQ(i, 256);
    CFArrayRef keys = nullptr;
    ASSERT_EQ(PMTicketCopyItemKeys(t.get(), &keys), noErr);
    // Still six keys after seven set calls, and the replaced item kept index 2: replacing neither
    // adds a key nor moves it to the end.
    EXPECT_EQ(CFArrayGetCount(keys), 6);
    EXPECT_EQ(utf8(static_cast<CFStringRef>(CFArrayGetValueAtIndex(keys, 2))),
              "com.apple.print.ConverterSetup.PMRequiredBandHeight");
    CFRelease(keys);
}

// Builds job -> settings -> paper beside job -> document. Reads on the job find items kept on its
// two direct children, while the paper is reached step by step. The last check offers the job to
// the paper, which already hangs below it through the settings, so accepting it would close a
// loop.
TEST(Tickets, JobTicketReadsAtTopLevelFindItemsOfItsSubTickets) {
    Ticket job = make(kPMJobTicket);
    Ticket settings = make(kPMPrintSettingsTicket);
    Ticket paper = make(kPMPaperInfoTicket);
    Ticket document = make(kPMDocumentTicket);
    PMRect page{0, 0, 756, 576};
    ASSERT_EQ(PMTicketSetPMRect(paper.get(), kClient, CFSTR("com.apple.print.PaperInfo.PMUnadjustedPageRect"), &page,
                                false),
              noErr);
    ASSERT_EQ(PMTicketSetSInt32(settings.get(), kClient, CFSTR("Support.Norvane.Color.Quality"), 13, false), noErr);
    ASSERT_EQ(PMTicketSetTicket(settings.get(), paper.get(), kPMTopLevel), noErr);
    ASSERT_EQ(PMTicketSetCFString(document.get(), kClient, CFSTR("com.apple.print.DocumentTicket.PMDocPMInputFormat"),
                                  CFSTR("application/vnd.apple.printing-raster"), false),
              noErr);
    ASSERT_EQ(PMTicketSetTicket(job.get(), settings.get(), kPMTopLevel), noErr);
    ASSERT_EQ(PMTicketSetTicket(job.get(), document.get(), kPMTopLevel), noErr);

    SInt32 quality = 0;
    // The job has no such item of its own; the 13 comes from the print settings.
    EXPECT_EQ(PMTicketGetSInt32(job.get(), kPMTopLevel, kPMTopLevel, CFSTR("Support.Norvane.Color.Quality"), &quality),
              noErr);
    EXPECT_EQ(quality, 13);
    CFStringRef format = nullptr;
    EXPECT_EQ(PMTicketGetCFString(job.get(), kPMTopLevel, kPMTopLevel,
                                  CFSTR("com.apple.print.DocumentTicket.PMDocPMInputFormat"), &format),
              noErr);
    EXPECT_EQ(utf8(format), "application/vnd.apple.printing-raster");

    // The geometry path: job -> print settings -> paper info -> rectangle.
    PMTicketRef ps = nullptr, pi = nullptr;
    ASSERT_EQ(PMTicketGetTicket(job.get(), kPMPrintSettingsTicket, kPMTopLevel, &ps), noErr);
    // The getter gives back the very reference that was attached, not a copy, so a change made
    // through one is seen through the other.
    EXPECT_EQ(ps, settings.get());
    ASSERT_EQ(PMTicketGetTicket(ps, kPMPaperInfoTicket, kPMTopLevel, &pi), noErr);
    PMRect r{};
    EXPECT_EQ(PMTicketGetPMRect(pi, kPMTopLevel, kPMTopLevel, CFSTR("com.apple.print.PaperInfo.PMUnadjustedPageRect"), &r),
              noErr);
    // The third field of {0, 0, 756, 576} is the bottom edge.
    EXPECT_EQ(r.bottom, 756);
    // Sub-tickets are direct children only.
    EXPECT_EQ(PMTicketGetTicket(job.get(), kPMPaperInfoTicket, kPMTopLevel, &pi), kPMKeyNotFound);
    // A ticket cannot hold itself.
    EXPECT_EQ(PMTicketSetTicket(paper.get(), job.get(), 0), paramErr);
}

// Three sub-tickets of one type differ only by the number they are stored under. The list must
// keep each alive by itself, since the first loop gives up its reference as soon as the ticket is
// added.
TEST(Tickets, ListTicketHoldsNumberedSubTicketsThatOutliveTheCallersReference) {
    Ticket list = make(kPMTicketList);
    for (UInt32 i = 1; i <= 3; ++i) {
        PMTicketRef paper = nullptr;
        ASSERT_EQ(PMTicketCreate(nullptr, kPMPaperInfoTicket, &paper), noErr);
        ASSERT_EQ(PMTicketSetSInt32(paper, kClient, CFSTR("n"), SInt32(i), true), noErr);
        ASSERT_EQ(PMTicketSetTicket(list.get(), paper, i), noErr);
        // Drops the only reference the test has and nulls the variable; from here on the list
        // alone keeps the ticket.
        PMTicketReleaseAndClear(&paper);
        EXPECT_EQ(paper, nullptr);
    }
    for (UInt32 i = 1; i <= 3; ++i) {
        // This reference belongs to the list, so the loop does not release it.
        PMTicketRef paper = nullptr;
        ASSERT_EQ(PMTicketGetTicket(list.get(), kPMPaperInfoTicket, i, &paper), noErr);
        SInt32 n = 0;
        EXPECT_EQ(PMTicketGetSInt32(paper, 0, 0, CFSTR("n"), &n), noErr);
        // Ticket i was given the value i, so a lookup that ignored the number or was off by one
        // would show here.
        EXPECT_EQ(n, SInt32(i));
    }
}

// Parses the XML back into a property list and walks it: the root has TicketType and SubTickets,
// each sub-ticket entry holds its dictionary under "Ticket", and that one has Items with Key,
// Value and Locked. The pointers taken on the way belong to plist and are valid while it lives.
TEST(Tickets, XmlFormShowsItemsAndSubTickets) {
    Ticket job = make(kPMJobTicket);
    Ticket settings = make(kPMPrintSettingsTicket);
    ASSERT_EQ(PMTicketSetSInt32(settings.get(), kClient, CFSTR("Support.Norvane.Color.Output"), 2, false), noErr);
    ASSERT_EQ(PMTicketSetTicket(job.get(), settings.get(), 0), noErr);
    CFDataRef xml = nullptr;
    ASSERT_EQ(PMTicketToXML(job.get(), &xml), noErr);
    CFPtr<CFTypeRef> plist(CFPropertyListCreateFromXMLData(nullptr, xml, kCFPropertyListImmutable, nullptr));
    // The parsed property list stands on its own, so the XML data can go before it is read.
    CFRelease(xml);
    ASSERT_TRUE(plist);
    auto root = static_cast<CFDictionaryRef>(plist.get());
    EXPECT_TRUE(CFEqual(CFDictionaryGetValue(root, CFSTR("TicketType")), CFSTR("com.apple.print.JobTicket")));
    auto subs = static_cast<CFArrayRef>(CFDictionaryGetValue(root, CFSTR("SubTickets")));
    // Stops the test unless there is exactly one element, so index 0 below is within the array.
    ASSERT_EQ(CFArrayGetCount(subs), 1);
    auto sub = static_cast<CFDictionaryRef>(
        CFDictionaryGetValue(static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(subs, 0)), CFSTR("Ticket")));
    auto items = static_cast<CFArrayRef>(CFDictionaryGetValue(sub, CFSTR("Items")));
    ASSERT_EQ(CFArrayGetCount(items), 1);
    auto item = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(items, 0));
    EXPECT_TRUE(CFEqual(CFDictionaryGetValue(item, CFSTR("Key")), CFSTR("Support.Norvane.Color.Output")));
    EXPECT_TRUE(CFEqual(CFDictionaryGetValue(item, CFSTR("Value")), num(2).get()));
    EXPECT_TRUE(CFEqual(CFDictionaryGetValue(item, CFSTR("Locked")), kCFBooleanFalse));
}

// Makes the first allocation of a call fail, once for storing an item and once for creating a
// ticket. Each must report memFullErr and leave nothing half done.
TEST(Tickets, ShortMemoryFailsTheCallCleanly) {
    Ticket t = make(kPMPrinterInfoTicket);
    NIFailNthAllocation(1);
    EXPECT_EQ(PMTicketSetSInt32(t.get(), kClient, CFSTR("k"), 1, true), memFullErr);
    // Reset first, so that the read below runs under normal conditions and its result speaks only
    // for what the failed call left behind.
    NIResetAllocationSeam();
    SInt32 v;
    EXPECT_EQ(PMTicketGetSInt32(t.get(), 0, 0, CFSTR("k"), &v), kPMKeyNotFound);
    // A non-null junk value that is never dereferenced; finding null afterwards proves that the
    // failed create cleared it.
    PMTicketRef none = reinterpret_cast<PMTicketRef>(0x1);
    NIFailNthAllocation(1);
    EXPECT_EQ(PMTicketCreate(nullptr, kPMJobTicket, &none), memFullErr);
    NIResetAllocationSeam();
    EXPECT_EQ(none, nullptr);
}

// ---- Templates ----------------------------------------------------------------------------------------------------
struct TemplateFixture : ::testing::Test {
    // A fatal failure in SetUp keeps gtest from running the test body, so the tests may rely on
    // tmpl being valid.
    void SetUp() override { ASSERT_EQ(PMTemplateCreate(&tmpl), noErr); }
    void TearDown() override {
        EXPECT_EQ(PMTemplateDelete(&tmpl), noErr);
        EXPECT_EQ(tmpl, nullptr);
        // The seam outlives a single test. MisuseIsRefused arms it in its last step and leaves the
        // reset to this line.
        NIResetAllocationSeam();
    }
    PMTemplateRef tmpl = nullptr;
};

// Makes one entry of each kind: a value list, a number range and a list of tickets. Each entry is
// made first, then given a default, then a constraint, because setting a default on a key without
// an entry fails. Everything is then read back by getters, by the key list and by the XML form.
TEST_F(TemplateFixture, ListRangeAndTicketEntries) {
    const CFStringRef media = CFSTR("Support.Norvane.Color.MediaType");
    const CFStringRef bright = CFSTR("Support.Norvane.Color.VCT_Brightness");
    const CFStringRef papers = CFSTR("com.apple.print.TemplateSpecific.PMTemplatePaperInfoTicket");
    ASSERT_EQ(PMTemplateMakeEntry(tmpl, media, kPMValueSInt32, kPMConstraintList), noErr);
    ASSERT_EQ(PMTemplateSetSInt32DefaultValue(tmpl, media, 1), noErr);
    // Deliberately out of numeric order (4 before 3): the comparison below goes index by index, so
    // the template must keep the caller's order.
    const SInt32 list[] = {1, 2, 4, 3, 5, 6};
    ASSERT_EQ(PMTemplateSetSInt32ListConstraint(tmpl, media, 6, list), noErr);
    ASSERT_EQ(PMTemplateMakeEntry(tmpl, bright, kPMValueSInt32Range, kPMConstraintRange), noErr);
    ASSERT_EQ(PMTemplateSetSInt32DefaultValue(tmpl, bright, 0), noErr);
    ASSERT_EQ(PMTemplateSetSInt32RangeConstraint(tmpl, bright, -20, 20), noErr);
    ASSERT_EQ(PMTemplateMakeEntry(tmpl, papers, kPMValueTicket, kPMConstraintList), noErr);
    // The same paper ticket serves as the default and, under number 1, as the only member of the
    // list.
    Ticket listTicket = make(kPMTicketList);
    Ticket letter = make(kPMPaperInfoTicket);
    ASSERT_EQ(PMTicketSetCFString(letter.get(), kClient, CFSTR("com.apple.print.PaperInfo.PMPaperName"),
                                  CFSTR("ZqLetter"), true),
              noErr);
    ASSERT_EQ(PMTicketSetTicket(listTicket.get(), letter.get(), 1), noErr);
    ASSERT_EQ(PMTemplateSetPMTicketDefaultValue(tmpl, papers, letter.get()), noErr);
    ASSERT_EQ(PMTemplateSetPMTicketListConstraint(tmpl, papers, listTicket.get()), noErr);
    // The test's references go before anything is read, so the reads below succeed only if the
    // template keeps the tickets alive.
    letter.reset();
    listTicket.reset();

    // None of these starting values equals its expected result of 1, -20 and 20.
    SInt32 def = -1, lo = 0, hi = 0;
    EXPECT_EQ(PMTemplateGetSInt32DefaultValue(tmpl, media, &def), noErr);
    EXPECT_EQ(def, 1);
    CFArrayRef values = nullptr;
    ASSERT_EQ(PMTemplateGetListConstraintValue(tmpl, media, &values), noErr);
    ASSERT_EQ(CFArrayGetCount(values), 6);
    for (CFIndex i = 0; i < 6; ++i) EXPECT_TRUE(CFEqual(CFArrayGetValueAtIndex(values, i), num(list[i]).get()));
    EXPECT_EQ(PMTemplateGetSInt32RangeConstraint(tmpl, bright, &lo, &hi), noErr);
    EXPECT_EQ(lo, -20);
    EXPECT_EQ(hi, 20);
    PMTicketRef d = nullptr, l = nullptr;
    ASSERT_EQ(PMTemplateGetPMTicketDefaultValue(tmpl, papers, &d), noErr);
    ASSERT_EQ(PMTemplateGetPMTicketListConstraint(tmpl, papers, &l), noErr);
    CFStringRef name = nullptr;
    EXPECT_EQ(PMTicketGetCFString(d, 0, 0, CFSTR("com.apple.print.PaperInfo.PMPaperName"), &name), noErr);
    EXPECT_EQ(utf8(name), "ZqLetter");
    PMValueType vt = 0;
    PMConstraintType ct = 0;
    EXPECT_EQ(PMTemplateGetValueType(tmpl, bright, &vt), noErr);
    // The entry was made with kPMValueSInt32Range and kPMConstraintRange; the literals 5 and 1 pin
    // the numbers behind those names.
    EXPECT_EQ(vt, 5u);
    EXPECT_EQ(PMTemplateGetConstraintType(tmpl, bright, &ct), noErr);
    EXPECT_EQ(ct, 1u);

    CFArrayRef keys = nullptr;
    ASSERT_EQ(PMTemplateCopyEntryKeys(tmpl, &keys), noErr);
    ASSERT_EQ(CFArrayGetCount(keys), 3);
    // Keys come in the order the entries were made: the list entry first, the ticket entry last.
    EXPECT_TRUE(CFEqual(CFArrayGetValueAtIndex(keys, 0), media));
    EXPECT_TRUE(CFEqual(CFArrayGetValueAtIndex(keys, 2), papers));
    CFRelease(keys);

    CFDataRef xml = nullptr;
    ASSERT_EQ(PMTemplateToXML(tmpl, &xml), noErr);
    CFPtr<CFTypeRef> plist(CFPropertyListCreateFromXMLData(nullptr, xml, kCFPropertyListImmutable, nullptr));
    CFRelease(xml);
    ASSERT_TRUE(plist);
    auto entries = static_cast<CFArrayRef>(CFDictionaryGetValue(static_cast<CFDictionaryRef>(plist.get()), CFSTR("Entries")));
    EXPECT_EQ(CFArrayGetCount(entries), 3);
}

// Goes through the refusals in order: a key without an entry gives kPMKeyNotFound, an entry of the
// wrong kind or impossible bounds give paramErr, and a failed allocation gives memFullErr.
TEST_F(TemplateFixture, MisuseIsRefused) {
    const CFStringRef key = CFSTR("Support.Norvane.Color.String");
    SInt32 v;
    EXPECT_EQ(PMTemplateSetSInt32DefaultValue(tmpl, key, 1), kPMKeyNotFound);
    EXPECT_EQ(PMTemplateGetSInt32DefaultValue(tmpl, key, &v), kPMKeyNotFound);
    ASSERT_EQ(PMTemplateMakeEntry(tmpl, key, kPMValueString, kPMConstraintList), noErr);
    EXPECT_EQ(PMTemplateMakeEntry(tmpl, key, kPMValueString, kPMConstraintList), paramErr) << "made twice";
    EXPECT_EQ(PMTemplateSetSInt32DefaultValue(tmpl, key, 1), paramErr) << "not an SInt32 entry";
    // Same code as for a missing entry, although the entry now exists. It also shows that the
    // refused set just before left no default behind.
    EXPECT_EQ(PMTemplateGetSInt32DefaultValue(tmpl, key, &v), kPMKeyNotFound) << "no default set";
    const CFStringRef range = CFSTR("r");
    ASSERT_EQ(PMTemplateMakeEntry(tmpl, range, kPMValueSInt32Range, kPMConstraintRange), noErr);
    const SInt32 list[] = {1};
    EXPECT_EQ(PMTemplateSetSInt32ListConstraint(tmpl, range, 1, list), paramErr) << "a range entry";
    // The lower bound 5 lies above the upper bound -5.
    EXPECT_EQ(PMTemplateSetSInt32RangeConstraint(tmpl, range, 5, -5), paramErr);
    NIFailNthAllocation(1);
    // These bounds are in order and the entry takes a range, so only the failed allocation can
    // cause the error.
    EXPECT_EQ(PMTemplateSetSInt32RangeConstraint(tmpl, range, -5, 5), memFullErr);
}

}  // namespace
