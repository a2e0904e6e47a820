// Job header, page header and the colour command, byte for byte.
#include <gtest/gtest.h>

#include "nvcmd.h"
#include "rig.h"

namespace {

using qr6test::Bytes;
using qr6test::Rig;

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

struct HeaderCase {
    int mode;
    int compression;
    int bidir, paper, media, density, thickness;
    Bytes tail;  // from the resolution command on
};

TEST(ColorFirstPageSetQr, JobHeaders) {
    const HeaderCase cases[] = {
        // Mono at step 0: 150 rows, colour byte 00.
        {0x11, 2, 0, 9, 0, 0, 0, {0x52, 1, 0, 0x49, 0x00, 0x4D, 5, 0x44, 2, 0x4E, 4, 0, 0x4E, 5, 0}},
        // Colour multi-level at step 2, bidirectional on plain A4, thickness 3.
        {0x24, 2, 1, 9, 0, 2, 3, {0x52, 2, 2, 0x49, 0x31, 0x4D, 5, 0x44, 0, 0x4E, 4, 3, 0x4E, 5, 0}},
        // Bidirectional on media 3, or at step 3, or on paper 20, still prints one way.
        {0x02, 1, 1, 9, 3, 1, 0, {0x52, 1, 1, 0x49, 0x10, 0x4D, 2, 0x44, 2, 0x4E, 4, 0, 0x4E, 5, 3}},
        {0x06, 0, 1, 9, 0, 3, 0, {0x52, 3, 3, 0x49, 0x10, 0x4D, 0, 0x44, 2, 0x4E, 4, 0, 0x4E, 5, 0}},
        {0x34, 2, 1, 20, 1, 2, 1, {0x52, 2, 2, 0x49, 0x30, 0x4D, 5, 0x44, 2, 0x4E, 4, 1, 0x4E, 5, 1}},
        // Transparencies: media 4 and 5 both send 4.
        {0x05, 2, 0, 9, 5, 2, 0, {0x52, 2, 2, 0x49, 0x10, 0x4D, 5, 0x44, 2, 0x4E, 4, 0, 0x4E, 5, 4}},
        {0x13, 2, 0, 9, 4, 1, 0, {0x52, 1, 1, 0x49, 0x00, 0x4D, 5, 0x44, 2, 0x4E, 4, 0, 0x4E, 5, 4}},
    };
    const Bytes bar = {0x1B, 0x7C, 0x01, 0x00, 0x03};
    for (const HeaderCase& c : cases) {
        Rig rig(static_cast<BYTE>(c.mode), (c.mode & 0x10) ? 1 : 2, 16);
        _DEVDATA* d = rig.dev();
        d->epCrntMulti = -1;
        d->dm.dmPrivate.epCompression = static_cast<BYTE>(c.compression);
        d->dm.dmPrivate.epBidir = static_cast<DWORD>(c.bidir);
        d->dm.dmPublic.dmPaperSize = static_cast<short>(c.paper);
        d->dm.dmPrivate.epMedia = static_cast<short>(c.media);
        d->dm.dmPrivate.epPrintDensity = static_cast<BYTE>(c.density);
        d->dm.dmPrivate.dmDefaultThickness = static_cast<short>(c.thickness);
        ColorFirstPageSetQr(d);
        const Bytes want = cat({Bytes(500, 0), bar, {0x1B, 0x40}, bar, c.tail});
        EXPECT_EQ(rig.Finish(), want) << "mode " << c.mode;
        EXPECT_EQ(d->epCrntMulti, c.tail[4]);
    }
}

struct PageCase {
    int paper;
    int width;  // tenths of a millimetre
    Bytes paperCmd;
    bool extraFeed;
};

TEST(ColorStartPageQr, PaperCases) {
    const PageCase cases[] = {
        {9, 2100, {0x73, 0x01}, false},                     // A4
        {1, 2159, {0x73, 0xFF, 0xE8, 0x02}, false},         // Letter: the widest width, never its own code
        {5, 2159, {0x73, 0xFF, 0xE8, 0x02}, false},         // Legal likewise
        {261, 1270, {0x73, 0xFF, 0xC2, 0x01}, false},       // custom 127 mm: 450/90 inch
        {261, 2159, {0x73, 0xFF, 0xE8, 0x02}, false},       // custom, capped
        {20, 1050, {0x73, 0x0C}, true},                     // extra feed after the origin
        {271, 1000, {0x73, 0x16}, true},
        {43, 1000, {0x73, 0x11}, false},
        {266, 1000, {0x73, 0x14}, false},
        // A paper without a code goes out by its width, never as a bare FF.
        {99, 1270, {0x73, 0xFF, 0xC2, 0x01}, false},
        {99, 2159, {0x73, 0xFF, 0xE8, 0x02}, false},
    };
    for (const PageCase& c : cases) {
        Rig rig(0x04, 2, 16);
        _DEVDATA* d = rig.dev();
        d->dm.dmPublic.dmDefaultSource = 14;
        d->dm.dmPublic.dmPaperSize = static_cast<short>(c.paper);
        d->dm.dmPublic.dmPaperWidth = static_cast<short>(c.width);
        d->dm.dmPrivate.epOffsetLTR = 1;
        ColorStartPageQr(d);
        Bytes want = cat({{0x00, 0x54, 0x01}, c.paperCmd, {0x59, 0, 0, 0x58, 0, 0}});
        if (c.extraFeed) want = cat({want, {0x46, 0x6E, 0x00}});
        EXPECT_EQ(rig.Finish(), want) << "paper " << c.paper;
    }
}

TEST(Qr6PaperCode, Table) {
    const int table[][2] = {{1, 0},    {5, 2},    {7, 3},    {9, 1},    {11, 7},   {13, 4},   {20, 12},
                            {27, 10},  {28, 6},   {30, 18},  {34, 5},   {37, 13},  {43, 17},  {261, 30},
                            {262, 15}, {263, 14}, {264, 16}, {265, 19}, {266, 20}, {267, 23}, {268, 8},
                            {270, 21}, {271, 22}, {0, -1},   {2, -1},   {269, -1}};
    for (auto& row : table) EXPECT_EQ(Qr6PaperCode(row[0]), row[1]) << row[0];
}

TEST(SendColorCommand, OperandFromTheMonoAndMultiLevelBits) {
    const int cases[][2] = {{0x34, 0x30}, {0x24, 0x31}, {0x14, 0x00}, {0x04, 0x10}, {0x01, 0x10}, {0x16, 0x00}};
    for (auto& c : cases) {
        Rig rig(static_cast<BYTE>(c[0]), 2, 16);
        EXPECT_TRUE(SendColorCommand(rig.dev()));
        EXPECT_EQ(rig.dev()->epCrntMulti, c[1]);
        EXPECT_EQ(rig.Finish(), (Bytes{0x49, static_cast<std::uint8_t>(c[1])}));
    }
}

}  // namespace
