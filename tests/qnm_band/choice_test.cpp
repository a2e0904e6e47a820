// Halftone routine choice: method, multi-level bit, colour command, routine and error-row seeding.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Halftone.h"
#include "capture.h"
#include "diff.h"
#include "dither.h"

namespace {

// One row of the choice table: the settings and device state before sethalftonemode, then what
// must hold after it. Fields are filled by position, so their order matters to each entry below.
struct ChoiceCase {
    const char* name;
    WORD code;          // interlace code before the choice
    short color;        // dmColor
    ULONG format;       // band format
    BYTE doc, custom;   // document type, custom dither
    BOOL multibit;
    BOOL dib;           // DIBinPage
    BYTE ha;            // halftone_auto before
    BYTE ha_after;
    WORD code_after;
    PHALFTONERUN routine;
    std::vector<uint8_t> colour;  // colour command written
    LONG seed_factor;             // 0: no seeding expected
};

// Supplies a device record, a band descriptor and error rows for one call of sethalftonemode. The
// capture is built from dev.get(), so dev has to be declared before it. The error rows belong to
// the fixture and must outlive the call, as the record only points at them.
class Choice : public testing::TestWithParam<ChoiceCase> {
protected:
    std::unique_ptr<_DEVDATA> dev = std::make_unique<_DEVDATA>();
    _SURFOBJ so{};
    std::vector<short> err[4];
    qnmtest::CoreCapture out{dev.get()};

    void SetUp() override {
        so.sizlBitmap.cx = 96;
        so.sizlBitmap.cy = 512;
        // Error rows as the working memory sizes them for the widest factor.
        for (auto& e : err) e.assign((96 * 4 + 8) * 2, 0);
        dev->ErrorBuff0 = err[0].data();
        dev->ErrorBuff1 = err[1].data();
        dev->ErrorBuff2 = err[2].data();
        dev->ErrorBuff3 = err[3].data();
    }
};

TEST_P(Choice, MethodRoutineAndSeeding) {
    const ChoiceCase& c = GetParam();
    PRIVATEDEVMODE& pd = dev->dm.dmPrivate;
    pd.epInterlace = c.code;
    pd.epDocmodeType = c.doc;
    pd.epCustom_Dither = c.custom;
    pd.epMultibit = c.multibit;
    dev->dm.dmPublic.dmColor = c.color;
    so.iBitmapFormat = c.format;
    dev->DIBinPage = c.dib;
    dev->halftone_auto = c.ha;
    // A marker value: 0 afterwards means seeding ran, 77 that it did not.
    dev->threPcnt = 77;  // seeding restarts it
    sethalftonemode(dev.get(), &so);
    // The resolved method, 1 for dither and 2 for diffusion, must be written back, because later
    // calls on an automatic page start from it.
    EXPECT_EQ(dev->halftone_auto, c.ha_after);
    EXPECT_EQ(pd.epInterlace, c.code_after) << std::hex << pd.epInterlace;
    EXPECT_EQ(pd.phalftonerun, c.routine);
    // Compares everything captured, so an extra or missing command byte fails too.
    EXPECT_EQ(out.Take(), c.colour);
    // seed_factor is read here only as zero or not zero; the dither entries carry 0 and must leave
    // the marker alone.
    EXPECT_EQ(dev->threPcnt, c.seed_factor ? 0 : 77);
}

// Band formats as the bitmap descriptor holds them: 5 for four bytes per pixel, 3 for one.
constexpr ULONG kColour = 5, kMono = 3;

// The 0x2000 bit of the code marks multi-level drops: mono_600_doc2 goes in as 0x1300, comes out
// as 0x3300 and gets an M3 routine. Dither drops the bit, as 0x2300 to 0x300 in custom_dither
// shows. The byte after 'I' is mostly 0x31 or 0x10 for colour and 0x30 or 0x00 for mono, the first
// of each pair with multi-level drops; composite grey and code 0x1137 use the colour values
// although dmColor is 1. Document type 1 still ends in diffusion at 0x405, 0x1410, 0x5405 and
// 0x5300.
INSTANTIATE_TEST_SUITE_P(
    Table, Choice,
    testing::Values(
        // Document type 1 at 0x405: forced diffusion, two-line routine.
        ChoiceCase{"doc1_at_405", 0x405, 2, kColour, 1, 1, 1, 1, 0, 2, 0x405, &diffusion_portraitS_v2h4, {'I', 0x10}, 2},
        // Mono on medium 3 at 0x5300 with document type 1: composite grey, diffusion, multi-level, not the b routine.
        ChoiceCase{"composite_grey", 0x5300, 1, kMono, 1, 1, 1, 1, 0, 2, 0x7300, &diffusion_portraitM3, {'I', 0x31}, 1},
        ChoiceCase{"mono_300_doc2", 0x1205, 1, kMono, 2, 1, 1, 1, 0, 2, 0x3205, &diffusion_portraitM3b_h2, {'I', 0x30}, 2},
        ChoiceCase{"mono_600_doc2", 0x1300, 1, kMono, 2, 1, 1, 1, 0, 2, 0x3300, &diffusion_portraitM3b, {'I', 0x30}, 1},
        ChoiceCase{"colour_300_doc2", 0x205, 2, kColour, 2, 1, 1, 1, 0, 2, 0x2205, &diffusion_portraitM3_h2, {'I', 0x31}, 2},
        // Custom dither 1 clears a multi-level bit set at job start.
        ChoiceCase{"custom_dither", 0x2300, 2, kColour, 3, 1, 1, 1, 0, 1, 0x300, &dithering_portrait128, {'I', 0x10}, 0},
        ChoiceCase{"custom_diffusion", 0x300, 2, kColour, 3, 2, 1, 1, 0, 2, 0x2300, &diffusion_portraitM3, {'I', 0x31}, 1},
        ChoiceCase{"draft_colour_ed", 0x107, 2, kColour, 2, 1, 1, 1, 0, 2, 0x107, &diffusion_portraitS_h4, {'I', 0x10}, 4},
        ChoiceCase{"draft_colour_dither", 0x107, 2, kColour, 1, 1, 1, 1, 0, 1, 0x107, &dithering_portrait128_h4, {'I', 0x10}, 0},
        ChoiceCase{"kdraft_mono_dither", 0x1137, 1, kMono, 1, 1, 1, 1, 0, 1, 0x1137, &dithermono_portrait128_h4, {'I', 0x10}, 0},
        ChoiceCase{"mono_300_dither", 0x1205, 1, kMono, 1, 1, 1, 1, 0, 1, 0x1205, &dithermono_portrait128_h2, {'I', 0x00}, 0},
        ChoiceCase{"colour_300_dither", 0x205, 2, kColour, 1, 1, 1, 1, 0, 1, 0x205, &dithering_portrait128_h2, {'I', 0x10}, 0},
        ChoiceCase{"mono_600_dither", 0x1300, 1, kMono, 1, 1, 1, 1, 0, 1, 0x1300, &dithermono_portrait128, {'I', 0x00}, 0},
        ChoiceCase{"medium4_600_dither", 0x310, 2, kColour, 1, 1, 1, 1, 0, 1, 0x310, &dithering_portrait128, {'I', 0x10}, 0},
        ChoiceCase{"fine_400", 0x400, 2, kColour, 0, 1, 1, 1, 0, 2, 0x400, &diffusion_portraitS_v2h2, {'I', 0x10}, 2},
        ChoiceCase{"fine_mono_1410", 0x1410, 1, kMono, 1, 1, 1, 1, 0, 2, 0x1410, &diffusion_portraitS_v2h2, {'I', 0x00, 'J', 0x02}, 2},
        ChoiceCase{"fine_grey_5405", 0x5405, 1, kMono, 1, 1, 1, 1, 0, 2, 0x5405, &diffusion_portraitS_v2h4, {'I', 0x10}, 2},
        // Without multi-level drops the single-drop routine serves 600 dpi.
        ChoiceCase{"no_multibit", 0x300, 2, kColour, 2, 1, 0, 1, 0, 2, 0x300, &diffusion_portraitS, {'I', 0x10}, 1},
        ChoiceCase{"no_multibit_300", 0x1205, 1, kMono, 2, 1, 0, 1, 0, 2, 0x1205, &diffusion_portraitS_h2, {'I', 0x00}, 2},
        // Automatic type: undecided pages with raster data go to diffusion, without to dither.
        ChoiceCase{"auto_dib", 0x300, 2, kColour, 0, 1, 1, 1, 0, 2, 0x2300, &diffusion_portraitM3, {'I', 0x31}, 1},
        ChoiceCase{"auto_no_dib", 0x300, 2, kColour, 0, 1, 1, 0, 0, 1, 0x300, &dithering_portrait128, {'I', 0x10}, 0},
        ChoiceCase{"auto_keeps_2", 0x300, 2, kColour, 0, 1, 1, 0, 2, 2, 0x2300, &diffusion_portraitM3, {'I', 0x31}, 1},
        ChoiceCase{"auto_keeps_1", 0x300, 2, kColour, 0, 1, 1, 1, 1, 1, 0x300, &dithering_portrait128, {'I', 0x10}, 0},
        ChoiceCase{"auto_odd_becomes_1", 0x300, 2, kColour, 0, 1, 1, 1, 7, 1, 0x300, &dithering_portrait128, {'I', 0x10}, 0},
        // Multi-level drops never at 150 dpi.
        ChoiceCase{"draft_doc2_no_multi", 0x2107, 2, kColour, 2, 1, 1, 1, 0, 2, 0x107, &diffusion_portraitS_h4, {'I', 0x10}, 4}),
    [](const auto& info) { return std::string(info.param.name); });

// Shares the parameterised fixture but runs once without a parameter, so GetParam() must not be
// called here.
TEST_F(Choice, SeedingStopsOnceThePageHasADot) {
    PRIVATEDEVMODE& pd = dev->dm.dmPrivate;
    pd.epInterlace = 0x300;
    pd.epDocmodeType = 2;
    pd.epMultibit = 1;
    dev->dm.dmPublic.dmColor = 2;
    so.iBitmapFormat = 5;
    // With a dot already on the page, restarting the error rows would break the diffusion running
    // through it, so the marker has to survive the first call. Clearing epd_exist is the only
    // change made before the second call, which then seeds.
    dev->epd_exist = 1;
    dev->threPcnt = 77;
    sethalftonemode(dev.get(), &so);
    EXPECT_EQ(dev->threPcnt, 77);
    dev->epd_exist = 0;
    sethalftonemode(dev.get(), &so);
    EXPECT_EQ(dev->threPcnt, 0);
    // Empties the captured output; the colour commands are not part of this check.
    out.Take();
}

}  // namespace
