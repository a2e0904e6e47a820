// The printer-info ticket, the colour-profile list and the printer icon.
#include <gtest/gtest.h>

#include <cerrno>

#include "entry_test_util.h"

using namespace entrytest;

namespace {

// Runs the printer-info ticket, profile-list and icon calls against a bundle made on disk and
// reads the results back through the print-system and Core Foundation calls. A test writes its
// files into the bundle first, then calls create or the module function directly. The allocation
// seam outlives a test, so it is reset before and after each one, and an armed failure cannot leak
// into the next test.
class PrinterInfo : public ::testing::Test {
protected:
    void SetUp() override {
        bundle.make("printmod-qnmini");
        NIResetAllocationSeam();
    }
    void TearDown() override { NIResetAllocationSeam(); }

    // The ticket, or null with the status.
    TicketPtr create(OSStatus* status) {
        // Starts as a non-null address that is no ticket, so the check below passes only if a
        // failing call really wrote null.
        PMTicketRef t = reinterpret_cast<PMTicketRef>(this);
        *status = nvCreatePrinterInfo(nullptr, &t);
        if (*status != noErr) {
            EXPECT_EQ(t, nullptr);
        }
        // After a failure the owner gets null whatever the call left in t, so its deleter does not
        // run on the placeholder address.
        return TicketPtr(*status == noErr ? t : nullptr);
    }
    TestBundle bundle;
};

// One expected ticket item: its full key, and whether the module locks it after setting it.
struct Item {
    const char* key;
    bool locked;
};

// The order counts, because ExpectItems compares by index. The profile item comes last so that a
// count of 11 describes a ticket without profiles and 12 one with them.
const Item kItems[] = {
    {"com.apple.print.PrinterInfo.PMPrinterLongName", true},
    {"com.apple.print.PrinterInfo.PMPrinterShortName", true},
    {"com.apple.print.PrinterInfo.PMMakeAndModelName", true},
    {"com.apple.print.PrinterInfo.PMSupportsColor", true},
    {"com.apple.print.PrinterInfo.PMDoesCopies", true},
    {"com.apple.print.PrinterInfo.PMDoesCopyCollate", true},
    {"com.apple.print.PrinterInfo.PMDoesReverseOrderK", true},
    {"com.apple.print.PrinterInfo.PMInputFileTypeList", false},
    {"com.apple.print.PrinterInfo.PMPrinterSuggestedRes", false},
    {"com.apple.print.PrinterInfo.PMPrinterMinRes", false},
    {"com.apple.print.PrinterInfo.PMPrinterMaxRes", false},
    {"com.apple.print.PrinterInfo.PMColorSyncProfiles", true},
};

// Checks that the ticket holds exactly the first count rows of kItems, in that order. The fatal
// assertions return from this helper only, so the calling test goes on after them.
void ExpectItems(PMTicketRef t, std::size_t count) {
    CFArrayRef keys = nullptr;
    ASSERT_EQ(PMTicketCopyItemKeys(t, &keys), noErr);
    // The copied key array belongs to the caller. Taking ownership before the count is checked
    // releases it on the early return too.
    CFPtr<CFArrayRef> owned(keys);
    ASSERT_EQ(std::size_t(CFArrayGetCount(keys)), count);
    for (std::size_t i = 0; i < count; ++i) {
        SCOPED_TRACE(kItems[i].key);
        EXPECT_EQ(utf8(CFArrayGetValueAtIndex(keys, CFIndex(i))), kItems[i].key);  // in the order set
        // Starts at the opposite of the expected value, so a call that returns noErr without
        // writing the flag is caught.
        Boolean locked = !kItems[i].locked;
        EXPECT_EQ(PMTicketGetLockedState(t, kPMTopLevel, kPMTopLevel, str(kItems[i].key).get(), &locked), noErr);
        EXPECT_EQ(bool(locked), kItems[i].locked);
        CFStringRef client = nullptr;
        EXPECT_EQ(PMTicketGetClientID(t, kPMTopLevel, kPMTopLevel, str(kItems[i].key).get(), &client), noErr);
        // Locked and unlocked items alike must carry the module's identifier as client.
        EXPECT_EQ(utf8(client), "printmod-qnmini");
    }
}

TEST_F(PrinterInfo, EveryItemWithItsValueAndLock) {
    // The list has to be in the bundle before the ticket is made; it is what brings the twelfth
    // item.
    bundle.writeFile("PMColorDeviceProfiles.xml", kGoodProfileList);
    OSStatus status;
    TicketPtr t = create(&status);
    ASSERT_EQ(status, noErr);
    CFStringRef type = nullptr;
    PMTicketGetType(t.get(), &type);
    EXPECT_EQ(utf8(type), "com.apple.print.PrinterInfoTicket");
    ExpectItems(t.get(), 12);

    auto string = [&](const char* key) {
        CFStringRef v = nullptr;
        EXPECT_EQ(PMTicketGetCFString(t.get(), kPMTopLevel, kPMTopLevel, str(key).get(), &v), noErr) << key;
        return utf8(v);
    };
    EXPECT_EQ(string("com.apple.print.PrinterInfo.PMPrinterLongName"), "Norvane Orel Pro Color");
    EXPECT_EQ(string("com.apple.print.PrinterInfo.PMPrinterShortName"), "Orel Pro Color");
    EXPECT_EQ(string("com.apple.print.PrinterInfo.PMMakeAndModelName"), "Norvane Orel Pro Color");
    const std::pair<const char*, bool> abilities[] = {
        {"com.apple.print.PrinterInfo.PMSupportsColor", true},
        {"com.apple.print.PrinterInfo.PMDoesCopies", false},
        {"com.apple.print.PrinterInfo.PMDoesCopyCollate", false},
        {"com.apple.print.PrinterInfo.PMDoesReverseOrderK", false},
    };
    for (const auto& [key, value] : abilities) {
        // Starts inverted, as with the lock flag: for PMSupportsColor, expected true, b begins as
        // false.
        Boolean b = !value;
        EXPECT_EQ(PMTicketGetBoolean(t.get(), kPMTopLevel, kPMTopLevel, str(key).get(), &b), noErr) << key;
        EXPECT_EQ(bool(b), value) << key;
    }
    CFArrayRef formats = nullptr;
    ASSERT_EQ(PMTicketGetCFArray(t.get(), kPMTopLevel, kPMTopLevel, CFSTR("com.apple.print.PrinterInfo.PMInputFileTypeList"),
                                 &formats),
              noErr);
    EXPECT_EQ(strings(formats), (std::vector<std::string>{"application/vnd.apple.printing-raster",
                                                          "application/vnd.norvane.printing-ncl"}));
    // One number for each key is enough, as the horizontal and vertical resolutions must be equal.
    const std::pair<const char*, double> resolutions[] = {
        {"com.apple.print.PrinterInfo.PMPrinterSuggestedRes", 300},
        {"com.apple.print.PrinterInfo.PMPrinterMinRes", 25},
        {"com.apple.print.PrinterInfo.PMPrinterMaxRes", 2500},
    };
    for (const auto& [key, dpi] : resolutions) {
        PMResolution r{};
        EXPECT_EQ(PMTicketGetPMResolution(t.get(), kPMTopLevel, kPMTopLevel, str(key).get(), 0, &r), noErr) << key;
        EXPECT_EQ(r.hRes, dpi) << key;
        EXPECT_EQ(r.vRes, dpi) << key;
        // Index 0 holds the only value. A read at index 1 must fail, which shows that the item is
        // a list of exactly one resolution.
        EXPECT_NE(PMTicketGetPMResolution(t.get(), kPMTopLevel, kPMTopLevel, str(key).get(), 1, &r), noErr) << key;
    }
    CFArrayRef profiles = nullptr;
    ASSERT_EQ(PMTicketGetCFArray(t.get(), kPMTopLevel, kPMTopLevel, CFSTR("com.apple.print.PrinterInfo.PMColorSyncProfiles"),
                                 &profiles),
              noErr);
    // Fatal, because reading index 0 of an empty CFArray is not allowed.
    ASSERT_EQ(CFArrayGetCount(profiles), 1);
    auto profile = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(profiles, 0));
    // The 7 has to agree with the profile in kGoodProfileList, so change the two together.
    EXPECT_EQ(sint32(CFDictionaryGetValue(profile, CFSTR("PMColorDeviceProfileID"))), 7);
}

// A missing list is no error for the ticket: it is made with 11 items, although
// nvCreateProfileDict itself reports kNVProfileListNotRead. A list that is present but malformed
// does fail the ticket, as BadProfileList shows.
TEST_F(PrinterInfo, WithoutAProfileListTheTicketHasNoProfiles) {
    OSStatus status;
    TicketPtr t = create(&status);
    ASSERT_EQ(status, noErr);
    ExpectItems(t.get(), 11);
    // Non-null at first, to show that the failing call clears the reference.
    CFDictionaryRef dict = reinterpret_cast<CFDictionaryRef>(this);
    EXPECT_EQ(nvCreateProfileDict(&dict), kNVProfileListNotRead);
    EXPECT_EQ(dict, nullptr);
}

// One malformed list and the status it must give; what also becomes the test's name.
struct ProfileCase {
    const char* what;
    std::string contents;
    OSStatus status;
};

// Takes the bundle and create from PrinterInfo, so the cases go through the whole ticket call and
// not just the list reader.
class BadProfileList : public PrinterInfo, public ::testing::WithParamInterface<ProfileCase> {};

TEST_P(BadProfileList, EndsWithItsStatusAndNoTicket) {
    bundle.writeFile("PMColorDeviceProfiles.xml", GetParam().contents);
    OSStatus status;
    TicketPtr t = create(&status);
    EXPECT_EQ(status, GetParam().status);
    EXPECT_EQ(t, nullptr);
}

// The valid opening that most cases share. It leaves plist open, so a case meant to parse must
// close it itself.
const std::string kHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">";

// Apart from the unparsable texts, a case has one defect, so its status points to that defect. A
// root of the wrong type counts as not a property list, while a profiles value of the wrong type
// counts the same as a missing one.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadProfileList,
    ::testing::Values(
        ProfileCase{"not XML", "this is not a property list", kNVProfileListNotPlist},
        ProfileCase{"cut short", kHead + "<dict><key>PMColorDeviceDefaultProfileID</key><integer>1</int", kNVProfileListNotPlist},
        ProfileCase{"empty file", "", kNVProfileListNotPlist},
        ProfileCase{"root an array", kHead + "<array><integer>1</integer></array></plist>", kNVProfileListNotPlist},
        ProfileCase{"no default id",
                    kHead + "<dict><key>PMColorDeviceProfiles</key><array/></dict></plist>", kNVNoDefaultProfileID},
        ProfileCase{"no profiles",
                    kHead + "<dict><key>PMColorDeviceDefaultProfileID</key><integer>1</integer></dict></plist>",
                    kNVNoProfileArray},
        ProfileCase{"profiles not an array",
                    kHead + "<dict><key>PMColorDeviceDefaultProfileID</key><integer>1</integer>"
                            "<key>PMColorDeviceProfiles</key><string>all</string></dict></plist>",
                    kNVNoProfileArray}),
    [](const auto& info) {
        // Test names may not contain spaces, so "cut short" becomes "cut_short". The results must
        // stay distinct within the suite.
        std::string n = info.param.what;
        for (char& ch : n)
            if (ch == ' ') ch = '_';
        return n;
    });

TEST_F(PrinterInfo, ProfileListCalls) {
    EXPECT_EQ(nvCreateProfileDict(nullptr), paramErr);
    EXPECT_EQ(nvCopyEntriesFromProfileDict(nullptr, nullptr), paramErr);
    bundle.writeFile("PMColorDeviceProfiles.xml", kGoodProfileList);
    CFDictionaryRef dict = nullptr;
    ASSERT_EQ(nvCreateProfileDict(&dict), noErr);
    CFPtr<CFDictionaryRef> owned(dict);
    // Counted before the call, so that an added retain would show. The caller gets the
    // dictionary's own array: it must not release it, and may use it only while the dictionary
    // lives.
    const CFIndex before = CFGetRetainCount(CFDictionaryGetValue(dict, CFSTR("PMColorDeviceProfiles")));
    CFArrayRef profiles = nullptr;
    EXPECT_EQ(nvCopyEntriesFromProfileDict(dict, &profiles), noErr);
    EXPECT_EQ(profiles, CFDictionaryGetValue(dict, CFSTR("PMColorDeviceProfiles")));
    EXPECT_EQ(CFGetRetainCount(profiles), before);  // borrowed from the dictionary
    // The output may be null when the dictionary is valid; a null dictionary is refused above.
    EXPECT_EQ(nvCopyEntriesFromProfileDict(dict, nullptr), noErr);
}

TEST_F(PrinterInfo, BundleFolderWithASpaceStillGivesTheProfiles) {
    UseIdentifier use("printmod-qnmini", "entry-spaced");  // a bundle of its own in another folder
    TestBundle spaced;
    spaced.make("entry-spaced", "Norvane Ink");
    spaced.writeFile("PMColorDeviceProfiles.xml", kGoodProfileList);
    OSStatus status;
    TicketPtr t = create(&status);
    ASSERT_EQ(status, noErr);
    CFArrayRef profiles = nullptr;
    // The status of create would not reveal a list that was not found, since the ticket is then
    // made without profiles. Only reading the item proves that the path with the space worked.
    EXPECT_EQ(PMTicketGetCFArray(t.get(), kPMTopLevel, kPMTopLevel,
                                 CFSTR("com.apple.print.PrinterInfo.PMColorSyncProfiles"), &profiles),
              noErr);
}

TEST_F(PrinterInfo, OutOfMemoryAtEachStepLeavesNoTicket) {
    bundle.writeFile("PMColorDeviceProfiles.xml", kGoodProfileList);
    OSStatus status;
    ASSERT_NE(create(&status), nullptr);  // the platform finds the bundle once
    // Restarts the count, so n covers one create with the bundle already found, which is the state
    // the calls in the loop meet.
    NIResetAllocationSeam();
    ASSERT_NE(create(&status), nullptr);
    const long n = NIAllocationCount();
    // Keeps the loop from passing with little or nothing to try if the seam stopped counting.
    ASSERT_GT(n, 12);
    for (long i = 1; i <= n; ++i) {
        NIFailNthAllocation(i);
        TicketPtr t = create(&status);
        // Disarmed before the checks, so a failure that is still pending cannot hit later code.
        NIResetAllocationSeam();
        // Short memory while the profile list is found, read or parsed is short memory: never a ticket that
        // silently lacks the profiles, nor a list taken for one that does not parse.
        EXPECT_EQ(status, memFullErr) << i;
        EXPECT_EQ(t.get(), nullptr) << i;
    }
}

// ---- Icon ---------------------------------------------------------------------------------------------------------

TEST_F(PrinterInfo, IconIsTheFilesBytes) {
    // The length is given because the text contains zero bytes, at which a plain C string would
    // end after "icns". The literal is split because \x10 would otherwise take the following A to
    // F as more hex digits.
    const std::string bytes("icns\0\0\0\x10" "ABCDEFGH", 16);
    bundle.writeFile("ZqOrelColor.icns", bytes);
    CFDataRef data = nullptr;
    ASSERT_EQ(nvCreateIconData(&data), noErr);
    CFPtr<CFDataRef> owned(data);
    ASSERT_EQ(CFDataGetLength(data), 16);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(CFDataGetBytePtr(data)), 16), bytes);
    // An empty icon file is a success with zero-length data, not a failure.
    bundle.writeFile("ZqOrelColor.icns", "");
    CFDataRef empty = nullptr;
    ASSERT_EQ(nvCreateIconData(&empty), noErr);
    CFPtr<CFDataRef> ownedEmpty(empty);
    EXPECT_EQ(CFDataGetLength(empty), 0);
}

TEST_F(PrinterInfo, IconFailures) {
    CFDataRef data = nullptr;
    EXPECT_EQ(nvCreateIconData(&data), ENOENT);  // the C library's number, not a print-system status
    EXPECT_EQ(data, nullptr);
    // A null output gives memFullErr here, whereas the profile calls answer paramErr.
    EXPECT_EQ(nvCreateIconData(nullptr), memFullErr);
    // A directory under the icon's name exists but cannot be read as a file, so this gives a
    // different error from the missing file above.
    std::filesystem::create_directory(bundle.resources() + "/ZqOrelColor.icns");
    EXPECT_EQ(nvCreateIconData(&data), EISDIR);
    EXPECT_EQ(data, nullptr);
    // The directory must go first, as a file cannot be written under the same name.
    bundle.removeFile("ZqOrelColor.icns");
    bundle.writeFile("ZqOrelColor.icns", "icon");
    // The calls above have already looked the bundle up, so this test needs no extra first call
    // before counting.
    NIResetAllocationSeam();
    ASSERT_EQ(nvCreateIconData(&data), noErr);
    CFRelease(data);
    const long n = NIAllocationCount();
    for (long i = 1; i <= n; ++i) {
        NIFailNthAllocation(i);
        data = nullptr;
        EXPECT_EQ(nvCreateIconData(&data), memFullErr) << i;
        EXPECT_EQ(data, nullptr) << i;
    }
}

TEST_F(PrinterInfo, NoBundleGivesNoIconAndAFailure) {
    UseIdentifier use("printmod-qnmini", "entry-nobundle");  // no bundle of this identifier anywhere
    // A placeholder that must survive: without a bundle the output is left alone, whereas the
    // failures in IconFailures leave it null. The memFullErr does not mean short memory here.
    CFDataRef data = reinterpret_cast<CFDataRef>(this);
    EXPECT_EQ(nvCreateIconData(&data), memFullErr);
    EXPECT_EQ(data, reinterpret_cast<CFDataRef>(this));  // not written
}

TEST_F(PrinterInfo, IconPathLongerThanAnyFixedBuffer) {
    UseIdentifier use("printmod-qnmini", "entry-deep");
    std::string deep = "a-folder-name-of-sixty-characters-to-make-a-long-path-xxxxxx";
    // Five names of 60 characters and four slashes make 304 characters, while each single name
    // stays within the usual file-name limit.
    deep = deep + "/" + deep + "/" + deep + "/" + deep + "/" + deep;
    TestBundle far;
    const std::string path = far.make("entry-deep", deep);
    // Guards the setup: with a shorter path the test would pass without showing anything about
    // long ones.
    ASSERT_GT(path.size() + std::string("/Contents/Resources/ZqOrelColor.icns").size(), 300u);
    far.writeFile("ZqOrelColor.icns", "far icon");
    CFDataRef data = nullptr;
    ASSERT_EQ(nvCreateIconData(&data), noErr);
    CFPtr<CFDataRef> owned(data);
    EXPECT_EQ(CFDataGetLength(data), 8);
}

}  // namespace
