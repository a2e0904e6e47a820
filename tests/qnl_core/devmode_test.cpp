// Settings mapping: the job record into the device mode and the interlace code.
#include <gtest/gtest.h>

#include <memory>

#include "pdef0.h"
#include "sdata.h"

namespace {

// Passes job records through setWinDevmode and checks the interlace code and the device-mode
// fields that come out. A Job builds the record from colour, quality, media and document bits and
// points it at a device record of its own, where the mapping leaves its results. Tests may alter
// more printX slots after construction, but must do so before code(), which runs the mapping; the
// fields are read only after that. The document bits share the option word, printX[11], with other
// flags.
enum Doc { kOther = 0x00, kDiffusion = 0x04, kDither = 0x08 };

// Owns the device record that s.pdev points to, so the job record must not be used after its Job
// is gone.
struct Job {
    sdata s{};
    std::unique_ptr<_DEVDATA> dev = std::make_unique<_DEVDATA>();
    Job(bool colour, int quality, int media, int doc) {
        s.pdev = dev.get();
        s.colorOrMono = colour ? 1 : 0;
        s.pPrint.printX[4] = static_cast<int16_t>(quality);
        s.pPrint.printX[7] = static_cast<int16_t>(media);
        s.pPrint.printX[11] = static_cast<int16_t>(doc | 0x200);
        // 100 is 0x64: bit 0x80 is clear, so multi-level dots stay on, and both bits of 0x60 are
        // set, which maps to compression 2.
        s.pPrint.printX[17] = 100;
    }
    WORD code() {
        setWinDevmode(&s);
        return dev->dm.dmPrivate.epInterlace;
    }
};

struct Case {
    bool colour;
    int density;
    int media;
    int doc;
    WORD want;
};

TEST(QnlInterlace, EveryCodeOfTheMappingTable) {
    // Codes build up from bits. Mono adds 0x1000, media 3 in mono at density 2 or 3 adds 0x4000,
    // and diffusion adds 0x2000 in some modes: mono, density 2, media 3 with diffusion is 0x300 +
    // 0x1000 + 0x4000 + 0x2000 = 0x7300. At density 3 diffusion adds nothing, as 0x405 and 0x1410
    // show.
    const Case cases[] = {
        {true, 0, 0, kOther, 0x103},     {true, 0, 3, kDiffusion, 0x103}, {true, 0, 5, kDither, 0x103},
        {true, 1, 0, kDither, 0x201},    {true, 1, 2, kDiffusion, 0x2205}, {true, 1, 4, kOther, 0x205},
        {true, 2, 0, kOther, 0x300},     {true, 2, 1, kDiffusion, 0x2300}, {true, 2, 2, kOther, 0x400},
        {true, 2, 3, kDiffusion, 0x400}, {true, 2, 4, kOther, 0x310},     {true, 2, 5, kDiffusion, 0x2310},
        {true, 3, 0, kOther, 0x400},     {true, 3, 1, kOther, 0x405},     {true, 3, 2, kDiffusion, 0x405},
        {true, 3, 3, kDither, 0x405},    {true, 3, 4, kOther, 0x410},     {true, 3, 5, kOther, 0x410},
        {false, 0, 0, kOther, 0x1103},   {false, 1, 1, kDither, 0x1201},  {false, 1, 0, kDiffusion, 0x3205},
        {false, 1, 3, kOther, 0x1205},   {false, 2, 0, kOther, 0x1300},   {false, 2, 2, kDiffusion, 0x3300},
        {false, 2, 3, kOther, 0x5300},   {false, 2, 3, kDiffusion, 0x7300}, {false, 2, 4, kOther, 0x1310},
        {false, 2, 5, kDiffusion, 0x3310}, {false, 3, 1, kOther, 0x1400}, {false, 3, 3, kOther, 0x5400},
        {false, 3, 4, kDiffusion, 0x1410},
    };
    for (const Case& c : cases) {
        Job j(c.colour, c.density, c.media, c.doc);
        EXPECT_EQ(j.code(), c.want) << "colour " << c.colour << " density " << c.density << " media " << c.media
                                    << " doc " << c.doc;
    }
}

TEST(QnlInterlace, DraftAndSingleLevelCodes) {
    Job draft(false, 0, 0, kOther);
    // Bit 0x1000 of the option word asks for draft; without it the same job maps to 0x1103.
    draft.s.pPrint.printX[11] |= 0x1000;
    EXPECT_EQ(draft.code(), 0x1133);
    // Without multi-level dots the 300-dpi class starts at 0x201 and no code carries 0x2000.
    Job single(true, 1, 0, kDiffusion);
    // The OR gives 0xE4, which leaves the compression bits 0x60 as they were and switches off only
    // multi-level dots.
    single.s.pPrint.printX[17] = 100 | 0x80;
    EXPECT_EQ(single.code(), 0x201);
    Job mono(false, 2, 0, kDiffusion);
    mono.s.pPrint.printX[17] = 100 | 0x80;
    EXPECT_EQ(mono.code(), 0x1300);
}

// Quality 11 reaches the core as mode 4; it prints as the finest mode, whose 600-dpi bands the host sends.
TEST(QnlInterlace, QualityModeFourIsTheFinestMode) {
    Job j(true, 4, 1, kOther);
    EXPECT_EQ(j.code(), 0x405);
    EXPECT_EQ(j.dev->dm.dmPublic.dmPrintQuality, 600);
    // Mode 4 is stored as density 3, so code that reads the density finds the same value as for
    // quality 3.
    EXPECT_EQ(j.dev->dm.dmPrivate.epPrintDensity, 3);
    // Not the previous job's code either.
    Job k(false, 0, 0, kOther);
    // A stale code is planted first, because a mapping that skipped mode 4 would leave it in place
    // and could otherwise go unnoticed.
    k.dev->dm.dmPrivate.epInterlace = 0x2310;
    k.s.pPrint.printX[4] = 4;
    EXPECT_EQ(k.code(), 0x1400);
}

TEST(QnlDevmode, FieldsFromTheJobRecord) {
    Job j(true, 1, 5, kDiffusion);
    // The width arrives in 1/120 inch and is stored in tenths of a millimetre: 1020 * 254 / 120 =
    // 2159.
    j.s.paperWidth = 1020;
    j.s.pPrint.printX[0] = 261;
    j.s.pPrint.printX[1] = static_cast<int16_t>(0xEC14);  // brightness 20, contrast -20
    j.s.pPrint.printX[2] = static_cast<int16_t>(0x05FB);  // red -5, green 5
    j.s.pPrint.printX[3] = 0x200 | 0x0A;
    // Works out to 4 | 0x39 = 0x3D, for which custom dither 2 is expected below; the plain 0x39 of
    // the next test gives 1.
    j.s.pPrint.printX[10] = ((3 - 1) * 2 & 6) | 0x39;
    j.s.pPrint.printX[11] = static_cast<int16_t>(kDiffusion | 0x10 | 0x80 | 0x200);
    j.code();
    const _devicemodeW& pub = j.dev->dm.dmPublic;
    const PRIVATEDEVMODE& p = j.dev->dm.dmPrivate;
    EXPECT_EQ(pub.dmOrientation, 1);
    EXPECT_EQ(pub.dmColor, 2);
    EXPECT_EQ(pub.dmPaperSize, 261);
    EXPECT_EQ(pub.dmPaperWidth, 2159);
    EXPECT_EQ(pub.dmDefaultSource, 14);
    EXPECT_EQ(pub.dmPrintQuality, 300);
    EXPECT_EQ(p.dmDefaultThickness, 2);
    EXPECT_EQ(p.epMedia, 5);
    EXPECT_EQ(p.epMirror, 1);
    EXPECT_EQ(p.epBrightness, 20);
    EXPECT_EQ(p.epContrast, -20);
    EXPECT_EQ(p.epRed, -5);
    EXPECT_EQ(p.epGreen, 5);
    EXPECT_EQ(p.epBlue, 10);
    EXPECT_EQ(p.epDocmodeType, 2);
    EXPECT_EQ(p.epCustom_Dither, 2);
    EXPECT_EQ(p.epColorMatch, 0);
    EXPECT_EQ(p.epMatchChecked, 1);
    EXPECT_EQ(p.epCompression, 2);
    EXPECT_EQ(p.epMultibit, 1);
    EXPECT_EQ(p.epBidir, 1);
    EXPECT_EQ(p.epBidirExtra, 1);
    EXPECT_EQ(p.pdKCDraft, 0);
}

TEST(QnlDevmode, OptionWordVariants) {
    struct V {
        int option, format, media;
        int doc, match, checked, comp, multibit, bidir;
    };
    // Option bits 0x04 and 0x08 together give document type 3, 0x80 or 0x100 changes the matching,
    // and 0x10 turns on epBidir. In the format word, 0x20 alone means compression 1, none of 0x60
    // means 0, and 0xE0 means 2 with multi-level dots off.
    const V vs[] = {
        {0x0C | 0x100, 100, 0, 3, 2, 0, 2, 1, 0},
        {0x08 | 0x10, 0x20, 9, 1, 1, 1, 1, 1, 1},
        {0x00, 0x00, -1, 0, 1, 1, 0, 1, 0},
        {0x04, 0xE0, 3, 2, 1, 1, 2, 0, 0},
    };
    for (const V& v : vs) {
        Job j(true, 2, v.media, 0);
        // Replaces the whole option word, including the 0x200 the constructor put there, so only
        // the row's bits are in force.
        j.s.pPrint.printX[11] = static_cast<int16_t>(v.option);
        j.s.pPrint.printX[17] = static_cast<int16_t>(v.format);
        j.s.pPrint.printX[10] = 0x39;
        j.code();
        const PRIVATEDEVMODE& p = j.dev->dm.dmPrivate;
        EXPECT_EQ(p.epDocmodeType, v.doc);
        EXPECT_EQ(p.epColorMatch, v.match);
        EXPECT_EQ(p.epMatchChecked, v.checked);
        EXPECT_EQ(p.epCompression, v.comp);
        EXPECT_EQ(p.epMultibit, v.multibit);
        EXPECT_EQ(p.epBidir, v.bidir);
        // Media outside 1 to 5 must fall back to 0, as the rows with 9 and -1 check.
        EXPECT_EQ(p.epMedia, v.media >= 1 && v.media <= 5 ? v.media : 0);
        EXPECT_EQ(p.epCustom_Dither, 1);
    }
}

}  // namespace
