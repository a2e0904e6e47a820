// The option template: its entries, the Language default from the identified model, and the paper list.
#include <gtest/gtest.h>

#include <ostream>

#include <optional>

#include "entry_test_util.h"

using namespace entrytest;

namespace {

// The one entry whose value is a ticket. Its list constraint and its default are read separately
// through this same key.
const CFStringRef kPaperEntry = CFSTR("com.apple.print.TemplateSpecific.PMTemplatePaperInfoTicket");

// A paper row as the resource holds it, written out here byte by byte (big-endian).
struct Row {
    std::string name;
    // Both rectangles are in the order top, left, bottom, right, which ExpectPaper relies on.
    std::array<SInt16, 4> page;
    std::array<SInt16, 4> paper;
};

// Appends the high byte first. Negative values come out in two's complement: -12 becomes FF F4,
// and 768 becomes 03 00.
void PutBE16(std::vector<std::uint8_t>& out, int v) {
    out.push_back(std::uint8_t((v >> 8) & 0xFF));
    out.push_back(std::uint8_t(v & 0xFF));
}

// Builds a two-byte count followed by 32 bytes for each row: 16 for the name and 8 for each
// rectangle, so two rows take 66 bytes. Passing count makes the header disagree with the rows that
// follow.
std::vector<std::uint8_t> Resource(const std::vector<Row>& rows, std::optional<int> count = std::nullopt) {
    std::vector<std::uint8_t> out;
    PutBE16(out, count.value_or(int(rows.size())));
    for (const Row& r : rows) {
        std::vector<std::uint8_t> name(16, 0);
        // The name field is a length byte and up to 15 characters, padded with zeros. The length
        // byte takes the full size even if the loop below cuts the characters, so rows should keep
        // to 15.
        name[0] = std::uint8_t(r.name.size());
        for (std::size_t i = 0; i < r.name.size() && i < 15; ++i) name[i + 1] = std::uint8_t(r.name[i]);
        out.insert(out.end(), name.begin(), name.end());
        for (SInt16 v : r.page) PutBE16(out, v);
        for (SInt16 v : r.paper) PutBE16(out, v);
    }
    return out;
}

// The built-in paper list as the product documentation gives it.
const std::vector<Row> kBuiltIn = {
    {"ZqLetter", {0, 0, 768, 576}, {-12, -18, 780, 594}},   {"ZqLegal", {0, 0, 984, 576}, {-12, -18, 996, 594}},
    {"ZqExecutive", {0, 0, 732, 487}, {-12, -18, 744, 504}}, {"ZqA4", {0, 0, 818, 559}, {-12, -18, 830, 577}},
    {"ZqA5", {0, 0, 561, 384}, {-12, -18, 583, 402}},       {"ZqB5", {0, 0, 649, 479}, {-28, -10, 681, 489}},
    {"ZqC5", {0, 0, 625, 424}, {-12, -18, 637, 441}},       {"ZqCom10", {0, 0, 660, 261}, {-12, -18, 672, 279}},
    {"ZqDL", {0, 0, 599, 276}, {-12, -18, 612, 294}},       {"ZqA6", {0, 0, 396, 261}, {-12, -18, 408, 279}},
    {"ZqMonarch", {0, 0, 516, 244}, {-12, -18, 528, 261}},  {"Zq3x5", {0, 0, 336, 180}, {-12, -18, 348, 198}},
    {"ZqOrgJ", {0, 0, 393, 162}, {-12, -18, 405, 180}},     {"ZqOrgK", {0, 0, 460, 235}, {-12, -17, 472, 252}},
    {"ZqOrgK", {0, 0, 588, 360}, {-12, -18, 600, 378}},
};

// What one paper ticket holds when read back, kept as plain values so that it can outlive the
// template.
struct Paper {
    std::string name;
    PMRect page, paper;
    // Keys that are locked and also have the module as client; an item that meets only one
    // condition is left out.
    std::vector<std::string> lockedByModule;
};

// Reads one paper ticket into plain values. The expectations are not fatal, so a missing item is
// reported and reading goes on.
Paper ReadPaper(PMTicketRef t) {
    // Zeroed, so a rectangle that cannot be read compares as zeros and not as leftover memory.
    Paper p{};
    CFStringRef name = nullptr;
    EXPECT_EQ(PMTicketGetCFString(t, kPMTopLevel, kPMTopLevel, CFSTR("com.apple.print.PaperInfo.PMPaperName"), &name),
              noErr);
    p.name = utf8(name);
    EXPECT_EQ(PMTicketGetPMRect(t, kPMTopLevel, kPMTopLevel, CFSTR("com.apple.print.PaperInfo.PMUnadjustedPageRect"),
                                &p.page),
              noErr);
    EXPECT_EQ(PMTicketGetPMRect(t, kPMTopLevel, kPMTopLevel,
                                CFSTR("com.apple.print.PaperInfo.PMUnadjustedPaperRect"), &p.paper),
              noErr);
    CFArrayRef keys = nullptr;
    PMTicketCopyItemKeys(t, &keys);
    CFPtr<CFArrayRef> owned(keys);
    for (const std::string& key : strings(keys)) {
        Boolean locked = false;
        CFStringRef client = nullptr;
        PMTicketGetLockedState(t, kPMTopLevel, kPMTopLevel, str(key).get(), &locked);
        PMTicketGetClientID(t, kPMTopLevel, kPMTopLevel, str(key).get(), &client);
        if (locked && utf8(client) == utf8(kBuildBundleIdentifierString)) p.lockedByModule.push_back(key);
    }
    return p;
}

// Compares a ticket with its source row. The ticket has doubles and the row 16-bit integers, which
// convert exactly, so plain equality works. For ZqLetter the paper runs from -12 to 780 and from
// -18 to 594, which is 792 by 612 around a page of 768 by 576.
void ExpectPaper(const Paper& p, const Row& r) {
    EXPECT_EQ(p.name, r.name);
    EXPECT_EQ((std::array<double, 4>{p.page.top, p.page.left, p.page.bottom, p.page.right}),
              (std::array<double, 4>{double(r.page[0]), double(r.page[1]), double(r.page[2]), double(r.page[3])}))
        << r.name;
    EXPECT_EQ((std::array<double, 4>{p.paper.top, p.paper.left, p.paper.bottom, p.paper.right}),
              (std::array<double, 4>{double(r.paper[0]), double(r.paper[1]), double(r.paper[2]), double(r.paper[3])}))
        << r.name;
    EXPECT_EQ(p.lockedByModule.size(), 3u) << r.name;  // every item locked, with the module as client
}

// The papers of the template's list ticket, items 1 to N, and its default paper.
struct PaperList {
    std::vector<Paper> papers;
    // Empty when the template has no default paper, which happens when the list is empty.
    std::optional<Paper> defaultPaper;
};

// Collects the papers through the template alone. The list and paper tickets are not released
// here; they stay with the template, which must therefore be alive during the call.
PaperList ReadPapers(PMTemplateRef t) {
    PaperList out;
    PMTicketRef list = nullptr;
    EXPECT_EQ(PMTemplateGetPMTicketListConstraint(t, kPaperEntry, &list), noErr);
    // The expectation above does not stop the function, so a missing list has to return here
    // before it is used.
    if (list == nullptr) return out;
    CFStringRef type = nullptr;
    PMTicketGetType(list, &type);
    EXPECT_EQ(utf8(type), "com.apple.print.TicketList");
    PMTicketRef paper = nullptr;
    EXPECT_NE(PMTicketGetTicket(list, kPMPaperInfoTicket, 0, &paper), noErr);  // numbered from 1
    // No count is asked for: reading ends at the first number that fails, so a gap in the
    // numbering would show as a short list.
    for (UInt32 i = 1; PMTicketGetTicket(list, kPMPaperInfoTicket, i, &paper) == noErr; ++i) {
        out.papers.push_back(ReadPaper(paper));
    }
    PMTicketRef def = nullptr;
    if (PMTemplateGetPMTicketDefaultValue(t, kPaperEntry, &def) == noErr) out.defaultPaper = ReadPaper(def);
    return out;
}

class Template : public ::testing::Test {
protected:
    void SetUp() override {
        bundle.make("printmod-qnmini");
        // A model this configuration accepts, with 4 as its Language default. With an unknown
        // model no template would be made at all.
        io.setDeviceID("MFG:Norvane;MDL:TXM-630C;CLS:PRINTER;");
        NIResetAllocationSeam();
        // The region code and the allocation seam outlast a test, so both are put back in TearDown
        // as well.
        NISetRegionCode(0);
    }
    void TearDown() override {
        NIResetAllocationSeam();
        NISetRegionCode(0);
    }
    // The template, or null with the status; a failure leaves the caller's reference alone.
    TemplatePtr create(OSStatus* status) {
        // A recognisable placeholder: on failure it must still be there, unlike the ticket
        // reference of the printer-info call, which is set to null.
        PMTemplateRef t = reinterpret_cast<PMTemplateRef>(this);
        *status = nvCreatePMTemplate(context.get(), &t);
        if (*status != noErr) {
            EXPECT_EQ(t, reinterpret_cast<PMTemplateRef>(this));
            return nullptr;
        }
        return TemplatePtr(t);
    }
    TestBundle bundle;
    ni::IOStandIn io;
    // Built from io, so it must be declared after it; members are constructed in this order and
    // destroyed in reverse.
    Context context{io};
};

// One expected template entry. An empty list, range or default means that the matching read must
// fail, not that its result goes unchecked; the paper entry is the exception.
struct Entry {
    const char* key;
    PMValueType valueType;
    PMConstraintType constraintType;
    std::vector<SInt32> list;
    std::optional<std::pair<SInt32, SInt32>> range;
    std::optional<SInt32> defaultValue;
};

// The expected entries in the order the module makes them. Language is a parameter because its
// default follows the identified model. List values are compared in order as well, and they are
// not sorted: Quality is 8, 13, 15, 11.
std::vector<Entry> Entries(SInt32 language) {
    const std::pair<SInt32, SInt32> vct = {-20, 20};
    return {
        {"com.apple.print.PrintSettings.PMColorMode", 4, 2, {1, 2, 3}, {}, 3},
        {"Support.Norvane.Color.Quality", 4, 2, {8, 13, 15, 11}, {}, 8},
        {"Support.Norvane.Color.Bi-Directional", 4, 2, {0, 1}, {}, 1},
        {"Support.Norvane.Color.MediaType", 4, 2, {1, 2, 4, 3, 5, 6}, {}, 1},
        {"Support.Norvane.Color.PaperThickness", 4, 2, {1, 2, 3, 4}, {}, 1},
        {"Support.Norvane.Color.ColorMode", 4, 2, {3, 2}, {}, 3},
        {"Support.Norvane.Color.Document", 4, 2, {1, 2, 3}, {}, 1},
        {"Support.Norvane.Color.Color Match", 4, 2, {1, 2, 3}, {}, 1},
        {"Support.Norvane.Color.HalfTone", 4, 2, {1, 2}, {}, 1},
        {"Support.Norvane.Color.Vivacor", 4, 2, {0, 1}, {}, 0},
        {"Support.Norvane.Color.Output", 4, 2, {1, 2}, {}, 1},
        {"Support.Norvane.Color.Number", 4, 2, {1, 2, 3, 4}, {}, 1},
        {"Support.Norvane.Color.DataBrowser", 12, 2, {}, {}, {}},
        {"Support.Norvane.Color.String", 3, 2, {}, {}, {}},
        {"Support.Norvane.Color.VCT_Brightness", 5, 1, {}, vct, 0},
        {"Support.Norvane.Color.VCT_Contrast", 5, 1, {}, vct, 0},
        {"Support.Norvane.Color.VCT_Red", 5, 1, {}, vct, 0},
        {"Support.Norvane.Color.VCT_Green", 5, 1, {}, vct, 0},
        {"Support.Norvane.Color.VCT_Blue", 5, 1, {}, vct, 0},
        {"com.apple.print.PrintSettings.PMPaperSource", 4, 2, {1}, {}, 1},
        {"Support.Norvane.Color.Language", 4, 2, {1, 2, 3, 4}, {}, language},
        {"com.apple.print.TemplateSpecific.PMTemplatePaperInfoTicket", 14, 2, {}, {}, {}},
    };
}

TEST_F(Template, EveryEntryWithItsTypesConstraintAndDefault) {
    OSStatus status;
    TemplatePtr t = create(&status);
    ASSERT_EQ(status, noErr);
    // The fixture's TXM-630C gives Language 4 under the default configuration.
    const std::vector<Entry> entries = Entries(4);
    CFArrayRef keys = nullptr;
    ASSERT_EQ(PMTemplateCopyEntryKeys(t.get(), &keys), noErr);
    CFPtr<CFArrayRef> owned(keys);
    ASSERT_EQ(std::size_t(CFArrayGetCount(keys)), entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        SCOPED_TRACE(e.key);
        const CFPtr<CFStringRef> key = str(e.key);
        EXPECT_EQ(utf8(CFArrayGetValueAtIndex(keys, CFIndex(i))), e.key);  // in the order made
        PMValueType vt = 0;
        PMConstraintType ct = 0;
        EXPECT_EQ(PMTemplateGetValueType(t.get(), key.get(), &vt), noErr);
        EXPECT_EQ(PMTemplateGetConstraintType(t.get(), key.get(), &ct), noErr);
        EXPECT_EQ(vt, e.valueType);
        EXPECT_EQ(ct, e.constraintType);
        if (e.valueType == kPMValueTicket) continue;  // the paper list: below
        // None of the expected defaults is -1, so a call that succeeds without writing is noticed.
        SInt32 def = -1;
        const OSStatus hasDefault = PMTemplateGetSInt32DefaultValue(t.get(), key.get(), &def);
        if (e.defaultValue) {
            EXPECT_EQ(hasDefault, noErr);
            EXPECT_EQ(def, *e.defaultValue);
        } else {
            // The DataBrowser and String entries must report that they have no default, not answer
            // with some value.
            EXPECT_NE(hasDefault, noErr);
        }
        CFArrayRef list = nullptr;
        const OSStatus hasList = PMTemplateGetListConstraintValue(t.get(), key.get(), &list);
        if (!e.list.empty()) {
            EXPECT_EQ(hasList, noErr);
            EXPECT_EQ(sint32s(list), e.list);
        } else {
            // This covers the five VCT entries, which have a range instead of a list, as well as
            // DataBrowser and String.
            EXPECT_NE(hasList, noErr);
        }
        SInt32 lo = 0, hi = 0;
        const OSStatus hasRange = PMTemplateGetSInt32RangeConstraint(t.get(), key.get(), &lo, &hi);
        if (e.range) {
            EXPECT_EQ(hasRange, noErr);
            EXPECT_EQ(std::make_pair(lo, hi), *e.range);
        } else {
            EXPECT_NE(hasRange, noErr);
        }
    }
    // The template call also has this side effect on the context, set from the identified model.
    EXPECT_EQ(context.data().supportPCFAX, 1);
}

TEST_F(Template, BuiltInPaperListWhenTheResourceIsMissing) {
    OSStatus status;
    TemplatePtr t = create(&status);
    ASSERT_EQ(status, noErr);
    const PaperList list = ReadPapers(t.get());
    // Fatal, as the loop below indexes the papers that were read by the positions of the expected
    // ones.
    ASSERT_EQ(list.papers.size(), kBuiltIn.size());
    // Compared by position, because a name does not identify a paper: ZqOrgK occurs twice with
    // different sizes.
    for (std::size_t i = 0; i < kBuiltIn.size(); ++i) ExpectPaper(list.papers[i], kBuiltIn[i]);
    ASSERT_TRUE(list.defaultPaper);
    ExpectPaper(*list.defaultPaper, kBuiltIn[0]);
    // The table the module carries is the same list.
    for (std::size_t i = 0; i < kBuiltIn.size(); ++i) {
        // Name is a length byte followed by the characters, without relying on a final zero, so
        // the string is built from both.
        const paper_osx& p = PrColorPaperTable[i];
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.Name + 1), p.Name[0]), kBuiltIn[i].name);
    }
}

// One configuration, device and region, with the language and paper resource that must follow from
// them.
struct ChoiceCase {
    const char* configuration;
    const char* deviceID;
    long region;
    SInt16 language;
    int resourceID;
};
// Lets the test framework print a readable case instead of the raw bytes of the struct.
void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.configuration << " region " << c.region; }


class PaperResourceChoice : public Template, public ::testing::WithParamInterface<ChoiceCase> {};

TEST_P(PaperResourceChoice, ByLanguageAndRegion) {
    const ChoiceCase& c = GetParam();
    UseConfiguration use(c.configuration);
    TestBundle own;
    own.make(c.configuration);
    std::map<SInt16, std::vector<std::uint8_t>> resources;
    // All eight resources are present, and each has a single paper named after its number. The
    // name read back, such as P231, therefore tells which resource was loaded.
    for (int id : {128, 129, 130, 131, 228, 229, 230, 231}) {
        resources[SInt16(id)] = Resource({{"P" + std::to_string(id), {0, 0, 100, 80}, {-1, -2, 101, 82}}});
    }
    own.writeResourceMap(resources);
    io.setDeviceID(c.deviceID);
    NISetRegionCode(c.region);
    OSStatus status;
    TemplatePtr t = create(&status);
    ASSERT_EQ(status, noErr);
    SInt32 language = 0;
    PMTemplateGetSInt32DefaultValue(t.get(), kPMNorvaneLanguageKey, &language);
    EXPECT_EQ(language, c.language);
    // Asks the choosing function directly too, so a failure shows whether the choice or the
    // loading went wrong. Languages 1 to 4 give 128 to 131, and region 14 adds 100: language 4
    // gives 131, or 231 in region 14.
    EXPECT_EQ(nvPaperResourceID(c.language, c.region), c.resourceID);
    const PaperList list = ReadPapers(t.get());
    ASSERT_EQ(list.papers.size(), 1u);
    EXPECT_EQ(list.papers[0].name, "P" + std::to_string(c.resourceID));
}

// Region 13 next to 14 shows that only the exact code switches. The configuration name does not
// decide: printmod-qnl also gets 229 in region 14.
INSTANTIATE_TEST_SUITE_P(Cases, PaperResourceChoice,
                         ::testing::Values(ChoiceCase{"printmod-qnmini", "MDL:TXM-630C;", 0, 4, 131},
                                           ChoiceCase{"printmod-qnmini", "MDL:TXM-630C;", 14, 4, 231},
                                           ChoiceCase{"printmod-qnmini", "MDL:TXM-630C;", 13, 4, 131},
                                           ChoiceCase{"printmod-qnmini-jp", "MDL:TXM-110;", 14, 4, 231},
                                           ChoiceCase{"printmod-qnm-jp", "MDL:TXM-720J;", 14, 3, 230},
                                           ChoiceCase{"printmod-qnm", "MDL:TXM-84;", 0, 3, 130},
                                           ChoiceCase{"printmod-qnl", "MDL:TXM-540J;", 0, 2, 129},
                                           ChoiceCase{"printmod-qnl", "MDL:TXM-540J;", 14, 2, 229},
                                           ChoiceCase{"printmod-qr6", "MDL:TXM-66;", 0, 1, 128},
                                           ChoiceCase{"printmod-qr6", "MDL:TXM-66;", 14, 1, 228}));

// Languages outside 1 to 4 use the list of language 1, and the region still counts: -1 with region
// 14 gives 228.
TEST(PaperResourceID, AnyOtherLanguageTakesTheFirstList) {
    EXPECT_EQ(nvPaperResourceID(0, 0), 128);
    EXPECT_EQ(nvPaperResourceID(5, 0), 128);
    EXPECT_EQ(nvPaperResourceID(-1, 14), 228);
}

// The raw bytes of one resource and the paper names that must come out of it, in order.
struct ResourceCase {
    const char* what;
    std::vector<std::uint8_t> resource;
    std::vector<std::string> names;
};

class PaperResourceShape : public Template, public ::testing::WithParamInterface<ResourceCase> {};

TEST_P(PaperResourceShape, ReadsOnlyWhatTheResourceHolds) {
    // Number 131 is the one chosen for the fixture's language 4 and region 0; under another number
    // these bytes would not be read.
    bundle.writeResourceMap({{131, GetParam().resource}});
    OSStatus status;
    TemplatePtr t = create(&status);
    ASSERT_EQ(status, noErr);
    const PaperList list = ReadPapers(t.get());
    std::vector<std::string> names;
    for (const Paper& p : list.papers) names.push_back(p.name);
    EXPECT_EQ(names, GetParam().names);
    // A default exists exactly when there is a paper to take, and it is the first. The template is
    // made even when the list is empty.
    EXPECT_EQ(list.defaultPaper.has_value(), !names.empty());
    if (list.defaultPaper) {
        EXPECT_EQ(list.defaultPaper->name, names[0]);
    }
}

// Drops bytes from the end to cut a row short; drop must not exceed the size.
std::vector<std::uint8_t> Truncated(std::vector<std::uint8_t> bytes, std::size_t drop) {
    bytes.erase(bytes.end() - std::ptrdiff_t(drop), bytes.end());
    return bytes;
}

// Index 2 is the length byte of the first row, just after the two count bytes, so the resource
// must hold at least one row.
std::vector<std::uint8_t> WithNameLength(std::vector<std::uint8_t> bytes, std::uint8_t length) {
    bytes[2] = length;
    return bytes;
}

const Row kA = {"PaperA", {0, 0, 10, 10}, {-1, -1, 11, 11}};
const Row kB = {"PaperB", {0, 0, 20, 20}, {-1, -1, 21, 21}};
// Fifteen characters and the length byte fill the 16-byte field with no zero left to end the name.
const Row kLongName = {"ABCDEFGHIJKLMNO", {0, 0, 10, 10}, {0, 0, 10, 10}};

// The smaller of the stated count and the whole rows present wins. Two rows are 66 bytes, so
// counts of 40 and 65535 both give (66 - 2) / 32 = 2, and with one byte cut 63 / 32 leaves 1. A
// count of zero hides the row that is there. A resource too short for a count gives no papers, and
// a name length of 200 is held to 15.
INSTANTIATE_TEST_SUITE_P(
    Cases, PaperResourceShape,
    ::testing::Values(ResourceCase{"two_rows", Resource({kA, kB}), {"PaperA", "PaperB"}},
                      ResourceCase{"duplicate_names", Resource({kA, kA}), {"PaperA", "PaperA"}},
                      ResourceCase{"count_zero", Resource({kA}, 0), {}},
                      ResourceCase{"count_claims_more", Resource({kA, kB}, 40), {"PaperA", "PaperB"}},
                      ResourceCase{"count_claims_all", Resource({kA, kB}, 65535), {"PaperA", "PaperB"}},
                      ResourceCase{"last_row_cut", Truncated(Resource({kA, kB}), 1), {"PaperA"}},
                      ResourceCase{"count_only", Resource({}, 3), {}},
                      ResourceCase{"half_a_count", std::vector<std::uint8_t>{0}, {}},
                      ResourceCase{"empty", std::vector<std::uint8_t>{}, {}},
                      ResourceCase{"fifteen_characters", Resource({kLongName}), {"ABCDEFGHIJKLMNO"}},
                      ResourceCase{"name_longer_than_its_field", WithNameLength(Resource({kLongName}), 200),
                                   {"ABCDEFGHIJKLMNO"}}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(PaperRows, DecodedFromBigEndianBytes) {
    // The header says 9, but the 34 bytes hold one row. The values include both ends of the 16-bit
    // range and small negatives, so a wrong byte order or a lost sign would show.
    const std::vector<std::uint8_t> bytes = Resource({{"Zq", {1, -2, 300, -400}, {-32768, 32767, 0, 5}}}, 9);
    EXPECT_EQ(nvPaperRowCount(bytes), 1u);
    paper_osx rows[2] = {};
    ASSERT_EQ(nvDecodePaperRows(bytes, rows, 2), 1u);
    EXPECT_EQ(rows[0].Name[0], 2);
    EXPECT_EQ(rows[0].Name[1], 'Z');
    EXPECT_EQ((std::array<SInt16, 4>{rows[0].Page[0], rows[0].Page[1], rows[0].Page[2], rows[0].Page[3]}),
              (std::array<SInt16, 4>{1, -2, 300, -400}));
    EXPECT_EQ((std::array<SInt16, 4>{rows[0].Paper[0], rows[0].Paper[1], rows[0].Paper[2], rows[0].Paper[3]}),
              (std::array<SInt16, 4>{-32768, 32767, 0, 5}));
    // The last argument is the room in rows; with none, nothing is decoded even though a row is
    // present.
    EXPECT_EQ(nvDecodePaperRows(bytes, rows, 0), 0u);
}

// ---- Identification in the template step -----------------------------------------------------------------------

struct TemplateIdCase {
    // One device ID tried under one configuration, with the status and the fax flag it must leave
    // behind.
    const char* configuration;
    std::string deviceID;
    OSStatus status;
    SInt32 language;  // the Language default when a template is made
    SInt16 supportPCFAX;  // after the call; starts at 7 so that "unchanged" shows
};
// Long device IDs are shown by their length only: the one with 250 filler characters prints as 263
// characters.
void PrintTo(const TemplateIdCase& c, std::ostream* os) { *os << c.configuration << " " << (c.deviceID.size() > 40 ? std::to_string(c.deviceID.size()) + " characters" : "\"" + c.deviceID + "\""); }


class TemplateIdentification : public Template, public ::testing::WithParamInterface<TemplateIdCase> {};

TEST_P(TemplateIdentification, LanguageDefaultAndFaxFlag) {
    const TemplateIdCase& c = GetParam();
    UseConfiguration use(c.configuration);
    io.setDeviceID(c.deviceID);
    context.data().supportPCFAX = 7;
    OSStatus status;
    TemplatePtr t = create(&status);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(context.data().supportPCFAX, c.supportPCFAX);
    // The connection must be closed again after a refusal as well as after a success.
    EXPECT_FALSE(io.isOpen());
    // A refused model has no template, so the language of those cases is not looked at.
    if (t) {
        SInt32 language = 0;
        EXPECT_EQ(PMTemplateGetSInt32DefaultValue(t.get(), kPMNorvaneLanguageKey, &language), noErr);
        EXPECT_EQ(language, c.language);
    }
}

// Letter case does not matter, but TXM-610CX is refused although it begins with a known name. A
// known model after 250 other characters is refused too. The flag ends as 1 or 0 for an accepted
// model. On a refusal it usually keeps its 7, but TXM-XXXX under printmod-qnl sets it to 0, so a
// refusal does not always leave the context as it was.
INSTANTIATE_TEST_SUITE_P(
    Cases, TemplateIdentification,
    ::testing::Values(TemplateIdCase{"printmod-qnmini", "MFG:Norvane;MDL:TXM-630C;CLS:PRINTER;", noErr, 4, 1},
                      TemplateIdCase{"printmod-qnmini", "mdl:txm-610c;", noErr, 4, 1},
                      TemplateIdCase{"printmod-qnmini", "MDL:RPV-605C;", noErr, 4, 0},
                      TemplateIdCase{"printmod-qnmini", "MDL:TXM-610CX;", -27, 0, 7},
                      TemplateIdCase{"printmod-qnmini", std::string(250, 'x') + "MDL:TXM-630C;", -27, 0, 7},
                      TemplateIdCase{"printmod-qnmini-jp", "MDL:TXM-115CL;", noErr, 4, 1},
                      TemplateIdCase{"printmod-qnm-jp", "MDL:TXM-720J;", noErr, 3, 1},
                      TemplateIdCase{"printmod-qnm", "MDL:TXM-720C;MDL:TXM-84;", noErr, 3, 1},
                      TemplateIdCase{"printmod-qnl", "MDL:TXM-525C;", noErr, 2, 1},
                      TemplateIdCase{"printmod-qnl", "MDL:TXM-XXXX;", -27, 0, 0},
                      TemplateIdCase{"printmod-qr6", "MDL:TXM-915J;", noErr, 1, 0}));

TEST_F(Template, NoContext) {
    PMTemplateRef t = nullptr;
    EXPECT_EQ(nvCreatePMTemplate(nullptr, &t), kPMNoContext);
    EXPECT_EQ(t, nullptr);
}

TEST_F(Template, IOFailuresRefuseTheModel) {
    context.data().supportPCFAX = 1;
    OSStatus status;
    io.failOpen(-36);  // unplugged
    EXPECT_EQ(create(&status), nullptr);
    EXPECT_EQ(status, kPMModelNotSupported);
    // Nothing was opened, so there must be neither a query nor a close.
    EXPECT_EQ(io.attributeQueries(), 0);
    EXPECT_EQ(io.closeCount(), 0);
    io.failOpen(noErr);
    // This model would set the fax flag to 0, so the flag still being 1 below proves that a failed
    // read of the device ID changes nothing.
    io.setDeviceID("MDL:RPV-605C;");
    io.failDeviceID(-9);
    EXPECT_EQ(create(&status), nullptr);
    EXPECT_EQ(status, kPMModelNotSupported);
    EXPECT_FALSE(io.isOpen());
    EXPECT_EQ(context.data().supportPCFAX, 1);  // unchanged
    io.failDeviceID(noErr);
    io.failClose(-10);
    EXPECT_EQ(create(&status), nullptr);
    EXPECT_EQ(status, -10);  // identified, then the close failed
    // The close still fails here, yet the refusal is the status reported: the close error shows
    // only when identification succeeded.
    io.setDeviceID("MDL:NONE;");
    EXPECT_EQ(create(&status), nullptr);
    EXPECT_EQ(status, kPMModelNotSupported);
}

TEST_F(Template, ResourceMapIsOpenedAndClosedAgain) {
    bundle.writeResourceMap({{131, Resource({kA})}});
    // The current resource file is state shared beyond the call, so opening the bundle's map must
    // not leave it changed.
    const SInt16 before = CurResFile();
    OSStatus status;
    TemplatePtr t = create(&status);
    ASSERT_EQ(status, noErr);
    EXPECT_NE(context.data().bundleRef, nullptr);
    // Zero marks that the context no longer holds an open resource file once the call is over.
    EXPECT_EQ(context.data().resFile, 0);
    EXPECT_EQ(CurResFile(), before);
    // Also when the template is refused.
    io.setDeviceID("MDL:NONE;");
    EXPECT_EQ(create(&status), nullptr);
    EXPECT_EQ(CurResFile(), before);
    // Without the bundle the built-in list serves.
    UseIdentifier use("printmod-qnmini", "entry-nobundle");
    io.setDeviceID("MDL:TXM-610C;");
    TemplatePtr t2 = create(&status);
    ASSERT_EQ(status, noErr);
    // The first call had stored a bundle here, so null shows that the value is set anew by each
    // call.
    EXPECT_EQ(context.data().bundleRef, nullptr);
    EXPECT_EQ(ReadPapers(t2.get()).papers.size(), 15u);
}

TEST_F(Template, OutOfMemoryAtEachStepLeavesNothing) {
    // With a real resource the loop also reaches the allocations made while the paper rows are
    // read.
    bundle.writeResourceMap({{131, Resource({kA, kB})}});
    const SInt16 before = CurResFile();
    OSStatus status;
    ASSERT_NE(create(&status), nullptr);  // the platform finds the bundle once
    NIResetAllocationSeam();
    ASSERT_NE(create(&status), nullptr);
    // Counts just the second call, as the seam was reset after the first had found the bundle.
    const long n = NIAllocationCount();
    ASSERT_GT(n, 20);
    for (long i = 1; i <= n; ++i) {
        NIFailNthAllocation(i);
        TemplatePtr t = create(&status);
        NIResetAllocationSeam();
        EXPECT_EQ(status, memFullErr) << i;
        EXPECT_EQ(t, nullptr) << i;
        // The resource map must be closed on the failure paths too, wherever in the call the
        // memory ran out.
        EXPECT_EQ(CurResFile(), before) << i;
    }
}

TEST_F(Template, CreatePrinterTicketsMakesWhatItIsAskedFor) {
    PMTicketRef info = nullptr;
    PMTemplateRef t = nullptr;
    ASSERT_EQ(CreatePrinterTickets(context.get(), &info, &t), noErr);
    EXPECT_NE(info, nullptr);
    EXPECT_NE(t, nullptr);
    PMTicketReleaseAndClear(&info);
    PMTemplateDelete(&t);
    // A null output means that this product is not wanted, so the call succeeds and makes only the
    // other.
    ASSERT_EQ(CreatePrinterTickets(context.get(), &info, nullptr), noErr);
    EXPECT_NE(info, nullptr);
    PMTicketReleaseAndClear(&info);
    ASSERT_EQ(CreatePrinterTickets(context.get(), nullptr, &t), noErr);
    EXPECT_NE(t, nullptr);
    PMTemplateDelete(&t);
    // A failing printer-info step makes no template.
    bundle.writeFile("PMColorDeviceProfiles.xml", "broken");
    // Cleared because t still has to be null after the failing call; info was already cleared by
    // its release above.
    t = nullptr;
    EXPECT_EQ(CreatePrinterTickets(context.get(), &info, &t), kNVProfileListNotPlist);
    EXPECT_EQ(info, nullptr);
    EXPECT_EQ(t, nullptr);
    // The two opens belong to the successful calls that wanted a template. Asking for printer info
    // alone does not touch the device.
    EXPECT_EQ(io.openCount(), 2);  // the third call never identified the machine
    io.setDeviceID("MDL:NONE;");
    // With the broken list gone the printer-info step succeeds again, so the failure now comes
    // from the template step.
    bundle.removeFile("PMColorDeviceProfiles.xml");
    EXPECT_EQ(CreatePrinterTickets(context.get(), &info, &t), kPMModelNotSupported);
    EXPECT_EQ(info, nullptr);  // made before the template failed, and released with the failure
    // Printer info is not wanted here, so the missing context is met in the template step.
    EXPECT_EQ(CreatePrinterTickets(nullptr, nullptr, &t), kPMNoContext);
}

}  // namespace
