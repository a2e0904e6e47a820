/*
 * Stands in for the print core: each entry point logs its call, and the output routines write
 * one-byte markers through the job's writer, so tests can check both call order and stream. Code
 * and pass count come from the shared Core record, which tests fill in before the engine reads
 * them. For a band, InitGrayMemory puts the geometry in the job record, setWinParam copies it to
 * the device record and surface, and Colordump reads the pixels and touches the working memory.
 * The firstF flag links Colordump to ColorEndPageQr, so that pending passes are flushed once.
 */
#include "recording_core.h"

#include <platform/Toolbox.h>

#include <algorithm>
#include <cstring>

#include "CommonMemory.h"
#include "CoreEntry.h"
#include "HostServices.h"

namespace rec {

Core& core() {
    static Core c;
    return c;
}

// Assigning a fresh Core drops the log and restores every setting, so values set before a reset
// are lost.
void reset() { core() = Core{}; }

// Matches by prefix: "Colordump" counts the bands of any number, while "Colordump 1" would also
// count band 10.
int count(const std::string& prefix) {
    return static_cast<int>(std::count_if(core().calls.begin(), core().calls.end(),
                                          [&](const std::string& c) { return c.rfind(prefix, 0) == 0; }));
}

// The band work area this core makes (the QNM core's size).
constexpr unsigned long kRecordingBandBytes = 102600;

namespace {

void log(std::string s) { core().calls.push_back(std::move(s)); }

void mark(_DEVDATA* pdev, uint8_t m) { pswrite(pdev, &m, 1); }

// Volatile keeps the accesses from being optimised away, so AddressSanitizer sees a piece that
// runs past the block. The zero check comes first because n - 1 would wrap.
void touch(volatile BYTE* p, size_t n) {
    if (p == nullptr || n == 0) return;
    p[0] = static_cast<BYTE>(p[0] + 1);
    p[n - 1] = static_cast<BYTE>(p[n - 1] + 1);
}

}  // namespace

}  // namespace rec

using rec::core;
using rec::log;

void setWinDevmode(sdata* sParam) {
    log("setWinDevmode");
    sParam->pdev->dm.dmPrivate.epInterlace = core().interlace;
}

void setWinParam(sdata* sParam) {
    log("setWinParam " + std::to_string(sParam->bandNum));
    _DEVDATA* pdev = sParam->pdev;
    _SURFOBJ* pso = sParam->pso;
    pdev->numBands = static_cast<WORD>(sParam->bandTotal);
    pdev->NBand = static_cast<WORD>(sParam->bandNum);
    pdev->BandDepth = static_cast<WORD>(sParam->bandHeight);
    pdev->LastBandSz = static_cast<WORD>(sParam->lastBandH);
    pso->sizlBitmap.cx = sParam->grayBitWidth;
    pso->sizlBitmap.cy = sParam->bandHeight;
    pso->lDelta = sParam->graySLen;
    pso->pvScan0 = sParam->graySAddress;
    pso->iBitmapFormat = sParam->colorOrMono != 0 ? 5 : 3;
}

namespace {
// The QNM two-head layout for the pass count the test sets: real sizes, so that the carving and its bounds show.
CommonMemoryLayout Layout(uint32_t bandWidth) {
    // Sizing and carving both go through here; with different inputs the carved pointers could run
    // past the block.
    return CommonMemorySizing(2, core().interlace, static_cast<uint32_t>(core().buffnum), bandWidth);
}
}  // namespace

uint64_t CoreMemorySize(const _DEVDATA*, uint32_t bandWidth) {
    log("CoreMemorySize " + std::to_string(bandWidth));
    return Layout(bandWidth).total;
}

void CoreMemoryCarve(_DEVDATA* pdev, char* block, uint32_t bandWidth) {
    log("CoreMemoryCarve");
    CarveCommonMemory(pdev, reinterpret_cast<uint8_t*>(block), Layout(bandWidth));
}

// Only clears the pointers; it does not free the block.
void CoreMemoryForget(_DEVDATA* pdev) {
    log("CoreMemoryForget");
    for (SENDBUF& b : pdev->epintBuf) b.sendData1 = b.saveData1 = nullptr;
    pdev->RGBadjsut = nullptr;
    pdev->ErrorBuff0 = pdev->ErrorBuff1 = pdev->ErrorBuff2 = pdev->ErrorBuff3 = nullptr;
    pdev->lpCalbBuff = nullptr;
}

short InitGrayMemory(sdata* sParam, char* bandBuffer, unsigned long bandWidth, unsigned long bandHeight) {
    log("InitGrayMemory " + std::to_string(bandWidth) + "x" + std::to_string(bandHeight));
    core().bandStartAtGray.assign(reinterpret_cast<uint8_t*>(bandBuffer), reinterpret_cast<uint8_t*>(bandBuffer) + 4);
    Handle h = NewHandle(static_cast<Size>(rec::kRecordingBandBytes));
    // Returns before the job record is changed, so a failed call leaves no handle or geometry
    // behind.
    if (h == nullptr) return 0;
    sParam->grayHandle = h;
    sParam->graySLen = static_cast<int16_t>(sParam->colorOrMono ? bandWidth * 4 : bandWidth);
    sParam->grayBitWidth = static_cast<int16_t>(bandWidth);
    sParam->graySAddress = bandBuffer;
    return 1;
}

void DisposGrayMemory(sdata* sParam) {
    log("DisposGrayMemory");
    DisposeHandle(sParam->grayHandle);
    sParam->grayHandle = nullptr;
}

LONG BandRows(const _DEVDATA* pdev, const _SURFOBJ* pso) {
    LONG rows = pso->sizlBitmap.cy;
    // For 3150 rows in seven bands, NBand 6 is the last and gives min(512, 78) = 78 rows.
    if (static_cast<int>(pdev->NBand) == static_cast<int>(pdev->numBands) - 1)
        rows = std::min<LONG>(rows, pdev->LastBandSz);
    return std::max<LONG>(rows, 0);
}

namespace {
// With ink the span is 0 to cx and bit 0 of epMode is set; without, left is cx and right 0, an
// empty span.
LONG Scan(const char* name, _DEVDATA* pdev, _SURFOBJ* pso, bool left) {
    log(name);
    if (core().bandHasInk) {
        pdev->epMode |= 1;
        return left ? 0 : pso->sizlBitmap.cx;
    }
    pdev->epMode &= ~1;
    return left ? pso->sizlBitmap.cx : 0;
}
}  // namespace

LONG Cutspc_left24(_DEVDATA* pdev, _SURFOBJ* pso) { return Scan("Cutspc_left24", pdev, pso, true); }
LONG Cutspc_left8(_DEVDATA* pdev, _SURFOBJ* pso) { return Scan("Cutspc_left8", pdev, pso, true); }
LONG Cutspc_right24(_DEVDATA* pdev, _SURFOBJ* pso) { return Scan("Cutspc_right24", pdev, pso, false); }
LONG Cutspc_right8(_DEVDATA* pdev, _SURFOBJ* pso) { return Scan("Cutspc_right8", pdev, pso, false); }

void Colordump(_DEVDATA* pdev, _SURFOBJ* pso) {
    log("Colordump " + std::to_string(pdev->NBand));
    // Read what the band driver reads: BandRows rows of lDelta bytes.
    const LONG rows = BandRows(pdev, pso);
    const BYTE* p = static_cast<const BYTE*>(pso->pvScan0);
    unsigned sum = 0;
    // The sum is unused; reading every byte exposes a band buffer shorter than the announced rows.
    for (LONG r = 0; r < rows; ++r)
        for (LONG x = 0; x < pso->lDelta; ++x) sum += p[static_cast<size_t>(r) * pso->lDelta + x];
    (void)sum;
    core().rowsRead.push_back(rows);
    // Both ends of every piece of the working memory.
    const int n = core().buffnum;
    for (int k = 0; k < n; ++k) {
        rec::touch(pdev->epintBuf[k].sendData1, 831600);
    }
    rec::touch(pdev->RGBadjsut, 1792);
    // The error rows lie back to back, so the distance between the first two is the size of one:
    // 16032 bytes for code 0x107 at width 1000.
    const size_t e = static_cast<size_t>(reinterpret_cast<BYTE*>(pdev->ErrorBuff1) -
                                         reinterpret_cast<BYTE*>(pdev->ErrorBuff0));
    core().blockSeenWidth.push_back(static_cast<int>(e));
    rec::touch(reinterpret_cast<BYTE*>(pdev->ErrorBuff0), e);
    rec::touch(reinterpret_cast<BYTE*>(pdev->ErrorBuff3), e);
    rec::touch(pdev->lpCalbBuff, 18432);

    rec::mark(pdev, rec::kBand);
    rec::mark(pdev, static_cast<uint8_t>(pdev->NBand));
    // Zero means passes are pending. The last band flushes them itself and sets the flag, so
    // ColorEndPageQr adds no second marker.
    pdev->firstF = 0;
    if (static_cast<int>(pdev->NBand) == static_cast<int>(pdev->numBands) - 1) {
        rec::mark(pdev, rec::kPageFlush);
        pdev->firstF = 1;
    }
}

void ColorEndPageQr(_DEVDATA* pdev, _SURFOBJ*) {
    log("ColorEndPageQr");
    // Also covers a page closed without a band, since ColorStartPageQr sets the flag; a page
    // cancelled midway still gets its flush.
    if (pdev->firstF != 0) return;
    rec::mark(pdev, rec::kPageFlush);
    pdev->firstF = 1;
}

void ColorFirstPageSetQr(_DEVDATA* pdev) {
    log("ColorFirstPageSetQr");
    rec::mark(pdev, rec::kJobHeader);
    psflush(pdev);
}

void ColorStartPageQr(_DEVDATA* pdev) {
    log("ColorStartPageQr");
    pdev->firstF = 1;
    rec::mark(pdev, rec::kPageHeader);
    psflush(pdev);
}
