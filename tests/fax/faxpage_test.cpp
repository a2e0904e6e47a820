// The fax page path: job header and dial commands, grey reduction, the threshold dither and its phase, the skip
// and centring of rows into page lines, the put-data command of a page, and the failure paths. Streams are
// captured through the platform's in-memory I/O module and checked against bytes written out here from the
// command descriptions, or read back with streamdump's reader and libtiff.
#include <gtest/gtest.h>

#include <platform/CoreFoundation.h>
#include <platform/TestSeams.h>

#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Exception.h"
#include "FaxPage.h"
#include "PMIOHelper.h"
#include "fax_stream.h"
#include "sdata.h"
#include "t4decode.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes B(std::string_view s) { return Bytes(s.begin(), s.end()); }
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The job header as the fax command language spells it.
const Bytes kHeader = B(std::string_view("\x00", 1)) + B("\x1b%-12345X@PJL\n") + B("@PJL ENTER LANGUAGE=FCL\n") +
                      B("\x1bRESOLUTION[FINE]\n") + B("\x1b" "COLOR[MONO]\n");
Bytes Dial(std::string_view number) { return B("\x1b" "DIALNUM[") + B(number) + B("]\n") + B("\x1bSENDFAX[]\n"); }
const Bytes kExit = B("\x1b%-12345X");

// The threshold rows, each an 8-value pattern repeated four times.
const uint8_t kThresholds[8][8] = {
    {19, 75, 195, 254, 223, 171, 35, 27},   {83, 107, 139, 215, 207, 151, 123, 91},
    {187, 127, 95, 47, 55, 111, 147, 179},  {231, 159, 39, 3, 7, 63, 199, 243},
    {227, 167, 31, 23, 15, 71, 191, 247},   {211, 155, 119, 87, 79, 103, 135, 219},
    {59, 115, 143, 175, 183, 131, 99, 51},  {11, 67, 203, 239, 235, 163, 43, 3},
};

// A grey dot is set when its darkness is above the threshold of its row phase and column.
bool RefDot(uint8_t grey, int phase, uint32_t x) { return 255 - grey > kThresholds[phase][x % 8]; }

// An xRGB band, row after row.
struct Band {
    uint32_t width = 0, height = 0;
    Bytes px;
    Band(uint32_t w, uint32_t h) : width(w), height(h), px(static_cast<size_t>(w) * h * 4, 0xFF) {}
    void set(uint32_t x, uint32_t y, uint8_t r, uint8_t g, uint8_t b) {
        uint8_t* p = &px[(static_cast<size_t>(y) * width + x) * 4];
        p[0] = 0;
        p[1] = r;
        p[2] = g;
        p[3] = b;
    }
    void grey(uint32_t x, uint32_t y, uint8_t v) { set(x, y, v, v, v); }
};

struct FaxFixture : ::testing::Test {
    ni::IOStandIn io;
    PMIOHelperRef ioh = nullptr;
    sdata s{};
    std::vector<CFStringRef> numbers;

    void SetUp() override {
        NIResetAllocationSeam();
        ioh = PMIOCreateHelper(kIOFirstBufferSize, kIOBufferSize, io.jobContext(), io.procs().PMIOWriteProc);
        ASSERT_NE(ioh, nullptr);
        s.bandHeight = 512;
    }
    void TearDown() override {
        NIResetAllocationSeam();
        if (ioh != nullptr) {
            PMIODelete(ioh);
        }
        for (CFStringRef n : numbers) {
            CFRelease(n);
        }
    }
    // Everything written, after the writer has handed over and written its last buffer.
    Bytes Stream() {
        PMIODelete(ioh);
        ioh = nullptr;
        return io.captured();
    }
    void AddNumber(int slot, const char* text) {
        CFStringRef n = CFStringCreateWithCString(kCFAllocatorDefault, text, kCFStringEncodingMacRoman);
        numbers.push_back(n);
        s.address[slot].length = static_cast<int32_t>(CFStringGetLength(n));
        s.address[slot].faxnum = n;
    }
    // Page rectangle of `height` lines (at 198 dpi the points do not matter here but for the margins).
    void Page(int32_t height, int16_t topMargin, int16_t bottomMargin) {
        s.pageHeight = height;
        s.pPrint.rPaper = {static_cast<int16_t>(-topMargin), -18, static_cast<int16_t>(800 + bottomMargin), 630};
        s.pPrint.prInfo.rPage = {0, 0, 800, 612};
    }
    // Sends the bands of a page: heights as given, band numbers from 0.
    void Bands(FaxPageState& fax, const std::vector<Band>& bands) {
        s.bandTotal = static_cast<int16_t>(bands.size());
        for (size_t i = 0; i < bands.size(); ++i) {
            Band b = bands[i];
            s.bandNum = static_cast<int16_t>(i);
            FaxPrintBand(&fax, &s, b.px.data(), b.width, b.height);
        }
    }
};

TEST_F(FaxFixture, HeaderWithoutDestinationsHasNoDialCommand) {
    BeginSendData_FAX(ioh, &s);
    EXPECT_EQ(Stream(), kHeader);
}

TEST_F(FaxFixture, EachDestinationGetsOneDialAndSendPair) {
    AddNumber(0, "0123456789");
    AddNumber(1, "+44 20 7946 0000");
    AddNumber(3, "999");  // after the empty slot 2: never dialled
    BeginSendData_FAX(ioh, &s);
    EXPECT_EQ(Stream(), kHeader + Dial("0123456789") + Dial("+44 20 7946 0000"));
}

TEST_F(FaxFixture, AllHundredSlotsAreDialledAndNothingPastThem) {
    Bytes expected = kHeader;
    for (int i = 0; i < kSdataAddressSlots; ++i) {
        const std::string n = "555" + std::to_string(1000 + i);
        AddNumber(i, n.c_str());
        expected = expected + Dial(n);
    }
    BeginSendData_FAX(ioh, &s);
    EXPECT_EQ(Stream(), expected);
}

TEST(FaxGrey, WeightsRedGreenBlueAndKeepsWhiteWhite) {
    struct Case {
        uint8_t x, r, g, b, grey;
    };
    const Case cases[] = {
        {0, 255, 255, 255, 255}, {0x7F, 255, 255, 255, 255},  // the top byte is ignored
        {0, 0, 0, 0, 0},         {0, 255, 0, 0, 76},           {0, 0, 255, 0, 150},
        {0, 0, 0, 255, 28},      {0, 254, 255, 255, 254},      {0, 255, 255, 254, 254},
        {0, 10, 200, 90, 130},   {0, 255, 0, 0, 76},           {0, 255, 255, 255, 255},  // repeats after others
    };
    const uint32_t n = sizeof cases / sizeof cases[0];
    Bytes px;
    for (const Case& c : cases) {
        px.insert(px.end(), {c.x, c.r, c.g, c.b});
    }
    // Two rows: the grey rows follow each other with no gap.
    Bytes two = px;
    two.insert(two.end(), px.begin(), px.end());
    RGB2Gray(two.data(), n, 2);
    for (uint32_t i = 0; i < 2 * n; ++i) {
        EXPECT_EQ(two[i], cases[i % n].grey) << "pixel " << i;
    }
}

// Dithers grey rows and compares every output row with the reference comparison.
void ExpectDither(FaxPageState& fax, const std::vector<Bytes>& rows, uint32_t width, int firstPhase) {
    const uint32_t dw = FaxDestWidth(width);
    Bytes buf(rows.size() * std::max<size_t>(width, dw + 4) * 4, 0xEE);
    for (size_t r = 0; r < rows.size(); ++r) {
        std::memcpy(&buf[r * width], rows[r].data(), width);
    }
    HalftonePixMap(&fax, static_cast<uint32_t>(rows.size()), buf.data(), width);
    for (size_t r = 0; r < rows.size(); ++r) {
        const int phase = static_cast<int>((firstPhase + r) % 8);
        const uint8_t* out = &buf[r * (dw + 4)];
        uint32_t flag;
        std::memcpy(&flag, out, 4);
        bool anyDark = false;
        for (uint32_t x = 0; x < dw * 8; ++x) {
            const bool want = x < width && RefDot(rows[r][x], phase, x);
            const bool got = (out[4 + x / 8] >> (7 - x % 8)) & 1;
            ASSERT_EQ(got, want) << "row " << r << " dot " << x;
            anyDark |= x < width && rows[r][x] != 255;
        }
        // Any non-white dot marks the row as inked (a half that is not all white, or a remaining dot that is set).
        if (width % 8 == 0) {
            EXPECT_EQ(flag, anyDark ? 1u : 0u) << "row " << r;
        }
    }
}

TEST(FaxDither, MatchesTheThresholdMatrixForEveryPhase) {
    EXPECT_EQ(0, std::memcmp(matrix300[0], kThresholds[0], 8));
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> grey(0, 255);
    for (uint32_t width : {1728u, 1601u, 1683u, 8u, 33u}) {
        FaxPageState fax;
        std::vector<Bytes> rows(19, Bytes(width));
        for (auto& row : rows) {
            for (auto& v : row) {
                const int k = grey(rng);
                v = static_cast<uint8_t>(k < 40 ? 0 : k > 215 ? 255 : k);  // runs of white and black halves too
            }
        }
        ExpectDither(fax, rows, width, 1);  // the counter starts at 0 and moves before each row
        EXPECT_EQ(fax.zqGrayMYPos, 19 % 8);
    }
}

TEST(FaxDither, BlackAlwaysPrintsWhiteNeverAndGreyOneOnlyAboveThreshold254) {
    FaxPageState fax;
    const uint32_t w = 64;
    std::vector<Bytes> rows{Bytes(w, 0), Bytes(w, 255)};
    for (int i = 0; i < 6; ++i) {
        rows.push_back(Bytes(w, 1));  // the last of them is dithered with row 0 of the matrix (254 in column 3)
    }
    ExpectDither(fax, rows, w, 1);
    EXPECT_EQ(fax.zqGrayMYPos, 0);
    // Spelled out for row 0 of the matrix: columns 3, 11, ... stay white.
    EXPECT_FALSE(RefDot(1, 0, 3));
    EXPECT_TRUE(RefDot(1, 0, 2));
}

TEST(FaxDither, LastByteOfAnOddWidthCarriesTheLastDotInItsTopBit) {
    FaxPageState fax;
    const uint32_t w = 1601;
    Bytes buf(w * 4, 255);
    buf[w - 1] = 0;  // only the 1601st dot is black
    HalftonePixMap(&fax, 1, buf.data(), w);
    const uint32_t dw = FaxDestWidth(w);
    EXPECT_EQ(dw, 204u);
    EXPECT_EQ(buf[4 + 200], 0x80);
    for (uint32_t i = 0; i < dw; ++i) {
        if (i != 200) {
            EXPECT_EQ(buf[4 + i], 0) << i;
        }
    }
    uint32_t flag;
    std::memcpy(&flag, buf.data(), 4);
    EXPECT_EQ(flag, 1u);
}

TEST(FaxDither, PhaseRunsOnAcrossBandsAndPages) {
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> grey(0, 255);
    const uint32_t w = 200;
    std::vector<Bytes> rows(12, Bytes(w));
    for (auto& row : rows) {
        for (auto& v : row) {
            v = static_cast<uint8_t>(grey(rng));
        }
    }
    FaxPageState fax;
    ExpectDither(fax, {rows.begin(), rows.begin() + 5}, w, 1);
    // The second band's first row takes the row of the matrix after the first band's last row.
    ExpectDither(fax, {rows.begin() + 5, rows.end()}, w, 6);
    EXPECT_EQ(fax.zqGrayMYPos, 12 % 8);
    // A new page does not reset it.
    sdata s{};
    s.pageHeight = 10;
    FaxPageSetUp(&fax, &s);
    EXPECT_EQ(fax.zqGrayMYPos, 12 % 8);
}

// Pages whose rows carry their own row number, so that the rows that reach the page can be named.
constexpr uint32_t kTagWidth = 64;  // 16 halves of 4 dots: one bit of the row number each

Band TaggedBand(uint32_t firstRow, uint32_t rows) {
    Band b(kTagWidth, rows);
    for (uint32_t y = 0; y < rows; ++y) {
        const uint32_t tag = firstRow + y + 1;  // never 0, so that a white line is told apart
        for (uint32_t bit = 0; bit < 16; ++bit) {
            if ((tag >> bit) & 1) {
                for (uint32_t k = 0; k < 4; ++k) {
                    b.grey(bit * 4 + k, y, 0);
                }
            }
        }
    }
    return b;
}

// Row numbers of the lines placed on the page (from the page buffer's line area).
std::vector<int> PlacedRows(const FaxPageState& fax) {
    std::vector<int> out;
    const uint32_t offset = (kFaxLineBytes - FaxDestWidth(kTagWidth)) / 2;
    for (uint32_t line = 0; line < fax.AllBandHeight; ++line) {
        const uint8_t* p = fax.extendBuf + static_cast<size_t>(line) * kFaxLineBytes + offset;
        uint32_t tag = 0;
        for (uint32_t bit = 0; bit < 16; ++bit) {
            const uint8_t nibble = (p[bit / 2] >> (bit % 2 == 0 ? 4 : 0)) & 0x0F;
            EXPECT_TRUE(nibble == 0 || nibble == 0x0F);
            tag |= (nibble != 0 ? 1u : 0u) << bit;
        }
        out.push_back(static_cast<int>(tag) - 1);
    }
    return out;
}

std::vector<int> Range(int from, int to) {
    std::vector<int> r;
    for (int i = from; i < to; ++i) {
        r.push_back(i);
    }
    return r;
}

struct SkipCase {
    const char* name;
    int16_t top, bottom;             // margins in points
    std::vector<uint32_t> bands;     // band heights
    int32_t pageHeight;
    int dropTop, dropBottom;         // rows expected off the top and the bottom of the page
    uint32_t dline, dBline, dBL2line;  // skip counts after the set-up
};

class FaxSkip : public FaxFixture, public ::testing::WithParamInterface<SkipCase> {};

TEST_P(FaxSkip, DropsTheRowsOfTheTopAndBottomTwelvePoints) {
    const SkipCase& c = GetParam();
    Page(c.pageHeight, c.top, c.bottom);
    FaxPageState fax;
    FaxPageSetUp(&fax, &s);
    EXPECT_EQ(fax.dline, c.dline);
    EXPECT_EQ(fax.dBline, c.dBline);
    EXPECT_EQ(fax.dBL2line, c.dBL2line);
    std::vector<Band> bands;
    uint32_t row = 0;
    for (uint32_t h : c.bands) {
        bands.push_back(TaggedBand(row, h));
        row += h;
    }
    Bands(fax, bands);
    EXPECT_EQ(PlacedRows(fax), Range(c.dropTop, static_cast<int>(row) - c.dropBottom));
}

INSTANTIATE_TEST_SUITE_P(
    Margins, FaxSkip,
    ::testing::Values(
        SkipCase{"Top0", 0, 20, {512, 100}, 612, 33, 0, 33, 0, 0},
        SkipCase{"Top5", 5, 20, {512, 100}, 612, 19, 0, 19, 0, 0},
        SkipCase{"Top12", 12, 20, {512, 100}, 612, 0, 0, 0, 0, 0},
        SkipCase{"Top30", 30, 20, {512, 100}, 612, 0, 0, 0, 0, 0},
        SkipCase{"Bottom0", 20, 0, {512, 100}, 612, 0, 33, 0, 33, 0},
        SkipCase{"Bottom5", 20, 5, {512, 100}, 612, 0, 19, 0, 19, 0},
        SkipCase{"Bottom12", 20, 12, {512, 100}, 612, 0, 0, 0, 0, 0},
        // last band of 10 rows: it is dropped whole and 9 rows come off the band before it
        SkipCase{"Bottom5LastBandOf10", 20, 5, {512, 10}, 522, 0, 19, 0, 0, 9},
        // four full bands, bottom margin 0: 33 rows off the fourth band only
        SkipCase{"FourFullBands", 20, 0, {512, 512, 512, 512}, 2048, 0, 33, 0, 33, 0},
        SkipCase{"BothMargins0", 0, 0, {512, 512, 300}, 1324, 33, 33, 33, 33, 0},
        // a single band is the first band: only its top rows are dropped
        SkipCase{"SingleBand", 0, 0, {400}, 400, 33, 0, 33, 33, 0},
        // a first band shorter than the top skip: its rows go and the rest of the skip comes off the next band
        SkipCase{"ShortFirstBand", 0, 20, {10, 512, 100}, 622, 33, 0, 33, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FaxFixture, RowsPastThePageBufferAreDropped) {
    Page(100, 20, 20);
    FaxPageState fax;
    FaxPageSetUp(&fax, &s);
    Bands(fax, {TaggedBand(0, 80), TaggedBand(80, 80)});
    EXPECT_EQ(fax.AllBandHeight, 100u);
    EXPECT_EQ(PlacedRows(fax), Range(0, 100));
    // The T.4 area right behind the lines is untouched.
    for (size_t i = 0; i < fax.MHbufSize; ++i) {
        ASSERT_EQ(fax.MHbufP[i], 0) << i;
    }
}

// Where a black dot at band column x lands on the 1728-dot line.
TEST_F(FaxFixture, RowsAreCentredAndWideRowsKeepTheirMiddle198Bytes) {
    struct Case {
        uint32_t width;
        uint32_t rowBytes;   // halftoned row length
        int shiftDots;       // line dot minus band column
    };
    const Case cases[] = {
        {800, 100, (216 - 100) / 2 * 8},
        {1584, 200, 72 - 8},         // 200 > 198: one byte off each side, placed at byte 9
        {1700, 216, 72 - 9 * 8},     // rows of 216 bytes: the 198 bytes from byte 9, at offset 9
        {1728, 216, 0},
        {2000, 252, 72 - 27 * 8},    // wider than a fax line: clipped to its middle
        {3, 4, (216 - 4) / 2 * 8},   // narrower than a byte
        {1, 4, (216 - 4) / 2 * 8},
    };
    for (const Case& c : cases) {
        Page(4, 20, 20);
        FaxPageState fax;
        FaxPageSetUp(&fax, &s);
        ASSERT_EQ(FaxDestWidth(c.width), c.rowBytes);
        // Row y: one black dot at column y * (width - 1) / 3, spread from the left edge to the right edge.
        Band b(c.width, 4);
        for (uint32_t y = 0; y < 4; ++y) {
            b.grey(y * (c.width - 1) / 3, y, 0);
        }
        Bands(fax, {b});
        ASSERT_EQ(fax.AllBandHeight, 4u);
        EXPECT_EQ(fax.compData.source, nullptr) << "still points into the band of width " << c.width;
        for (uint32_t y = 0; y < 4; ++y) {
            const int col = static_cast<int>(y * (c.width - 1) / 3);
            const int want = col + c.shiftDots;
            const uint8_t* line = fax.extendBuf + y * kFaxLineBytes;
            for (int x = 0; x < 1728; ++x) {
                const bool inMiddle = want >= 72 && want < 1728 - 72;
                const bool expect = x == want && (c.rowBytes <= 198 || inMiddle);
                ASSERT_EQ((line[x / 8] >> (7 - x % 8)) & 1, expect ? 1 : 0)
                    << "width " << c.width << " row " << y << " dot " << x;
            }
        }
    }
}

TEST_F(FaxFixture, ZeroHeightBandChangesNothing) {
    Page(50, 0, 20);
    FaxPageState fax;
    FaxPageSetUp(&fax, &s);
    s.bandNum = 3;
    FaxPrintBand(&fax, &s, nullptr, 1728, 0);
    EXPECT_EQ(fax.printNum, 0);
    EXPECT_EQ(fax.dline, 33u);
    EXPECT_EQ(fax.zqGrayMYPos, 0);
}

// The put-data command of one page, read back with streamdump's reader and libtiff.
struct SentPage {
    std::string error;
    t4decode::Page page;
    size_t dataBytes = 0;
};

SentPage ReadOnePage(const Bytes& stream) {
    SentPage out;
    streamdump::fax::Job job;
    size_t where = 0;
    if (!streamdump::fax::parse_fax_stream(stream, &job, &out.error, &where)) {
        out.error += " at " + std::to_string(where);
        return out;
    }
    if (job.pages.size() != 1) {
        out.error = std::to_string(job.pages.size()) + " pages";
        return out;
    }
    out.dataBytes = job.pages[0].size();
    if (!t4decode::decode_page(job.pages[0], &out.page, &out.error)) {
        return out;
    }
    out.error.clear();
    return out;
}

TEST_F(FaxFixture, PageWithoutRowsIsStillSentAsTheSixEOLs) {
    BeginSendData_FAX(ioh, &s);
    Page(40, 0, 0);
    FaxPageState fax;
    FaxPageSetUp(&fax, &s);
    Bands(fax, {TaggedBand(0, 20)});  // all 20 rows fall in the top skip
    EXPECT_EQ(fax.AllBandHeight, 0u);
    serialSend_FAX(&fax, ioh);
    EXPECT_EQ(fax.extendBuf, nullptr);
    FaxCloseJob(ioh);
    const Bytes rtc{0x00, 0x10, 0x01, 0x00, 0x10, 0x01, 0x00, 0x10, 0x01};
    EXPECT_EQ(Stream(), kHeader + B("\x1bPUTDATA[9,") + rtc + B("]\n") + kExit);
}

TEST_F(FaxFixture, WholeJobDecodesToTheExpectedPage) {
    AddNumber(0, "5551234");
    BeginSendData_FAX(ioh, &s);
    // A letter-wide page (1683 dots) of 600 lines, 10-point margins: 5 lines off the top and off the bottom.
    const uint32_t w = 1683, h = 600;
    Page(h, 10, 10);
    FaxPageState fax;
    FaxPageSetUp(&fax, &s);
    EXPECT_EQ(fax.dline, 5u);
    EXPECT_EQ(fax.dBline, 5u);
    // A black square at columns 400..599 of rows 100..199, and a black rule along the page's first dot column.
    std::vector<Band> bands;
    for (uint32_t y0 = 0; y0 < h; y0 += 512) {
        Band b(w, std::min(512u, h - y0));
        for (uint32_t y = 0; y < b.height; ++y) {
            b.grey(0, y, 0);
            if (y0 + y >= 100 && y0 + y < 200) {
                for (uint32_t x = 400; x < 600; ++x) {
                    b.grey(x, y, 0);
                }
            }
        }
        bands.push_back(b);
    }
    Bands(fax, bands);
    serialSend_FAX(&fax, ioh);
    FaxCloseJob(ioh);
    const Bytes stream = Stream();
    ASSERT_EQ(Bytes(stream.begin(), stream.begin() + kHeader.size()), kHeader);
    const SentPage sent = ReadOnePage(stream);
    ASSERT_EQ(sent.error, "");
    ASSERT_EQ(sent.page.lines, h - 10);
    // Rows of 212 bytes keep their middle 198 from byte 7: column x lands on dot x - 56 + 72.
    for (uint32_t y = 0; y < sent.page.lines; ++y) {
        const uint32_t row = y + 5;
        for (uint32_t x = 0; x < 1728; ++x) {
            const int col = static_cast<int>(x) - 16;
            const bool square = row >= 100 && row < 200 && col >= 400 && col < 600;
            ASSERT_EQ(sent.page.black(x, y), square) << "line " << y << " dot " << x;  // the rule is clipped
        }
    }
}

TEST_F(FaxFixture, WorstCasePageFitsItsBufferAndDecodes) {
    BeginSendData_FAX(ioh, &s);
    // Alternating black and white dots across whole bands: every line is 7154 bits, more than the 864 bytes a
    // line a page buffer of 1080 bytes a line would leave for the T.4 data.
    const uint32_t w = 1728, h = 1024;
    Page(h, 20, 20);
    FaxPageState fax;
    FaxPageSetUp(&fax, &s);
    std::vector<Band> bands;
    for (int k = 0; k < 2; ++k) {
        Band b(w, 512);
        for (uint32_t y = 0; y < 512; ++y) {
            for (uint32_t x = 0; x < w; x += 2) {
                b.grey(x, y, 0);
            }
        }
        bands.push_back(b);
    }
    Bands(fax, bands);
    serialSend_FAX(&fax, ioh);
    const SentPage sent = ReadOnePage(Stream() + kExit);
    ASSERT_EQ(sent.error, "");
    EXPECT_EQ(sent.dataBytes, (12 + h * 7154 + 60 + 7) / 8);
    EXPECT_GT(sent.dataBytes, h * 864);
    ASSERT_EQ(sent.page.lines, h);
    for (uint32_t x = 0; x < 1728; ++x) {
        EXPECT_EQ(sent.page.black(x, 700), x >= 72 && x < 1656 && x % 2 == 0) << x;
    }
}

// A writer whose device has already refused a write: the next hand-over of a buffer reports it.
void PoisonWriter(ni::IOStandIn& io, PMIOHelperRef ioh) {
    io.failWriteAt(0, -36);
    const uint8_t b = 0;
    PMIOWrite(ioh, &b, 1);
    PMIOFlush(ioh);
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(ioh->io->ioLock);
            if (ioh->io->hadError) {
                return;
            }
        }
        std::this_thread::yield();
    }
}

TEST(FaxWriteErrors, HeaderRaisesTheWriteErrorWhereverItStrikes) {
    // The failure reaches the header at byte k of its stream: in a fixed command, a number, or a send command.
    for (uint32_t k = 1; k < 90; k += 3) {
        ni::IOStandIn io;
        PMIOHelperRef ioh = PMIOCreateHelper(1, k, io.jobContext(), io.procs().PMIOWriteProc);
        PoisonWriter(io, ioh);
        sdata s{};
        CFStringRef n = CFStringCreateWithCString(kCFAllocatorDefault, "0123456789", kCFStringEncodingMacRoman);
        s.address[0] = {10, n};
        s.address[1] = {10, n};
        const FAILCode code = RunGuarded([&] { BeginSendData_FAX(ioh, &s); });
        EXPECT_EQ(code, -36) << k;
        EXPECT_EQ(ExceptionChainHead(), nullptr);
        PMIODelete(ioh);
        CFRelease(n);
    }
}

TEST(FaxWriteErrors, PageDataRaisesAndTheBufferIsReleased) {
    for (uint32_t k : {1u, 5u, 12u, 100u, 1000u}) {
        ni::IOStandIn io;
        PMIOHelperRef ioh = PMIOCreateHelper(1, k, io.jobContext(), io.procs().PMIOWriteProc);
        PoisonWriter(io, ioh);
        sdata s{};
        s.pageHeight = 30;
        s.bandTotal = 1;
        s.pPrint.rPaper = {-20, 0, 20, 0};  // margins of 20 points: no row is dropped
        FaxPageState fax;
        FaxPageSetUp(&fax, &s);
        Band b(1728, 30);
        for (uint32_t y = 0; y < 30; ++y) {
            for (uint32_t x = y; x < 1728; x += 3) {
                b.grey(x, y, 0);
            }
        }
        FaxPrintBand(&fax, &s, b.px.data(), b.width, b.height);
        const FAILCode code = RunGuarded([&] { serialSend_FAX(&fax, ioh); });
        EXPECT_EQ(fax.AllBandHeight, 30u);
        EXPECT_EQ(code, -36) << k;
        EXPECT_EQ(fax.extendBuf, nullptr);
        PMIODelete(ioh);
    }
}

TEST(FaxMemory, PageBufferThatCannotBeMadeRaisesOutOfMemory) {
    sdata s{};
    s.pageHeight = 2000;
    FaxPageState fax;
    NIFailNthAllocation(1);
    const FAILCode code = RunGuarded([&] { FaxPageSetUp(&fax, &s); });
    NIResetAllocationSeam();
    EXPECT_EQ(GetError(code), -108);
    EXPECT_EQ(GetContext(code), -108);
    EXPECT_EQ(fax.extendBuf, nullptr);
    // serialSend_FAX on a page that has no buffer sends nothing.
    serialSend_FAX(&fax, nullptr);
}

TEST(FaxMemory, NumberBufferThatCannotBeMadeRaisesOutOfMemory) {
    ni::IOStandIn io;
    PMIOHelperRef ioh = PMIOCreateHelper(kIOFirstBufferSize, kIOBufferSize, io.jobContext(), io.procs().PMIOWriteProc);
    sdata s{};
    CFStringRef n = CFStringCreateWithCString(kCFAllocatorDefault, "12345", kCFStringEncodingMacRoman);
    s.address[0] = {5, n};
    NIFailNthAllocation(2);  // the writer's first buffer is the first counted allocation, the number's text the next
    const FAILCode code = RunGuarded([&] { BeginSendData_FAX(ioh, &s); });
    NIResetAllocationSeam();
    EXPECT_EQ(GetError(code), -108);
    PMIODelete(ioh);
    EXPECT_EQ(io.captured(), kHeader + B("\x1b" "DIALNUM["));
    CFRelease(n);
}

TEST(FaxMemory, PageLeftOpenByARaiseIsReleasedByTheNextPage) {
    sdata s{};
    s.pageHeight = 100;
    FaxPageState fax;
    FaxPageSetUp(&fax, &s);
    FaxPageSetUp(&fax, &s);  // no serialSend_FAX in between; the leak check would see the first buffer
    EXPECT_NE(fax.extendBuf, nullptr);
}

}  // namespace
