// Four-head halftone choice: the routine per code and method, forced diffusion, the multi-level bit and the
// seeding of the error rows.
#include <gtest/gtest.h>

#include <vector>

#include "Halftone.h"
#include "diff.h"
#include "dither.h"
#include "rig4.h"

namespace {

using namespace qnm4test;

struct Choice {
    WORD code;
    BYTE doc;
    BYTE dither;  // epCustom_Dither
    BOOL multibit;
    bool colourBand;
    PHALFTONERUN want;
    WORD codeAfter;
};

TEST(Choice, RoutinePerCode) {
    const Choice cases[] = {
        {0x106, 1, 1, 1, true, dithering_portrait128_h3, 0x106},
        {0x1106, 1, 1, 1, false, dithermono_portrait128_h3, 0x1106},
        {0x106, 2, 2, 1, true, diffusion_portraitS_h3, 0x106},
        {0x205, 1, 1, 1, true, dithering_portrait128_h2, 0x205},
        {0x2205, 1, 1, 1, true, dithering_portrait128_h2, 0x205},  // dither clears the multi-level bit
        {0x205, 2, 2, 1, true, diffusion_portraitM3_h2, 0x2205},
        {0x1205, 3, 2, 1, false, diffusion_portraitM3_h2, 0x3205},  // mono keeps the small drop
        {0x205, 2, 2, 0, true, diffusion_portraitS_h2, 0x205},
        {0x300, 3, 1, 1, true, dithering_portrait128, 0x300},
        {0x1300, 2, 2, 1, false, diffusion_portraitM3, 0x3300},
        {0x310, 2, 2, 0, true, diffusion_portraitS, 0x310},
        {0x5310, 1, 1, 0, true, diffusion_portraitS, 0x5310},     // composite grey always diffuses
        {0x5310, 1, 1, 1, true, diffusion_portraitM3, 0x7310},
        {0x400, 1, 1, 1, true, diffusion_portraitS_v2h2, 0x400},  // the 1200-dpi class always diffuses
        {0x410, 3, 1, 1, true, diffusion_portraitS_v2h2, 0x410},
        {0x405, 1, 1, 1, true, diffusion_portraitS_v2h4, 0x405},
        {0x1415, 2, 2, 1, false, diffusion_portraitS_v2h4, 0x1415},
    };
    for (const Choice& c : cases) {
        Rig rig(c.code, 0, 64);
        std::vector<short> err(4 * 1024, 0);
        _DEVDATA* d = rig.dev();
        d->ErrorBuff0 = err.data();
        d->ErrorBuff1 = err.data() + 1024;
        d->ErrorBuff2 = err.data() + 2048;
        d->ErrorBuff3 = err.data() + 3072;
        d->dm.dmPrivate.epDocmodeType = c.doc;
        d->dm.dmPrivate.epCustom_Dither = c.dither;
        d->dm.dmPrivate.epMultibit = c.multibit;
        rig.pso()->iBitmapFormat = c.colourBand ? 5 : 3;
        sethalftonemode(d, rig.pso());
        EXPECT_EQ(d->dm.dmPrivate.phalftonerun, c.want) << std::hex << c.code << " doc " << int{c.doc};
        EXPECT_EQ(d->dm.dmPrivate.epInterlace, c.codeAfter) << std::hex << c.code << " doc " << int{c.doc};
        // The band announces its colour mode.
        const Bytes s = rig.Finish();
        EXPECT_EQ(s[2567], 'I');
    }
}

// While the page is blank each band seeds the error rows over every output column: three per pixel at 150 dpi.
TEST(Choice, SeedingCoversTheWidenedRow) {
    struct Case {
        WORD code;
        int factor;
    };
    const Case cases[] = {{0x106, 3}, {0x205, 2}, {0x300, 1}, {0x400, 2}, {0x415, 2}};
    for (const Case& c : cases) {
        constexpr LONG cx = 100;
        constexpr short kUnseeded = 0x7A7A;
        Rig rig(c.code, 0, cx);
        std::vector<short> err(4 * 2048, kUnseeded);
        _DEVDATA* d = rig.dev();
        d->ErrorBuff0 = err.data();
        d->ErrorBuff1 = err.data() + 2048;
        d->ErrorBuff2 = err.data() + 4096;
        d->ErrorBuff3 = err.data() + 6144;
        d->dm.dmPrivate.epDocmodeType = 2;
        d->dm.dmPrivate.epCustom_Dither = 2;
        sethalftonemode(d, rig.pso());
        const int seeded = 2 * (static_cast<int>(cx) * c.factor + 4);
        for (short* row : {d->ErrorBuff0, d->ErrorBuff3}) {
            int changed = 0;
            for (int i = 0; i < seeded; ++i) changed += row[i] != kUnseeded;
            EXPECT_GT(changed, seeded * 3 / 4) << std::hex << c.code;
            EXPECT_EQ(row[seeded], kUnseeded) << std::hex << c.code;
        }
        // Once the page has ink the rows carry on.
        std::fill(err.begin(), err.end(), kUnseeded);
        d->epd_exist = 1;
        sethalftonemode(d, rig.pso());
        EXPECT_EQ(d->ErrorBuff0[0], kUnseeded);
        rig.Finish();
    }
}

}  // namespace
