// Settings mapping: job record -> device mode, interlace code, nozzle-limit flags, form geometry, band bookkeeping.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "pdef0.h"
#include "pdev.h"
#include "sdata.h"

namespace {

// A cleared job record wired to its own device record and band descriptor, filled as the settings conversion
// fills it for a ticket without any of the module's keys (US Letter without margins, 300 dpi, colour, plain paper).
struct Job {
    std::unique_ptr<sdata> s = std::make_unique<sdata>();
    std::unique_ptr<_DEVDATA> dev = std::make_unique<_DEVDATA>();
    std::unique_ptr<_SURFOBJ> so = std::make_unique<_SURFOBJ>();

    // Links the three records by raw pointer; the unique_ptr members keep ownership, so a test may
    // null s->pdev without leaking the device record.
    Job() {
        s->pdev = dev.get();
        s->pso = so.get();
        s->mode = 1;
        s->colorOrMono = 1;
        // Paper sizes are in 1/120 inch: 8.5 * 120 = 1020 and 11 * 120 = 1320.
        s->paperWidth = 1020;
        s->paperHeight = 1320;
        // Rectangles are ordered top, left, bottom, right, so 612 points of width come last.
        s->pPrint.rPaper = {0, 0, 792, 612};
        // Vertical size first, the reverse of the order in which paperWidth and paperHeight are
        // set above.
        s->pPrint.prStl = {1320, 1020};
        s->pPrint.prInfo.iVRes = 72;
        s->pPrint.prInfo.iHRes = 72;
        s->pPrint.prInfo.rPage = {0, 0, 792, 612};
        x(0) = 1;       // paper code
        x(3) = 0x200;   // blue 0 plus the constant 0x200
        x(4) = 1;       // quality mode
        x(7) = 0;       // plain paper
        x(10) = 0x39;   // thickness 1
        x(11) = 0x214;  // document 1, bidirectional, halftone
        x(13) = 514;
        x(17) = 100;
    }
    // Returns a reference, so a test overrides a default by assigning to it before map().
    int16_t& x(int i) { return s->pPrint.printX[i]; }
    PRIVATEDEVMODE& priv() { return dev->dm.dmPrivate; }
    _devicemodeW& pub() { return dev->dm.dmPublic; }
    WORD code() { return priv().epInterlace; }
    // May be called repeatedly on one Job. The device record keeps what the previous mapping left,
    // which several tests below depend on.
    void map() { setWinDevmode(s.get()); }
};

// ---- Expected interlace codes, straight from the tables of the settings mapping -------------------------------------

#if NI_QNM_HEADS == 2
// Per quality mode: colour, mono, mono on medium 3, colour on media 4/5, mono on media 4/5.
constexpr std::array<std::array<WORD, 5>, 5> kCodes = {{
    {0x107, 0x1107, 0x1107, 0x107, 0x1107},
    {0x205, 0x1205, 0x1205, 0x205, 0x1205},
    {0x300, 0x1300, 0x5300, 0x310, 0x1310},
    {0x400, 0x1400, 0x5400, 0x410, 0x1410},
    {0x405, 0x1405, 0x5405, 0x405, 0x1405},
}};
#else
// Four-head: 0x106 at 150 dpi, the 0x10 variant on media 3, 4 and 5 also at 0x405, no K-only draft.
// Columns: colour, mono, colour on medium 3, mono on medium 3, colour on media 4/5, mono on media 4/5.
constexpr std::array<std::array<WORD, 6>, 5> kCodes4 = {{
    {0x106, 0x1106, 0x106, 0x1106, 0x106, 0x1106},
    {0x205, 0x1205, 0x205, 0x1205, 0x205, 0x1205},
    {0x300, 0x1300, 0x310, 0x5310, 0x310, 0x1310},
    {0x400, 0x1400, 0x410, 0x5410, 0x410, 0x1410},
    {0x405, 0x1405, 0x415, 0x5415, 0x415, 0x1415},
}};
#endif

// Builds the expected code from the tables alone, without calling the mapping. density indexes the
// table unchecked and must be 0 to 4.
WORD expectedCode(int density, bool colour, int media, int doc, int dither, int multibit, int kcdraft) {
    WORD c;
#if NI_QNM_HEADS == 2
    // Media 4 and 5 are tested first. Medium 3 has a column of its own only for mono here; colour
    // on it shares the plain colour column.
    int col;
    if (media == 4 || media == 5)
        col = colour ? 3 : 4;
    else if (media == 3)
        col = colour ? 0 : 2;
    else
        col = colour ? 0 : 1;
    c = kCodes[density][col];
    // Replaces the table's 0x1107 on every medium, but only for mono at quality 0 with the draft
    // flag set.
    if (!colour && density == 0 && kcdraft == 1) c = 0x1137;
#else
    (void)kcdraft;
    int col;
    // Unlike the two-head table, medium 3 has separate columns for both colour and mono.
    if (media == 4 || media == 5)
        col = colour ? 4 : 5;
    else if (media == 3)
        col = colour ? 2 : 3;
    else
        col = colour ? 0 : 1;
    c = kCodes4[density][col];
#endif
    // Document type 3 leaves the halftone method to the dither setting, so it counts as diffusion
    // only with method 2; type 2 counts whatever the method.
    const bool diffusionDoc = doc == 2 || (doc == 3 && dither == 2);
    // Restricted to qualities 1 and 2. Colour at quality 1 with document type 2 gives 0x205 |
    // 0x2000 = 0x2205, while quality 3 stays at 0x400 with the same settings.
    if (multibit == 1 && diffusionDoc && (density == 1 || density == 2)) c |= 0x2000;
    return c;
}

// ---- Expected nozzle-limit flags ------------------------------------------------------------------------------------

#if NI_QNM_HEADS == 2
bool isEnvelope(int paper) {
    for (int e : {20, 27, 28, 30, 34, 37, 73, 91})
        if (paper == e) return true;
    return false;
}
#endif

// Takes the full expected code and derives the flags from it, so the code must be worked out
// first.
BYTE expectedNozzle(WORD code, int media, int doc, int dither, int paper) {
    // Drops the 0x1000, 0x2000 and 0x4000 bits, so that 0x5400 and 0x400 compare as the same base
    // mode.
    const int mode = code & 0xFFF;
#if NI_QNM_HEADS == 2
    (void)dither;
    // The order of these tests is the priority: media 4 and 5 give 0 even for an envelope, and an
    // envelope gives 16 even where document type 2 would give 1.
    if (media == 4 || media == 5) return 0;
    if (isEnvelope(paper)) return 16;
    return (doc == 2 && media >= 1 && media <= 3 && (mode == 0x400 || mode == 0x405)) ? 1 : 0;
#else
    (void)paper;
    // The 0x10 variants are listed because medium 3 produces them on four heads: quality 3 there
    // is 0x410, not 0x400.
    const bool fine = mode == 0x400 || mode == 0x405 || mode == 0x410 || mode == 0x415;
    // Comes before the document type, so the 0x1xx codes of quality 0 give 0 even for type 1,
    // which otherwise always gives 1.
    if (media == 4 || media == 5 || (code & 0xF00) == 0x100) return 0;
    switch (doc) {
        case 1: return 1;
        case 2:
#if NI_QNM_MODELSET == 1
            // Only the plain codes are needed, since media 1 and 2 never take the 0x10 variants in
            // the table.
            return ((media == 1 || media == 2) && (mode == 0x400 || mode == 0x405)) ? 2 : 1;
#else
            return 1;
#endif
        case 3: return dither == 2 ? 1 : 0;
        default: return (media >= 1 && media <= 3 && fine) ? 1 : 0;
    }
#endif
}

// Option word bits of a document type.
int docBits(int doc) {
    // Types 1 and 2 are crossed over against the bit values: type 1 is 0x8 and type 2 is 0x4, so
    // the type cannot simply be shifted into place.
    switch (doc) {
        case 0: return 0x0;
        case 1: return 0x8;
        case 2: return 0x4;
        default: return 0xC;
    }
}

}  // namespace

// Every combination of quality, colour, medium, document type, halftone method, drop sizes and draft flag goes
// through the whole mapping; the code and the nozzle flags must match the tables.
TEST(SettingsMapping, InterlaceCodeAndNozzleLimitOverEveryCombination) {
    // Reaches 5 * 2 * 6 * 4 * 2 * 2 * 2 * 5 = 9600 when no assertion stops the test; the check at
    // the end only guards against loops that never run.
    int checked = 0;
    for (int density = 0; density <= 4; ++density)
        for (int colour = 0; colour <= 1; ++colour)
            for (int media = 0; media <= 5; ++media)
                for (int doc = 0; doc <= 3; ++doc)
                    for (int dither = 1; dither <= 2; ++dither)
                        for (int multibit = 0; multibit <= 1; ++multibit)
                            for (int kc = 0; kc <= 1; ++kc)
                                for (int paper : {1, 5, 20, 91, 256}) {
                                    // A fresh Job per combination, so no field kept from an
                                    // earlier mapping can hide a missing assignment.
                                    Job j;
                                    j.s->colorOrMono = static_cast<int16_t>(colour);
                                    j.x(4) = static_cast<int16_t>(density);
                                    j.x(7) = static_cast<int16_t>(media);
                                    j.x(0) = static_cast<int16_t>(paper);
                                    // 0x200 selects halftone method 2 and 0x1000 the draft flag;
                                    // the document bits come from docBits.
                                    j.x(11) = static_cast<int16_t>(docBits(doc) | (dither == 2 ? 0x200 : 0) |
                                                                   (kc ? 0x1000 : 0));
                                    // The two values differ only in bit 0x80, which switches the
                                    // drop sizes off when set; the compression bits 0x60 stay the
                                    // same.
                                    j.x(17) = static_cast<int16_t>(multibit ? 0x60 : 0xE0);
                                    j.map();
                                    SCOPED_TRACE(testing::Message()
                                                 << "density " << density << " colour " << colour << " media "
                                                 << media << " doc " << doc << " dither " << dither << " multibit "
                                                 << multibit << " kc " << kc << " paper " << paper);
                                    // The nozzle expectation below is fed this value rather than
                                    // j.code(), so both checks stay independent of the mapping.
                                    const WORD want = expectedCode(density, colour, media, doc, dither, multibit, kc);
                                    ASSERT_EQ(j.code(), want);
                                    ASSERT_EQ(j.priv().pdSFQuality, expectedNozzle(want, media, doc, dither, paper));
                                    ++checked;
                                }
    EXPECT_GT(checked, 0);
}

// Calls Interlaceset directly on two cleared records, without a job record or the steps that
// normally fill them.
TEST(SettingsMapping, InterlacesetAloneStartsFromTheQualityMode) {
    _devicemodeW pub{};
    PRIVATEDEVMODE priv{};
    pub.dmColor = 2;
    // A stale code whose bits must all disappear: quality 2 in colour starts again from 0x300, and
    // document type 2 with multibit adds 0x2000.
    priv.epInterlace = 0x1234;
    priv.epPrintDensity = 2;
    priv.epMultibit = 1;
    priv.epDocmodeType = 2;
    Interlaceset(&pub, &priv);
    EXPECT_EQ(priv.epInterlace, 0x2300);

    // A quality mode above 4 keeps the code it finds and only adds the bits of the later steps.
    priv.epInterlace = 0x300;
    // No base code exists for 9, so 0x300 survives and mono adds 0x1000. Document type 1 keeps
    // 0x2000 out although epMultibit is still 1.
    priv.epPrintDensity = 9;
    priv.epDocmodeType = 1;
    pub.dmColor = 1;
    Interlaceset(&pub, &priv);
    EXPECT_EQ(priv.epInterlace, 0x1300);
}

#if NI_QNM_HEADS == 2
TEST(SettingsMapping, TwoHeadEdgeCases) {
    struct Case {
        int quality, colour, media, option;
        WORD code;
        short reso;
    };
    // The option word carries the document type in 0xC, halftone method 2 in 0x200 and the draft
    // flag in 0x1000. Multibit is on throughout through the default x(17) = 100, so the document
    // type and quality decide whether 0x2000 appears.
    const Case cases[] = {
        {0, 1, 0, 0x218, 0x107, 150},   // colour draft
        {4, 1, 0, 0x218, 0x405, 600},   // colour finest
        {2, 0, 3, 0x218, 0x5300, 600},  // composite grey at 600 dpi
        {1, 0, 3, 0x218, 0x1205, 300},  // no composite grey at 300 dpi
        {2, 0, 3, 0x214, 0x7300, 600},  // document type 2 adds the multi-level bit
        {4, 1, 4, 0x218, 0x405, 600},   // no 0x10 variant of 0x405
        {1, 1, 0, 0x01C, 0x205, 300},   // custom document, ordered dither: no multi-level bit
        {1, 1, 0, 0x21C, 0x2205, 300},  // custom document, error diffusion
        {0, 0, 0, 0x1208, 0x1137, 150}, // K-only draft
    };
    for (const Case& c : cases) {
        Job j;
        j.x(4) = static_cast<int16_t>(c.quality);
        j.s->colorOrMono = static_cast<int16_t>(c.colour);
        j.x(7) = static_cast<int16_t>(c.media);
        j.x(11) = static_cast<int16_t>(c.option);
        j.map();
        EXPECT_EQ(j.code(), c.code) << "quality " << c.quality;
        // Quality 0 prints at 150 dpi, quality 1 at 300, and qualities 2 and 4 both at 600, so the
        // resolution alone does not identify the quality.
        EXPECT_EQ(j.dev->dmPrintReso, c.reso);
    }
}

// Three jobs separate the priorities: an envelope on medium 4, an envelope that also meets the
// reduced-nozzle conditions, and those same conditions on the default paper.
TEST(SettingsMapping, EnvelopeFlagsBeatTheReducedNozzleModeButNotMedia4) {
    Job j;
    j.x(0) = 20;
    j.x(7) = 4;
    j.map();
    EXPECT_EQ(j.priv().pdSFQuality, 0);

    Job k;
    k.x(0) = 20;
    k.x(7) = 1;
    k.x(4) = 3;
    k.x(11) = 0x204;  // document 1 -> type 2
    k.map();
    // Confirms that the code does meet the reduced-nozzle condition, so that the 16 below really
    // shows the envelope winning over 1.
    EXPECT_EQ(k.code(), 0x400);
    EXPECT_EQ(k.priv().pdSFQuality, 16);

    Job m;
    m.x(7) = 1;
    m.x(4) = 3;
    m.x(11) = 0x204;
    m.map();
    EXPECT_EQ(m.priv().pdSFQuality, 1);
}

// 0x1214 is the default option word 0x214 plus bit 0x1000, so the two jobs differ in that bit
// alone.
TEST(SettingsMapping, KOnlyDraftFlagComesFromTheOptionWord) {
    Job j;
    j.x(11) = 0x1214;
    j.map();
    EXPECT_EQ(j.priv().pdKCDraft, 1);
    Job k;
    k.map();
    EXPECT_EQ(k.priv().pdKCDraft, 0);
}
#else
TEST(SettingsMapping, FourHeadLeavesTheDraftFlagAlone) {
    Job j;
    // A value the mapping would not produce from a flag bit, so any write to the field shows up.
    j.priv().pdKCDraft = 7;
    j.x(11) = 0x1214;
    j.s->colorOrMono = 0;
    j.x(4) = 0;
    j.map();
    EXPECT_EQ(j.priv().pdKCDraft, 7);
    // Mono at quality 0 with the draft bit set would be 0x1137 on two heads; here it stays at the
    // table's value.
    EXPECT_EQ(j.code(), 0x1106);
}

TEST(SettingsMapping, FourHeadNozzleFlags) {
    struct Case {
        int quality, media, option;
        BYTE flags;
    };
    // 0x204 is document type 2, 0x208 type 1, 0x20C and 0x00C type 3 with and without diffusion,
    // and 0x200 type 0. The 150 dpi row uses type 1 on purpose, as that type gives 1 at the other
    // qualities.
    const Case cases[] = {
        {3, 1, 0x204, NI_QNM_MODELSET == 1 ? 2 : 1},  // document type 2 at 1200 dpi on medium 1
        {4, 2, 0x204, NI_QNM_MODELSET == 1 ? 2 : 1},
        {2, 1, 0x204, 1},                             // document type 2 at 600 dpi
        {3, 3, 0x204, 1},                             // medium 3 is not a reduced-nozzle medium here
        {3, 4, 0x204, 0},                             // media 4 and 5 never
        {0, 1, 0x208, 0},                             // 150 dpi never
        {3, 0, 0x20C, 1},                             // custom, diffusion
        {3, 0, 0x00C, 0},                             // custom, ordered dither
        {3, 1, 0x200, 1},                             // automatic at 1200 dpi on medium 1
        {3, 0, 0x200, 0},                             // automatic on plain paper
        {2, 1, 0x200, 0},                             // automatic at 600 dpi
    };
    for (const Case& c : cases) {
        Job j;
        j.x(4) = static_cast<int16_t>(c.quality);
        j.x(7) = static_cast<int16_t>(c.media);
        j.x(11) = static_cast<int16_t>(c.option);
        j.map();
        EXPECT_EQ(j.priv().pdSFQuality, c.flags) << "quality " << c.quality << " media " << c.media;
    }
}
#endif

TEST(SettingsMapping, DeviceModeFieldsFromTheDefaultTicket) {
    Job j;
    j.map();
    const PRIVATEDEVMODE& p = j.priv();
    // The job's 1 for colour becomes 2 here, and the device mode uses 1 for mono.
    EXPECT_EQ(j.pub().dmColor, 2);
    EXPECT_EQ(j.pub().dmPaperSize, 1);
    EXPECT_EQ(j.pub().dmDefaultSource, 14);
    EXPECT_EQ(j.pub().dmPaperWidth, 2159);  // 1020/120 inch = 215.9 mm
    EXPECT_EQ(p.epPrintDensity, 1);
    // Bits 1 and 2 of the default x(10) = 0x39 are clear, which gives 0.
    EXPECT_EQ(p.dmDefaultThickness, 0);
    EXPECT_EQ(p.epMedia, 0);
    EXPECT_EQ(p.epMirror, 0);
    // Bit 0x4 of the default option word 0x214 maps to type 2, and its bit 0x200 to halftone
    // method 2 below.
    EXPECT_EQ(p.epDocmodeType, 2);
    EXPECT_EQ(p.epCustom_Dither, 2);
    EXPECT_EQ(p.epColorMatch, 1);
    EXPECT_EQ(p.epMatchVivid, 1);
    EXPECT_EQ(p.epMatchChecked, 1);
    // The default 100 is 0x64: its 0x60 bits select compression 2, and the clear 0x80 bit leaves
    // multibit on.
    EXPECT_EQ(p.epCompression, 2);
    EXPECT_EQ(p.epMultibit, 1);
    EXPECT_EQ(p.epBidir, 1);
    EXPECT_EQ(p.epBidirExtra, 1);
    // Quality 1 in colour is 0x205; document type 2 together with multibit adds 0x2000.
    EXPECT_EQ(j.code(), 0x2205);
    EXPECT_EQ(j.dev->dmPrintReso, 300);
}

// Two adjustments share one word, low byte first, and each byte is sign-extended by itself: 0xEC
// is 236 - 256 = -20 and 0xF7 is 247 - 256 = -9.
TEST(SettingsMapping, ColourAdjustmentBytesAreSigned) {
    Job j;
    j.x(1) = 0x14EC;                           // brightness -20, contrast 20
    j.x(2) = static_cast<int16_t>(0xF705);     // red 5, green -9
    // Only the low byte counts: 0x2FB has 0xFB = -5 there, and the constant 0x200 in the high byte
    // must not leak into blue.
    j.x(3) = static_cast<int16_t>(0x200 + 0xFB);  // blue -5
    j.map();
    EXPECT_EQ(j.priv().epBrightness, -20);
    EXPECT_EQ(j.priv().epContrast, 20);
    EXPECT_EQ(j.priv().epRed, 5);
    EXPECT_EQ(j.priv().epGreen, -9);
    EXPECT_EQ(j.priv().epBlue, -5);

    Job k;
    // A negative low byte must not disturb the high one: 0x0AFB is -5 and exactly 10.
    k.x(1) = 0x0AFB;
    k.map();
    EXPECT_EQ(k.priv().epBrightness, -5);
    EXPECT_EQ(k.priv().epContrast, 10);
}

TEST(SettingsMapping, OptionWordFields) {
    // Bits 0xC give the document type and 0x200 the halftone method. Of the matching bits, 0x100
    // wins over 0x80, which is why 0x100 and 0x180 expect the same result.
    struct Case {
        int option;
        BYTE doc, dither, match;
        BOOL vivid, checked;
    };
    // The vivid flag of the "off" case keeps its earlier value (1 from the first mapping of the same record).
    const Case cases[] = {
        {0x000, 0, 1, 1, 1, 1}, {0x004, 2, 1, 1, 1, 1}, {0x008, 1, 1, 1, 1, 1}, {0x00C, 3, 1, 1, 1, 1},
        {0x200, 0, 2, 1, 1, 1}, {0x080, 0, 1, 0, 0, 1}, {0x100, 0, 1, 2, 1, 0}, {0x180, 0, 1, 2, 1, 0},
    };
    Job j;
    for (const Case& c : cases) {
        // The Job is shared by all rows and the 0x080 row clears this flag, so without the reset
        // the 0x100 row after it would find 0 instead of 1.
        j.priv().epMatchVivid = 1;
        j.x(11) = static_cast<int16_t>(c.option);
        j.map();
        EXPECT_EQ(j.priv().epDocmodeType, c.doc) << std::hex << c.option;
        EXPECT_EQ(j.priv().epCustom_Dither, c.dither) << std::hex << c.option;
        EXPECT_EQ(j.priv().epColorMatch, c.match) << std::hex << c.option;
        EXPECT_EQ(j.priv().epMatchVivid, c.vivid) << std::hex << c.option;
        EXPECT_EQ(j.priv().epMatchChecked, c.checked) << std::hex << c.option;
    }
    // Colour matching off leaves the vivid flag as it was.
    j.priv().epMatchVivid = 0;
    // The table saw the flag stay at 1 with this option; starting from 0 shows that the mapping
    // leaves it alone rather than setting it.
    j.x(11) = 0x100;
    j.map();
    EXPECT_EQ(j.priv().epMatchVivid, 0);
}

TEST(SettingsMapping, CompressionDropsDirectionThicknessMedium) {
    struct Case {
        int w17;
        BYTE comp;
        BOOL multibit;
    };
    // Bits 0x60 choose the compression: 0x20 gives 1, 0x60 gives 2, and both 0x00 and 0x40 give 0.
    // Bit 0x80 turns multibit off, as in 0xE0.
    for (const Case& c : {Case{0x00, 0, 1}, Case{0x20, 1, 1}, Case{0x60, 2, 1}, Case{0x40, 0, 1},
                          Case{0xE0, 2, 0}, Case{100, 2, 1}}) {
        Job j;
        j.x(17) = static_cast<int16_t>(c.w17);
        j.map();
        EXPECT_EQ(j.priv().epCompression, c.comp) << c.w17;
        EXPECT_EQ(j.priv().epMultibit, c.multibit) << c.w17;
    }
    struct Dir {
        int option, w10;
        BOOL bidir;
        short thick;
    };
    // Bidirectional printing needs bit 0x10 of the option word and bit 0x8 of x(10) together:
    // 0x204 lacks the first and 0x31 the second. The thickness is bits 1 and 2 of x(10), so 0x3B
    // gives 1 and 0x3F gives 3.
    for (const Dir& d : {Dir{0x214, 0x39, 1, 0}, Dir{0x204, 0x39, 0, 0}, Dir{0x214, 0x3F, 1, 3},
                         Dir{0x214, 0x3B, 1, 1}, Dir{0x214, 0x3D, 1, 2}, Dir{0x214, 0x31, 0, 0},
                         Dir{0x214, 0x07, 0, 3}}) {
        Job j;
        j.x(11) = static_cast<int16_t>(d.option);
        j.x(10) = static_cast<int16_t>(d.w10);
        j.map();
        EXPECT_EQ(j.priv().epBidir, d.bidir) << std::hex << d.w10;
        EXPECT_EQ(j.priv().epBidirExtra, d.bidir) << std::hex << d.w10;
        EXPECT_EQ(j.priv().dmDefaultThickness, d.thick) << std::hex << d.w10;
    }
    // Values on both sides of the valid 0 to 5 fall back to medium 0 instead of being clamped to
    // the nearest one.
    for (int media : {-1, 6, 9}) {
        Job j;
        j.x(7) = static_cast<int16_t>(media);
        j.map();
        EXPECT_EQ(j.priv().epMedia, 0) << media;
    }
    Job m;
    m.x(7) = 5;
    m.map();
    EXPECT_EQ(m.priv().epMedia, 5);
    // Medium 5 turns mirroring on by itself; no other setting of this job differs from the
    // default, which expects 0.
    EXPECT_EQ(m.priv().epMirror, 1);
}

// Relies on one Job being mapped again and again: the valid quality 3 has to be in the device
// record before the invalid values arrive.
TEST(SettingsMapping, QualityOutsideItsRangeKeepsTheEarlierValues) {
    Job j;
    j.x(4) = 3;
    j.map();
    ASSERT_EQ(j.priv().epPrintDensity, 3);
    ASSERT_EQ(j.dev->dmPrintReso, 600);
    for (int q : {5, 8, -1}) {
        j.x(4) = static_cast<int16_t>(q);
        j.map();
        EXPECT_EQ(j.priv().epPrintDensity, 3) << q;
        EXPECT_EQ(j.dev->dmPrintReso, 600) << q;
        // The interlace code follows the kept quality 3, not the rejected value. The mask leaves
        // out the flag bits, which are not the point here.
        EXPECT_EQ(j.code() & 0xF00, 0x400) << q;
    }
}

// Dirties fields that outlive a job, then expects one mapping to clear them all.
TEST(SettingsMapping, JobStateIsReset) {
    Job j;
    j.dev->NBand = 3;
    // Only its address matters, as a non-null pointer for the mapping to reset.
    int table = 0;
    j.dev->LUTpointer = &table;
    j.dev->epMode = 1;
    j.dev->DIBinPage = 1;
    j.dev->halftone_auto = 2;
    j.map();
    EXPECT_EQ(j.dev->NBand, 0);
    EXPECT_EQ(j.dev->LUTpointer, nullptr);
    EXPECT_EQ(j.dev->epMode, 0);
    EXPECT_EQ(j.dev->DIBinPage, 0);
    EXPECT_EQ(j.dev->halftone_auto, 0);
}

TEST(SettingsMapping, MissingDeviceRecordIsIgnored) {
    // Covers both a job record without a device record and no job record at all; reaching the end
    // without a crash is the whole check.
    Job j;
    j.s->pdev = nullptr;
    setWinDevmode(j.s.get());
    setWinParam(j.s.get());
    setWinDevmode(nullptr);
    setWinParam(nullptr);
    SUCCEED();
}

// ---- Form geometry --------------------------------------------------------------------------------------------------

TEST(FormGeometry, PointsAreScaledThroughSixteenSixteenFixedPoint) {
    struct Case {
        prRect paper, page;
        int16_t w, h;  // 1/120 inch
        PSREAL top, left, xoff, yoff, width, height;
    };
    const Case cases[] = {
        // US Letter without margins: 612 x 792 points are exactly 5100 x 6600 dots.
        {{0, 0, 792, 612}, {0, 0, 792, 612}, 1020, 1320, 0, 0, 5100, 6600, 5100, 6600},
        // US Letter with quarter-inch margins (18 points = 150 dots) and a 576 x 756 page.
        {{-18, -18, 774, 594}, {0, 0, 756, 576}, 1020, 1320, 150, 150, 4800, 6300, 5100, 6600},
        // A4: 595 x 842 points, 8.33 dots per point rounded to the nearest dot.
        {{-9, -10, 833, 585}, {0, 0, 824, 575}, 992, 1403, 75, 83, 4792, 6867, 4960, 7015},
        {{0, 0, 842, 595}, {0, 0, 842, 595}, 992, 1403, 0, 0, 4958, 7017, 4960, 7015},
        // One point is 8.33 dots -> 8; two points 16.67 -> 17.
        {{-1, -2, 10, 10}, {0, 0, 2, 1}, 10, 10, 8, 17, 8, 17, 50, 50},
    };
    // The image area comes from points at 600/72 = 25/3 dots each, the paper size from 1/120 inch
    // at 5 dots each. They round separately, so for A4 without margins 842 points give 7017 dots
    // while the paper height is 1403 * 5 = 7015.
    for (const Case& c : cases) {
        Job j;
        j.s->pPrint.rPaper = c.paper;
        j.s->pPrint.prInfo.rPage = c.page;
        // Vertical size first; the same two numbers go into paperWidth and paperHeight so that the
        // record stays consistent.
        j.s->pPrint.prStl = {c.h, c.w};
        j.s->paperWidth = c.w;
        j.s->paperHeight = c.h;
        j.map();
        const PRINTERFORM& f = j.dev->CurForm;
        // The margins are the negated paper origin, since the page starts at 0,0: a paper top of
        // -9 points gives 9 * 25 / 3 = 75 dots. The offsets hold the page's far edges, with
        // xoffset taken from the right and yoffset from the bottom.
        EXPECT_EQ(f.ImageArea.top, c.top);
        EXPECT_EQ(f.ImageArea.left, c.left);
        EXPECT_EQ(f.ImageArea.xoffset, c.xoff);
        EXPECT_EQ(f.ImageArea.yoffset, c.yoff);
        EXPECT_EQ(f.PaperSize.width, c.width);
        EXPECT_EQ(f.PaperSize.height, c.height);
    }
}

TEST(FormGeometry, OtherResolutions) {
    struct Case {
        int16_t res;
        PSREAL factorNum;
    };
    // Known resolutions scale by 600 / res, so 150 dpi gives 4; 100 and 0 are passed through with
    // a factor of 1, which also keeps 0 from being used as a divisor.
    for (const Case& c : {Case{150, 4}, Case{300, 2}, Case{600, 1}, Case{100, 1}, Case{0, 1}}) {
        Job j;
        // iHRes stays at 72, so these results also show that the vertical resolution sets the
        // scale for both axes.
        j.s->pPrint.prInfo.iVRes = c.res;
        j.s->pPrint.rPaper = {-10, -20, 800, 700};
        j.s->pPrint.prInfo.rPage = {0, 0, 750, 640};
        j.map();
        const PSRECTEX& a = j.dev->CurForm.ImageArea;
        EXPECT_EQ(a.top, 10 * c.factorNum) << c.res;
        EXPECT_EQ(a.left, 20 * c.factorNum) << c.res;
        EXPECT_EQ(a.xoffset, 640 * c.factorNum) << c.res;
        EXPECT_EQ(a.yoffset, 750 * c.factorNum) << c.res;
    }
}

TEST(FixedPoint, ToolboxRounding) {
    EXPECT_EQ(Long2Fix(1), 0x10000);
    EXPECT_EQ(Long2Fix(-3), -3 * 65536);
    // The whole part of a 16.16 number ends at 32767, so 40000 cannot be held.
    EXPECT_EQ(Long2Fix(40000), INT32_MAX);  // saturates
    EXPECT_EQ(Long2Fix(-40000), INT32_MIN);
    EXPECT_EQ(FixRatio(25, 3), 546133);     // 8.33333 rounded to 1/65536
    EXPECT_EQ(FixRatio(2, 3), 43691);       // 0.66667 rounds up
    EXPECT_EQ(FixRatio(1, 3), 21845);
    EXPECT_EQ(FixRatio(-1, 3), -21845);
    EXPECT_EQ(FixRatio(-2, 3), -43691);
    // A zero denominator yields the largest value with the sign of the numerator instead of
    // trapping.
    EXPECT_EQ(FixRatio(1, 0), INT32_MAX);
    EXPECT_EQ(FixRatio(-1, 0), INT32_MIN);
    EXPECT_EQ(Fix2Long(0x8000), 1);
    EXPECT_EQ(Fix2Long(0x7FFF), 0);
    EXPECT_EQ(Fix2Long(0x18000), 2);
    // -0x18001 lies just beyond -1.5, so it goes to -2 without depending on how an exact half is
    // rounded.
    EXPECT_EQ(Fix2Long(-0x18001), -2);
    EXPECT_EQ(Fix2Long(-0x10000), -1);
    EXPECT_EQ(FixMul(0x18000, 0x18000), 0x24000);  // 1.5 * 1.5
    EXPECT_EQ(FixMul(1, 0x8000), 1);                // half of the smallest step rounds up
    EXPECT_EQ(FixMul(0x7FFFFFFF, 0x20000), INT32_MAX);
    // The 72-dpi path over every point value up to 54 inches: within half a dot of v * 25 / 3. Beyond that the
    // product no longer fits 16.16 and saturates, as the toolbox does.
    EXPECT_EQ(Fix2Long(FixMul(Long2Fix(20000), FixRatio(25, 3))), 32768);
    // 3900 points are 32500 dots, still below the 32767 limit, so nothing in this loop saturates.
    for (LONG v = -3900; v <= 3900; ++v) {
        const LONG got = Fix2Long(FixMul(Long2Fix(v), FixRatio(25, 3)));
        const double exact = v * 25.0 / 3.0;
        // The fraction of v * 25 / 3 is 0, 1/3 or 2/3 and never a tie. Rounding the ratio to
        // 546133 shifts the result by at most about 0.02 dots at 3900, too little to reach the
        // wrong neighbour.
        ASSERT_LE(std::abs(got - exact), 0.5) << v;
    }
}

// The product is kept to 32 bits before the division, and the quotient is cut towards zero: 2100 *
// 90 / 254 = 744.09 gives 744, and -3.5 gives -3.
TEST(MulDiv, ScalesWrapsAndTruncates) {
    EXPECT_EQ(MULDIV(1020, 254, 120), 2159);
    EXPECT_EQ(MULDIV(2100, 90, 254), 744);
    EXPECT_EQ(MULDIV(2159, 90, 254), 765);
    EXPECT_EQ(MULDIV(1320, 600, 120), 6600);
    EXPECT_EQ(MULDIV(-7, 1, 2), -3);
    EXPECT_EQ(MULDIV(7, -1, 2), -3);
    EXPECT_EQ(MULDIV(0x10000, 0x10000, 1), 0);       // the product wraps
    // The product is 2^31, which reads as the most negative value once wrapped to a signed 32-bit
    // number.
    EXPECT_EQ(MULDIV(0x10000, 0x8000, 1), INT32_MIN);
    EXPECT_EQ(MULDIV(100000, 100000, 1000), 1410065);  // (10^10 mod 2^32) / 1000
    EXPECT_EQ(MULDIV(5, 5, 0), 0);                   // never passed; no trap
    // The true quotient 2^31 does not fit, and a plain signed division would be undefined here.
    EXPECT_EQ(MULDIV(INT32_MIN, 1, -1), INT32_MIN);  // wraps like the product
}

// ---- Band bookkeeping ------------------------------------------------------------------------------------------------

TEST(BandParams, CopiedIntoDeviceRecordAndBandDescriptor) {
    std::vector<unsigned char> band(4 * 1264 * 512);
    Job j;
    j.s->bandTotal = 7;
    j.s->bandNum = 6;
    j.s->bandHeight = 512;
    j.s->lastBandH = 228;
    j.s->grayBitWidth = 1264;
    j.s->graySLen = 5100;
    j.s->graySAddress = band.data();
    // Set beforehand so that the 0 expected below has to come from the call.
    j.dev->realorient = 1;
    setWinParam(j.s.get());
    EXPECT_EQ(j.dev->realorient, 0);
    EXPECT_EQ(j.dev->numBands, 7);
    EXPECT_EQ(j.dev->NBand, 6);
    EXPECT_EQ(j.dev->BandDepth, 512);
    EXPECT_EQ(j.dev->LastBandSz, 228);
    EXPECT_EQ(j.so->sizlBitmap.cx, 1264);
    EXPECT_EQ(j.so->sizlBitmap.cy, 512);
    // Computed from the bitmap width and height, not from the line step: 1264 * 512 = 647168,
    // although lDelta is 5100.
    EXPECT_EQ(j.so->cjBits, 1264u * 512u);
    EXPECT_EQ(j.so->lDelta, 5100);
    // The descriptor refers to the caller's band memory and holds no copy, so the buffer must stay
    // alive while the band is used.
    EXPECT_EQ(j.so->pvBits, band.data());
    EXPECT_EQ(j.so->pvScan0, band.data());
    EXPECT_EQ(j.so->iBitmapFormat, 5u);
    EXPECT_EQ(j.so->iType, 0);
    EXPECT_EQ(j.dev->DIBinPage, 1);

    j.s->colorOrMono = 0;
    j.s->graySLen = 1275;
    j.s->grayBitWidth = 1275;
    // Cleared again because the first call left it at 1, which would make the last check pass
    // without the second call doing anything.
    j.dev->DIBinPage = 0;
    setWinParam(j.s.get());
    EXPECT_EQ(j.so->iBitmapFormat, 3u);
    EXPECT_EQ(j.so->lDelta, 1275);
    EXPECT_EQ(j.dev->realorient, 0);
    EXPECT_EQ(j.dev->DIBinPage, 1);
}

// Zero extension would turn -4 into 65532, a line step far past the band instead of one running
// backwards.
TEST(BandParams, NegativeSixteenBitValuesAreSignExtended) {
    Job j;
    j.s->graySLen = -4;
    j.s->grayBitWidth = -1;
    j.s->bandHeight = 2;
    setWinParam(j.s.get());
    EXPECT_EQ(j.so->lDelta, -4);
    EXPECT_EQ(j.so->sizlBitmap.cx, -1);
}

TEST(SettingsMapping, AppleTalkPrinterNameIsCopied) {
    Job j;
    std::strcpy(j.s->printerName, "Front Office");
    j.map();
    EXPECT_STREQ(j.dev->printerName, "Front Office");

    // A name that fills the whole field without its NUL still ends in one.
    Job k;
    std::memset(k.s->printerName, 'A', sizeof(k.s->printerName));
    // Filling the target with a non-zero byte proves that the terminator is written by the mapping
    // and not left over from the cleared record.
    std::memset(k.dev->printerName, 'x', sizeof(k.dev->printerName));
    k.map();
    // The conversion to std::string stops at the first NUL, so the comparison checks both the 59
    // copied characters and the place of the terminator.
    EXPECT_EQ(std::string(k.dev->printerName), std::string(59, 'A'));
}
