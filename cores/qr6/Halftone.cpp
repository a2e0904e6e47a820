// Working memory of the QR6 core, its band work area and its band driver.
#include "Halftone.h"

#include <algorithm>
#include <cstring>

#include "HostServices.h"
#include "bandmem.h"
#include "diffsn.h"
#include "dither.h"
#include "interlace.h"
#include "nvcmd.h"

short GetBuffnum(BYTE interMode) {
    switch (interMode & QR6_NIBBLE_MASK) {
        case 1:
        case 2: return 2;
        case 3:
        case 4: return 4;
        case 5:
        case 6: return 8;
        default: return 2;  // no such mode: still room for the smallest layout
    }
}

Qr6PoolLayout Qr6PoolSizing(BYTE interMode, std::uint32_t bandWidth) {
    Qr6PoolLayout l{};
    l.passCount = static_cast<std::uint64_t>(GetBuffnum(interMode));
    l.passSize = (interMode & QR6_NIBBLE_MASK) > 3 ? QR6_PASS_SIZE_LARGE : QR6_PASS_SIZE_SMALL;
    // The diffusion routines reach past the band width to the end of the last 16-pixel group of the inked span,
    // four entries a pixel at the finest step: size the rows for that width.
    const std::uint64_t w = (static_cast<std::uint64_t>(bandWidth) + 15) / 16 * 16;
    l.errorRow = (2 * w + 8) * 4;
    l.total = l.passCount * l.passSize + QR6_CURVES_SIZE + 4 * l.errorRow;
    return l;
}

void Qr6CarvePool(_DEVDATA* pdev, std::uint8_t* block, const Qr6PoolLayout& layout) {
    std::uint8_t* p = block;
    const std::uint64_t n = layout.passCount < QR6_SENDBUF_COUNT ? layout.passCount : QR6_SENDBUF_COUNT;
    for (std::uint64_t k = 0; k < n; ++k) {
        SENDBUF& b = pdev->epintBuf[k];
        b.sendData1 = p;
        b.saveData1 = p;
        b.sendDataEnd = p + layout.passSize;
        p += layout.passSize;
    }
    pdev->RGBadjsut = p;
    p += QR6_CURVES_SIZE;
    pdev->errorRowEntries = static_cast<LONG>(layout.errorRow / sizeof(ED_BUF_T));
    ED_BUF_T** rows[4] = {&pdev->ErrorBuff0, &pdev->ErrorBuff1, &pdev->ErrorBuff2, &pdev->ErrorBuff3};
    for (ED_BUF_T** r : rows) {
        *r = reinterpret_cast<ED_BUF_T*>(p);
        p += layout.errorRow;
    }
}

uint64_t CoreMemorySize(const _DEVDATA* pdev, uint32_t bandWidth) {
    return Qr6PoolSizing(pdev->dm.dmPrivate.epInterlace, bandWidth).total;
}

void CoreMemoryCarve(_DEVDATA* pdev, char* block, uint32_t bandWidth) {
    Qr6CarvePool(pdev, reinterpret_cast<std::uint8_t*>(block), Qr6PoolSizing(pdev->dm.dmPrivate.epInterlace, bandWidth));
}

void CoreMemoryForget(_DEVDATA* pdev) {
    for (SENDBUF& b : pdev->epintBuf) b = SENDBUF{};
    pdev->RGBadjsut = nullptr;
    pdev->ErrorBuff0 = pdev->ErrorBuff1 = pdev->ErrorBuff2 = pdev->ErrorBuff3 = nullptr;
    pdev->errorRowEntries = 0;
}

void clearBuf(_DEVDATA* pdev, int i) {
    SENDBUF& b = pdev->epintBuf[i];
    b.writeRasNum = 0;
    b.marginX = 720;
    b.saveData1 = b.sendData1;
}

unsigned long BandWidthLimit(const sdata* sParam) {
    // The record keeps the row length in 16 signed bits: a longer row would make the band walk backwards.
    return sParam->colorOrMono ? 0x7FFF / 4 : 0x7FFF;
}

short InitGrayMemory(sdata* sParam, char* bandBuffer, unsigned long bandWidth, unsigned long /*bandHeight*/) {
    if (bandWidth > BandWidthLimit(sParam)) return 0;
    const unsigned long rowLen = sParam->colorOrMono ? bandWidth * 4 : bandWidth;
    char** h = NewBandBlock(QR6_GRAYMEM_SIZE, sParam->tempOrApple != 0);
    if (!h) return 0;
    sParam->graySLen = static_cast<int16_t>(rowLen);
    sParam->grayBitWidth = static_cast<int16_t>(bandWidth);
    sParam->graySAddress = bandBuffer;
    sParam->grayHandle = h;
    _DEVDATA* pdev = sParam->pdev;
    pdev->CompBuf = h[0];
    pdev->epStretBuff = h[0] + QR6_COMPBUF_SIZE;
    pdev->CMYKbuffer = reinterpret_cast<PBYTE>(h[0] + QR6_COMPBUF_SIZE + QR6_STRETBUF_SIZE);
    pdev->CMYKbuffer1 = pdev->CMYKbuffer + QR6_CMYKBUF_SIZE;
    return 1;
}

void BandMemoryForget(_DEVDATA* pdev) {
    pdev->CompBuf = nullptr;
    pdev->epStretBuff = nullptr;
    pdev->CMYKbuffer = nullptr;
    pdev->CMYKbuffer1 = nullptr;
}


PHALFTONERUN phalftonerun = nullptr;
Qr6StripHookProc Qr6StripHook = nullptr;

namespace {

int nibbleOf(const _DEVDATA* pdev) { return pdev->dm.dmPrivate.epInterlace & QR6_NIBBLE_MASK; }

void clearPlanes(_DEVDATA* pdev) {
    std::memset(pdev->CMYKbuffer, 0, QR6_CMYKBUF_SIZE);
    std::memset(pdev->CMYKbuffer1, 0, QR6_CMYKBUF_SIZE);
}

// Sends every open pass: with the end-of-page shortening at the page's end, with the normal feeds at a blank band.
void flushPasses(_DEVDATA* pdev, _SURFOBJ* pso, bool pageEnd) {
    pdev->firstF = 2;
    if (pageEnd) pdev->epChgIntlace = 1;
    makeSendData(pdev, 0, pso, 1);
    pdev->epChgIntlace = 0;
    pdev->eptermFlag = 0;
    pdev->firstF = 1;
}

}  // namespace

void sethalftonemode(_DEVDATA* pdev, _SURFOBJ* pso) {
    PRIVATEDEVMODE& pd = pdev->dm.dmPrivate;
    const int nibble = nibbleOf(pdev);
    bool multiStep = false;
    switch (pd.epDocmodeType) {
        case 1: pdev->halftone_auto = 1; break;
        case 2:
            pdev->halftone_auto = 2;
            multiStep = true;
            break;
        case 3:
            if (pd.epCustom_Dither == 1) {
                pdev->halftone_auto = 1;
            } else {
                pdev->halftone_auto = 2;
                multiStep = true;
            }
            break;
        default:
            if (pdev->halftone_auto == 2) break;
            if (pdev->halftone_auto == 0 && pdev->DIBinPage) {
                pdev->halftone_auto = 2;
                multiStep = true;
            } else {
                pdev->halftone_auto = 1;
            }
            break;
    }
    if (multiStep && pd.epMultibit == 1 && nibble != 1 && nibble <= 5) {
        pd.epInterlace |= QR6_MULTILEVEL;
        SendColorCommand(pdev);
    }

    // The finest step has no ordered dither: it always diffuses.
    if (pdev->halftone_auto == 1 && pd.epInterlace < 0x20 && nibble == 6) pdev->halftone_auto = 2;
    if (pdev->halftone_auto == 1) {
        phalftonerun = ditherRoutineTbl[pso->iBitmapFormat == 3 ? 0 : 1];
        return;
    }
    if (nibble == 6)
        phalftonerun = diffusion_portraitS_vh2;
    else if (pd.epInterlace < 0x20 || nibble == 1)
        phalftonerun = diffusion_portraitS;
    else if (nibble == 4 || nibble == 5)
        phalftonerun = diffusion_portraitM2;
    else
        phalftonerun = diffusion_portraitM3;
    // Until the page has printed a dot, every band that diffuses starts the error rows afresh.
    if (pdev->epd_exist == 0) {
        const LONG width = pso->sizlBitmap.cx * (nibble == 6 ? 2 : 1);
        ErrorDiffusionPageStart(pdev, 4, width);
    }
}

void Colordump(_DEVDATA* pdev, _SURFOBJ* pso) {
    // Normally band 0; but a page whose first bands never reached the core starts here, and must not run on the
    // previous page's tables and pass state.
    if (pdev->NBand == 0 || !pdev->pageSetUp) {
        pdev->pageSetUp = 1;
        if (pso->iBitmapFormat == 3)
            ColorSetup_8bits(pdev, 256);
        else
            ColorSetup(pdev, 256);
        pdev->eptermFlag = 0;
        pdev->epheadPosition = 0;
        pdev->pickRasNum = 0;
        pdev->epIntPtr = 0;
        pdev->epChgIntlace = 0;
        pdev->firstF = 1;
        pdev->bStartPage = 1;
        for (int k = 0; k < GetBuffnum(pdev->dm.dmPrivate.epInterlace); ++k) clearBuf(pdev, k);
        pdev->epd_exist = 0;
    }
    const LONG x0 = pdev->epRasMini;
    const LONG w = pdev->epRasMax - pdev->epRasMini;
    const bool lastBand = static_cast<int>(pdev->NBand) == static_cast<int>(pdev->numBands) - 1;

    if (pdev->epMode & 1) {
        clearPlanes(pdev);
        sethalftonemode(pdev, pso);
        const int h = nibbleOf(pdev) == 6 ? 4 : 16;
        const LONG n = BandRows(pdev, pso);
        const bool colourDither = pso->iBitmapFormat == 5 && pdev->halftone_auto == 1 && nibbleOf(pdev) < 6;
        for (LONG start = 0; start < n; start += h) {
            const BOOL result = phalftonerun(pdev, start, pso->sizlBitmap.cx, pso, h, x0, w);
            const int m = static_cast<int>(std::min<LONG>(h, n - start));
            if (Qr6StripHook) Qr6StripHook(pdev, pso, m, result);
            makeSendData(pdev, m, pso, result);
            pdev->firstF = 0;
            pdev->eptermFlag = 1;
            if (result) {
                pdev->epd_exist = static_cast<short>(pdev->epd_exist | (result & 0xFFFF));
                // Ordered dither writes only the first plane's strip rows; the rest is still clear.
                if (colourDither) std::memset(pdev->CMYKbuffer, 0, static_cast<size_t>(h) * 4 * QR6_PLANE_BYTES);
            }
        }
        if (lastBand) flushPasses(pdev, pso, true);
        pdev->epMode = 0;
        if (pdev->epd_exist == 0) {
            pdev->DIBinPage = 0;
            pdev->halftone_auto = 0;
        }
    } else if (pdev->eptermFlag) {
        flushPasses(pdev, pso, false);
    }
}

void ColorEndPageQr(_DEVDATA* pdev, _SURFOBJ* pso) {
    if (pdev->eptermFlag) flushPasses(pdev, pso, true);
}
