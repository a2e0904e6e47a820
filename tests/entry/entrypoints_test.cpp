// The entry points' own logic, driven through the I/O stand-in with an engine stand-in in place of the engine.
#include <gtest/gtest.h>

#include <ostream>

#include "entry_test_util.h"
#include "setSParam.h"

using namespace entrytest;

namespace {

const char* kRaster = "application/vnd.apple.printing-raster";
const char* kOwnFormat = "application/vnd.norvane.printing-ncl";

class EntryPoints : public ::testing::Test {
protected:
    // Making the bundle again empties its resources folder and writes a fresh resource map, so
    // files from an earlier test cannot help this one. The device ID names a fax model of the
    // default build, and the system version lies above the boundary the panel list uses.
    void SetUp() override {
        bundle.make("printmod-qnmini");
        io.setDeviceID("MFG:Norvane;MDL:TXM-630C;CLS:PRINTER;");
        NIResetAllocationSeam();
        NISetSystemVersion(0x1039, true);
    }
    // The allocation seam and the system version outlive the fixture object, so a test that
    // changed them would otherwise affect the next one.
    void TearDown() override {
        NIResetAllocationSeam();
        NISetSystemVersion(0x1039, true);
    }
    TestBundle bundle;
    ni::IOStandIn io;
    FakeEngine engine;
};

// ---- Initialize, CancelJob, Terminate -------------------------------------------------------------------------

TEST_F(EntryPoints, InitializeKeepsTheProceduresAndTheJobContextInAClearedContext) {
    const PMIOProcs procs = io.procs();
    // A lambda without captures converts to a plain function pointer, which can then be compared
    // with the one kept in the context.
    PMNotificationProcPtr notify = [](PMJobContext, CFDictionaryRef) -> OSStatus { return noErr; };
    PMContext pm = nullptr;
    ASSERT_EQ(Initialize(nullptr, io.jobContext(), &procs, notify, &pm), noErr);
    ASSERT_NE(pm, nullptr);
    PrivateData& c = *nvContext(pm);
    EXPECT_EQ(c.ioProcs.PMIOOpenProc, procs.PMIOOpenProc);
    EXPECT_EQ(c.ioProcs.PMIOGetAttributeProc, procs.PMIOGetAttributeProc);
    EXPECT_EQ(c.ioProcs.PMIOCloseProc, procs.PMIOCloseProc);
    EXPECT_EQ(c.notifyProc, notify);
    EXPECT_EQ(c.jobCntxt, io.jobContext());
    EXPECT_EQ(c.engineNCL, nullptr);
    EXPECT_EQ(c.abort, 0);
    EXPECT_EQ(c.bundleRef, nullptr);
    EXPECT_EQ(c.resFile, 0);
    EXPECT_EQ(c.supportPCFAX, 0);
    EXPECT_EQ(c.sParam.modelNum, 0);
    // The one member here that is not simply zero: the image array already exists after Initialize
    // and is empty.
    ASSERT_NE(c.imageRefArray, nullptr);
    EXPECT_EQ(CFArrayGetCount(c.imageRefArray), 0);
    EXPECT_EQ(Terminate(&pm, nullptr), noErr);
    EXPECT_EQ(pm, nullptr);
}

TEST_F(EntryPoints, InitializeOutOfMemoryGivesNoContextAndLeaksNothing) {
    const PMIOProcs procs = io.procs();
    for (long n = 1; n <= 2; ++n) {
        NIFailNthAllocation(n);
        // Starts out as a non-null value that is never followed, so the null found afterwards must
        // have been written by Initialize.
        PMContext pm = nvPMContext(reinterpret_cast<PrivateData*>(this));
        EXPECT_EQ(Initialize(nullptr, io.jobContext(), &procs, nullptr, &pm), memFullErr) << n;
        EXPECT_EQ(pm, nullptr) << n;
    }
}

// The entry points do not agree on a missing context: most return paramErr, BeginJob returns
// kPMNoContext, and PrintJob succeeds because it has nothing to do.
TEST_F(EntryPoints, CancelAndTerminateWithoutContext) {
    EXPECT_EQ(CancelJob(nullptr, nullptr), paramErr);
    EXPECT_EQ(Terminate(nullptr, nullptr), paramErr);
    PMContext none = nullptr;
    // A valid pointer to a null context is accepted, so calling Terminate again after it has
    // cleared the variable is harmless; a null pointer is an error.
    EXPECT_EQ(Terminate(&none, nullptr), noErr);
    EXPECT_EQ(EndJob(nullptr, nullptr), paramErr);
    EXPECT_EQ(PrintPage(nullptr, nullptr, nullptr, nullptr), paramErr);
    EXPECT_EQ(BeginJob(nullptr, nullptr, nullptr, nullptr), kPMNoContext);
    EXPECT_EQ(PrintJob(nullptr, nullptr, nullptr, nullptr), noErr);
}

TEST_F(EntryPoints, CancelSetsTheAbortFlagForGood) {
    Context c(io);
    EXPECT_EQ(CancelJob(c.get(), io.jobContext()), noErr);
    EXPECT_EQ(c.data().abort, 1);
    // The flag is set, not counted: a second cancel leaves it at 1.
    EXPECT_EQ(CancelJob(c.get(), io.jobContext()), noErr);
    EXPECT_EQ(c.data().abort, 1);
}

TEST_F(EntryPoints, TerminateFreesAnEngineThatARaiseLeftBehind) {
    engine.leaveEngineOnStart = true;
    engine.startRaise = MakeFAILCode(-108, 3);
    PMContext pm = nullptr;
    const PMIOProcs procs = io.procs();
    // A bare context instead of the Context helper, because the test has to look at the result of
    // Terminate and at the calls it causes.
    ASSERT_EQ(Initialize(nullptr, io.jobContext(), &procs, nullptr, &pm), noErr);
    JobTicket job(kRaster);
    PMTicketRef setup = nullptr;
    EXPECT_EQ(BeginJob(pm, io.jobContext(), job.get(), &setup), -108);
    PMTicketReleaseAndClear(&setup);
    EXPECT_NE(nvContext(pm)->engineNCL, nullptr);
    EXPECT_EQ(Terminate(&pm, nullptr), noErr);
    // Without an EndJob there is no stop; Terminate gets rid of the engine through dispose.
    EXPECT_EQ(engine.names(), (std::vector<std::string>{"start", "dispose"}));
}

// ---- Printer browser --------------------------------------------------------------------------------------------

TEST_F(EntryPoints, BrowserOffersEveryModelOfTheBuildWithTheIcon) {
    // The length is passed because the literal holds zero bytes; without it the string would end
    // after four characters and the length check below would fail.
    bundle.writeFile("ZqOrelColor.icns", std::string("icns\0\0\0\x08", 8));
    // The connection type is compared without regard to case.
    for (const char* type : {"USB", "usb", "uSb"}) {
        CFArrayRef list = nullptr;
        ASSERT_EQ(CreatePrinterBrowserModuleInfo(str(type).get(), &list), noErr) << type;
        CFPtr<CFArrayRef> owned(list);
        ASSERT_EQ(CFArrayGetCount(list), 3);
        // The list keeps the order of the build's models, so position i can be compared directly.
        const char* tags[] = {"MDL:TXM-610C;", "MDL:TXM-630C;", "MDL:RPV-605C;"};
        for (CFIndex i = 0; i < 3; ++i) {
            auto d = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(list, i));
            EXPECT_EQ(CFDictionaryGetCount(d), 4);
            EXPECT_EQ(utf8(CFDictionaryGetValue(d, CFSTR("Printer Browser Kind"))), "Norvane Ink 1.25");
            EXPECT_EQ(utf8(CFDictionaryGetValue(d, CFSTR("Printer Browser Info"))), "LZ-3400 series");
            EXPECT_EQ(utf8(CFDictionaryGetValue(d, CFSTR("Printer Browser DeviceID"))), tags[i]);
            auto icon = static_cast<CFDataRef>(CFDictionaryGetValue(d, CFSTR("Printer Browser Icons")));
            ASSERT_NE(icon, nullptr);
            EXPECT_EQ(CFDataGetLength(icon), 8);
        }
    }
}

TEST_F(EntryPoints, BrowserListLengthFollowsTheBuild) {
    for (const BuildConfiguration& c : AllBuildConfigurations()) {
        // The call below asks for USB, so builds with another transport are left out.
        if (c.transport != Transport::USB) continue;
        UseConfiguration use(c);
        TestBundle own;
        // The fixture has already made the bundle of printmod-qnmini; any other build needs one of
        // its own, or its icon could not be found.
        if (std::string(c.bundleIdentifier) != "printmod-qnmini") own.make(c.bundleIdentifier);
        (std::string(c.bundleIdentifier) != "printmod-qnmini" ? own : bundle).writeFile("ZqOrelColor.icns", "icon");
        CFArrayRef list = nullptr;
        ASSERT_EQ(CreatePrinterBrowserModuleInfo(CFSTR("USB"), &list), noErr) << c.bundleIdentifier;
        CFPtr<CFArrayRef> owned(list);
        EXPECT_EQ(std::size_t(CFArrayGetCount(list)), c.models.size()) << c.bundleIdentifier;
        // printmod-qnl's placeholder is offered like the others.
        auto last = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(list, CFArrayGetCount(list) - 1));
        EXPECT_EQ(utf8(CFDictionaryGetValue(last, CFSTR("Printer Browser DeviceID"))), c.models.back());
    }
}

TEST_F(EntryPoints, BrowserRefusals) {
    bundle.writeFile("ZqOrelColor.icns", "icon");
    // A non-null marker again: a refused type must overwrite it with null.
    CFArrayRef list = reinterpret_cast<CFArrayRef>(this);
    EXPECT_EQ(CreatePrinterBrowserModuleInfo(CFSTR("AppleTalk"), &list), kPMConnectionTypeNotSupported);
    EXPECT_EQ(list, nullptr);
    // The type has to match as a whole; a name that merely begins with USB is refused.
    EXPECT_EQ(CreatePrinterBrowserModuleInfo(CFSTR("USBX"), &list), kPMConnectionTypeNotSupported);
    EXPECT_EQ(CreatePrinterBrowserModuleInfo(nullptr, &list), kPMConnectionTypeNotSupported);
    EXPECT_EQ(CreatePrinterBrowserModuleInfo(CFSTR("USB"), nullptr), paramErr);
}

// SetUp has just emptied the resources folder and no icon is written here. The missing file is
// reported with the same status as a failed allocation.
TEST_F(EntryPoints, BrowserWithoutItsIconFailsWithOutOfMemoryAndNoList) {
    CFArrayRef list = reinterpret_cast<CFArrayRef>(this);
    EXPECT_EQ(CreatePrinterBrowserModuleInfo(CFSTR("USB"), &list), memFullErr);
    EXPECT_EQ(list, nullptr);
}

TEST_F(EntryPoints, BrowserOutOfMemoryAtEachStepGivesNoList) {
    bundle.writeFile("ZqOrelColor.icns", "icon");
    CFArrayRef list = nullptr;
    ASSERT_EQ(CreatePrinterBrowserModuleInfo(CFSTR("USB"), &list), noErr);  // the platform finds the bundle once
    CFRelease(list);
    // Counting begins only after the bundle has been found. Work the platform does once would
    // otherwise be included in n but not come up again in the loop, and the last passes would have
    // nothing to fail.
    NIResetAllocationSeam();
    ASSERT_EQ(CreatePrinterBrowserModuleInfo(CFSTR("USB"), &list), noErr);
    CFRelease(list);
    const long n = NIAllocationCount();
    ASSERT_GT(n, 0);
    for (long i = 1; i <= n; ++i) {
        NIFailNthAllocation(i);
        // Set again in each pass, so that a null left by the previous pass cannot hide a call that
        // writes nothing.
        list = reinterpret_cast<CFArrayRef>(this);
        const OSStatus s = CreatePrinterBrowserModuleInfo(CFSTR("USB"), &list);
        NIResetAllocationSeam();
        EXPECT_EQ(s, memFullErr) << i;
        EXPECT_EQ(list, nullptr) << i;
    }
}

// ---- Panel list ---------------------------------------------------------------------------------------------------

struct PanelCase {
    // Only the value 1 adds the fax panel; the table tries 2 to show that not just any non-zero
    // value will do.
    SInt16 supportPCFAX;
    SInt32 version;
    // False makes the system version query fail, which is treated like an old system.
    bool readable;
    std::vector<std::string> panels;
};
void PrintTo(const PanelCase& c, std::ostream* os) { *os << "fax " << c.supportPCFAX << " version " << std::hex << c.version << (c.readable ? "" : " unreadable"); }


// Uses WithParamInterface, not TestWithParam, because EntryPoints already brings in the gtest base
// class and a second copy would make it ambiguous.
class PanelList : public EntryPoints, public ::testing::WithParamInterface<PanelCase> {};

const std::string kQuality = "Norvane/OrelPro_Color/qualitypanel-pde.plugin";
const std::string kColour = "Norvane/OrelPro_Color/colorpanel-pde.plugin";
const std::string kFax = "Norvane/OrelPro_Color/faxoutput-pde.plugin";
const std::string kFaxP = "Norvane/OrelPro_Color/faxoutput-pde-p.plugin";

TEST_P(PanelList, FaxPanelOnlyForAFaxModelAndByTheSystemVersion) {
    const PanelCase& p = GetParam();
    Context c(io);
    // Written straight into the context, so the panel choice is tested without asking a device for
    // its ID.
    c.data().supportPCFAX = p.supportPCFAX;
    NISetSystemVersion(p.version, p.readable);
    CFArrayRef paths = nullptr;
    ASSERT_EQ(CreatePrintingDialogExtensionsPaths(c.get(), &paths), noErr);
    CFPtr<CFArrayRef> owned(paths);
    EXPECT_EQ(strings(paths), p.panels);
}

// The boundary is 0x1020: with the fax flag at 1, 0x1020 gives kFax and 0x101F gives kFaxP. The
// same 0x1020 gives kFaxP when it cannot be read. With the flag at 0 or 2 the version plays no
// part, as only the two common panels are listed.
INSTANTIATE_TEST_SUITE_P(Cases, PanelList,
                         ::testing::Values(PanelCase{0, 0x1020, true, {kQuality, kColour}},
                                           PanelCase{1, 0x1020, true, {kQuality, kColour, kFax}},
                                           PanelCase{1, 0x1039, true, {kQuality, kColour, kFax}},
                                           PanelCase{1, 0x101F, true, {kQuality, kColour, kFaxP}},
                                           PanelCase{1, 0x1000, true, {kQuality, kColour, kFaxP}},
                                           PanelCase{1, 0x1020, false, {kQuality, kColour, kFaxP}},
                                           PanelCase{2, 0x1020, true, {kQuality, kColour}}));

TEST_F(EntryPoints, PanelListBeforeAndAfterIdentification) {
    // One version from each side of the boundary, so the changes of the fax flag are followed with
    // both fax panels.
    for (SInt32 version : {0x101F, 0x1020}) {
        SCOPED_TRACE(version);
        NISetSystemVersion(version, true);
        const std::string fax = version == 0x1020 ? kFax : kFaxP;
        Context c(io);
        auto panels = [&] {
            CFArrayRef paths = nullptr;
            // Must be EXPECT, not ASSERT: a fatal gtest assertion returns without a value, which
            // does not compile in a lambda that returns one.
            EXPECT_EQ(CreatePrintingDialogExtensionsPaths(c.get(), &paths), noErr);
            CFPtr<CFArrayRef> owned(paths);
            return strings(paths);
        };
        const std::vector<std::string> plain = {kQuality, kColour};
        const std::vector<std::string> withFax = {kQuality, kColour, fax};
        EXPECT_EQ(panels(), plain);  // right after Initialize

        // CreatePrinterTickets is used here for its side effect: it asks the device for its ID and
        // updates the fax flag in the context. The template itself is thrown away.
        auto identify = [&](const char* deviceID) {
            io.setDeviceID(deviceID);
            PMTemplateRef t = nullptr;
            const OSStatus s = CreatePrinterTickets(c.get(), nullptr, &t);
            PMTemplateDelete(&t);
            return s;
        };
        EXPECT_EQ(identify("MDL:TXM-610C;"), noErr);
        EXPECT_EQ(panels(), withFax);
        EXPECT_EQ(identify("MDL:RPV-605C;"), noErr);  // a model without fax
        EXPECT_EQ(panels(), plain);
        EXPECT_EQ(identify("MDL:TXM-630C;"), noErr);
        EXPECT_EQ(identify("MDL:UNKNOWN;"), kPMModelNotSupported);  // the flag keeps its value
        EXPECT_EQ(panels(), withFax);

        // BeginJob identifies too.
        io.setDeviceID("MDL:RPV-605C;");
        // The module's own format keeps the engine out of it; only the identification matters
        // here.
        JobTicket job(kOwnFormat);
        PMTicketRef setup = nullptr;
        EXPECT_EQ(BeginJob(c.get(), io.jobContext(), job.get(), &setup), noErr);
        PMTicketReleaseAndClear(&setup);
        EXPECT_EQ(panels(), plain);
        EXPECT_EQ(EndJob(c.get(), io.jobContext()), noErr);
    }
}

TEST_F(EntryPoints, PanelListFailures) {
    CFArrayRef paths = reinterpret_cast<CFArrayRef>(this);
    EXPECT_EQ(CreatePrintingDialogExtensionsPaths(nullptr, &paths), kPMNoContext);
    Context c(io);
    // A missing place for the result is reported as memFullErr here, whereas the printer browser
    // answers paramErr for it.
    EXPECT_EQ(CreatePrintingDialogExtensionsPaths(c.get(), nullptr), memFullErr);
    NIFailNthAllocation(1);
    EXPECT_EQ(CreatePrintingDialogExtensionsPaths(c.get(), &paths), memFullErr);
    EXPECT_EQ(paths, nullptr);
}

// ---- BeginJob -----------------------------------------------------------------------------------------------------

class BeginJobTest : public EntryPoints {
protected:
    // Releases the ticket of the previous call first, so one test can begin several jobs without
    // leaking, and setup is null when BeginJob is entered.
    OSStatus begin(const JobTicket& job) {
        PMTicketReleaseAndClear(&setup);
        return BeginJob(context.get(), io.jobContext(), job.get(), &setup);
    }
    void TearDown() override {
        PMTicketReleaseAndClear(&setup);
        EntryPoints::TearDown();
    }
    // Constructed before SetUp runs, so Initialize is called before the bundle is made and the
    // device ID is set. It is destroyed before the base fixture's engine and io, which Terminate
    // may still need.
    Context context{io};
    PMTicketRef setup = nullptr;
};

TEST_F(BeginJobTest, RasterJobIdentifiesOpensTheConnectionStartsTheEngineAndOpensTheResourceMap) {
    JobTicket job(kRaster);
    ASSERT_EQ(begin(job), noErr);
    PrivateData& c = context.data();
    // The model number is the position in the build's list, counted from 1: TXM-610C, TXM-630C,
    // RPV-605C. The fixture's device is the second; 0 means that no model was identified.
    EXPECT_EQ(c.sParam.modelNum, 2);
    EXPECT_EQ(c.sParam.language, 0);  // the job record's print language, set by the settings conversion
    EXPECT_EQ(c.supportPCFAX, 1);
    EXPECT_EQ(io.openCount(), 2);  // the identification's and the job's
    EXPECT_EQ(io.closeCount(), 1);
    EXPECT_TRUE(io.isOpen());
    EXPECT_EQ(io.attributeQueries(), 1);
    ASSERT_EQ(engine.calls.size(), 1u);
    EXPECT_EQ(engine.calls[0].what, "start");
    EXPECT_EQ(engine.calls[0].paperType, 1);  // defaults when the ticket has no paper type or quality
    EXPECT_EQ(engine.calls[0].quality, 8);
    ASSERT_NE(setup, nullptr);
    double res = 0;
    EXPECT_EQ(PMTicketGetDouble(setup, kPMTopLevel, kPMTopLevel,
                                CFSTR("com.apple.print.ConverterSetup.PMConversionResHorizontal"), &res),
              noErr);
    // Follows from language 0 and the default quality 8.
    EXPECT_EQ(res, 300);
    EXPECT_NE(c.bundleRef, nullptr);
    EXPECT_GT(c.resFile, 0);
    // BeginJob leaves the job's resource map as the current resource file.
    EXPECT_EQ(CurResFile(), c.resFile);

    EXPECT_EQ(EndJob(context.get(), io.jobContext()), noErr);
    EXPECT_EQ(engine.names(), (std::vector<std::string>{"start", "stop"}));
    EXPECT_FALSE(io.isOpen());
    EXPECT_EQ(c.ioProcs.PMIOOpenProc, nullptr);
    EXPECT_EQ(c.ioProcs.PMIOCloseProc, nullptr);
    EXPECT_EQ(c.resFile, 0);
}

TEST_F(BeginJobTest, PaperTypeAndQualityOfTheTicketReachTheEngineAndTheConverterSetup) {
    JobTicket job(kRaster);
    job.set(CFSTR("com.apple.print.PrintSettings.PMPaperType"), 3);
    job.set(kPMNorvaneQualityKey, 13);
    // A number is accepted as profile ID; an item of another type would end the job, as a later
    // test shows.
    job.set(CFSTR("com.apple.print.PrintSettings.PMColorSyncProfileID"), 7);
    ASSERT_EQ(begin(job), noErr);
    ASSERT_EQ(engine.calls.size(), 1u);
    EXPECT_EQ(engine.calls[0].paperType, 3);
    EXPECT_EQ(engine.calls[0].quality, 13);
    double res = 0;
    PMTicketGetDouble(setup, kPMTopLevel, kPMTopLevel, CFSTR("com.apple.print.ConverterSetup.PMConversionResVertcial"),
                      &res);
    // Quality 13 with language 0 gives 600, where the default quality would give 300, so the value
    // did come from the ticket.
    EXPECT_EQ(res, 600);
}

TEST_F(BeginJobTest, OwnFormatStartsNoEngineAndPrintJobSendsNothing) {
    JobTicket job(kOwnFormat);
    ASSERT_EQ(begin(job), noErr);
    EXPECT_TRUE(engine.calls.empty());
    EXPECT_TRUE(io.isOpen());
    // For this format PrintJob succeeds without sending anything, while PrintPage, which serves
    // raster jobs, refuses it.
    EXPECT_EQ(PrintJob(context.get(), io.jobContext(), job.get(), nullptr), noErr);
    EXPECT_EQ(PrintPage(context.get(), io.jobContext(), job.get(), nullptr), kPMDocumentFormatNotSupported);
    EXPECT_EQ(EndJob(context.get(), io.jobContext()), noErr);
    EXPECT_EQ(engine.names(), std::vector<std::string>{"stop"});  // which finds no engine
    EXPECT_FALSE(io.isOpen());
    EXPECT_TRUE(io.captured().empty());
}

struct FormatCase {
    const char* format;  // null: no format item
    // The status expected from BeginJob.
    OSStatus status;
};
void PrintTo(const FormatCase& c, std::ostream* os) { *os << (c.format ? "\"" + std::string(c.format) + "\"" : std::string("(none)")); }


class DocumentFormat : public BeginJobTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(DocumentFormat, OnlyTheTwoWholeNamesAreAccepted) {
    const FormatCase& f = GetParam();
    JobTicket job(f.format);
    EXPECT_EQ(begin(job), f.status);
    // The device is identified before the format is looked at, so a refused format still costs one
    // open and one close, but nothing of the job itself has been set up.
    if (f.status != noErr) {
        EXPECT_EQ(setup, nullptr);
        EXPECT_FALSE(io.isOpen());     // the job's connection was never opened
        EXPECT_EQ(io.openCount(), 1);  // only the identification's
        EXPECT_TRUE(engine.calls.empty());
        EXPECT_EQ(context.data().resFile, 0);
    }
}

// The refused names are one cut short, one with an extra character, one with a trailing space, one
// in capitals and an empty one, so the comparison is exact over the whole string. A ticket without
// the item gives the status of the failed lookup instead.
INSTANTIATE_TEST_SUITE_P(Cases, DocumentFormat,
                         ::testing::Values(FormatCase{"application/vnd.apple.printing-raster", noErr},
                                           FormatCase{"application/vnd.norvane.printing-ncl", noErr},
                                           FormatCase{"application/vnd.apple.printing-rast", -30895},
                                           FormatCase{"application/vnd.apple.printing-raster2", -30895},
                                           FormatCase{"application/vnd.norvane.printing-ncl ", -30895},
                                           FormatCase{"APPLICATION/VND.APPLE.PRINTING-RASTER", -30895},
                                           FormatCase{"", -30895}, FormatCase{nullptr, kPMKeyNotFound}));

// One device ID under one build configuration, with what BeginJob must return and leave in the
// context. The ID is a std::string because some rows build it with Long.
struct IdentifyCase {
    const char* configuration;
    std::string deviceID;
    OSStatus status;
    SInt16 modelNum;
    SInt16 supportPCFAX;  // after the call; the context starts at 0
};
void PrintTo(const IdentifyCase& c, std::ostream* os) { *os << c.configuration << " " << (c.deviceID.size() > 40 ? std::to_string(c.deviceID.size()) + " characters" : "\"" + c.deviceID + "\""); }


class BeginJobIdentification : public BeginJobTest, public ::testing::WithParamInterface<IdentifyCase> {};

TEST_P(BeginJobIdentification, ModelNumberFaxFlagAndStatus) {
    const IdentifyCase& p = GetParam();
    // Selects the build whose model list is searched and puts the previous one back when the test
    // ends, even after a failed assertion.
    UseConfiguration use(p.configuration);
    io.setDeviceID(p.deviceID);
    JobTicket job(kOwnFormat);
    EXPECT_EQ(begin(job), p.status);
    EXPECT_EQ(context.data().sParam.modelNum, p.modelNum);
    EXPECT_EQ(context.data().supportPCFAX, p.supportPCFAX);
    if (p.status == kPMModelNotSupported) {
        // Still at its initial value: a refused model ends BeginJob before the settings conversion
        // sets the language.
        EXPECT_EQ(context.data().sParam.language, 0);
        EXPECT_FALSE(io.isOpen());  // closed again
        EXPECT_EQ(io.closeCount(), 1);
        EXPECT_EQ(setup, nullptr);
    }
}

// Pads on the left so that the tail stays at the end: Long(254, "MDL:TXM-630C;") is 241 times x
// followed by the 13 characters of the tag. The length must not be less than the tail's, or the
// unsigned subtraction wraps around.
std::string Long(std::size_t length, const std::string& tail) { return std::string(length - tail.size(), 'x') + tail; }

// The ID is searched for the build's tags in list order and without regard to case, so an ID with
// three tags gives TXM-610C, number 1, although it comes last in the ID. The closing semicolon
// belongs to the tag, which is why TXM-610CX does not match. An ID of 254 characters is still
// searched, one of 255 is not.
INSTANTIATE_TEST_SUITE_P(
    Cases, BeginJobIdentification,
    ::testing::Values(IdentifyCase{"printmod-qnmini", "MFG:Norvane;MDL:txm-630c;", noErr, 2, 1},
                      IdentifyCase{"printmod-qnmini", "MDL:TXM-630C;MDL:RPV-605C;MDL:TXM-610C;", noErr, 1, 1},
                      IdentifyCase{"printmod-qnmini", "MDL:RPV-605C;", noErr, 3, 0},
                      IdentifyCase{"printmod-qnmini", "MDL:TXM-610CX;", -27, 0, 0},
                      IdentifyCase{"printmod-qnmini", "MDL:TXM-110;", -27, 0, 0},
                      // Too long, or not Mac Roman: no model check, the job goes on with model number 0.
                      IdentifyCase{"printmod-qnmini", Long(255, "MDL:TXM-630C;"), noErr, 0, 0},
                      IdentifyCase{"printmod-qnmini", Long(300, "MDL:NONE;"), noErr, 0, 0},
                      IdentifyCase{"printmod-qnmini", "MDL:NONE;\xE4\xB8\xAD", noErr, 0, 0},
                      IdentifyCase{"printmod-qnmini", Long(254, "MDL:TXM-630C;"), noErr, 2, 1},
                      IdentifyCase{"printmod-qnmini-jp", "MDL:TXM-115CL;", noErr, 1, 1},
                      IdentifyCase{"printmod-qnm-jp", "MDL:TXM-720J;", noErr, 1, 1},
                      IdentifyCase{"printmod-qnm", "MDL:TXM-84;", noErr, 2, 1},
                      // The placeholder is found, sets its fax flag, and is refused by its language.
                      IdentifyCase{"printmod-qnl", "MDL:TXM-XXXX;", -27, 0, 0},
                      IdentifyCase{"printmod-qnl", "MDL:TXM-62;", noErr, 5, 1},
                      IdentifyCase{"printmod-qr6", "MDL:TXM-945J;", noErr, 8, 0}));

TEST_F(BeginJobTest, IdentificationFailuresOfTheIOModule) {
    JobTicket job(kOwnFormat);
    // When the open fails there is nothing to query and nothing to close, and the counters stay at
    // 0.
    io.failOpen(-36);
    EXPECT_EQ(begin(job), -36);
    EXPECT_EQ(io.openCount(), 0);
    EXPECT_EQ(io.closeCount(), 0);
    EXPECT_EQ(io.attributeQueries(), 0);
    io.failOpen(noErr);

    io.failDeviceID(-9);
    EXPECT_EQ(begin(job), -9);
    EXPECT_EQ(io.closeCount(), 1);  // opened for the query, closed again
    EXPECT_FALSE(io.isOpen());
    EXPECT_EQ(context.data().sParam.modelNum, 0);
    io.failDeviceID(noErr);

    // Order of precedence: a failed close turns a successful identification into a failure, but it
    // does not replace an earlier refusal of the model.
    io.failClose(-10);
    EXPECT_EQ(begin(job), -10);  // the identification succeeded, so its close counts
    EXPECT_EQ(setup, nullptr);
    io.setDeviceID("MDL:NONE;");
    EXPECT_EQ(begin(job), -27);  // a refused model is what is reported, not the close
}

TEST_F(BeginJobTest, AContextWithoutIOProceduresIsRefusedNotCalled) {
    PMContext pm = nullptr;
    // Initialize accepts missing I/O procedures; it is the later calls that have to notice.
    ASSERT_EQ(Initialize(nullptr, io.jobContext(), nullptr, nullptr, &pm), noErr);
    JobTicket job(kOwnFormat);
    EXPECT_EQ(BeginJob(pm, io.jobContext(), job.get(), &setup), paramErr);
    EXPECT_EQ(EndJob(pm, io.jobContext()), paramErr);
    PMTemplateRef t = nullptr;
    // The same lack of procedures comes back from CreatePrinterTickets as an unsupported model,
    // not as paramErr.
    EXPECT_EQ(CreatePrinterTickets(pm, nullptr, &t), kPMModelNotSupported);
    EXPECT_EQ(Terminate(&pm, nullptr), noErr);
}

TEST_F(BeginJobTest, TicketItemsThatCannotBeReadTakeTheirDefaults) {
    JobTicket job(kRaster);
    // Quality falls back to 8 and paper type to 1, the same values as when the items are absent.
    job.set(kPMNorvaneQualityKey, CFSTR("high"));  // an item of another type cannot be read either
    job.set(CFSTR("com.apple.print.PrintSettings.PMPaperType"), CFSTR("plain"));
    ASSERT_EQ(begin(job), noErr);
    ASSERT_EQ(engine.calls.size(), 1u);
    EXPECT_EQ(engine.calls[0].paperType, 1);
    EXPECT_EQ(engine.calls[0].quality, 8);
}

TEST_F(BeginJobTest, AProfileIdThatCannotBeReadIsTheResult) {
    JobTicket job(kRaster);
    // In contrast to quality and paper type, a profile ID of the wrong type has no default: it
    // ends the job before the engine is started.
    job.set(CFSTR("com.apple.print.PrintSettings.PMColorSyncProfileID"), CFSTR("seven"));
    EXPECT_EQ(begin(job), paramErr);
    EXPECT_EQ(setup, nullptr);
    EXPECT_TRUE(engine.calls.empty());
}

TEST_F(BeginJobTest, NoPlaceForTheConverterSetup) {
    JobTicket job(kRaster);
    // The missing place is noticed before the engine is started and leaves no connection open.
    EXPECT_EQ(BeginJob(context.get(), io.jobContext(), job.get(), nullptr), kPMNoConverterSetupResult);
    EXPECT_TRUE(engine.calls.empty());
    EXPECT_FALSE(io.isOpen());
}

TEST_F(BeginJobTest, FaxJobWithoutDestinationsEndsBeforeAnythingIsOpenedOrSent) {
    JobTicket job(kRaster);
    // This value makes the job a fax job; without it the number key below would not matter.
    job.set(kPMNorvaneOutputKey, 2);
    job.set(kPMNorvaneNumberKey, 3);  // the typed number only, but there is none
    EXPECT_EQ(begin(job), paramErr);
    EXPECT_EQ(setup, nullptr);
    EXPECT_TRUE(engine.calls.empty());
    EXPECT_FALSE(io.isOpen());
    EXPECT_EQ(io.openCount(), 1);
    EXPECT_TRUE(io.captured().empty());
}

TEST_F(BeginJobTest, FaxJobGetsTheFaxResolutionAndItsDestinationsAreReleasedAtEndJob) {
    JobTicket job(kRaster);
    job.set(kPMNorvaneOutputKey, 2);
    job.set(kPMNorvaneNumberKey, 3);
    // Quality 11 would give 600 in an ordinary job. The fax settings put the language at 10, for
    // which the resolution is 198 whatever the quality.
    job.set(kPMNorvaneQualityKey, 11);
    job.set(kPMNorvaneStringKey, CFSTR("0123456789"));
    ASSERT_EQ(begin(job), noErr);
    EXPECT_EQ(context.data().sParam.language, 10);
    double res = 0;
    PMTicketGetDouble(setup, kPMTopLevel, kPMTopLevel,
                      CFSTR("com.apple.print.ConverterSetup.PMConversionResHorizontal"), &res);
    EXPECT_EQ(res, 198);
    // The context owns the fax numbers from BeginJob until EndJob, which releases them and clears
    // the pointer.
    EXPECT_NE(context.data().sParam.address[0].faxnum, nullptr);
    EXPECT_EQ(EndJob(context.get(), io.jobContext()), noErr);
    EXPECT_EQ(context.data().sParam.address[0].faxnum, nullptr);
}

TEST_F(BeginJobTest, EngineStartFailureOrRaiseIsTheResult) {
    JobTicket job(kRaster);
    engine.startResult = -108;
    EXPECT_EQ(begin(job), -108);
    EXPECT_EQ(setup, nullptr);  // made, then released with the failure
    EXPECT_EQ(context.data().resFile, 0);  // ends before the resource map
    EXPECT_TRUE(io.isOpen());              // open until EndJob
    engine.startResult = noErr;
    EXPECT_EQ(EndJob(context.get(), io.jobContext()), noErr);
    context.data().ioProcs = io.procs();  // a successful EndJob clears them

    // A raise returns its low 16 bits as a signed code, whatever the context in the high half.
    for (FAILCode raised : {MakeFAILCode(-108, 0), MakeFAILCode(-36, 1234), MakeFAILCode(-4, -1)}) {
        // The start result is noErr again by now, so the status can only come from the raise.
        // MakeFAILCode(-36, 1234), for example, must come back as plain -36.
        engine.startRaise = raised;
        EXPECT_EQ(begin(job), GetError(raised));
        EXPECT_EQ(setup, nullptr);
        EXPECT_EQ(context.data().resFile, 0);
        EXPECT_EQ(ExceptionChainHead(), nullptr);  // the outermost frame is gone again
        EXPECT_EQ(EndJob(context.get(), io.jobContext()), noErr);
        context.data().ioProcs = io.procs();
    }
}

TEST_F(BeginJobTest, ResourceMapStatusIsTheResult) {
    JobTicket job(kOwnFormat);
    // Overwrites the valid map that SetUp wrote. The bundle itself is still found, so bundleRef is
    // set although the map cannot be opened.
    bundle.writeFile("printmod-qnmini.rsrc", "not a resource map");
    EXPECT_EQ(begin(job), mapReadErr);
    EXPECT_EQ(setup, nullptr);
    EXPECT_NE(context.data().bundleRef, nullptr);
    EXPECT_EQ(context.data().resFile, 0);
    EXPECT_EQ(EndJob(context.get(), io.jobContext()), noErr);
    context.data().ioProcs = io.procs();
    bundle.removeFile("printmod-qnmini.rsrc");
    // A missing map file is told apart from a damaged one by its status.
    EXPECT_EQ(begin(job), fnfErr);
}

TEST(BeginJobWithoutBundle, NoBundleIsNoResourceMapAndNoFailure) {
    TestBundle search;  // a search path without this configuration's bundle
    // The identifier must be one that no other test makes a bundle for, because the platform
    // remembers a found bundle for the rest of the process.
    UseIdentifier use("printmod-qnmini", "entry-nobundle");
    ni::IOStandIn io;
    io.setDeviceID("MDL:TXM-610C;");
    FakeEngine engine;
    Context context(io);
    JobTicket job(kOwnFormat);
    PMTicketRef setup = nullptr;
    EXPECT_EQ(BeginJob(context.get(), io.jobContext(), job.get(), &setup), noErr);
    PMTicketReleaseAndClear(&setup);
    EXPECT_EQ(context.data().bundleRef, nullptr);
    EXPECT_EQ(context.data().resFile, 0);
    EXPECT_EQ(EndJob(context.get(), io.jobContext()), noErr);
}

// ---- PrintPage and EndJob --------------------------------------------------------------------------------------

TEST_F(BeginJobTest, PrintPageRunsThePageAndRestoresTheCallersResourceFile) {
    JobTicket job(kRaster);
    ASSERT_EQ(begin(job), noErr);
    // Makes something other than the job's map current, so the check below can tell whether
    // PrintPage put the caller's choice back.
    UseResFile(0);
    EXPECT_EQ(PrintPage(context.get(), io.jobContext(), job.get(), nullptr), noErr);
    EXPECT_EQ(CurResFile(), 0);
    engine.pageResult = -39;
    EXPECT_EQ(PrintPage(context.get(), io.jobContext(), job.get(), nullptr), -39);
    engine.pageResult = noErr;
    engine.pageRaise = MakeFAILCode(-108, 77);
    // This time the caller has the job's map current, and it must still be current after the page
    // was left by a raise.
    UseResFile(context.data().resFile);
    EXPECT_EQ(PrintPage(context.get(), io.jobContext(), job.get(), nullptr), -108);
    EXPECT_EQ(CurResFile(), context.data().resFile);
    EXPECT_EQ(ExceptionChainHead(), nullptr);
    EXPECT_EQ(engine.names(), (std::vector<std::string>{"start", "page", "page", "page"}));
    // The format is read again from the ticket given to PrintPage, not remembered from BeginJob.
    // Both tickets are refused before the engine is reached, so the call count stays at one start
    // and three pages.
    JobTicket other(kOwnFormat);
    EXPECT_EQ(PrintPage(context.get(), io.jobContext(), other.get(), nullptr), kPMDocumentFormatNotSupported);
    JobTicket none(nullptr);
    EXPECT_EQ(PrintPage(context.get(), io.jobContext(), none.get(), nullptr), kPMKeyNotFound);
    EXPECT_EQ(engine.calls.size(), 4u);
}

TEST_F(BeginJobTest, TemplateDuringAJobLeavesTheJobsResourceMapOpen) {
    JobTicket job(kRaster);
    ASSERT_EQ(begin(job), noErr);
    // Kept in a local because EndJob sets the context's copy to 0, and the number is needed
    // afterwards to test whether the map was closed.
    const SInt16 map = context.data().resFile;
    ASSERT_GT(map, 0);
    PMTemplateRef t = nullptr;
    ASSERT_EQ(CreatePrinterTickets(context.get(), nullptr, &t), noErr);
    PMTemplateDelete(&t);
    EXPECT_EQ(context.data().resFile, map);
    // Selecting a resource file is used as a probe: ResError gives noErr for an open one and
    // resFNotFound for one that was closed.
    UseResFile(map);
    EXPECT_EQ(ResError(), noErr);  // still open
    EXPECT_EQ(EndJob(context.get(), io.jobContext()), noErr);
    UseResFile(map);
    EXPECT_EQ(ResError(), resFNotFound);
}

TEST_F(BeginJobTest, EndJobCloseFailureKeepsTheProceduresButClosesTheResourceMap) {
    JobTicket job(kRaster);
    ASSERT_EQ(begin(job), noErr);
    // Only the close of the connection fails. That keeps the I/O procedures in the context, while
    // the resource map is closed as after a successful EndJob.
    io.failClose(-36);
    EXPECT_EQ(EndJob(context.get(), io.jobContext()), -36);
    EXPECT_NE(context.data().ioProcs.PMIOCloseProc, nullptr);
    EXPECT_EQ(context.data().resFile, 0);
}

TEST_F(BeginJobTest, EndJobWhoseEngineStopRaises) {
    JobTicket job(kRaster);
    ASSERT_EQ(begin(job), noErr);
    const SInt16 map = context.data().resFile;
    engine.stopRaise = MakeFAILCode(-50, 9);
    // The raised code -50 is paramErr; the second number given to MakeFAILCode does not show in
    // the result.
    EXPECT_EQ(EndJob(context.get(), io.jobContext()), paramErr);
    // The job's connection is closed all the same (nothing else would close it), but the procedures are kept as
    // after any failed EndJob...
    EXPECT_FALSE(io.isOpen());
    // Comparing the counts covers both connections, the one of the identification and the one of
    // the job.
    EXPECT_EQ(io.closeCount(), io.openCount());
    EXPECT_NE(context.data().ioProcs.PMIOCloseProc, nullptr);
    EXPECT_EQ(context.data().resFile, 0);  // ...and the resource map was closed
    UseResFile(map);
    EXPECT_EQ(ResError(), resFNotFound);
}

TEST_F(BeginJobTest, EndJobWhoseEngineStopFailsStillClosesTheConnection) {
    JobTicket job(kRaster);
    ASSERT_EQ(begin(job), noErr);
    // Two failures are set up at once, with different codes, to show which of them EndJob reports.
    engine.stopResult = -1;
    io.failClose(-36);
    // The engine's failure is the result, not the close's.
    EXPECT_EQ(EndJob(context.get(), io.jobContext()), -1);
    EXPECT_FALSE(io.isOpen());
    EXPECT_NE(context.data().ioProcs.PMIOCloseProc, nullptr);
    engine.stopResult = noErr;
}

TEST_F(BeginJobTest, EndJobAfterAFailedBeginJobStillClosesTheConnection) {
    io.setDeviceID("MDL:NONE;");
    JobTicket job(kRaster);
    EXPECT_EQ(begin(job), -27);
    EXPECT_EQ(EndJob(context.get(), io.jobContext()), noErr);
    EXPECT_EQ(engine.names(), std::vector<std::string>{"stop"});
    // One close belongs to the identification, the other to EndJob, which closes although the
    // job's own connection was never opened. The engine's stop is called just as unconditionally.
    EXPECT_EQ(io.closeCount(), 2);
}

TEST_F(BeginJobTest, OutOfMemoryAnywhereInBeginJobIsReportedAndEndJobReleasesEverything) {
    JobTicket job(kRaster);
    // A fax job with a typed number, so that the allocations for the destinations are among those
    // made to fail.
    job.set(kPMNorvaneOutputKey, 2);
    job.set(kPMNorvaneNumberKey, 3);
    job.set(kPMNorvaneStringKey, CFSTR("0123"));
    ASSERT_EQ(begin(job), noErr);  // the platform finds the bundle once
    ASSERT_EQ(EndJob(context.get(), io.jobContext()), noErr);
    // The EndJob before has cleared the procedures; without them the next BeginJob would return
    // paramErr.
    context.data().ioProcs = io.procs();
    NIResetAllocationSeam();
    ASSERT_EQ(begin(job), noErr);
    // Read before EndJob, so that n holds the allocations of BeginJob alone.
    const long n = NIAllocationCount();
    ASSERT_EQ(EndJob(context.get(), io.jobContext()), noErr);
    ASSERT_GT(n, 0);
    for (long i = 1; i <= n; ++i) {
        const PMIOProcs procs = io.procs();
        context.data().ioProcs = procs;  // a successful EndJob cleared them
        NIFailNthAllocation(i);
        const OSStatus s = begin(job);
        // Takes back the failure before EndJob runs, so the cleanup is not disturbed by it.
        NIResetAllocationSeam();
        EXPECT_EQ(s, memFullErr) << i;
        EXPECT_EQ(setup, nullptr) << i;
        // Needed after every pass, since BeginJob may have stopped with the connection open or the
        // destinations allocated, and the next pass must start clean. Its status is not checked.
        EndJob(context.get(), io.jobContext());
    }
}

}  // namespace
