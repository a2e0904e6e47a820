// Settings mapping and the mode byte.
#include <gtest/gtest.h>

#include <memory>

#include "pdef0.h"
#include "sdata.h"

namespace {

// Runs setWinDevmode on a small job record and checks the device settings it writes. Job owns both
// sides: the source record with its printX words, and the device record that the source points to.
// A test changes some words, calls map(), then reads the private settings through pd() and the
// public ones through pub(). Mapping the same Job again reuses the device record, which is how the
// tests look for values left over from an earlier job.
struct Job {
    std::unique_ptr<sdata> s = std::make_unique<sdata>();
    std::unique_ptr<_DEVDATA> dev = std::make_unique<_DEVDATA>();
    Job() {
        s->pdev = dev.get();
        s->colorOrMono = 1;
        s->paperWidth = 1020;
        s->pPrint.printX[0] = 9;
        // Contains all of 0x38, without which the bidirectional bit in word 11 has no effect.
        s->pPrint.printX[10] = 0x39;
        s->pPrint.printX[11] = 0x200;
        s->pPrint.printX[17] = 100;  // what the host always stores
    }
    PRIVATEDEVMODE& pd() { return dev->dm.dmPrivate; }
    _devicemodeW& pub() { return dev->dm.dmPublic; }
    void map() { setWinDevmode(s.get()); }
};

struct ModeCase {
    int quality;  // host quality mode
    int media;    // printX[7]
    bool colour;
    int doc;  // printX[11] & 12
    bool diffusion;
    // The low digit is 1, 2, 4 or 6 for quality 0 to 3, plus one on media 4 or 5 at qualities 1
    // and 2. Mono adds 0x10, multi-level 0x20. Quality 1, media 5, mono, document bits 4 gives 3 +
    // 0x10 + 0x20 = 0x33.
    int want;
};

class ModeByte : public ::testing::TestWithParam<ModeCase> {};

TEST_P(ModeByte, FollowsQualityColourDocumentAndMedia) {
    const ModeCase c = GetParam();
    Job j;
    j.s->pPrint.printX[4] = static_cast<int16_t>(c.quality);
    j.s->pPrint.printX[7] = static_cast<int16_t>(c.media);
    j.s->colorOrMono = c.colour ? 1 : 0;
    // Replaces the whole word, including the 0x200 set by the constructor, so a case without
    // diffusion really runs without it.
    j.s->pPrint.printX[11] = static_cast<int16_t>(c.doc | (c.diffusion ? 0x200 : 0));
    j.map();
    EXPECT_EQ(j.pd().epInterlace, c.want);
}

// Document mode bits: 4 gives mode 2 (multi-level), 8 mode 1, 12 mode 3, 0 automatic. Media: 5 gives epMedia 4,
// 6 gives 5 on the host side; here printX[7] is already the media number.
INSTANTIATE_TEST_SUITE_P(Steps, ModeByte,
                         ::testing::Values(ModeCase{0, 0, true, 0, false, 0x01}, ModeCase{0, 0, false, 0, false, 0x11},
                                           ModeCase{0, 0, true, 4, false, 0x01},  // never multi-level at step 0
                                           ModeCase{1, 0, true, 0, false, 0x02}, ModeCase{1, 0, true, 4, false, 0x22},
                                           ModeCase{1, 0, false, 4, false, 0x32}, ModeCase{1, 4, true, 0, false, 0x03},
                                           ModeCase{1, 5, false, 4, false, 0x33}, ModeCase{2, 0, true, 0, false, 0x04},
                                           ModeCase{2, 0, true, 4, false, 0x24}, ModeCase{2, 4, true, 4, false, 0x25},
                                           ModeCase{2, 5, false, 0, false, 0x15}, ModeCase{3, 0, true, 4, false, 0x06},
                                           ModeCase{3, 5, true, 0, false, 0x06}, ModeCase{3, 0, false, 0, false, 0x16},
                                           // Document mode 3: multi-level only with the diffusion bit.
                                           ModeCase{1, 0, true, 12, false, 0x02}, ModeCase{1, 0, true, 12, true, 0x22},
                                           ModeCase{2, 0, true, 12, true, 0x24}, ModeCase{0, 0, true, 12, true, 0x01},
                                           // Quality mode 4 and unknown values: the ordinary 600-dpi step.
                                           ModeCase{4, 0, true, 0, false, 0x04}, ModeCase{4, 0, false, 4, false, 0x34},
                                           ModeCase{9, 0, true, 0, false, 0x04}, ModeCase{-1, 4, true, 0, false, 0x05}));

TEST(SetWinDevmode, MapsTheJobRecord) {
    Job j;
    // Two signed bytes share a word: the low byte 0x05 is 5, the high byte 0xEC is -20.
    j.s->pPrint.printX[1] = static_cast<int16_t>(0xEC05);  // brightness 5, contrast -20
    j.s->pPrint.printX[2] = static_cast<int16_t>(0x14F6);  // red -10, green 20
    // Blue is the low byte alone, 0xFF = -1; the 0x200 above it must not leak into the value.
    j.s->pPrint.printX[3] = 0x200 | 0xFF;                  // blue -1
    j.s->pPrint.printX[7] = 5;
    j.s->pPrint.printX[10] = 0x39 | 4;                     // thickness 2
    j.s->pPrint.printX[11] = 0x200 | 0x10 | 0x08;          // diffusion, bidirectional, document mode 1
    j.s->pPrint.printX[4] = 3;
    j.map();
    EXPECT_EQ(j.pub().dmOrientation, 1);
    EXPECT_EQ(j.pub().dmColor, 2);
    EXPECT_EQ(j.pub().dmPrintQuality, 600);
    EXPECT_EQ(j.pd().epPrintDensity, 3);
    EXPECT_EQ(j.pub().dmPaperSize, 9);
    EXPECT_EQ(j.pub().dmDefaultSource, 14);
    // 1020 units give 2159, so a unit is 1/120 inch: 1020 / 120 = 8.5, and 8.5 x 254 = 2159.
    EXPECT_EQ(j.pub().dmPaperWidth, 2159);  // 8.5 inch in tenths of a millimetre
    EXPECT_EQ(j.pd().dmDefaultThickness, 2);
    EXPECT_EQ(j.pd().epMedia, 5);
    EXPECT_EQ(j.pd().epMirror, 1u);
    // Document bits 8 in word 11 map to type 1, not to 8 or 2.
    EXPECT_EQ(j.pd().epDocmodeType, 1);
    EXPECT_EQ(j.pd().epBrightness, 5);
    EXPECT_EQ(j.pd().epContrast, -20);
    EXPECT_EQ(j.pd().epRed, -10);
    EXPECT_EQ(j.pd().epGreen, 20);
    EXPECT_EQ(j.pd().epBlue, -1);
    EXPECT_EQ(j.pd().epCustom_Dither, 2);
    EXPECT_EQ(j.pd().epCompression, 2);
    EXPECT_EQ(j.pd().epMultibit, 1u);
    // Needs both words: 0x10 in word 11 and all of 0x38 in word 10, which 0x39 | 4 = 0x3D still
    // holds.
    EXPECT_EQ(j.pd().epBidir, 1u);
    EXPECT_EQ(j.pd().epOffsetLTR, 1u);
    // Quality 3 gives 6 even on media 5. The multi-level bit 0x20 stays clear although epMultibit
    // is 1, because document mode 1 does not ask for it.
    EXPECT_EQ(j.pd().epInterlace, 0x06);
}

TEST(SetWinDevmode, ColourMatchCompressionAndDirectionWords) {
    struct Case {
        // The low digit of fmt aside, 100 is 0x64 and shares the bits 0x60 with 0xE0, and both
        // give compression 2. Bit 0x80 is set only in 0xE0, the one case that expects epMultibit
        // 0.
        int opt, fmt, thick;
        int match, checked, vivid, comp, multi, bidir;
    };
    const Case cases[] = {
        {0x000, 100, 0x39, 1, 1, 1, 2, 1, 0},    // match default; the host's format word
        {0x080, 0x20, 0x39, 0, 1, 0, 1, 1, 0},   // vivid off; PackBits
        {0x100, 0x00, 0x39, 2, 0, 7, 0, 1, 0},   // matching off leaves the vivid flag; no compression
        {0x010, 0xE0, 0x39, 1, 1, 1, 2, 0, 1},   // bidirectional; no multi-level
        {0x010, 100, 0x31, 1, 1, 1, 2, 1, 0},    // bidirectional needs all of 0x38 in word 10
    };
    for (const Case& c : cases) {
        Job j;
        // Neither 0 nor 1, so the case with matching off can tell an untouched flag from a written
        // one.
        j.pd().epMatchVivid = 7;
        j.s->pPrint.printX[11] = static_cast<int16_t>(c.opt);
        j.s->pPrint.printX[17] = static_cast<int16_t>(c.fmt);
        // In the last case 0x31 & 0x38 is 0x30; bit 0x08 is missing, so the job prints one way.
        j.s->pPrint.printX[10] = static_cast<int16_t>(c.thick);
        j.map();
        SCOPED_TRACE(c.opt);
        EXPECT_EQ(j.pd().epColorMatch, c.match);
        EXPECT_EQ(j.pd().epMatchChecked, static_cast<DWORD>(c.checked));
        EXPECT_EQ(j.pd().epMatchVivid, static_cast<DWORD>(c.vivid));
        EXPECT_EQ(j.pd().epCompression, c.comp);
        EXPECT_EQ(j.pd().epMultibit, static_cast<DWORD>(c.multi));
        EXPECT_EQ(j.pd().epBidir, static_cast<DWORD>(c.bidir));
    }
}

TEST(SetWinDevmode, ResetsThePerJobState) {
    Job j;
    // Every field checked below first gets a non-zero value, so a zero afterwards can only come
    // from the mapping.
    j.dev->NBand = 4;
    j.dev->XOffset = j.dev->YOffset = 3;
    // Any non-null pointer will do. It has to be null after the mapping, since LoadColorTbl may
    // keep a table that is still set.
    j.dev->LUTpointer = j.dev.get();
    j.dev->epMode = 1;
    j.dev->DIBinPage = 1;
    j.dev->halftone_auto = 2;
    j.map();
    EXPECT_EQ(j.dev->NBand, 0);
    EXPECT_EQ(j.dev->XOffset, 0);
    EXPECT_EQ(j.dev->YOffset, 0);
    EXPECT_EQ(j.dev->LUTpointer, nullptr);
    EXPECT_EQ(j.dev->epMode, 0);
    EXPECT_EQ(j.dev->DIBinPage, 0u);
    EXPECT_EQ(j.dev->halftone_auto, 0);
}

TEST(SetWinDevmode, QualityFourDoesNotInheritThePreviousJob) {
    Job j;
    j.s->pPrint.printX[4] = 0;
    j.map();
    // Makes sure the first mapping left a value other than 0x04; otherwise the second could pass
    // without writing the field.
    ASSERT_EQ(j.pd().epInterlace, 0x01);
    j.s->pPrint.printX[4] = 4;
    j.map();
    EXPECT_EQ(j.pub().dmPrintQuality, 600);
    // Quality 4 has to write its own step. If it left the field alone, 0x01 from the first mapping
    // would still be here.
    EXPECT_EQ(j.pd().epInterlace, 0x04);
}

}  // namespace
