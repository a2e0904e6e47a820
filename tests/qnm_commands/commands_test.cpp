// The QNM command set: job header, page header and every command's operands.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "capture.h"
#include "nvcmd.h"
#include "HostServices.h"
#include "print_decode.h"

using Bytes = std::vector<uint8_t>;

namespace {

// Shared fixture for the command tests. A test sets fields through pd, pub or dev, calls a command
// function with pdev, then compares the bytes that out.Take() returns. Google Test builds a new
// fixture for each test, so neither settings nor captured bytes carry over.
class Commands : public testing::Test {
protected:
    // The members depend on this order: pdev, pd and pub refer into *dev, and out is constructed
    // from pdev. Destruction runs in reverse, so out can still clear pdev->ioh before dev is
    // freed.
    std::unique_ptr<_DEVDATA> dev = std::make_unique<_DEVDATA>();
    _DEVDATA* pdev = dev.get();
    PRIVATEDEVMODE& pd = dev->dm.dmPrivate;
    _devicemodeW& pub = dev->dm.dmPublic;
    qnmtest::CoreCapture out{pdev};

    // Baseline that the tests build on: a test that leaves epInterlace alone runs with 0x300,
    // whose commands are R 2 2 and, with medium 0, I 0x10 and no J. CurForm is not filled here, so
    // a test that checks margins must set it, by A4Form or by hand.
    void SetUp() override {
        pub.dmColor = 2;
        pub.dmPaperSize = 9;
        pub.dmDefaultSource = 14;
        pd.epCompression = 2;
        pd.epInterlace = 0x300;
        dev->dmPrintReso = 600;
    }
    // A4 at 600 dpi with 0.17 inch margins all round.
    void A4Form() {
        // xoffset and yoffset hold the width and height of the printed area, not its far edge. The
        // right margin is 4961 - 100 - 4761 = 100 dots and the bottom one 7016 - 100 - 6816 = 100.
        PRINTERFORM& f = dev->CurForm;
        f.PaperSize.width = 4961;
        f.PaperSize.height = 7016;
        f.ImageArea.left = 100;
        f.ImageArea.top = 100;
        f.ImageArea.xoffset = 4761;
        f.ImageArea.yoffset = 6816;
    }
};

// Joins byte runs in order, so an expected header can be written with one command per row.
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

}  // namespace

TEST_F(Commands, JobHeaderIs2567BytesAndFlushed) {
    ColorFirstPageSetQr(pdev);
    // The extra byte makes the flush visible. Take closes the writer, which would hand over an
    // unflushed header as a single buffer too; with 'Q' written afterwards, a header that was not
    // flushed would share its buffer with 'Q' and the count would not be 2.
    const Bytes tail{'Q'};
    pswrite(pdev, tail.data(), 1);
    const Bytes all = out.Take();
    // Has to be an ASSERT: the ranges below reach up to offset 2567 and would run past the end of
    // a shorter capture.
    ASSERT_EQ(all.size(), 2568u);
    EXPECT_EQ(Bytes(all.begin(), all.begin() + 2560), Bytes(2560, 0));
    EXPECT_EQ(Bytes(all.begin() + 2560, all.begin() + 2567), (Bytes{0x1B, 0x7C, 0x01, 0x00, 0x06, 0x1B, 0x40}));
    // The header went out as a buffer of its own.
    ASSERT_EQ(out.Chunks().size(), 2u);
    // Chunks() describes the buffers from before the last Take, so it has to be read after Take.
    EXPECT_EQ(out.Chunks()[0].size(), 2567u);
}

TEST_F(Commands, DummyPrintWrites256Nuls) {
    DummyPrint(pdev);
    EXPECT_EQ(out.Take(), Bytes(256, 0));
}

// Checks the order of the whole header as well as its operands. Medium 0 with epBidir 1 gives D
// 0x00, thickness 2 gives N 04 02, and paper code 9 gives s 01. The four margins of 100 dots are
// sent low byte first, as 100, 0.
TEST_F(Commands, ColourPageHeaderAt600Dpi) {
    A4Form();
    pd.epMedia = 0;
    pd.epBidir = 1;
    pd.dmDefaultThickness = 2;
    ColorStartPageQr(pdev);
    const Bytes expect = Cat({
        {0x1B, 0x7C, 0x01, 0x00, 0x06},
        {0x52, 0x02, 0x02},
        {0x49, 0x10},
        {0x4D, 0x06},
        {'D', 0x00},
        {'N', 0x04, 0x02},
        {'N', 0x05, 0x00},
        {0x50, 0x80, 0x00, 0x4A},
        {0x54, 0x01},
        {'s', 0x01},
        {'S', 100, 0, 100, 0, 100, 0, 100, 0},
        {0x59, 0x00, 0x00},
        {0x58, 0x00, 0x00},
    });
    EXPECT_EQ(out.Take(), expect);
    EXPECT_EQ(out.Chunks().size(), 1u);  // flushed as one buffer
    EXPECT_EQ(dev->epCrntMulti, 0x10);
}

TEST_F(Commands, MonoDraftPageHeader) {
    pd.epInterlace = 0x1107;
    pd.epMedia = 0;
    pd.epBidir = 0;
    ColorStartPageQr(pdev);
    const Bytes all = out.Take();
    // The first five commands take 5 + 3 + 2 + 2 + 2 = 14 bytes. The two N commands after them
    // take three bytes each, which puts P at offset 20. The margins are not compared, as this test
    // sets no form.
    const Bytes head(all.begin(), all.begin() + 5 + 3 + 2 + 2 + 2);
    EXPECT_EQ(head, Cat({{0x1B, 0x7C, 0x01, 0x00, 0x06}, {'R', 2, 0}, {'I', 0x00}, {'M', 0x06}, {'D', 0xFF}}));
    // P 80 00 4A follows the two N commands.
    EXPECT_EQ(Bytes(all.begin() + 20, all.begin() + 24), (Bytes{'P', 0x80, 0x00, 0x4A}));
}

TEST_F(Commands, PageHeaderStartsTheFilingState) {
    // Cleared first so that the 1 seen afterwards must come from ColorStartPageQr.
    dev->firstF = 0;
    ColorStartPageQr(pdev);
    EXPECT_EQ(dev->firstF, 1);
}

// Reads the header back by meaning instead of by byte. Code 0x405 is sent as R 4 3 and decodes to
// 2400 by 1200 dpi; it also forces direction 0xFF. Paper code 256 selects the custom form, where a
// width of 2159 becomes 765.
TEST_F(Commands, PageHeaderReadsBackThroughTheDecoder) {
    A4Form();
    pd.epInterlace = 0x405;
    pd.epMedia = 1;
    pd.pdSFQuality = 1;
    pub.dmPaperSize = 256;
    pub.dmPaperWidth = 2159;
    ColorFirstPageSetQr(pdev);
    ColorStartPageQr(pdev);
    // The page header stops at its last setup command, so the test adds the form feed and ESC @
    // that follow a page.
    const Bytes end{0x0C, 0x1B, 0x40};
    pswrite(pdev, end.data(), 3);
    const Bytes all = out.Take();
    const auto job = streamdump::print::decode_print_stream(all);
    // errors.front() is evaluated only when the assertion fails, so an empty error list is not
    // touched on success. The page count is likewise asserted before pages[0] is used.
    ASSERT_TRUE(job.ok()) << job.errors.front();
    ASSERT_EQ(job.pages.size(), 1u);
    const auto& p = job.pages[0];
    EXPECT_EQ(p.h_dpi(), 2400);
    EXPECT_EQ(p.v_dpi(), 1200);
    EXPECT_EQ(p.colour, 0x10);
    EXPECT_EQ(p.media_sub, 0x02);
    EXPECT_EQ(p.direction, 0xFF);
    EXPECT_EQ(p.medium, 1);
    EXPECT_EQ((*p.nozzles)[1], 75 - 41);  // the reduced-nozzle 1200-dpi mode
    EXPECT_EQ(p.paper_width_90, 765);
}

// One row: code goes to epInterlace, media to epMedia, and bytes is the complete expected output.
// A row without 'J' therefore also proves that no J command was sent.
struct ColourCase {
    WORD code;
    short media;
    Bytes bytes;
};

// Inherits the defaults from Commands, so a row lists just the settings it varies.
class ColourCommand : public Commands, public testing::WithParamInterface<ColourCase> {};

TEST_P(ColourCommand, OperandAndMediaSubCommand) {
    pd.epInterlace = GetParam().code;
    pd.epMedia = GetParam().media;
    SendColorCommand(pdev);
    EXPECT_EQ(out.Take(), GetParam().bytes);
    // bytes[1] is the operand of I. The J operand, when there is one, is not what epCrntMulti
    // holds.
    EXPECT_EQ(dev->epCrntMulti, GetParam().bytes[1]);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ColourCommand,
    testing::Values(ColourCase{0x1107, 0, {'I', 0x00}},                // mono draft, no J
                    ColourCase{0x0405, 1, {'I', 0x10, 'J', 0x02}},     // 1200 dpi on medium 1
                    ColourCase{0x0400, 2, {'I', 0x10, 'J', 0x02}},     // 1200 dpi on medium 2
                    ColourCase{0x0400, 0, {'I', 0x10}},                // colour 1200 dpi on plain paper
                    ColourCase{0x2205, 1, {'I', 0x31, 'J', 0x10}},     // multi-level colour
                    ColourCase{0x3205, 1, {'I', 0x30, 'J', 0x10}},     // multi-level plain mono
                    ColourCase{0x0300, 1, {'I', 0x10, 'J', 0x01}},     // medium 1 below 1200 dpi
                    ColourCase{0x1410, 4, {'I', 0x00, 'J', 0x02}},     // mono 1200 dpi, medium 4
                    ColourCase{0x1400, 0, {'I', 0x00, 'J', 0x02}},     // mono 1200 dpi, medium 0
                    ColourCase{0x5400, 3, {'I', 0x10}},                // composite grey: no J
                    ColourCase{0x7300, 3, {'I', 0x31}},                // composite grey, multi-level
                    ColourCase{0x1137, 0, {'I', 0x10}},                // K-only draft counts as four-ink
                    ColourCase{0x0300, 2, {'I', 0x10}}));

// An empty bytes means that the code must make the command write nothing, as for 0x106 and 0x500.
struct ResoCase {
    WORD code;
    Bytes bytes;
};

class Resolution : public Commands, public testing::WithParamInterface<ResoCase> {};

TEST_P(Resolution, Operands) {
    pd.epInterlace = GetParam().code;
    SendResolutionCommand(pdev);
    EXPECT_EQ(out.Take(), GetParam().bytes);
}

// The first operand can depend on the low byte: 0x107 gives R 2 0 but 0x101 gives R 1 0, and 0x400
// gives R 3 3 but 0x415 gives R 4 3. The top digit makes no difference between 0x205 and 0x3205.
INSTANTIATE_TEST_SUITE_P(
    Table, Resolution,
    testing::Values(ResoCase{0x107, {'R', 2, 0}}, ResoCase{0x1137, {'R', 2, 0}}, ResoCase{0x205, {'R', 2, 1}},
                    ResoCase{0x3205, {'R', 2, 1}}, ResoCase{0x300, {'R', 2, 2}}, ResoCase{0x1310, {'R', 2, 2}},
                    ResoCase{0x400, {'R', 3, 3}}, ResoCase{0x410, {'R', 3, 3}}, ResoCase{0x5405, {'R', 4, 3}},
                    ResoCase{0x101, {'R', 1, 0}}, ResoCase{0x132, {'R', 1, 0}}, ResoCase{0x133, {'R', 2, 0}},
                    ResoCase{0x200, {'R', 1, 1}}, ResoCase{0x211, {'R', 2, 1}}, ResoCase{0x320, {'R', 2, 2}},
                    ResoCase{0x425, {'R', 3, 3}}, ResoCase{0x415, {'R', 4, 3}}, ResoCase{0x106, {}},
                    ResoCase{0x500, {}}));

// d is 0x00 when the flag that applies is set and 0xFF when it is clear. Outside the finest mode
// the rows give the two flags opposite values, so reading the wrong one changes the result.
struct DirCase {
    WORD code;
    short media;
    BOOL bidir, bidirExtra;
    uint8_t d;
};

class Direction : public Commands, public testing::WithParamInterface<DirCase> {};

TEST_P(Direction, Operand) {
    pd.epInterlace = GetParam().code;
    pd.epMedia = GetParam().media;
    pd.epBidir = GetParam().bidir;
    pd.epBidirExtra = GetParam().bidirExtra;
    SendDirCommand(pdev);
    EXPECT_EQ(out.Take(), (Bytes{'D', GetParam().d}));
}

INSTANTIATE_TEST_SUITE_P(Table, Direction,
                         testing::Values(DirCase{0x405, 0, 1, 1, 0xFF},   // finest mode: one direction always
                                         DirCase{0x1405, 1, 1, 1, 0xFF},
                                         DirCase{0x300, 0, 1, 0, 0x00},   // plain paper follows epBidir
                                         DirCase{0x300, 0, 0, 1, 0xFF},
                                         DirCase{0x300, 6, 1, 0, 0x00},
                                         DirCase{0x300, 1, 1, 0, 0xFF},   // media 1-5, 7 follow epBidirExtra
                                         DirCase{0x300, 5, 0, 1, 0x00},
                                         DirCase{0x300, 7, 0, 1, 0x00},
                                         DirCase{0x400, 3, 1, 0, 0xFF}));

TEST_F(Commands, ThicknessAndMedium) {
    // Values outside 1 to 3, here 0, 4 and -1, are sent as 0. Take empties the capture on each
    // pass, so every comparison sees one command.
    const std::pair<short, uint8_t> thick[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 0}, {-1, 0}};
    for (auto [t, op] : thick) {
        pd.dmDefaultThickness = t;
        SendThicknessCommand(pdev);
        EXPECT_EQ(out.Take(), (Bytes{'N', 0x04, op})) << t;
    }
    // Several media share an operand: 2 and 3 give 2, 4 and 5 give 4, and 0, 6 and 8 give 0.
    const std::pair<short, uint8_t> media[] = {{0, 0}, {1, 1}, {2, 2}, {3, 2}, {4, 4}, {5, 4}, {6, 0}, {7, 3}, {8, 0}};
    for (auto [m, op] : media) {
        pd.epMedia = m;
        SendMediaCommand(pdev);
        EXPECT_EQ(out.Take(), (Bytes{'N', 0x05, op})) << m;
    }
}

// The operand is 0x01 although SetUp leaves dmDefaultSource at 14.
TEST_F(Commands, TrayIsFixed) {
    SendTraySelectCommand(pdev);
    EXPECT_EQ(out.Take(), (Bytes{'T', 0x01}));
}

TEST_F(Commands, PaperCodes) {
    // The operand cannot be computed from the paper code, and two codes may share one: 263 and 267
    // both give 14. These papers take a single byte after 's', unlike the custom form.
    const std::pair<short, uint8_t> codes[] = {{1, 0},   {9, 1},   {5, 2},   {7, 3},   {13, 4},  {34, 5},  {28, 6},
                                               {11, 7},  {88, 8},  {27, 10}, {70, 11}, {20, 12}, {37, 13}, {263, 14},
                                               {267, 14}, {262, 15}, {264, 16}, {43, 17}, {30, 18}, {266, 19},
                                               {265, 20}, {91, 21}, {73, 22}, {272, 24}, {273, 25}, {82, 26}};
    for (auto [code, p] : codes) {
        pub.dmPaperSize = code;
        SendPaperSizeCommand(pdev);
        EXPECT_EQ(out.Take(), (Bytes{'s', p})) << code;
    }
}

// The width is in tenths of a millimetre and is sent as 0xFF, then a 16-bit count of 1/90 inch,
// low byte first. For 2100 that is 2100 * 90 / 254 = 744.09, cut to 744 or 0x02E8, hence E8 02.
TEST_F(Commands, CustomPaperWidthIn90ths) {
    const std::tuple<short, short, Bytes> cases[] = {
        {256, 2100, {'s', 0xFF, 0xE8, 0x02}},  // 744
        {256, 2159, {'s', 0xFF, 0xFD, 0x02}},  // 765
        {999, 2100, {'s', 0xFF, 0xE8, 0x02}},  // unknown codes use the custom form too
        {0, 0, {'s', 0xFF, 0x00, 0x00}},
    };
    for (const auto& [code, width, bytes] : cases) {
        pub.dmPaperSize = code;
        pub.dmPaperWidth = width;
        SendPaperSizeCommand(pdev);
        EXPECT_EQ(out.Take(), bytes) << code << " " << width;
    }
}

TEST_F(Commands, FeedIsLittleEndian) {
    // Both feeds are captured by one Take, which also shows that commands are appended in call
    // order. 150 is 0x0096, so 0x96 comes first.
    SendFeedCommand(pdev, 150);
    SendFeedCommand(pdev, 0x1234);
    EXPECT_EQ(out.Take(), (Bytes{'F', 0x96, 0x00, 'F', 0x34, 0x12}));
}

TEST_F(Commands, CompressionCommand) {
    pd.epCompression = 2;
    SendCompCommand(pdev);
    pd.epCompression = 0;
    SendCompCommand(pdev);
    EXPECT_EQ(out.Take(), (Bytes{'M', 0x06, 'M', 0x07}));
}

// Form sizes and expected margins are in dots at 600 dpi whatever reso says; reso matters for the
// mirror alignment. The margins are signed because that alignment can push the left one below
// zero.
struct MarginCase {
    const char* name;
    PSREAL left, top, xoffset, yoffset, width, height;
    BOOL mirror;
    short reso;
    int16_t m[4];  // top, bottom, left, right
};

class Margins : public Commands, public testing::WithParamInterface<MarginCase> {};

TEST_P(Margins, Values) {
    const MarginCase& c = GetParam();
    PRINTERFORM& f = dev->CurForm;
    f.ImageArea.left = c.left;
    f.ImageArea.top = c.top;
    f.ImageArea.xoffset = c.xoffset;
    f.ImageArea.yoffset = c.yoffset;
    f.PaperSize.width = c.width;
    f.PaperSize.height = c.height;
    pd.epMirror = c.mirror;
    dev->dmPrintReso = c.reso;
    SendMarginCommand(pdev);
    // Each margin is sent as two bytes, low byte first, negatives in two's complement: -28 is
    // 0xFFE4 and goes out as E4 FF.
    Bytes expect{'S'};
    for (int16_t v : c.m) {
        expect.push_back(static_cast<uint8_t>(v & 0xFF));
        expect.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
    }
    EXPECT_EQ(out.Take(), expect);
}

// Left and right share the horizontal slack equally, with an odd dot going right: 4161 - 4000 =
// 161 gives 80 and 81. A top of 19 turns all four margins into 11, while 20 is kept. That
// replacement comes before the mirror shift: in mirror_top_small the left margin is 11 - 15 = -4.
INSTANTIATE_TEST_SUITE_P(
    Table, Margins,
    testing::Values(
        MarginCase{"top_19_gives_11", 100, 19, 4000, 6000, 4200, 6100, 0, 600, {11, 11, 11, 11}},
        MarginCase{"balanced", 100, 20, 4000, 6000, 4160, 6100, 0, 600, {20, 80, 80, 80}},
        MarginCase{"odd_sum", 101, 40, 4000, 6000, 4161, 6100, 0, 600, {40, 60, 80, 81}},
        // 4961 dots wide at 600 dpi: one dot over a 16-dot group, the left margin moves 15 dots out.
        MarginCase{"mirror_600", 100, 100, 4961, 6000, 5161, 6200, 1, 600, {100, 100, 85, 100}},
        // At 300 dpi the page is 2480 dots: 16 - 0 = 0 adjustment.
        MarginCase{"mirror_300_aligned", 100, 100, 4960, 6000, 5160, 6200, 1, 300, {100, 100, 100, 100}},
        // 150 dpi: 4964 -> 1241 dots, r 9, a 7 printer dots = 28 at 600.
        MarginCase{"mirror_150", 0, 100, 4964, 6000, 4964, 6200, 1, 150, {100, 100, -28, 0}},
        MarginCase{"mirror_top_small", 50, 10, 4961, 6000, 5061, 6100, 1, 600, {11, 11, -4, 11}},
        // No known resolution: the mirror alignment is skipped rather than dividing by zero.
        MarginCase{"mirror_no_resolution", 100, 100, 4961, 6000, 5161, 6200, 1, 0, {100, 100, 100, 100}}),
    [](const auto& info) { return std::string(info.param.name); });

// The second call, for medium 0 at code 0x300, must write nothing, so a single J is expected from
// two calls. ColorModeByte takes just the code and is checked directly.
TEST_F(Commands, MediaSubCommandAlone) {
    pd.epInterlace = 0x300;
    pd.epMedia = 1;
    SendMediaSubCommand(pdev);
    pd.epMedia = 0;
    SendMediaSubCommand(pdev);
    EXPECT_EQ(out.Take(), (Bytes{'J', 0x01}));
    EXPECT_EQ(ColorModeByte(0x3300), 0x30);
    EXPECT_EQ(ColorModeByte(0x7300), 0x31);
}
