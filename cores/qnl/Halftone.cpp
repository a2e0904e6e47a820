// Band driver of the QNL core.
#include "Halftone.h"

#include <cstring>

#include "colorlut.h"
#include "diffusion.h"
#include "dither.h"
#include "interlace.h"
#include "memory.h"
#include "nvcmd.h"
#include "shared.h"

// Takes a page band by band through halftoning into the pass engine. The page's first band resets
// the page state; a band with bit 0 of epMode set then has its halftone settled and runs in
// chunks, each handed to makeSendData. eptermFlag records that chunks were sent and not yet
// flushed, and decides whether a later empty band or the page close flushes. halftone_auto,
// DIBinPage and epd_exist carry over between bands, so one band's choice depends on those before
// it.
QnlChunkHookProc QnlChunkHook = nullptr;

namespace {

bool isFinestCode(WORD low) { return low >= 0x400; }

// firstF is 2 just for this call with zero rows, then returns to 1, the value page set-up gives
// it.
void flush(_DEVDATA* pdev, _SURFOBJ* pso) {
    pdev->firstF = 2;
    makeSendData(pdev, 0, pso, 1);
    pdev->eptermFlag = 0;
    pdev->firstF = 1;
}

}  // namespace

// The doubled routines write two output rows per band row, so 4 rows of 4 x 1276 bytes and 2 rows
// of 4 x 2552 bytes both fill 40832 bytes of CMYKbuffer. Raising a count raises the bytes written
// per chunk in proportion.
int QnlChunkRows(WORD interlace) {
    switch (interlace & QNL_MODE_MASK) {
    case 0x400: case 0x410: case 0x420: return 4;
    case 0x405: case 0x425: return 2;
    default: return 16;
    }
}

// The codes from 0x400 on are matched first because their routines have one dot size and ignore
// the multi-level bit.
PHALFTONERUN QnlDiffusionRoutine(WORD interlace) {
    const WORD low = interlace & QNL_MODE_MASK;
    switch (low) {
    case 0x400: case 0x410: case 0x420: return diffusion_portraitS_vh2;
    case 0x405: case 0x425: return diffusion_portraitS_v2h4;
    default: break;
    }
    if (!(interlace & QNL_MULTILEVEL)) return diffusion_portraitS;
    switch (low) {
    case 0x300: case 0x310: case 0x320: return diffusion_portraitM2;
    case 0x205: case 0x215: return diffusion_portraitM3_h2;
    case 0x102: case 0x103: case 0x132: case 0x133: return diffusion_portraitS;
    default: return diffusion_portraitM3;
    }
}

// Must agree with QnlDiffusionRoutine: a code sent to a doubling routine but absent here would
// have its error rows seeded for half the columns.
bool QnlDiffusionDoubles(WORD interlace) {
    switch (interlace & QNL_MODE_MASK) {
    case 0x205: case 0x215: case 0x400: case 0x405: case 0x410: case 0x420: case 0x425: return true;
    default: return false;
    }
}

void clearCMYKbuffer(_DEVDATA* pdev) {
    const unsigned long n = QnlPlaneBufferSize(pdev->dm.dmPrivate.epInterlace);
    std::memset(pdev->CMYKbuffer, 0, n);
    std::memset(pdev->CMYKbuffer1, 0, n);
}

void sethalftonemode(_DEVDATA* pdev, _SURFOBJ* pso) {
    PRIVATEDEVMODE& pd = pdev->dm.dmPrivate;
    switch (pd.epDocmodeType) {
    case 1: pdev->halftone_auto = 1; break;
    case 2: pdev->halftone_auto = 2; break;
    case 3: pdev->halftone_auto = pd.epCustom_Dither == 1 ? 1 : 2; break;
    default:
        // A choice of 2 sticks, and 1 stays 1 even if DIBinPage is set later; just an undecided 0
        // looks at DIBinPage.
        if (pdev->halftone_auto != 2) pdev->halftone_auto = (pdev->halftone_auto == 0 && pdev->DIBinPage) ? 2 : 1;
        break;
    }
    WORD code = pd.epInterlace;
    // These codes diffuse whatever the job asked for, so this comes after the switch.
    if ((code & QNL_MODE_MASK) >= 0x400 || (code & QNL_GLOSSY_GREY) == QNL_GLOSSY_GREY) pdev->halftone_auto = 2;
    const bool diffusion = pdev->halftone_auto == 2;
    const WORD cls = code & QNL_RESO_MASK;
    if (diffusion && pd.epMultibit == 1) {
        if (cls != 0x100 && cls < 0x400) code |= QNL_MULTILEVEL;
    } else {
        code &= static_cast<WORD>(~QNL_MULTILEVEL);
    }
    // Without multi-level drops the doubling codes fall back to a single-width one: 0x205 becomes
    // 0x201, which runs diffusion_portraitS with one error column per pixel.
    if (!(code & QNL_MULTILEVEL) && ((code & QNL_MODE_MASK) == 0x205 || (code & QNL_MODE_MASK) == 0x215)) code -= 4;
    pd.epInterlace = code;
    SendColorCommand(pdev);
    pd.phalftonerun = diffusion ? QnlDiffusionRoutine(code) : ditherRoutineTbl[pso->iBitmapFormat == 5 ? 1 : 0];
    // Until the page has a dot, every inked band starts the error rows afresh.
    if (diffusion && pdev->epd_exist == 0) {
        const LONG w = pso->sizlBitmap.cx;
        ErrorDiffusionPageStart(pdev, 4, QnlDiffusionDoubles(code) ? 2 * w : w);
    }
}

void Colordump(_DEVDATA* pdev, _SURFOBJ* pso) {
    const bool eightBit = pso->iBitmapFormat != 5;
    const bool lastBand = static_cast<int>(pdev->NBand) == static_cast<int>(pdev->numBands) - 1;
    // Normally band 0; but the host skips bands without rows, so a page may first reach the core lower down.
    if (pdev->NBand == 0 || !pdev->pageSetUp) {
        pdev->pageSetUp = 1;
        // The glossy-grade mono codes convert through the colour table even on grey bands.
        if (!eightBit || (pdev->dm.dmPrivate.epInterlace & QNL_GLOSSY_GREY) == QNL_GLOSSY_GREY)
            ColorSetup(pdev, 256);
        // ColorSetup_8bits leaves LUTpointer alone, which is why the glossy-grade codes need both
        // set-ups.
        if (eightBit) ColorSetup_8bits(pdev, 256);
        pdev->eptermFlag = 0;
        pdev->epheadPosition = 0;
        pdev->pickRasNum = 0;
        pdev->epIntPtr = 0;
        pdev->firstF = 1;
        pdev->bStartPage = 1;
        pdev->epChgIntlace = 1;
        clearBuf(pdev);
        pdev->epd_exist = 0;
        pdev->AutoLUT_Flag = 0;
    }
    if (pdev->epMode & 1) {
        clearCMYKbuffer(pdev);
        // Must run before the routine and the code are read below, since it may change both.
        sethalftonemode(pdev, pso);
        const PHALFTONERUN run = pdev->dm.dmPrivate.phalftonerun;
        if (pdev->dm.dmPrivate.epDocmodeType == 0 && !pdev->AutoLUT_Flag) {
            pdev->LUTpointer = const_cast<BYTE*>(LoadColorTbl(pdev, pdev->halftone_auto == 2 ? 1 : 2));
            pdev->AutoLUT_Flag = 1;
        }
        const WORD code = pdev->dm.dmPrivate.epInterlace;
        const LONG rows = lastBand ? pdev->LastBandSz : pso->sizlBitmap.cy;
        const int h = QnlChunkRows(code);
        for (LONG start = 0; start < rows; start += h) {
            // With 40 rows and chunks of 16, the chunks start at 0, 16 and 32 and hold 16, 16 and
            // 8 rows.
            const int n = start + h > rows ? static_cast<int>(rows - start) : h;
            // Only the band's own rows are read: a short last band's bitmap ends with them.
            const BOOL ink = run(pdev, start, pso->sizlBitmap.cx, pso, n, pdev->epRasMini,
                                 pdev->epRasMax - pdev->epRasMini);
            if (QnlChunkHook) QnlChunkHook(pdev, pso, n, ink);
            // A chunk without ink is passed on too, so the pass engine is told of its rows.
            makeSendData(pdev, n, pso, ink);
            pdev->firstF = 0;
            pdev->eptermFlag = 1;
            if (ink) {
                // Once this is nonzero, sethalftonemode stops reseeding the error rows, and
                // diffusion carries its error on from band to band.
                pdev->epd_exist = static_cast<short>(pdev->epd_exist | (ink & 0xFFFF));
                if (!eightBit && pdev->halftone_auto == 1 && !isFinestCode(code & QNL_MODE_MASK))
                    clearCMYKbuffer(pdev);
            }
        }
        if (lastBand) flush(pdev, pso);
        // The bit has to be set again for each band that carries data.
        pdev->epMode = 0;
        if (pdev->epd_exist == 0) {
            // While the page is still blank the halftone choice is dropped, so the next band
            // decides afresh.
            pdev->DIBinPage = 0;
            pdev->halftone_auto = 0;
        }
    } else if (pdev->eptermFlag) {
        flush(pdev, pso);
    }
}

void ColorEndPageQr(_DEVDATA* pdev, _SURFOBJ* pso) {
    if (pdev->eptermFlag) flush(pdev, pso);
    // Makes the next page run its set-up at whichever band arrives first.
    pdev->pageSetUp = 0;
}
