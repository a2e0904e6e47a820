#include "Halftone.h"

#include <algorithm>
#include <cstring>

#include "HostServices.h"
#include "bandmem.h"
#include "colorlut.h"

#if __has_include("interlace.h")
#include "interlace.h"
#else
void makeSendData(_DEVDATA* pdev, int rasterCount, _SURFOBJ* pso, int Skip);
short GetBuffnum(WORD interMode);
#endif

namespace {

bool IsFineMode(WORD code) {
    switch (code & QNM_MODE_MASK) {
    case 0x400: case 0x405: case 0x410: case 0x415: case 0x420: case 0x425: return true;
    default: return false;
    }
}

// Horizontal output bits per source pixel and plane: the dot replication of the mode times the bits per dot.
int PlaneBitsPerPixel(WORD code) {
    int f;
    switch (code & QNM_MODE_MASK) {
    case 0x107: case 0x137: case 0x405: case 0x415: case 0x425: f = 4; break;
    case 0x106: f = 3; break;
    case 0x105: case 0x205: case 0x215: case 0x400: case 0x410: case 0x420: f = 2; break;
    default: f = 1; break;
    }
    return (code & QNM_MULTILEVEL) ? 2 * f : f;
}

// Zeroes what a routine may have written into the planes for a chunk of `rows` rows (one 5400-byte line each,
// below the 1200-dpi class) over the inked span: the bytes covering columns start .. start + span - 1 of every
// plane. The rest of the planes is still zero from the band's clear (a routine writes only the bytes that cover
// the span), so afterwards the whole plane buffer is zero again, as a full clear leaves it, at a fraction of the
// cost.
void ClearChunkSpan(_DEVDATA* pdev, int rows, LONG start, LONG span) {
    constexpr long kLine = 4 * 1350;
    const long bits = PlaneBitsPerPixel(pdev->dm.dmPrivate.epInterlace);
    long first = start > 0 ? start * bits / 8 : 0;
    long end = (static_cast<long>(start) + span) * bits;
    end = (end + 7) / 8;
    if (end > 1350) end = 1350;
    if (rows > 16) rows = 16;
    if (first >= end || rows <= 0) return;
    for (int r = 0; r < rows; ++r)
        for (int p = 0; p < 4; ++p) std::memset(pdev->CMYKbuffer + r * kLine + p * 1350 + first, 0, static_cast<size_t>(end - first));
}

}  // namespace

ColordumpChunkHookProc ColordumpChunkHook = nullptr;

LONG PlaneWidthLimit(WORD interlace) {
    // Pass building files (width + 7) / 8 bytes times the bits per pixel of each plane row: whole bytes of source
    // pixels must fit the plane.
    const LONG planeBytes = (interlace & QNM_RESO_MASK) >= 0x400 ? 2700 : 1350;
    LONG limit = planeBytes / PlaneBitsPerPixel(interlace) * 8;
#if NI_QNM_HEADS == 2
    limit &= ~15;  // the two-head band widths are whole 16-pixel groups
#endif
    return limit;
}

unsigned long BandWidthLimit(const sdata* sParam) {
    // The record keeps the row length in 16 signed bits: a longer row would make the band walk backwards.
    return sParam->colorOrMono ? 0x7FFF / 4 : 0x7FFF;
}

short InitGrayMemory(sdata* sParam, char* bandBuffer, unsigned long bandWidth, unsigned long /*bandHeight*/) {
    if (bandWidth > BandWidthLimit(sParam)) return 0;
    const unsigned long rowLen = sParam->colorOrMono ? bandWidth * 4 : bandWidth;
#if NI_QNM_HEADS == 2
    bandWidth &= ~15ul;
#endif
    char** h = NewBandBlock(kGrayMemorySize, sParam->tempOrApple != 0);
    if (!h) return 0;
    sParam->graySLen = static_cast<int16_t>(rowLen);
    sParam->grayBitWidth = static_cast<int16_t>(bandWidth);
    sParam->graySAddress = bandBuffer;
    sParam->grayHandle = h;
    _DEVDATA* pdev = sParam->pdev;
    pdev->CompBuf = h[0];
    pdev->epStretBuff = h[0] + kCompBufSize;
    pdev->CMYKbuffer = reinterpret_cast<PBYTE>(h[0] + kCompBufSize + kStretBuffSize);
    return 1;
}

void BandMemoryForget(_DEVDATA* pdev) {
    pdev->CompBuf = nullptr;
    pdev->epStretBuff = nullptr;
    pdev->CMYKbuffer = nullptr;
}

void clearBuf(_DEVDATA* pdev) {
    const int n = std::min<int>(GetBuffnum(pdev->dm.dmPrivate.epInterlace), NI_QNM_SENDBUF_COUNT);
    for (int k = 0; k < n; ++k) {
        SENDBUF& b = pdev->epintBuf[k];
        b.writeRasNum = 0;
        b.marginX = 0;
        b.saveData1 = b.sendData1;
    }
}

void clearCMYKbuffer(_DEVDATA* pdev) { std::memset(pdev->CMYKbuffer, 0, kCMYKbufferSize); }

void Colordump(_DEVDATA* pdev, _SURFOBJ* pso) {
    PRIVATEDEVMODE& pd = pdev->dm.dmPrivate;
    const bool lastBand = static_cast<int>(pdev->NBand) == static_cast<int>(pdev->numBands) - 1;

    // Normally band 0; but a page whose first bands were empty starts here, lower down, and must not run on the
    // previous page's state (or, on the first page, on tables never made).
    if (pdev->NBand == 0 || !pdev->pageSetUp) {
        pdev->pageSetUp = 1;
        ColorSetup(pdev, 256);
        pdev->epheadPosition = 0;
        pdev->pickRasNum = 0;
        pdev->epIntPtr = 0;
        pdev->firstF = 1;
        pdev->epChgIntlace = 1;
        pdev->epd_exist = 0;
        pdev->AutoLUT_Flag = 0;
        clearBuf(pdev);
    }

    LONG start = pdev->epRasMini;
    LONG span = pdev->epRasMax - pdev->epRasMini;

    sethalftonemode(pdev, pso);
    const PHALFTONERUN run = pd.phalftonerun;

    if (pd.epDocmodeType == 0 && !pdev->AutoLUT_Flag) {
        pdev->LUTpointer = LoadColorTbl(pdev, pdev->halftone_auto == 2 ? 1 : 2);
        pdev->AutoLUT_Flag = 1;
    }

    const int chunk = IsFineMode(pd.epInterlace) ? 4 : 16;
    const LONG rows = BandRows(pdev, pso);

    // The planes hold a fixed number of dots per row: a band wider than the mode can place is cut at the planes'
    // right edge for the routines and for pass building alike, never written past.
    const LONG fullWidth = pso->sizlBitmap.cx;
    const LONG limit = PlaneWidthLimit(pd.epInterlace);
    if (fullWidth > limit) {
        pso->sizlBitmap.cx = limit;
        if (start >= limit) span = 0;
        else if (start + span > limit) span = limit - start;
    }
    const LONG width = pso->sizlBitmap.cx;
    const bool haveInk = (pdev->epMode & 1) && span > 0;

    clearCMYKbuffer(pdev);
    for (LONG first = 0; first < rows;) {
        const int n = static_cast<int>(std::min<LONG>(chunk, rows - first));
        BOOL ink = 0;
        if (haveInk) ink = run(pdev, first, width, pso, n, start, span);
        if (ColordumpChunkHook) ColordumpChunkHook(pdev, pso, n, ink);
        makeSendData(pdev, n, pso, ink);
        pdev->firstF = 0;
        if (ink) {
            pdev->epd_exist |= static_cast<short>(ink & 0xFFFF);
            if (pso->iBitmapFormat == 5 && pdev->halftone_auto == 1 && (pd.epInterlace & QNM_RESO_MASK) < 0x400)
                ClearChunkSpan(pdev, n, start, span);
        }
        first += n;
    }

    if (lastBand) {
        pdev->firstF = 2;
        makeSendData(pdev, 0, pso, 1);
        pdev->firstF = 1;
    }
    pso->sizlBitmap.cx = fullWidth;

    pdev->epMode = 0;
    if (pdev->epd_exist == 0) {
        pdev->DIBinPage = 0;
        pdev->halftone_auto = 0;
    }
}

void ColorEndPageQr(_DEVDATA* pdev, _SURFOBJ* pso) {
    // firstF is 0 from the page's first filed chunk until the last band's flush sets it back to 1.
    if (pdev->firstF != 0) return;
    pdev->firstF = 2;
    makeSendData(pdev, 0, pso, 1);
    pdev->firstF = 1;
}
