// The converter-setup ticket: resolution by quality and job language, bands of 512 rows of 32-bit xRGB.
#include <gtest/gtest.h>

#include <ostream>

#include "entry_test_util.h"

using namespace entrytest;

namespace {

// Checks the ticket that nvCreateConverterSetup makes, first over a table of languages and
// qualities, then for calls that must fail. A table row pairs the two inputs with the resolution
// expected in both directions: the language is written into the context's private data, the
// quality is passed as an argument. The failure test counts the allocations of one good call and
// then makes them fail one at a time. The allocation seam lives outside the fixture objects, so it
// is reset around the tests.
struct ResolutionCase {
    SInt16 language;
    SInt32 quality;
    double resolution;
};
// Has to stand in the same namespace as ResolutionCase, since gtest finds it by argument-dependent
// lookup when it names a failing case.
void PrintTo(const ResolutionCase& c, std::ostream* os) { *os << "language " << c.language << " quality " << c.quality; }


class ConverterSetup : public ::testing::TestWithParam<ResolutionCase> {
protected:
    void SetUp() override { NIResetAllocationSeam(); }
    void TearDown() override { NIResetAllocationSeam(); }
    ni::IOStandIn io;
    Context context{io};
};

TEST_P(ConverterSetup, ItemsInOrderLockedWithTheResolution) {
    const ResolutionCase& c = GetParam();
    // The job ticket made below carries no language; the function takes it from the context, so it
    // has to be set before the call.
    context.data().sParam.language = c.language;
    JobTicket job;
    PMTicketRef t = nullptr;
    ASSERT_EQ(nvCreateConverterSetup(context.get(), job.get(), 1, c.quality, 0, &t), noErr);
    TicketPtr owned(t);
    CFStringRef type = nullptr;
    PMTicketGetType(t, &type);
    EXPECT_EQ(utf8(type), "com.apple.print.ConverterSetupTicket");
    CFArrayRef keys = nullptr;
    ASSERT_EQ(PMTicketCopyItemKeys(t, &keys), noErr);
    CFPtr<CFArrayRef> ownedKeys(keys);
    // The comparison covers the order as well as the names, and the value checks further down pick
    // their keys by position in this list.
    const std::vector<std::string> expected = {
        "com.apple.print.ConverterSetup.PMConversionResHorizontal",
        "com.apple.print.ConverterSetup.PMConversionResVertcial",
        "com.apple.print.ConverterSetup.PMBandingRequested",
        "com.apple.print.ConverterSetup.PMRequiredBandHeight",
        "com.apple.print.ConverterSetup.PMPixelFormat",
        "com.apple.print.ConverterSetup.PMPixelLayout",
    };
    ASSERT_EQ(strings(keys), expected);
    for (const std::string& key : expected) {
        Boolean locked = false;
        CFStringRef client = nullptr;
        PMTicketGetLockedState(t, kPMTopLevel, kPMTopLevel, str(key).get(), &locked);
        PMTicketGetClientID(t, kPMTopLevel, kPMTopLevel, str(key).get(), &client);
        EXPECT_TRUE(locked) << key;
        EXPECT_EQ(utf8(client), "printmod-qnmini") << key;
    }
    double h = 0, v = 0;
    PMTicketGetDouble(t, kPMTopLevel, kPMTopLevel, str(expected[0]).get(), &h);
    PMTicketGetDouble(t, kPMTopLevel, kPMTopLevel, str(expected[1]).get(), &v);
    EXPECT_EQ(h, c.resolution);
    EXPECT_EQ(v, c.resolution);
    Boolean banding = false;
    PMTicketGetBoolean(t, kPMTopLevel, kPMTopLevel, str(expected[2]).get(), &banding);
    EXPECT_TRUE(banding);
    SInt32 height = 0, format = 0, layout = 0;
    PMTicketGetSInt32(t, kPMTopLevel, kPMTopLevel, str(expected[3]).get(), &height);
    PMTicketGetSInt32(t, kPMTopLevel, kPMTopLevel, str(expected[4]).get(), &format);
    PMTicketGetSInt32(t, kPMTopLevel, kPMTopLevel, str(expected[5]).get(), &layout);
    EXPECT_EQ(height, 512);
    EXPECT_EQ(format, 16);
    EXPECT_EQ(layout, 2);
    EXPECT_EQ(nvConversionResolution(c.language, c.quality), c.resolution);
}

// With language 0, quality 8 gives 300, qualities 11, 13 and 15 give 600, and the other values
// tried, 0 and -8 among them, fall back to 150. Language 10 gives 198 whatever the quality here.
INSTANTIATE_TEST_SUITE_P(Cases, ConverterSetup,
                         ::testing::Values(ResolutionCase{0, 8, 300}, ResolutionCase{0, 11, 600},
                                           ResolutionCase{0, 13, 600}, ResolutionCase{0, 15, 600},
                                           ResolutionCase{0, 9, 150}, ResolutionCase{0, 12, 150},
                                           ResolutionCase{0, 0, 150}, ResolutionCase{0, -8, 150},
                                           ResolutionCase{10, 11, 198}, ResolutionCase{10, 8, 198},
                                           ResolutionCase{10, 1, 198}, ResolutionCase{4, 8, 300}));

TEST(ConverterSetupFailures, NoContextNoPlaceAndShortMemory) {
    ni::IOStandIn io;
    Context context(io);
    // A recognisable non-null value that is never dereferenced; it shows whether a call wrote to
    // t.
    PMTicketRef t = reinterpret_cast<PMTicketRef>(&io);
    EXPECT_EQ(nvCreateConverterSetup(nullptr, nullptr, 1, 8, 0, &t), paramErr);
    EXPECT_EQ(t, reinterpret_cast<PMTicketRef>(&io));  // nothing written
    EXPECT_EQ(nvCreateConverterSetup(context.get(), nullptr, 1, 8, 0, nullptr), kPMNoConverterSetupResult);
    NIResetAllocationSeam();
    ASSERT_EQ(nvCreateConverterSetup(context.get(), nullptr, 1, 8, 0, &t), noErr);
    PMTicketReleaseAndClear(&t);
    const long n = NIAllocationCount();
    // Keeps the loop below from passing with hardly anything to fail.
    ASSERT_GE(n, 7);
    // Unlike the call without a context, which leaves t alone, a call that runs out of memory must
    // set it to null.
    for (long i = 1; i <= n; ++i) {
        NIFailNthAllocation(i);
        t = reinterpret_cast<PMTicketRef>(&io);
        EXPECT_EQ(nvCreateConverterSetup(context.get(), nullptr, 1, 8, 0, &t), memFullErr) << i;
        EXPECT_EQ(t, nullptr) << i;
    }
    NIResetAllocationSeam();
}

}  // namespace
