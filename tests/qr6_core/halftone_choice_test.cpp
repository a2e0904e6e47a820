// The halftone choice: document mode, the page's earlier choice, the multi-level step and its colour command, the
// routine per mode byte, and the error rows seeded only while the page has printed nothing.
#include <gtest/gtest.h>

#include "Halftone.h"
#include "diffsn.h"
#include "dither.h"
#include "rig.h"

namespace {

using qr6test::Bytes;
using qr6test::Rig;

struct ChoiceCase {
    int mode;       // mode byte before the choice
    int doc;        // epDocmodeType
    int custom;     // epCustom_Dither
    int pageHas;    // halftone_auto before
    DWORD dib;      // DIBinPage
    int format;     // 5 colour, 3 grey
    PHALFTONERUN want;
    int wantAuto;
    int wantMode;
    bool colourCommand;
};

TEST(Sethalftonemode, RoutineByDocumentModeAndModeByte) {
    const ChoiceCase cases[] = {
        {0x02, 1, 1, 0, 1, 5, dithering_portrait128, 1, 0x02, false},
        {0x12, 1, 1, 0, 1, 3, dithermono8_port, 1, 0x12, false},
        {0x06, 1, 1, 0, 1, 5, diffusion_portraitS_vh2, 2, 0x06, false},  // no dither at the finest step
        {0x02, 2, 1, 0, 1, 5, diffusion_portraitM3, 2, 0x22, true},       // 0x22: M3
        {0x04, 2, 1, 0, 1, 5, diffusion_portraitM2, 2, 0x24, true},       // 0x24: M2
        {0x15, 2, 1, 0, 1, 3, diffusion_portraitM2, 2, 0x35, true},
        {0x01, 2, 1, 0, 1, 5, diffusion_portraitS, 2, 0x01, false},       // never multi-level at step 0
        {0x03, 3, 1, 0, 1, 5, dithering_portrait128, 1, 0x03, false},
        {0x03, 3, 2, 0, 1, 5, diffusion_portraitM3, 2, 0x23, true},
        {0x04, 0, 1, 0, 1, 5, diffusion_portraitM2, 2, 0x24, true},       // automatic: diffusion on a fresh page
        {0x04, 0, 1, 0, 0, 5, dithering_portrait128, 1, 0x04, false},     // ...unless nothing is in the page
        {0x24, 0, 1, 2, 1, 5, diffusion_portraitM2, 2, 0x24, false},      // the page keeps diffusion
        {0x04, 0, 1, 1, 1, 5, dithering_portrait128, 1, 0x04, false},     // and keeps dither
    };
    for (const ChoiceCase& c : cases) {
        Rig rig(static_cast<BYTE>(c.mode), c.format == 5 ? 2 : 1, 64);
        _DEVDATA* d = rig.dev();
        d->dm.dmPrivate.epDocmodeType = static_cast<BYTE>(c.doc);
        d->dm.dmPrivate.epCustom_Dither = static_cast<BYTE>(c.custom);
        d->halftone_auto = static_cast<BYTE>(c.pageHas);
        d->DIBinPage = c.dib;
        d->epd_exist = 1;  // no page start here
        rig.pso()->iBitmapFormat = static_cast<ULONG>(c.format);
        phalftonerun = nullptr;
        sethalftonemode(d, rig.pso());
        SCOPED_TRACE(c.mode * 100 + c.doc * 10 + c.pageHas);
        EXPECT_EQ(phalftonerun, c.want);
        EXPECT_EQ(d->halftone_auto, c.wantAuto);
        EXPECT_EQ(d->dm.dmPrivate.epInterlace, c.wantMode);
        const Bytes out = rig.Finish();
        if (c.colourCommand) {
            const BYTE op = (c.wantMode & 0x10) ? 0x30 : 0x31;
            EXPECT_EQ(out, (Bytes{0x49, op}));
        } else {
            EXPECT_TRUE(out.empty());
        }
    }
}

TEST(Sethalftonemode, SeedsTheErrorRowsUntilThePageHasADot) {
    Rig rig(0x04, 2, 64);
    _DEVDATA* d = rig.dev();
    d->dm.dmPrivate.epDocmodeType = 2;
    d->epd_exist = 0;
    d->errline = 1;
    sethalftonemode(d, rig.pso());
    EXPECT_EQ(d->errline, 0);
    EXPECT_NE(d->ErrorBuff0[0], 0);  // INITERR[0] = 1
    d->ErrorBuff0[0] = 77;
    d->epd_exist = 1;
    sethalftonemode(d, rig.pso());
    EXPECT_EQ(d->ErrorBuff0[0], 77);
    (void)rig.Finish();
}

}  // namespace
