/*
 * Checks how setSParam turns a print job ticket into the sdata job record: mode, geometry, bands,
 * option words, paper code and fax destinations. JobTicket builds the nested tickets that
 * setSParam reads, and Record owns the resulting structure together with the strings it refers to.
 * Each case builds a ticket, converts it and compares the fields. Destinations are copies that the
 * record must release, so the later tests cover their lifetime across tickets, repeated jobs and
 * failed allocations.
 */
#include "FaxNumberLimit.h"
#include "sdata.h"
#include "setSParam.h"

#include <platform/CoreFoundation.h>
#include <platform/PrintSystem.h>
#include <platform/TestSeams.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

// ---- Building job tickets ------------------------------------------------------------------------------------------

struct CFDeleter {
    // unique_ptr does not call its deleter for a null pointer, so CFRelease is not handed null
    // here.
    void operator()(const void* p) const { CFRelease(p); }
};
using CFString = std::unique_ptr<const NICFString, CFDeleter>;

CFString MakeString(const std::string& utf8) {
    return CFString(CFStringCreateWithCString(kCFAllocatorDefault, utf8.c_str(), kCFStringEncodingUTF8));
}

// Returns a borrowed string, so the static list keeps each key alive until the program ends.
// Growing the vector moves only the owning pointers; references returned earlier stay valid.
CFStringRef Key(const char* name) {
    static std::vector<CFString> keep;
    keep.push_back(MakeString(std::string("Support.Norvane.Color.") + name));
    return keep.back().get();
}

struct TicketDeleter {
    void operator()(NIPMTicket* t) const { PMTicketRelease(t); }
};
using Ticket = std::unique_ptr<NIPMTicket, TicketDeleter>;

Ticket NewTicket(CFStringRef type) {
    PMTicketRef t = nullptr;
    EXPECT_EQ(PMTicketCreate(kCFAllocatorDefault, type, &t), noErr);
    return Ticket(t);
}

// A job ticket as the print system hands it over: the options live in its print-settings ticket, the paper
// rectangles in that ticket's paper-info ticket.
struct JobTicket {
    // The constructor nests the tickets while they are still empty, and the setters write to
    // settings and paperInfo afterwards. This works because the job ticket refers to these same
    // tickets and not to copies made at nesting time.
    Ticket job = NewTicket(kPMJobTicket);
    Ticket settings = NewTicket(kPMPrintSettingsTicket);
    Ticket paperInfo = NewTicket(kPMPaperInfoTicket);
    CFStringRef client = CFSTR("test");

    // Without paper info the paperInfo ticket still exists but is not linked, so a rectangle set
    // on it would not reach setSParam.
    explicit JobTicket(bool withPaperInfo = true) {
        EXPECT_EQ(PMTicketSetTicket(job.get(), settings.get(), kPMTopLevel), noErr);
        if (withPaperInfo) {
            EXPECT_EQ(PMTicketSetTicket(settings.get(), paperInfo.get(), kPMTopLevel), noErr);
        }
    }
    JobTicket& Int(const char* name, SInt32 v) {
        EXPECT_EQ(PMTicketSetSInt32(settings.get(), client, Key(name), v, false), noErr);
        return *this;
    }
    // The rectangle is in points and ordered top, left, bottom, right, so letter paper is {0, 0,
    // 792, 612}: 792 high and 612 wide.
    JobTicket& Paper(PMRect r) {
        EXPECT_EQ(PMTicketSetPMRect(paperInfo.get(), client, CFSTR("com.apple.print.PaperInfo.PMUnadjustedPaperRect"),
                                    &r, false),
                  noErr);
        return *this;
    }
    JobTicket& Page(PMRect r) {
        EXPECT_EQ(PMTicketSetPMRect(paperInfo.get(), client, CFSTR("com.apple.print.PaperInfo.PMUnadjustedPageRect"),
                                    &r, false),
                  noErr);
        return *this;
    }
    JobTicket& Letter() { return Paper({0, 0, 792, 612}).Page({0, 0, 792, 612}); }
    // The type callbacks make the array retain its values, so a caller may release its own
    // references once this returns. The array's own reference is dropped right after it is set,
    // which leaves the ticket to keep it.
    JobTicket& Numbers(const std::vector<CFTypeRef>& values) {
        CFArrayRef a = CFArrayCreate(kCFAllocatorDefault, const_cast<const void**>(values.data()),
                                     static_cast<CFIndex>(values.size()), &kCFTypeArrayCallBacks);
        EXPECT_EQ(PMTicketSetCFArray(settings.get(), client, Key("DataBrowser"), a, false), noErr);
        CFRelease(a);
        return *this;
    }
    JobTicket& NumberTexts(const std::vector<std::string>& texts) {
        // Owns the strings until Numbers has put them into the array; the second vector holds only
        // borrowed pointers.
        std::vector<CFString> strings;
        std::vector<CFTypeRef> values;
        for (const auto& t : texts) {
            strings.push_back(MakeString(t));
            values.push_back(strings.back().get());
        }
        return Numbers(values);
    }
    JobTicket& Typed(const std::string& text) {
        CFString s = MakeString(text);
        EXPECT_EQ(PMTicketSetCFString(settings.get(), client, Key("String"), s.get(), false), noErr);
        return *this;
    }
    // Output 2 together with Number 2, 3 or 4 makes a fax job: 2 dials the list, 3 the typed
    // number, 4 the list and then the typed number.
    JobTicket& Fax(SInt32 number) { return Int("Output", 2).Int("Number", number); }
};

// A zeroed job record that releases its destinations at the end.
struct Record {
    std::unique_ptr<sdata> p = std::make_unique<sdata>();
    // Runs before the member is destroyed, so the destinations are released while the structure
    // still exists.
    ~Record() { sdataReleaseDestinations(p.get()); }
    sdata* operator->() { return p.get(); }
    sdata* get() { return p.get(); }
};

std::string Text(CFStringRef s) {
    // Zeroed and one byte longer than needed for the text, so a failed conversion is reported and
    // then yields an empty string instead of unterminated bytes.
    std::vector<char> buf(static_cast<size_t>(CFStringGetLength(s)) * 4 + 1);
    EXPECT_TRUE(CFStringGetCString(s, buf.data(), static_cast<CFIndex>(buf.size()), kCFStringEncodingMacRoman));
    return buf.data();
}

// Reads the list as a user of the record must: up to the first slot of length 0 or the end of the
// array. A full list has no end mark, so the index has to be tested before the slot.
std::vector<std::string> Destinations(const sdata& r) {
    std::vector<std::string> out;
    for (int i = 0; i < kSdataAddressSlots && r.address[i].length != 0; ++i) {
        EXPECT_NE(r.address[i].faxnum, nullptr);
        EXPECT_EQ(r.address[i].length, CFStringGetLength(r.address[i].faxnum));
        out.push_back(Text(r.address[i].faxnum));
    }
    // The explicit count and the end mark agree.
    EXPECT_EQ(static_cast<size_t>(r.addressCount), out.size());
    return out;
}

// ---- Settings -----------------------------------------------------------------------------------------------------

TEST(SetSParam, TicketWithoutAnyKey) {
    JobTicket t(false);
    Record r;
    // Non-zero values set beforehand tell fields that are kept from fields that are reset: the
    // language falls back to 0, the other two stay.
    r->modelNum = 2;
    r->language = 4;
    r->bandNum = 9;
    EXPECT_EQ(setSParam(t.job.get(), r.get()), noErr);
    // A missing quality gives mode 1, the same as quality 8, whereas an unknown value gives mode
    // 0.
    EXPECT_EQ(r->mode, 1);
    EXPECT_EQ(r->language, 0);
    EXPECT_EQ(r->modelNum, 2);  // kept
    EXPECT_EQ(r->bandNum, 9);   // not written here
    EXPECT_EQ(r->colorOrMono, 1);
    EXPECT_EQ(r->bandHeight, 512);
    EXPECT_EQ(r->paperWidth, 0);
    EXPECT_EQ(r->paperHeight, 0);
    EXPECT_EQ(r->bandTotal, 0);
    // With no bands at all the last band still has the full height, not 0.
    EXPECT_EQ(r->lastBandH, 512);
    const int16_t* x = r->pPrint.printX;
    EXPECT_EQ(x[0], 272);  // a zero paper fits the first row
    EXPECT_EQ(x[1], 0);
    EXPECT_EQ(x[2], 0);
    EXPECT_EQ(x[3], 0x200);
    EXPECT_EQ(x[4], 1);
    EXPECT_EQ(x[7], 0);
    EXPECT_EQ(x[10], 0x39);
    EXPECT_EQ(x[11], 0x214);
    EXPECT_EQ(x[12], 0);
    EXPECT_EQ(x[13], 514);
    EXPECT_EQ(x[17], 100);
    for (int i : {5, 6, 8, 9, 14, 15, 16, 18}) EXPECT_EQ(x[i], 0) << "word " << i;
    EXPECT_EQ(r->pPrint.prInfo.iHRes, 72);
    EXPECT_EQ(r->pPrint.prInfo.iVRes, 72);
    EXPECT_EQ(r->address[0].length, 0);
}

TEST(SetSParam, QualityGivesModeAndResolution) {
    struct Case {
        SInt32 quality;
        int16_t mode;
        // Page width in dots: 612 points * 300 / 72 = 2550 for mode 1, 5100 at 600 dpi for modes 2
        // to 4, and 1275 at 150 dpi for mode 0.
        int16_t rowDots;  // letter width 612 points at the job resolution
    };
    const std::vector<Case> cases = {
        {8, 1, 2550}, {13, 2, 5100}, {15, 3, 5100}, {11, 4, 5100}, {12, 0, 1275}, {0, 0, 1275}, {-1, 0, 1275},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.quality);
        JobTicket t;
        t.Letter().Int("Quality", c.quality);
        Record r;
        ASSERT_EQ(setSParam(t.job.get(), r.get()), noErr);
        EXPECT_EQ(r->mode, c.mode);
        EXPECT_EQ(r->pPrint.printX[4], c.mode);
        EXPECT_EQ(r->graySLen, c.rowDots);
    }
}

TEST(SetSParam, GeometryAndBands) {
    struct Case {
        const char* name;
        std::optional<PMRect> paper, page;
        SInt32 quality;
        // Paper sizes are in 120ths of an inch, whatever the quality: 612 * 120 / 72 = 1020. Row
        // dots and bands use the job resolution and the page rectangle: a letter page at 300 dpi
        // has 792 * 300 / 72 = 3300 rows, six bands of 512 and a last one of 228, so seven in all.
        // An exact multiple such as 12800 rows gives 25 bands with a last height of 512, not 26
        // with an empty one.
        int16_t paperWidth, paperHeight, rowDots, bandTotal, lastBandH, paperCode;
        // Each stored edge is cut towards zero on its own, but the sizes come from the fractional
        // edges. In the fractions case the page height is 780.9 - 0.5 = 780.4, cut to 780 points,
        // which makes 3250 rows and a last band of 178. The paper height is 791.6 + 0.9 = 792.5,
        // cut to 792 and scaled to 1320, although the stored paper rectangle is only 791 high.
        prRect rPaper, rPage;
    };
    const std::vector<Case> cases = {
        {"letter without margins", PMRect{0, 0, 792, 612}, PMRect{0, 0, 792, 612}, 8, 1020, 1320, 2550, 7, 228, 1,
         {0, 0, 792, 612}, {0, 0, 792, 612}},
        {"letter page with margins", PMRect{-18, -18, 774, 594}, PMRect{0, 0, 756, 576}, 8, 1020, 1320, 2400, 7, 78, 1,
         {-18, -18, 774, 594}, {0, 0, 756, 576}},
        {"exact multiple of 512 (600 dpi)", PMRect{0, 0, 1536, 612}, PMRect{0, 0, 1536, 612}, 13, 1020, 2560, 5100,
         25, 512, 5, {0, 0, 1536, 612}, {0, 0, 1536, 612}},
        {"truncated to one band of 512", PMRect{0, 0, 123, 100}, PMRect{0, 0, 123, 100}, 8, 166, 205, 416, 1, 512, 272,
         {0, 0, 123, 100}, {0, 0, 123, 100}},
        {"fractions truncated before scaling", PMRect{-0.9, -12.7, 791.6, 611.5}, PMRect{0.5, 0.2, 780.9, 600.7}, 8,
         1040, 1320, 2500, 7, 178, 5, {0, -12, 791, 611}, {0, 0, 780, 600}},
        {"A4", PMRect{0, 0, 842, 595}, PMRect{0, 0, 842, 595}, 12, 991, 1403, 1239, 4, 218, 9, {0, 0, 842, 595},
         {0, 0, 842, 595}},
        {"paper rectangle missing: page not read", std::nullopt, PMRect{0, 0, 792, 612}, 8, 0, 0, 0, 0, 512, 272,
         {0, 0, 0, 0}, {0, 0, 0, 0}},
        {"page rectangle missing", PMRect{0, 0, 792, 612}, std::nullopt, 8, 1020, 1320, 0, 0, 512, 1,
         {0, 0, 792, 612}, {0, 0, 0, 0}},
        {"upside-down page has no bands", PMRect{0, 0, 792, 612}, PMRect{792, 0, 0, 612}, 8, 1020, 1320, 2550, 0, 512,
         1, {0, 0, 792, 612}, {792, 0, 0, 612}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        JobTicket t;
        // A rectangle without a value is left out of the ticket altogether. If the paper is
        // missing, the page counts as zero too, even when the ticket has one.
        if (c.paper) t.Paper(*c.paper);
        if (c.page) t.Page(*c.page);
        t.Int("Quality", c.quality);
        Record r;
        ASSERT_EQ(setSParam(t.job.get(), r.get()), noErr);
        EXPECT_EQ(r->paperWidth, c.paperWidth);
        EXPECT_EQ(r->paperHeight, c.paperHeight);
        EXPECT_EQ(r->pPrint.prStl.iPageH, c.paperWidth);
        EXPECT_EQ(r->pPrint.prStl.iPageV, c.paperHeight);
        EXPECT_EQ(r->graySLen, c.rowDots);
        EXPECT_EQ(r->bandTotal, c.bandTotal);
        EXPECT_EQ(r->lastBandH, c.lastBandH);
        EXPECT_EQ(r->pPrint.printX[0], c.paperCode);
        const prRect& p = r->pPrint.rPaper;
        EXPECT_EQ((std::vector<int>{p.top, p.left, p.bottom, p.right}),
                  (std::vector<int>{c.rPaper.top, c.rPaper.left, c.rPaper.bottom, c.rPaper.right}));
        const prRect& g = r->pPrint.prInfo.rPage;
        EXPECT_EQ((std::vector<int>{g.top, g.left, g.bottom, g.right}),
                  (std::vector<int>{c.rPage.top, c.rPage.left, c.rPage.bottom, c.rPage.right}));
    }
}

TEST(SetSParam, MissingPaperInfoTicketGivesZeroSizes) {
    JobTicket t(false);
    t.Int("Quality", 13);
    Record r;
    // Starting at 77 shows that the zeros are written and not just left over from a fresh record.
    r->paperWidth = 77;
    r->graySLen = 77;
    ASSERT_EQ(setSParam(t.job.get(), r.get()), noErr);
    EXPECT_EQ(r->paperWidth, 0);
    EXPECT_EQ(r->graySLen, 0);
    EXPECT_EQ(r->bandTotal, 0);
}

// Paper thickness goes by its low two bits: 1 to 4 give 0x39, 0x3B, 0x3D and 0x3F, 5 starts again
// at 0x39, and 0 gives 0x3F like 4. INT32_MIN also ends in two zero bits and must give 0x3F
// without any trouble from subtracting below the range. Media types 3 and 4 map to 3 and 2, so the
// order is not a plain shift by one; a type outside the list gives 0.
TEST(SetSParam, OptionsAndAdjustments) {
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, SInt32>> keys;
        int word;
        // Two adjustments share a word, one signed byte each: brightness -20 is 0xEC in the low
        // byte and contrast 20 is 0x14 in the high byte, hence 0x14EC. A negative low byte must
        // not spill its sign into the high one, and 300, which is 0x12C, leaves only 0x2C. Green
        // sits above red in the same way, while blue shares its word with a fixed 0x200.
        int16_t value;
    };
    // Word 11 is a sum of flags that starts at 0x214. Each document step adds 4, one-direction
    // printing removes 0x10, colour match 2 adds 0x80 and 3 adds 0x100, halftone 2 removes 0x200,
    // and vivacor adds 0x400. The case with everything set is therefore 0x21C - 0x10 + 0x100 -
    // 0x200 + 0x400 = 0x50C, which shows that the options do not disturb each other.
    const std::vector<Case> cases = {
        {"document 2", {{"Document", 2}}, 11, 0x218},
        {"document 3", {{"Document", 3}}, 11, 0x21C},
        {"document 7 counts as 1", {{"Document", 7}}, 11, 0x214},
        {"one direction", {{"Bi-Directional", 0}}, 11, 0x204},
        {"colour match 2", {{"Color Match", 2}}, 11, 0x294},
        {"colour match 3", {{"Color Match", 3}}, 11, 0x314},
        {"halftone 2", {{"HalfTone", 2}}, 11, 0x014},
        {"vivacor", {{"Vivacor", 1}}, 11, 0x614},
        {"everything", {{"Document", 3}, {"Bi-Directional", 0}, {"Color Match", 3}, {"HalfTone", 2}, {"Vivacor", 1}},
         11, 0x50C},
        {"brightness -20, contrast 20", {{"VCT_Brightness", -20}, {"VCT_Contrast", 20}}, 1, 0x14EC},
        {"brightness -5, contrast 10", {{"VCT_Brightness", -5}, {"VCT_Contrast", 10}}, 1, 0x0AFB},
        {"contrast -20", {{"VCT_Contrast", -20}}, 1, static_cast<int16_t>(0xEC00)},
        {"red -20, green 20", {{"VCT_Red", -20}, {"VCT_Green", 20}}, 2, 0x14EC},
        {"green -1", {{"VCT_Green", -1}}, 2, static_cast<int16_t>(0xFF00)},
        {"blue -20", {{"VCT_Blue", -20}}, 3, 0x2EC},
        {"blue 20", {{"VCT_Blue", 20}}, 3, 0x214},
        {"media 1", {{"MediaType", 1}}, 7, 0},
        {"media 2", {{"MediaType", 2}}, 7, 1},
        {"media 3", {{"MediaType", 3}}, 7, 3},
        {"media 4", {{"MediaType", 4}}, 7, 2},
        {"media 5", {{"MediaType", 5}}, 7, 4},
        {"media 6", {{"MediaType", 6}}, 7, 5},
        {"media 9", {{"MediaType", 9}}, 7, 0},
        {"thickness 1", {{"PaperThickness", 1}}, 10, 0x39},
        {"thickness 2", {{"PaperThickness", 2}}, 10, 0x3B},
        {"thickness 3", {{"PaperThickness", 3}}, 10, 0x3D},
        {"thickness 4", {{"PaperThickness", 4}}, 10, 0x3F},
        {"thickness 5 wraps", {{"PaperThickness", 5}}, 10, 0x39},
        {"thickness 0", {{"PaperThickness", 0}}, 10, 0x3F},
        {"thickness at the bottom of the range", {{"PaperThickness", INT32_MIN}}, 10, 0x3F},
        {"adjustment out of range keeps its low byte", {{"VCT_Brightness", 300}}, 1, 0x2C},
        {"language key is not read", {{"Language", 3}}, 11, 0x214},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        JobTicket t;
        t.Letter();
        for (const auto& [k, v] : c.keys) t.Int(k, v);
        Record r;
        ASSERT_EQ(setSParam(t.job.get(), r.get()), noErr);
        EXPECT_EQ(r->pPrint.printX[c.word], c.value);
    }
}

TEST(SetSParam, ColourOrMono) {
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, SInt32>> keys;
        int16_t colorOrMono;
    };
    const std::vector<Case> cases = {
        {"default colour", {}, 1},
        {"mono", {{"ColorMode", 2}}, 0},
        {"other value", {{"ColorMode", 1}}, 0},
        {"fax is mono", {{"ColorMode", 3}, {"Output", 2}, {"Number", 3}}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        JobTicket t;
        // The fax case dials only the typed number and would be refused without one. The other
        // cases do not ask for fax output, so the text has no effect there.
        t.Letter().Typed("123");
        for (const auto& [k, v] : c.keys) t.Int(k, v);
        Record r;
        ASSERT_EQ(setSParam(t.job.get(), r.get()), noErr);
        EXPECT_EQ(r->colorOrMono, c.colorOrMono);
    }
}

// ---- Paper codes --------------------------------------------------------------------------------------------------

TEST(CheckSendPaper, SmallestListedPaperThatHoldsIt) {
    struct Case {
        const char* name;
        // Height comes before width, as in the call, and both are in the 120ths of an inch that
        // setSParam computes.
        int16_t height, width, code;
    };
    // Code 5 is both the answer for legal paper and the fallback when no row is large enough, so
    // the result alone does not tell the two apart.
    const std::vector<Case> cases = {
        {"letter", 1320, 1020, 1},
        {"1020 wide passes row 21 (992 wide)", 1320, 1020, 1},
        {"legal", 1680, 1020, 5},
        {"wider than every row", 1000, 1021, 5},
        {"higher than every row", 1681, 500, 5},
        {"A4", 1403, 992, 9},
        {"A4 a little higher: next row that is high enough", 1404, 992, 5},
        {"exactly the first row", 600, 420, 272},
        {"zero", 0, 0, 272},
        {"A5-ish", 992, 700, 11},
        {"postcard", 695, 472, 43},
        {"B5", 1215, 860, 13},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only height and width matter to the result; the other two arguments may be null.
        EXPECT_EQ(checkSendPaper(nullptr, c.height, c.width, nullptr), c.code);
    }
}

TEST(CheckSendPaper, TablesOfTheOtherFamilies) {
    struct Case {
        int16_t height, width, qnm, qnl, qr6;
    };
    const std::vector<Case> cases = {
        {600, 420, 272, 263, 263},   // QNM row 1 is absent in the other tables
        {1107, 495, 91, 270, 270},   // renamed codes
        {1107, 567, 73, 271, 271},
        {860, 608, 256, 261, 261},
        {720, 480, 265, 265, 266},   // QR6 swaps 265 and 266
        {840, 600, 273, 266, 265},
        {960, 600, 266, 266, 264},   // QR6's rows 600 and 608 wide are too low
        {1320, 1020, 1, 1, 1},
        {2000, 2000, 5, 5, 5},
    };
    // The row count is passed by hand and must match the table, 23 for QNM and 19 for the other
    // two; a larger count would read past the end of the shorter tables.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.height) + "x" + std::to_string(c.width));
        EXPECT_EQ(checkSendPaperIn(paperCheckTable_QNM, 23, c.height, c.width), c.qnm);
        EXPECT_EQ(checkSendPaperIn(paperCheckTable_QNL, 19, c.height, c.width), c.qnl);
        EXPECT_EQ(checkSendPaperIn(paperCheckTable_QR6, 19, c.height, c.width), c.qr6);
    }
    // Ties the shared constant to the literal 23 used above for the QNM table.
    EXPECT_EQ(paperCheckTableRows, 23);
}

// ---- Fax destinations ---------------------------------------------------------------------------------------------

std::vector<std::string> Series(int n) {
    // The numbers are distinct and ascending, 03111000, 03111001 and so on, so a lost, doubled or
    // swapped destination shows up in the comparison.
    std::vector<std::string> v;
    for (int i = 0; i < n; ++i) v.push_back("0311" + std::to_string(1000 + i));
    return v;
}

TEST(SetSParam, FaxDestinations) {
    struct Case {
        const char* name;
        SInt32 output, number;
        // No value leaves the key out of the ticket, which is a different case from an empty list
        // or an empty typed number.
        std::optional<std::vector<std::string>> list;
        std::optional<std::string> typed;
        // 10 marks a fax job and 0 a print job. It is already set when the destinations are
        // refused, so a failing fax job still reads 10.
        int16_t language;
        OSStatus status;
        std::vector<std::string> expected;
    };
    const auto series99 = Series(99);
    // 100 numbers fill each slot and leave no room for an end mark, 99 leave exactly one slot
    // free, and 150 overrun the array.
    const auto series100 = Series(100);
    const auto series150 = Series(150);
    auto with = [](std::vector<std::string> v, const std::string& extra) {
        v.push_back(extra);
        return v;
    };
    // The longest number a dial command takes, in dial characters, and one more.
    const std::string longest = "00" + std::string(kFaxNumberMaxLength - 4, '5') + "*#";
    const std::string tooLong = longest + "9";
    // A number that cannot be sent to the machine, or more numbers than the record keeps, refuse the whole job: a
    // recipient is never left out without a word.
    const std::vector<Case> cases = {
        {"output 2, number 1: print", 2, 1, std::vector<std::string>{"111"}, "222", 0, noErr, {}},
        {"output 1, number 4: print", 1, 4, std::vector<std::string>{"111"}, "222", 0, noErr, {}},
        {"number 2, three in the list", 2, 2, std::vector<std::string>{"111", "222", "333"}, "999", 10, noErr,
         {"111", "222", "333"}},
        {"number 3, typed only", 2, 3, std::vector<std::string>{"111"}, "999", 10, noErr, {"999"}},
        {"number 4, list then typed", 2, 4, std::vector<std::string>{"111", "222"}, "999", 10, noErr,
         {"111", "222", "999"}},
        {"number 3 without a typed number", 2, 3, std::nullopt, std::nullopt, 10, -50, {}},
        {"number 2 without a list", 2, 2, std::nullopt, "999", 10, -50, {}},
        {"number 2 with an empty list", 2, 2, std::vector<std::string>{}, std::nullopt, 10, -50, {}},
        {"number 5", 2, 5, std::vector<std::string>{"111"}, "999", 10, -50, {}},
        {"dial characters kept", 2, 3, std::nullopt, "+49 (30) 1234-56#*,P", 10, noErr, {"+49 (30) 1234-56#*,P"}},
        {"99 destinations", 2, 2, series99, std::nullopt, 10, noErr, series99},
        {"100 destinations: every slot", 2, 2, series100, std::nullopt, 10, noErr, series100},
        {"99 in the list and a typed one: all 100", 2, 4, series99, "999", 10, noErr, with(series99, "999")},
        {"100 in the list and a typed one: refused", 2, 4, series100, "999", 10, -50, {}},
        {"150 destinations: refused", 2, 2, series150, std::nullopt, 10, -50, {}},
        {"number with ]", 2, 4, std::vector<std::string>{"111", "12]3", "333"}, std::nullopt, 10, -50, {}},
        {"typed number with ]", 2, 4, std::vector<std::string>{"111"}, "4]", 10, -50, {}},
        {"number with a line feed", 2, 2, std::vector<std::string>{"1\n2", "222"}, std::nullopt, 10, -50, {}},
        {"number with ESC", 2, 3, std::nullopt, "3\x1B", 10, -50, {}},
        {"tab", 2, 2, std::vector<std::string>{"1\t2", "5"}, std::nullopt, 10, -50, {}},
        {"carriage return", 2, 2, std::vector<std::string>{"5", "1\r"}, std::nullopt, 10, -50, {}},
        {"DEL", 2, 2, std::vector<std::string>{"\x7F"}, std::nullopt, 10, -50, {}},
        {"empty number passed over, list goes on", 2, 4, std::vector<std::string>{"", "222"}, "", 10, noErr, {"222"}},
        {"non-breaking space from an address card", 2, 2, std::vector<std::string>{"030\u00a01234", "222"},
         std::nullopt, 10, -50, {}},
        {"Mac Roman but not ASCII", 2, 2, std::vector<std::string>{"\u00e9123", "222"}, std::nullopt, 10, -50, {}},
        {"does not convert to Mac Roman", 2, 3, std::nullopt, "\u260e123", 10, -50, {}},
        {"a bad number late in a full list", 2, 4, series99, "bad]", 10, -50, {}},
        {"the longest number, listed and typed", 2, 4, std::vector<std::string>{longest}, longest, 10, noErr,
         {longest, longest}},
        {"one character longer in the list", 2, 2, std::vector<std::string>{"111", tooLong}, std::nullopt, 10, -50, {}},
        {"one character longer typed", 2, 4, std::vector<std::string>{"111"}, tooLong, 10, -50, {}},
        {"half a million digits", 2, 3, std::nullopt, std::string(500000, '5'), 10, -50, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        JobTicket t;
        // Quality 15 alone would mean 600 dpi and 5100 dots per row. A fax must ignore it and use
        // 612 * 198 / 72 = 1683, so the two kinds of job cannot be confused in the last check.
        t.Letter().Int("Output", c.output).Int("Number", c.number).Int("Quality", 15);
        if (c.list) t.NumberTexts(*c.list);
        if (c.typed) t.Typed(*c.typed);
        Record r;
        EXPECT_EQ(setSParam(t.job.get(), r.get()), c.status);
        EXPECT_EQ(r->language, c.language);
        // For a refused job the expected list is empty: good numbers ahead of the bad one, even 99
        // of them, must not stay in the record.
        EXPECT_EQ(Destinations(*r.get()), c.expected);
        if (c.expected.size() < kSdataAddressSlots) {
            EXPECT_EQ(r->address[c.expected.size()].length, 0);
            EXPECT_EQ(r->address[c.expected.size()].faxnum, nullptr);
        }
        // A fax job runs at 198 dpi whatever the quality.
        EXPECT_EQ(r->graySLen, c.language == 10 ? 1683 : 5100);
    }
}

TEST(SetSParam, NonStringListEntryRefusesTheJob) {
    JobTicket t;
    CFString a = MakeString("111");
    const SInt32 n = 222;
    CFNumberRef number = CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &n);
    // The entry that is not a string comes first and a valid number follows. The job is refused
    // rather than dialled with the rest, so 111 must not be kept either.
    t.Letter().Fax(2).Numbers({number, a.get()});
    CFRelease(number);
    Record r;
    EXPECT_EQ(setSParam(t.job.get(), r.get()), -50);
    EXPECT_EQ(Destinations(*r.get()), std::vector<std::string>{});
}

TEST(SetSParam, DestinationsOutliveTheTicket) {
    // Declared outside the inner block so that the record outlives the ticket it was filled from.
    Record r;
    CFStringRef typedInTicket = nullptr;
    {
        JobTicket t;
        t.Letter().Fax(4).NumberTexts({"0123", "4567"}).Typed("89");
        ASSERT_EQ(setSParam(t.job.get(), r.get()), noErr);
        // Fetches the ticket's own string to compare addresses; this has to happen while the
        // ticket is still alive.
        ASSERT_EQ(PMTicketGetCFString(t.job.get(), kPMTopLevel, kPMTopLevel, Key("String"), &typedInTicket), noErr);
        EXPECT_NE(r->address[2].faxnum, typedInTicket);  // a copy, not the ticket's string
    }
    // The ticket is gone; the job record's numbers are still whole.
    EXPECT_EQ(Destinations(*r.get()), (std::vector<std::string>{"0123", "4567", "89"}));
}

TEST(SetSParam, NextJobReleasesTheEarlierDestinations) {
    Record r;
    JobTicket fax;
    fax.Letter().Fax(2).NumberTexts(Series(50));
    ASSERT_EQ(setSParam(fax.job.get(), r.get()), noErr);
    JobTicket print;
    print.Letter();
    // A print job on a record that held 50 numbers has to release them and clear their slots, or
    // the old recipients would remain in the new job.
    ASSERT_EQ(setSParam(print.job.get(), r.get()), noErr);
    for (const auto& slot : r->address) {
        EXPECT_EQ(slot.length, 0);
        EXPECT_EQ(slot.faxnum, nullptr);
    }
    // Releasing has to leave the slots empty, because Record's destructor releases the same record
    // once more.
    sdataReleaseDestinations(r.get());  // twice is harmless
    sdataReleaseDestinations(nullptr);
}

TEST(SetSParam, CopyThatCannotBeMadeIsOutOfMemory) {
    JobTicket t;
    t.Letter().Fax(2).NumberTexts({"111", "222", "333"});
    // Fails the copy of the first, second and third number in turn.
    for (long nth : {1L, 2L, 3L}) {
        SCOPED_TRACE(nth);
        Record r;
        // Set only now, after ticket and record are built, so the count covers just the
        // allocations made by setSParam. It is reset directly after the call, before the checks
        // allocate strings of their own.
        NIFailNthAllocation(nth);
        const OSStatus status = setSParam(t.job.get(), r.get());
        NIResetAllocationSeam();
        EXPECT_EQ(status, -108);
        const auto got = Destinations(*r.get());
        // Unlike a refused number, running out of memory leaves the earlier copies in place: if
        // the third copy fails, two destinations remain for Record to release.
        EXPECT_EQ(got.size(), static_cast<size_t>(nth - 1));  // what was copied stays owned and is released
    }
}

}  // namespace
