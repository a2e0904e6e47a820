// Command set: job header, page header and the mode commands.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "nvcmd.h"
#include "shared.h"
#include "rig.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Runs each command sender on a device record with chosen settings and compares the bytes it emits
// with expected bytes spelled out in the tests. A Dev holds a value-initialised record with the
// interlace code, compression 2 and source 14 filled in, and a test sets further fields directly.
// Its run() clears the shared capture, calls the sender and returns what was captured, so an
// expectation sees one call's output. Settings, unlike the capture, stay in the Dev from run to
// run until overwritten.
struct Dev {
    std::unique_ptr<_DEVDATA> dev = std::make_unique<_DEVDATA>();
    explicit Dev(WORD code) {
        dev->dm.dmPrivate.epInterlace = code;
        dev->dm.dmPrivate.epCompression = 2;
        dev->dm.dmPublic.dmDefaultSource = 14;
        qnltest::clearWritten();
    }
    template <class F>
    Bytes run(F f) {
        qnltest::clearWritten();
        f(dev.get());
        return qnltest::written();
    }
};

TEST(QnlCommands, Resolution) {
    // In these rows the last operand follows the code's hundreds digit, less one: 0x3205 gives 1
    // and 0x7300 gives 2. The unlisted code 0x999 must send nothing at all, not a command with
    // default operands.
    const std::pair<WORD, Bytes> cases[] = {
        {0x103, {0x52, 2, 0}},  {0x1133, {0x52, 2, 0}}, {0x101, {0x52, 1, 0}},  {0x200, {0x52, 1, 1}},
        {0x201, {0x52, 2, 1}},  {0x3205, {0x52, 2, 1}}, {0x7300, {0x52, 2, 2}}, {0x2310, {0x52, 2, 2}},
        {0x5400, {0x52, 3, 3}}, {0x410, {0x52, 3, 3}},  {0x405, {0x52, 4, 3}},  {0x999, {}},
    };
    for (const auto& [code, want] : cases) {
        Dev d(code);
        EXPECT_EQ(d.run(SendResolutionCommand), want) << std::hex << code;
    }
}

TEST(QnlCommands, ColourModeOperand) {
    // The leading digit alone does not settle the operand: 0x1103 gives 0x00, but the draft code
    // 0x1133 gives 0x10.
    const std::pair<WORD, BYTE> cases[] = {
        {0x3205, 0x30}, {0x3300, 0x30}, {0x3310, 0x30}, {0x7300, 0x31}, {0x2205, 0x31}, {0x2300, 0x31},
        {0x1103, 0x00}, {0x1201, 0x00}, {0x1410, 0x00}, {0x1133, 0x10}, {0x5300, 0x10}, {0x5400, 0x10},
        {0x103, 0x10},  {0x405, 0x10},
    };
    for (auto [code, n] : cases) {
        Dev d(code);
        EXPECT_EQ(d.run(SendColorCommand), (Bytes{0x49, n})) << std::hex << code;
        // The sender also leaves its operand in the device record, so the byte sent and the stored
        // state must agree.
        EXPECT_EQ(d.dev->epCrntMulti, n);
    }
}

TEST(QnlCommands, CompressionDirectionNozzles) {
    Dev d(0x300);
    // The value 9 has no form of its own and falls back to the operand of compression 2.
    const std::pair<int, BYTE> comp[] = {{2, 0x06}, {1, 0x02}, {0, 0x07}, {9, 0x06}};
    for (auto [c, n] : comp) {
        d.dev->dm.dmPrivate.epCompression = static_cast<BYTE>(c);
        EXPECT_EQ(d.run(SendCompCommand), (Bytes{0x4D, n}));
    }
    struct Dir {
        WORD code;
        short media;
        BOOL bidir, extra;
        BYTE want;
    };
    // Media 6 and 7 give 0x02 even with one of the two flags off. With media 0 or 1, the rows with
    // a single flag set give 0x00 and those with both give 0x02.
    const Dir dirs[] = {
        {0x405, 0, 1, 1, 0x02}, {0x300, 1, 0, 1, 0x00}, {0x300, 7, 1, 0, 0x02},
        {0x300, 0, 1, 0, 0x00}, {0x300, 6, 0, 1, 0x02}, {0x425, 1, 1, 1, 0x02},
    };
    for (const Dir& x : dirs) {
        d.dev->dm.dmPrivate.epInterlace = x.code;
        d.dev->dm.dmPrivate.epMedia = x.media;
        d.dev->dm.dmPrivate.epBidir = x.bidir;
        d.dev->dm.dmPrivate.epBidirExtra = x.extra;
        EXPECT_EQ(d.run(SendDirCommand), (Bytes{0x44, x.want}));
    }
    // An unknown code such as 0x777 still gets the whole command, with 0 as its operand, whereas
    // the resolution command is dropped for one. 0x205 and 0x405 differ here, so the low byte
    // alone does not decide.
    const std::pair<WORD, BYTE> nozzles[] = {{0x103, 0}, {0x1133, 0}, {0x205, 0}, {0x300, 0}, {0x400, 0},
                                             {0x310, 9}, {0x1410, 9}, {0x405, 0x16}, {0x777, 0}};
    for (auto [code, f] : nozzles) {
        d.dev->dm.dmPrivate.epInterlace = code;
        EXPECT_EQ(d.run(SendUseNozzleCommand), (Bytes{0x50, 0x80, f, 0x4A}));
    }
}

// Puts the fixed lead-in before the mode commands: 2000 zeros, then 5 + 2 + 5 bytes of escape
// sequences, so the mode commands start at offset 2012.
Bytes jobHeader(const Bytes& modeCommands) {
    Bytes b(2000, 0);
    const Bytes esc = {0x1B, 0x7C, 0x01, 0x00, 0x04};
    b.insert(b.end(), esc.begin(), esc.end());
    b.insert(b.end(), {0x1B, 0x40});
    b.insert(b.end(), esc.begin(), esc.end());
    b.insert(b.end(), modeCommands.begin(), modeCommands.end());
    return b;
}

TEST(QnlCommands, JobHeader) {
    Dev draft(0x1133);
    draft.dev->dm.dmPrivate.dmDefaultThickness = 2;
    // The order of the mode commands is part of the expectation. Thickness 2 comes back as the
    // operand of 4E 04, and draft gets direction 0x02 although the test sets neither direction
    // flag.
    EXPECT_EQ(draft.run(ColorFirstPageSetQr),
              jobHeader({0x52, 2, 0, 0x49, 0x10, 0x4D, 0x06, 0x44, 0x02, 0x4E, 4, 2, 0x4E, 5, 0, 0x50, 0x80, 0, 0x4A}));
    EXPECT_EQ(qnltest::flushes(), 0);

    Dev fine(0x405);
    fine.dev->dm.dmPrivate.epMedia = 2;
    fine.dev->dm.dmPrivate.epBidir = fine.dev->dm.dmPrivate.epBidirExtra = 1;
    EXPECT_EQ(fine.run(ColorFirstPageSetQr), jobHeader({0x52, 4, 3, 0x49, 0x10, 0x4D, 0x06, 0x44, 0x02, 0x4E, 4, 0,
                                                       0x4E, 5, 2, 0x50, 0x80, 0x16, 0x4A}));
}

TEST(QnlCommands, PageHeader) {
    struct P {
        short size;
        short width;
        Bytes paper;
        bool feed;
    };
    // Sizes sent as 73 FF carry the width in 1/90 inch, low byte first, converted from tenths of a
    // millimetre: 2100 * 90 / 254 is 744, or 0x02E8, hence E8 02.
    const P cases[] = {
        {9, 2100, {0x73, 0x01}, false},
        {20, 2100, {0x73, 0x0C}, true},
        {261, 2159, {0x73, 0xFF, 0xFD, 0x02}, false},
        {1, 2159, {0x73, 0x00}, false},
        {271, 1000, {0x73, 0x16}, true},
        // A code the machine has no paper code for goes by its width, never as a bare 73 FF.
        {999, 2100, {0x73, 0xFF, 0xE8, 0x02}, false},
    };
    for (const P& c : cases) {
        Dev d(0x300);
        d.dev->dm.dmPublic.dmPaperSize = c.size;
        d.dev->dm.dmPublic.dmPaperWidth = c.width;
        Bytes want = {0x00, 0x54, 0x01};
        want.insert(want.end(), c.paper.begin(), c.paper.end());
        want.insert(want.end(), {0x59, 0, 0, 0x58, 0, 0});
        if (c.feed) want.insert(want.end(), {0x46, 0x4A, 0x01});
        EXPECT_EQ(d.run(ColorStartPageQr), want) << c.size;
        // Unlike the job header, the page header flushes, exactly once per call.
        EXPECT_EQ(qnltest::flushes(), 1);
    }
    Dev tray(0x300);
    // Source 1 changes the operand of 0x54 to 0x02; the cases above keep source 14 and get 0x01.
    tray.dev->dm.dmPublic.dmDefaultSource = 1;
    tray.dev->dm.dmPublic.dmPaperSize = 9;
    EXPECT_EQ(tray.run(ColorStartPageQr), (Bytes{0x00, 0x54, 0x02, 0x73, 0x01, 0x59, 0, 0, 0x58, 0, 0}));
}

TEST(QnlCommands, PaperCodes) {
    // 0xFF stands for a size without a code of its own, which the page header follows with the
    // width.
    const std::pair<short, BYTE> cases[] = {
        {1, 0x00},   {9, 0x01},   {5, 0x02},   {7, 0x03},   {13, 0x04},  {34, 0x05},  {28, 0x06},  {11, 0x07},
        {268, 0x08}, {27, 0x0A},  {20, 0x0C},  {37, 0x0D},  {263, 0x0E}, {262, 0x0F}, {264, 0x10}, {43, 0x11},
        {30, 0x12},  {266, 0x13}, {265, 0x14}, {270, 0x15}, {271, 0x16}, {267, 0x17}, {261, 0xFF}, {0, 0xFF},
    };
    for (auto [size, p] : cases) EXPECT_EQ(PaperCode(size), p) << size;
}

TEST(QnlCommands, Pad) {
    Dev d(0x300);
    // The parentheses matter: Bytes(100, 0) is a hundred zeros, while braces would make the two
    // bytes 100 and 0.
    EXPECT_EQ(d.run(DummyPrint100), Bytes(100, 0));
}

}  // namespace
