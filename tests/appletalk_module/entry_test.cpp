// The entry points of an AppleTalk printer module (printmod-qnmat's host library), with an engine stand-in: the
// one browser entry, the printer's name out of the address, identification by the make-and-model name, and no use
// of the print system's I/O procedures.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

#include "entry_test_util.h"

using namespace entrytest;

namespace {

const char* kRaster = "application/vnd.apple.printing-raster";
const char* kOwnFormat = "application/vnd.norvane.printing-ncl";

class ATEntry : public ::testing::Test {
protected:
    void SetUp() override {
        bundle.make("printmod-qnmat");
        bundle.writeFile("ZqOrelColor.icns", std::string("icns\0\0\0\x08", 8));
        NIResetAllocationSeam();
    }
    void TearDown() override { NIResetAllocationSeam(); }
    TestBundle bundle;
    ni::IOStandIn io;
    FakeEngine engine;
};

CFPtr<CFDataRef> Address(const std::string& bytes) {
    return CFPtr<CFDataRef>(
        CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(bytes.data()), static_cast<CFIndex>(bytes.size())));
}

// ---- Printer browser ----------------------------------------------------------------------------------------------

TEST_F(ATEntry, BrowserOffersOneEntryForTheNameTypeInAnyLetterCase) {
    for (const char* type : {"AppleTalk", "appletalk", "APPLETALK", "aPPLEtALK"}) {
        CFArrayRef list = nullptr;
        ASSERT_EQ(CreatePrinterBrowserModuleInfo(str(type).get(), &list), noErr) << type;
        CFPtr<CFArrayRef> owned(list);
        ASSERT_EQ(CFArrayGetCount(list), 1);
        auto d = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(list, 0));
        EXPECT_EQ(CFDictionaryGetCount(d), 3);  // no device id
        EXPECT_EQ(utf8(CFDictionaryGetValue(d, CFSTR("Printer Browser Kind"))), "Norvane Ink 1.25");
        EXPECT_EQ(utf8(CFDictionaryGetValue(d, CFSTR("Printer Browser Info"))), "Norvane_Ink");
        auto icon = static_cast<CFDataRef>(CFDictionaryGetValue(d, CFSTR("Printer Browser Icons")));
        ASSERT_NE(icon, nullptr);
        EXPECT_EQ(CFDataGetLength(icon), 8);
    }
}

TEST_F(ATEntry, BrowserRefusals) {
    for (const char* type : {"USB", "AppleTalk ", "Apple", ""}) {
        CFArrayRef list = reinterpret_cast<CFArrayRef>(this);
        EXPECT_EQ(CreatePrinterBrowserModuleInfo(str(type).get(), &list), kPMConnectionTypeNotSupported) << type;
        EXPECT_EQ(list, nullptr);
    }
    CFArrayRef list = reinterpret_cast<CFArrayRef>(this);
    EXPECT_EQ(CreatePrinterBrowserModuleInfo(nullptr, &list), kPMConnectionTypeNotSupported);
    EXPECT_EQ(CreatePrinterBrowserModuleInfo(CFSTR("AppleTalk"), nullptr), paramErr);
    bundle.removeFile("ZqOrelColor.icns");
    EXPECT_EQ(CreatePrinterBrowserModuleInfo(CFSTR("AppleTalk"), &list), memFullErr);
    EXPECT_EQ(list, nullptr);
}

TEST_F(ATEntry, BrowserOutOfMemoryAtEachStepGivesNoList) {
    CFArrayRef list = nullptr;
    ASSERT_EQ(CreatePrinterBrowserModuleInfo(CFSTR("AppleTalk"), &list), noErr);  // the bundle is found once
    CFRelease(list);
    NIResetAllocationSeam();
    ASSERT_EQ(CreatePrinterBrowserModuleInfo(CFSTR("AppleTalk"), &list), noErr);
    CFRelease(list);
    const long n = NIAllocationCount();
    ASSERT_GT(n, 0);
    for (long i = 1; i <= n; ++i) {
        NIFailNthAllocation(i);
        list = reinterpret_cast<CFArrayRef>(this);
        const OSStatus s = CreatePrinterBrowserModuleInfo(CFSTR("AppleTalk"), &list);
        NIResetAllocationSeam();
        EXPECT_EQ(s, memFullErr) << i;
        EXPECT_EQ(list, nullptr) << i;
    }
}

// ---- The printer's name -----------------------------------------------------------------------------------------

struct NameCase {
    std::string address;  // the printer address's bytes
    OSStatus status;
    std::string name;
};
void PrintTo(const NameCase& c, std::ostream* os) { *os << '"' << c.address.substr(0, 40) << '"'; }

class PrinterName : public ATEntry, public ::testing::WithParamInterface<NameCase> {};

TEST_P(PrinterName, TakenFromTheAddressWholeOrRefused) {
    const NameCase& c = GetParam();
    const PMIOProcs procs = io.procs();
    PMContext pm = reinterpret_cast<PMContext>(this);
    const OSStatus s = Initialize(Address(c.address).get(), io.jobContext(), &procs, nullptr, &pm);
    EXPECT_EQ(s, c.status);
    if (c.status != noErr) {
        EXPECT_EQ(pm, nullptr);
        return;
    }
    ASSERT_NE(pm, nullptr);
    EXPECT_EQ(std::string(nvContext(pm)->sParam.printerName), c.name);
    Terminate(&pm, nullptr);
}

const std::string kLongest(59, 'n');

INSTANTIATE_TEST_SUITE_P(
    Cases, PrinterName,
    ::testing::Values(NameCase{"pap://Office:Norvane_Ink@Third Floor", noErr, "Office:Norvane_Ink"},
                      NameCase{"pap://Office", noErr, "Office"},
                      NameCase{"pap://Caf\x8E:Norvane_Ink@*", noErr, "Caf\x8E:Norvane_Ink"},  // Mac Roman, kept
                      NameCase{"usb://Office", noErr, ""},
                      NameCase{"", noErr, ""},
                      NameCase{"pap", noErr, ""},
                      NameCase{"pap://" + kLongest + "@Zone", noErr, kLongest},
                      NameCase{"pap://" + kLongest + "n@Zone", paramErr, ""},  // 60: refused, not cut
                      NameCase{"pap://" + std::string(2000, 'x'), paramErr, ""},
                      NameCase{std::string(1500, ' ') + "pap://Far", noErr, "Far"},  // past 1023 characters
                      NameCase{std::string("pap://Front\0Back", 16), paramErr, ""}));

TEST_F(ATEntry, NoAddressGivesAnEmptyName) {
    Context c(io);
    EXPECT_STREQ(c.data().sParam.printerName, "");
}

// ---- Identification and the job ------------------------------------------------------------------------------

struct ModelCase {
    const char* makeAndModel;  // null: the ticket carries none
    OSStatus status;
    SInt16 modelNum;
    SInt16 fax;
};
void PrintTo(const ModelCase& c, std::ostream* os) { *os << (c.makeAndModel ? c.makeAndModel : "<none>"); }

class Identification : public ATEntry, public ::testing::WithParamInterface<ModelCase> {};

TEST_P(Identification, ByTheMakeAndModelNameOfTheJobTicket) {
    const ModelCase& c = GetParam();
    Context context(io);
    context.data().supportPCFAX = 7;  // shows whether the step set it
    JobTicket job(kRaster);
    if (c.makeAndModel != nullptr) {
        PMTicketSetCFString(job.get(), kClient, CFSTR("com.apple.print.PrinterInfo.PMMakeAndModelName"),
                            str(c.makeAndModel).get(), false);
    }
    PMTicketRef setup = nullptr;
    EXPECT_EQ(BeginJob(context.get(), io.jobContext(), job.get(), &setup), c.status);
    EXPECT_EQ(context.data().sParam.modelNum, c.modelNum);
    EXPECT_EQ(context.data().supportPCFAX, c.fax);
    if (c.status == noErr) {
        ASSERT_NE(setup, nullptr);
        EXPECT_EQ(engine.names(), std::vector<std::string>{"start"});
        EXPECT_EQ(EndJob(context.get(), io.jobContext()), noErr);
        EXPECT_EQ(engine.names(), (std::vector<std::string>{"start", "stop"}));
    } else {
        EXPECT_EQ(setup, nullptr);
        EXPECT_TRUE(engine.calls.empty());
    }
    PMTicketReleaseAndClear(&setup);
    // The print system's I/O procedures are never used: the module has its own connection.
    EXPECT_EQ(io.openCount(), 0);
    EXPECT_EQ(io.closeCount(), 0);
    EXPECT_EQ(io.attributeQueries(), 0);
    EXPECT_TRUE(io.captured().empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, Identification,
                         ::testing::Values(ModelCase{"TXM-720C", noErr, 1, 1},  // the build's own fixed name
                                           ModelCase{"txm-84", noErr, 2, 1},
                                           ModelCase{"TXM-720J", kPMModelNotSupported, 0, 7},
                                           ModelCase{"", kPMModelNotSupported, 0, 7},
                                           ModelCase{nullptr, noErr, 0, 7}));  // unidentified, not refused

TEST_F(ATEntry, TicketsNameTheFixedModelAndItsFaxPanel) {
    Context context(io);
    PMTicketRef info = nullptr;
    PMTemplateRef tmpl = nullptr;
    ASSERT_EQ(CreatePrinterTickets(context.get(), &info, &tmpl), noErr);
    TicketPtr ownedInfo(info);
    TemplatePtr ownedTemplate(tmpl);
    CFStringRef name = nullptr;
    ASSERT_EQ(PMTicketGetCFString(info, kPMTopLevel, kPMTopLevel, CFSTR("com.apple.print.PrinterInfo.PMMakeAndModelName"),
                                  &name),
              noErr);
    EXPECT_EQ(utf8(name), "TXM-720C");
    SInt32 language = 0;
    EXPECT_EQ(PMTemplateGetSInt32DefaultValue(tmpl, kPMNorvaneLanguageKey, &language), noErr);
    EXPECT_EQ(language, 3);
    EXPECT_EQ(context.data().supportPCFAX, 1);
    EXPECT_EQ(io.openCount(), 0);

    // The print system hands the printer-info ticket back inside the job's: the job finds the same model.
    JobTicket job(kRaster);
    ASSERT_EQ(PMTicketSetTicket(job.get(), info, kPMTopLevel), noErr);
    PMTicketRef setup = nullptr;
    EXPECT_EQ(BeginJob(context.get(), io.jobContext(), job.get(), &setup), noErr);
    EXPECT_EQ(context.data().sParam.modelNum, 1);
    PMTicketReleaseAndClear(&setup);
    EXPECT_EQ(EndJob(context.get(), io.jobContext()), noErr);
}

TEST_F(ATEntry, EndJobKeepsTheProceduresOnlyWhenStoppingFailed) {
    Context context(io);
    JobTicket job(kOwnFormat);
    PMTicketRef setup = nullptr;
    ASSERT_EQ(BeginJob(context.get(), io.jobContext(), job.get(), &setup), noErr);
    PMTicketReleaseAndClear(&setup);
    EXPECT_TRUE(engine.calls.empty());  // the module's own format starts no engine and opens nothing
    engine.stopResult = -36;
    EXPECT_EQ(EndJob(context.get(), io.jobContext()), -36);
    EXPECT_NE(context.data().ioProcs.PMIOWriteProc, nullptr);
    EXPECT_EQ(context.data().resFile, 0);
    engine.stopResult = noErr;
    EXPECT_EQ(EndJob(context.get(), io.jobContext()), noErr);
    EXPECT_EQ(context.data().ioProcs.PMIOWriteProc, nullptr);
    EXPECT_EQ(EndJob(nullptr, io.jobContext()), paramErr);
    EXPECT_EQ(BeginJob(nullptr, io.jobContext(), job.get(), &setup), kPMNoContext);
    EXPECT_EQ(io.closeCount(), 0);
}

}  // namespace
