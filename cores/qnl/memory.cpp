// Memory of the QNL core.
#include "memory.h"

#include <algorithm>

#include "shared.h"

namespace {

bool isFinest(WORD low) {
    switch (low) {
    case 0x400: case 0x405: case 0x410: case 0x415: case 0x420: case 0x425: return true;
    default: return false;
    }
}

bool isWide(WORD low) { return low == 0x405 || low == 0x415 || low == 0x425; }

}  // namespace

WORD GetBuffnum(WORD interMode) {
    switch (interMode & QNL_MODE_MASK) {
    case 0x100: case 0x101: case 0x102: case 0x103: return 2;
    case 0x130: case 0x131: case 0x132: case 0x133: return 1;
    case 0x200: case 0x201: case 0x205: return 4;
    case 0x210: case 0x211: case 0x215: return 8;
    case 0x300: return 8;
    case 0x310: case 0x320: return 16;
    case 0x400: case 0x405: return 16;
    case 0x410: case 0x420: case 0x425: return 32;
    // No mapping produces another code; one that reaches here runs with the 600-dpi pass set (SetInterlaceTable).
    default: return 8;
    }
}

unsigned long QnlPlaneBufferSize(WORD interlace) {
    const WORD low = interlace & QNL_MODE_MASK;
    if (isWide(low)) return 163328;
    if (isFinest(low)) return 81664;
    return 40832;
}

unsigned long QnlBandAreaSize(WORD interlace) {
    return 2 * QnlPlaneBufferSize(interlace) + kQnlCompBufSize + kQnlStretBuffSize;
}

unsigned long QnlWidthLimit(WORD interlace) {
    const WORD low = interlace & QNL_MODE_MASK;
    // Plane-row bytes per 16 pixels, and the factor rows grow by before they are recorded (widening, or the
    // merge of two planes into two-bit dots).
    unsigned long bytesPer16 = 2;
    if (isWide(low)) bytesPer16 = 8;
    else if (isFinest(low) || low == 0x205 || low == 0x215) bytesPer16 = 4;
    unsigned long grow = 1;
    switch (low & 0x0F) {
    case 1: grow = 2; break;
    case 3: grow = 4; break;
    default: break;
    }
    if (interlace & QNL_MULTILEVEL) grow *= 2;
    const unsigned long widthPlane = isWide(low) ? 2552 : isFinest(low) ? 1276 : 638;
    // A recorded row must fit its plane row, a stretch half (unless it is recorded as it stands), and the raw
    // records of a full pass must fit the pass buffer.
    unsigned long maxRow = widthPlane * grow;
    if (grow > 1) maxRow = std::min<unsigned long>(maxRow, kQnlStretHalf);
    const unsigned long passSize = isWide(low) ? kQnlPassBufSizeWide : kQnlPassBufSize;
    const unsigned long records = 4UL * 75;  // two records in each of two slots per nozzle, at most 75 nozzles
    maxRow = std::min(maxRow, passSize / records - 3);
    const unsigned long planeBytes = std::min(maxRow / grow, widthPlane);
    return planeBytes / bytesPer16 * 16;
}

QnlPoolLayout QnlPoolSizing(WORD interlace, std::uint64_t bandWidth) {
    const WORD low = interlace & QNL_MODE_MASK;
    QnlPoolLayout l{};
    l.passCount = GetBuffnum(interlace);
    l.passSize = isWide(low) ? kQnlPassBufSizeWide : kQnlPassBufSize;
    const bool doubled = low == 0x205 || low == 0x215 || isFinest(low);
    const std::uint64_t ras = doubled ? bandWidth * 2 : bandWidth;
    l.errorRow = (ras + 8) * 4;
    l.total = l.passCount * l.passSize + kQnlCurvesSize + 4 * l.errorRow;
    return l;
}

void QnlCarvePool(_DEVDATA* pdev, LPBYTE block, const QnlPoolLayout& l) {
    for (std::uint64_t k = 0; k < l.passCount; ++k) {
        SENDBUF& b = pdev->epintBuf[k];
        b.sendData1 = block + k * l.passSize;
        b.saveData1 = b.sendData1;
        b.writeRasNum = 0;
        b.marginX = 0;
    }
    pdev->RGBadjsut = block + l.passCount * l.passSize;
    LPBYTE errors = pdev->RGBadjsut + kQnlCurvesSize;
    pdev->ErrorBuff0 = reinterpret_cast<ED_BUF_T*>(errors);
    pdev->ErrorBuff1 = reinterpret_cast<ED_BUF_T*>(errors + l.errorRow);
    pdev->ErrorBuff2 = reinterpret_cast<ED_BUF_T*>(errors + 2 * l.errorRow);
    pdev->ErrorBuff3 = reinterpret_cast<ED_BUF_T*>(errors + 3 * l.errorRow);
    pdev->errorRowEntries = static_cast<LONG>(l.errorRow / sizeof(ED_BUF_T));
}

unsigned long BandWidthLimit(const sdata* sParam) {
    // The job record keeps the row length in 16 signed bits. Wider bands than a mode's planes hold are cut to them,
    // not refused.
    return sParam->colorOrMono ? 0x7FFF / 4 : 0x7FFF;
}

short InitGrayMemory(sdata* sParam, char* bandBuffer, unsigned long bandWidth, unsigned long /*bandHeight*/) {
    if (bandWidth > BandWidthLimit(sParam)) return 0;
    const unsigned long rowLen = sParam->colorOrMono ? bandWidth * 4 : bandWidth;
    _DEVDATA* pdev = sParam->pdev;
    const WORD interlace = pdev->dm.dmPrivate.epInterlace;
    const unsigned long width = std::min(bandWidth & ~15ul, QnlWidthLimit(interlace));
    const unsigned long plane = QnlPlaneBufferSize(interlace);
    char** h = NewBandBlock(QnlBandAreaSize(interlace), sParam->tempOrApple != 0);
    sParam->grayHandle = h;
    if (!h) return 0;
    sParam->graySLen = static_cast<int16_t>(rowLen);
    sParam->grayBitWidth = static_cast<int16_t>(width);
    sParam->graySAddress = bandBuffer;
    LPBYTE p = reinterpret_cast<LPBYTE>(h[0]);
    pdev->CompBuf = p;
    pdev->epStretBuff = p + kQnlCompBufSize;
    pdev->CMYKbuffer = p + kQnlCompBufSize + kQnlStretBuffSize;
    pdev->CMYKbuffer1 = pdev->CMYKbuffer + plane;
    return 1;
}

void BandMemoryForget(_DEVDATA* pdev) {
    pdev->CompBuf = nullptr;
    pdev->epStretBuff = nullptr;
    pdev->CMYKbuffer = nullptr;
    pdev->CMYKbuffer1 = nullptr;
}

short clearBuf(_DEVDATA* pdev) {
    const short n = static_cast<short>(std::min<int>(GetBuffnum(pdev->dm.dmPrivate.epInterlace), QNL_SENDBUF_COUNT));
    for (short k = 0; k < n; ++k) {
        SENDBUF& b = pdev->epintBuf[k];
        b.writeRasNum = 0;
        b.marginX = 0;
        b.saveData1 = b.sendData1;
    }
    return n;
}

std::uint64_t CoreMemorySize(const _DEVDATA* pdev, std::uint32_t bandWidth) {
    return QnlPoolSizing(pdev->dm.dmPrivate.epInterlace, bandWidth).total;
}

void CoreMemoryCarve(_DEVDATA* pdev, char* block, std::uint32_t bandWidth) {
    QnlCarvePool(pdev, reinterpret_cast<LPBYTE>(block), QnlPoolSizing(pdev->dm.dmPrivate.epInterlace, bandWidth));
}

void CoreMemoryForget(_DEVDATA* pdev) {
    for (SENDBUF& b : pdev->epintBuf) b = SENDBUF{};
    pdev->RGBadjsut = nullptr;
    pdev->ErrorBuff0 = pdev->ErrorBuff1 = pdev->ErrorBuff2 = pdev->ErrorBuff3 = nullptr;
    pdev->errorRowEntries = 0;
}
