// The built bundles: the resources they ship, their registered factory, and pmhost's browse and tickets commands
// on them.
#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>

#include "entry_test_util.h"
#include "run_command.h"

using namespace entrytest;

namespace {

const char* const kBundles[] = {"printmod-qnmini", "printmod-qnmini-jp"};

std::string BundlePath(const std::string& name) { return std::string(NI_BUNDLE_DIR) + "/" + name + ".plugin"; }

// A file that cannot be opened gives an empty string rather than an error, so a missing resource
// shows up only in what the caller checks about the content.
std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// The caller owns the parsed tree through the returned CFPtr. What Get and At hand out is borrowed
// from that tree, so the CFPtr has to outlive every value taken from it.
CFPtr<CFTypeRef> ParsePlist(const std::string& xml) {
    CFPtr<CFDataRef> data(CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(xml.data()), CFIndex(xml.size())));
    return CFPtr<CFTypeRef>(CFPropertyListCreateFromXMLData(nullptr, data.get(), kCFPropertyListImmutable, nullptr));
}

// Null or a value that is not a dictionary gives null, which lets lookups be nested: if an outer
// key is missing, the inner Get returns null too and the test fails on an expectation instead of
// crashing in CFGetTypeID.
CFTypeRef Get(CFTypeRef dict, const char* key) {
    if (dict == nullptr || CFGetTypeID(dict) != CFDictionaryGetTypeID()) return nullptr;
    return CFDictionaryGetValue(static_cast<CFDictionaryRef>(dict), str(key).get());
}

// Tolerates null and other types as Get does, but does not check the index. CFArrayGetValueAtIndex
// needs it to be below the count, so assert on Count first.
CFTypeRef At(CFTypeRef array, CFIndex i) {
    if (array == nullptr || CFGetTypeID(array) != CFArrayGetTypeID()) return nullptr;
    return CFArrayGetValueAtIndex(static_cast<CFArrayRef>(array), i);
}

// The -1 keeps a missing or wrongly typed value apart from an empty array, which counts 0.
CFIndex Count(CFTypeRef array) {
    return array != nullptr && CFGetTypeID(array) == CFArrayGetTypeID() ? CFArrayGetCount(static_cast<CFArrayRef>(array))
                                                                         : -1;
}

// ---- Shipped resources ---------------------------------------------------------------------------------------------

struct Row {
    std::string name;
    // Signed values in the order in which the resource row stores them; the comparison with the
    // built-in table is element by element.
    std::array<int, 8> rects;
};

// The built-in paper list as the product documentation gives it.
const Row kBuiltIn[] = {
    {"ZqLetter", {0, 0, 768, 576, -12, -18, 780, 594}},   {"ZqLegal", {0, 0, 984, 576, -12, -18, 996, 594}},
    {"ZqExecutive", {0, 0, 732, 487, -12, -18, 744, 504}}, {"ZqA4", {0, 0, 818, 559, -12, -18, 830, 577}},
    {"ZqA5", {0, 0, 561, 384, -12, -18, 583, 402}},       {"ZqB5", {0, 0, 649, 479, -28, -10, 681, 489}},
    {"ZqC5", {0, 0, 625, 424, -12, -18, 637, 441}},       {"ZqCom10", {0, 0, 660, 261, -12, -18, 672, 279}},
    {"ZqDL", {0, 0, 599, 276, -12, -18, 612, 294}},       {"ZqA6", {0, 0, 396, 261, -12, -18, 408, 279}},
    {"ZqMonarch", {0, 0, 516, 244, -12, -18, 528, 261}},  {"Zq3x5", {0, 0, 336, 180, -12, -18, 348, 198}},
    {"ZqOrgJ", {0, 0, 393, 162, -12, -18, 405, 180}},     {"ZqOrgK", {0, 0, 460, 235, -12, -17, 472, 252}},
    {"ZqOrgK", {0, 0, 588, 360, -12, -18, 600, 378}},
};

// The rows of a 'posx' resource, read here on their own: a big-endian count, then 32-byte rows.
std::vector<Row> DecodePapers(const std::uint8_t* p, std::size_t size) {
    // A list of 12 papers must be 2 + 32 * 12 = 386 bytes long. Each row holds a length byte, up
    // to 15 name characters, and from byte 16 eight big-endian 16-bit numbers.
    std::vector<Row> rows;
    EXPECT_GE(size, 2u);
    const std::size_t count = std::size_t(p[0]) << 8 | p[1];
    EXPECT_EQ(size, 2 + 32 * count);  // exactly the rows it claims
    // The second condition stops at the last whole row in the buffer. A count that is too large
    // has already failed the size expectation, which does not end the function, so the loop itself
    // must not run past the data.
    for (std::size_t i = 0; i < count && 2 + 32 * (i + 1) <= size; ++i) {
        const std::uint8_t* r = p + 2 + 32 * i;
        Row row;
        EXPECT_LE(r[0], 15);
        // The length is cut to 15 because the numbers start at byte 16; a larger length byte would
        // pull them into the name.
        row.name.assign(reinterpret_cast<const char*>(r + 1), std::min<std::size_t>(r[0], 15));
        // The bytes are joined as an unsigned value and then narrowed to a signed one: FF F4 gives
        // 0xFFF4, which becomes -12.
        for (int k = 0; k < 8; ++k) row.rects[std::size_t(k)] = int16_t(std::uint16_t(r[16 + 2 * k] << 8 | r[17 + 2 * k]));
        rows.push_back(row);
    }
    return rows;
}

// The parameter is the bundle name, which is also the name of its .rsrc file and of its build
// configuration.
class ShippedResources : public ::testing::TestWithParam<const char*> {};

TEST_P(ShippedResources, PaperListsAgreeWithTheBuiltInTable) {
    const std::string map = BundlePath(GetParam()) + "/Contents/Resources/" + GetParam() + ".rsrc";
    const SInt16 ref = NIOpenResFile(map.c_str());
    // This has to be fatal: without an open resource file the GetResource calls below would have
    // nothing of this bundle to look in.
    ASSERT_GT(ref, 0) << map;
    for (int id : {128, 129, 130, 131, 228, 229, 230, 231}) {
        SCOPED_TRACE(id);
        Handle h = GetResource(kPaperResourceType, SInt16(id));
        ASSERT_NE(h, nullptr);
        const std::vector<Row> rows =
            DecodePapers(reinterpret_cast<const std::uint8_t*>(*h), std::size_t(GetHandleSize(h)));
        EXPECT_FALSE(rows.empty());
        for (const Row& r : rows) {
            // A name may stand in the built-in table more than once, as ZqOrgK does with two
            // sizes, so a row agrees if it equals any entry of its name. The search therefore goes
            // on after a mismatch.
            bool named = false, agrees = false;
            for (const Row& b : kBuiltIn) {
                if (b.name != r.name) continue;
                named = true;
                agrees = agrees || b.rects == r.rects;
            }
            // A paper that the built-in table does not name passes; only a known name with
            // different rectangles fails.
            EXPECT_TRUE(!named || agrees) << r.name;
        }
    }
    // The list of the two-head machines outside Japan starts with US Letter, the Japanese one with A4.
    Handle outside = GetResource(kPaperResourceType, 131);
    Handle japan = GetResource(kPaperResourceType, 231);
    ASSERT_TRUE(outside && japan);
    EXPECT_EQ(DecodePapers(reinterpret_cast<const std::uint8_t*>(*outside), std::size_t(GetHandleSize(outside)))[0].name,
              "ZqLetter");
    EXPECT_EQ(DecodePapers(reinterpret_cast<const std::uint8_t*>(*japan), std::size_t(GetHandleSize(japan)))[0].name,
              "ZqA4");
    // Closed last, because the handles belong to the open resource file and are decoded up to this
    // point.
    CloseResFile(ref);
}

TEST_P(ShippedResources, ProfileListAndIcon) {
    const std::string resources = BundlePath(GetParam()) + "/Contents/Resources/";
    CFPtr<CFTypeRef> list = ParsePlist(ReadFile(resources + "PMColorDeviceProfiles.xml"));
    ASSERT_NE(list, nullptr);
    EXPECT_NE(Get(list.get(), "PMColorDeviceDefaultProfileID"), nullptr);
    CFTypeRef profiles = Get(list.get(), "PMColorDeviceProfiles");
    // Makes sure that there is an element 0 before the next check takes it.
    ASSERT_GE(Count(profiles), 1);
    EXPECT_EQ(sint32(Get(At(profiles, 0), "PMColorDeviceProfileID")),
              sint32(Get(list.get(), "PMColorDeviceDefaultProfileID")));

    const std::string icon = ReadFile(resources + "ZqOrelColor.icns");
    ASSERT_GT(icon.size(), 8u);
    EXPECT_EQ(icon.substr(0, 4), "icns");
    // The cast to an unsigned byte comes first: where char is signed, a byte of 0x80 or more would
    // otherwise widen to a value with all its upper bits set and spoil the shifts.
    const auto b = [&](std::size_t i) { return std::uint32_t(std::uint8_t(icon[i])); };
    // The length in the file header covers the whole file, its own 8 bytes included.
    EXPECT_EQ(b(4) << 24 | b(5) << 16 | b(6) << 8 | b(7), icon.size());
    // Elements: type, big-endian length with its header, that reach exactly to the end.
    std::size_t at = 8;
    std::vector<std::string> types;
    // Goes on only while a full 8-byte element header is left to read.
    while (at + 8 <= icon.size()) {
        types.push_back(icon.substr(at, 4));
        const std::uint32_t length = b(at + 4) << 24 | b(at + 5) << 16 | b(at + 6) << 8 | b(at + 7);
        // Fatal, because the length is also the step of the loop: with a length of 0 the position
        // would never advance.
        ASSERT_GE(length, 8u);
        at += length;
    }
    // Fails both when the last element claims more than the file holds and when up to 7 stray
    // bytes follow it.
    EXPECT_EQ(at, icon.size());
    EXPECT_EQ(types, (std::vector<std::string>{"is32", "s8mk", "il32", "l8mk"}));
}

// Ties the two places that name the factory together: the identifier in the build configuration
// must be a key of CFPlugInFactories in the shipped Info.plist, or the host could not find the
// factory by it.
TEST_P(ShippedResources, RegisteredFactoryIsTheConfigurationsOwn) {
    CFPtr<CFTypeRef> info = ParsePlist(ReadFile(BundlePath(GetParam()) + "/Contents/Info.plist"));
    const BuildConfiguration* c = FindBuildConfiguration(GetParam());
    ASSERT_NE(c, nullptr);
    EXPECT_NE(Get(Get(info.get(), "CFPlugInFactories"), c->factoryIdentifier), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Bundles, ShippedResources, ::testing::ValuesIn(kBundles));

// ---- pmhost -------------------------------------------------------------------------------------------------------

struct Outcome {
    int status = -1;
    std::string out;  // standard output only
    std::string err;
};

// Standard error goes to a file so that it stays apart from the captured output. Each run
// overwrites that file, so it is read before returning. The arguments become part of a command
// line, so the caller must quote what a shell would interpret.
Outcome Pmhost(const std::string& args) {
    const std::string errFile = TestBundle::root() + "/pmhost.err";
    const testsupport::CommandResult run =
        testsupport::RunCommand(std::string(NI_PMHOST) + " " + args + " 2>" + errFile);
    Outcome r;
    r.status = run.status;
    r.out = run.out;
    r.err = ReadFile(errFile);
    return r;
}

TEST(PmhostBrowse, PrintsOneEntryPerModelOfEachBundle) {
    const std::vector<std::vector<std::string>> tags = {{"MDL:TXM-610C;", "MDL:TXM-630C;", "MDL:RPV-605C;"},
                                                        {"MDL:TXM-115CL;", "MDL:TXM-110;"}};
    for (std::size_t k = 0; k < 2; ++k) {
        SCOPED_TRACE(kBundles[k]);
        // The run without the option must give the same list as the one that asks for USB.
        for (const char* connection : {"", " --connection usb"}) {
            const Outcome r = Pmhost("browse " + BundlePath(kBundles[k]) + connection);
            ASSERT_EQ(r.status, 0) << r.err;
            CFPtr<CFTypeRef> list = ParsePlist(r.out);
            // Fatal, so that the indexes below stay inside the printed list; the order of the
            // entries is checked as well as their number.
            ASSERT_EQ(Count(list.get()), CFIndex(tags[k].size())) << r.out.substr(0, 200);
            for (std::size_t i = 0; i < tags[k].size(); ++i) {
                CFTypeRef entry = At(list.get(), CFIndex(i));
                EXPECT_EQ(utf8(Get(entry, "Printer Browser DeviceID")), tags[k][i]);
                EXPECT_EQ(utf8(Get(entry, "Printer Browser Kind")), "Norvane Ink 1.25");
                CFTypeRef icon = Get(entry, "Printer Browser Icons");
                ASSERT_NE(icon, nullptr);
                EXPECT_EQ(CFGetTypeID(icon), CFDataGetTypeID());
            }
        }
    }
}

// Separates the exit codes: 1 when the module refuses the connection, with its error number on
// standard error and nothing on standard output, and 2 when the command line itself is incomplete.
TEST(PmhostBrowse, OtherConnectionTypeIsTheModulesRefusal) {
    const Outcome r = Pmhost("browse " + BundlePath("printmod-qnmini") + " --connection AppleTalk");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("-9786"), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty());
    EXPECT_EQ(Pmhost("browse").status, 2);
    EXPECT_EQ(Pmhost("browse " + BundlePath("printmod-qnmini") + " --connection").status, 2);
}

struct TicketsCase {
    const char* bundle;
    const char* deviceID;
    // Appended directly after the quoted device id, so a value that is not empty has to begin with
    // a space.
    const char* options;
    // Compared in order, not as a set.
    std::vector<std::string> panels;
    SInt32 language;
    const char* firstPaper;
    // Length of the paper list ticket, whose first entry must be firstPaper.
    std::size_t papers;
};

// GoogleTest calls this to describe the parameter; without it a failure would show the raw bytes
// of the struct.
void PrintTo(const TicketsCase& c, std::ostream* os) { *os << c.bundle << " " << c.deviceID << c.options; }

class PmhostTickets : public ::testing::TestWithParam<TicketsCase> {};

const std::string kQuality = "Norvane/OrelPro_Color/qualitypanel-pde.plugin";
const std::string kColour = "Norvane/OrelPro_Color/colorpanel-pde.plugin";

TEST_P(PmhostTickets, PrinterInfoTemplateAndPanels) {
    const TicketsCase& c = GetParam();
    // The device id is in single quotes because its semicolons would otherwise end the shell
    // command.
    const Outcome r =
        Pmhost("tickets " + BundlePath(c.bundle) + " --device-id '" + c.deviceID + "'" + std::string(c.options));
    ASSERT_EQ(r.status, 0) << r.err;
    CFPtr<CFTypeRef> all = ParsePlist(r.out);
    ASSERT_NE(all, nullptr);
    EXPECT_EQ(strings(static_cast<CFArrayRef>(Get(all.get(), "PanelList"))), c.panels);

    CFTypeRef items = Get(Get(all.get(), "PrinterInfo"), "Items");
    ASSERT_EQ(Count(items), 12);
    EXPECT_EQ(utf8(Get(At(items, 0), "Value")), "Norvane Orel Pro Color");
    EXPECT_EQ(utf8(Get(At(items, 0), "Client")), c.bundle);

    CFTypeRef entries = Get(Get(all.get(), "Template"), "Entries");
    // The two checks below take entries by position, 20 and 21 being the last two of the 22, so a
    // new template entry means changing these numbers too.
    ASSERT_EQ(Count(entries), 22);
    CFTypeRef language = At(entries, 20);
    EXPECT_EQ(utf8(Get(language, "Key")), "Support.Norvane.Color.Language");
    EXPECT_EQ(sint32(Get(language, "Default")), c.language);
    // The paper entry: its default is the first paper of its list ticket.
    CFTypeRef papers = At(entries, 21);
    EXPECT_EQ(utf8(Get(papers, "Key")), "com.apple.print.TemplateSpecific.PMTemplatePaperInfoTicket");
    // Reads the name from the first item of a paper ticket; used both for the default ticket and
    // for the one in the list.
    auto paperName = [](CFTypeRef ticket) { return utf8(Get(At(Get(ticket, "Items"), 0), "Value")); };
    EXPECT_EQ(paperName(Get(papers, "Default")), c.firstPaper);
    CFTypeRef list = Get(Get(papers, "Constraint"), "SubTickets");
    ASSERT_EQ(Count(list), CFIndex(c.papers));
    // The stored index counts from 1, while the array position is 0.
    EXPECT_EQ(sint32(Get(At(list, 0), "Index")), 1);
    EXPECT_EQ(paperName(Get(At(list, 0), "Ticket")), c.firstPaper);
}

const std::string kFax = "Norvane/OrelPro_Color/faxoutput-pde.plugin";
const std::string kFaxP = "Norvane/OrelPro_Color/faxoutput-pde-p.plugin";

// The cases vary one influence at a time. Region 14 gives the 11 papers that start with ZqA4 in
// either bundle, otherwise there are 12 starting with ZqLetter. System version 0x101F selects the
// "-p" fax panel and 0x1020 the plain one; 4127 is 0x101F in decimal, so both notations are
// covered. RPV-605C gets no fax panel at all, matching its fax flag of 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, PmhostTickets,
    ::testing::Values(
        TicketsCase{"printmod-qnmini", "MFG:Norvane;MDL:TXM-610C;", "", {kQuality, kColour, kFax}, 4, "ZqLetter", 12},
        TicketsCase{"printmod-qnmini", "MDL:TXM-630C;", " --system-version 0x101F", {kQuality, kColour, kFaxP}, 4,
                    "ZqLetter", 12},
        TicketsCase{"printmod-qnmini", "MDL:TXM-630C;", " --system-version 0x1020 --region 14",
                    {kQuality, kColour, kFax}, 4, "ZqA4", 11},
        TicketsCase{"printmod-qnmini", "MDL:RPV-605C;", "", {kQuality, kColour}, 4, "ZqLetter", 12},
        TicketsCase{"printmod-qnmini-jp", "MDL:TXM-115CL;", " --region 14", {kQuality, kColour, kFax}, 4, "ZqA4", 11},
        TicketsCase{"printmod-qnmini-jp", "mdl:txm-110;", " --system-version 4127", {kQuality, kColour, kFaxP}, 4,
                    "ZqLetter", 12}));

TEST(PmhostTicketsFailures, RefusedMachineAndBadOptions) {
    const std::string qnmini = BundlePath("printmod-qnmini");
    // A well-formed id, but of a model that only the other bundle lists, so the module refuses it
    // with status 1. The status 2 cases below are command-line mistakes, and a bundle path that
    // does not exist gives 3.
    Outcome r = Pmhost("tickets " + qnmini + " --device-id 'MDL:TXM-110;'");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("-27"), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty());
    EXPECT_EQ(Pmhost("tickets " + qnmini).status, 2);
    EXPECT_EQ(Pmhost("tickets " + qnmini + " --device-id 'MDL:TXM-610C;' --region x").status, 2);
    EXPECT_EQ(Pmhost("tickets " + qnmini + " --device-id").status, 2);
    EXPECT_EQ(Pmhost("tickets --device-id 'MDL:TXM-610C;'").status, 2);
    EXPECT_EQ(Pmhost("tickets " + qnmini + " --device-id 'MDL:TXM-610C;' --bogus").status, 2);
    EXPECT_EQ(Pmhost("tickets /nonexistent.plugin --device-id 'MDL:TXM-610C;'").status, 3);
}

}  // namespace
