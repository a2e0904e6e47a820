// A page through the pass engine: planes the test fills, the job and page headers, the chunks, the bottom flush,
// form feed and reset, all collected as one stream.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "interlace.h"
#include "memory.h"
#include "nvcmd.h"
#include "HostServices.h"
#include "rig.h"

namespace qnltest {

struct PageRig {
    std::unique_ptr<_DEVDATA> dev = std::make_unique<_DEVDATA>();
    std::vector<BYTE> pool;
    std::vector<BYTE> band;
    _SURFOBJ so{};

    PageRig(WORD code, LONG cx, int comp = 2) {
        _DEVDATA& d = *dev;
        d.dm.dmPrivate.epInterlace = code;
        d.dm.dmPrivate.epCompression = static_cast<BYTE>(comp);
        d.dm.dmPublic.dmColor = (code & QNL_MONO) ? 1 : 2;
        d.dm.dmPublic.dmDefaultSource = 14;
        d.dm.dmPublic.dmPaperSize = 9;
        const WORD cls = code & QNL_RESO_MASK;
        d.dm.dmPublic.dmPrintQuality = cls == 0x100 ? 150 : cls == 0x200 ? 300 : 600;
        d.halftone_auto = (code & QNL_MULTILEVEL) ? 2 : 1;
        QnlPoolLayout l = QnlPoolSizing(code, static_cast<std::uint64_t>(cx));
        // Narrow test pages need far less than a full pass buffer: a full head of raw records is the bound.
        const std::uint64_t fullPass = 300 * (3 + 4 * static_cast<std::uint64_t>(QnlSrcWidth(code, cx))) + 64;
        if (fullPass < l.passSize) {
            l.passSize = fullPass;
            l.total = l.passCount * l.passSize + kQnlCurvesSize + 4 * l.errorRow;
        }
        pool.assign(l.total, 0);
        QnlCarvePool(&d, pool.data(), l);
        band.assign(QnlBandAreaSize(code), 0);
        d.CompBuf = band.data();
        d.epStretBuff = band.data() + kQnlCompBufSize;
        d.CMYKbuffer = band.data() + kQnlCompBufSize + kQnlStretBuffSize;
        d.CMYKbuffer1 = d.CMYKbuffer + QnlPlaneBufferSize(code);
        so.sizlBitmap.cx = cx;
        so.sizlBitmap.cy = 512;
    }

    WORD code() const { return dev->dm.dmPrivate.epInterlace; }
    bool finest() const { return (code() & QNL_RESO_MASK) >= 0x400; }
    int chunkRows() const {
        const WORD low = code() & QNL_MODE_MASK;
        return low == 0x405 || low == 0x425 ? 2 : finest() ? 4 : 16;
    }
    WORD widthPlane() const { return QnlWidthPlane(code()); }
    WORD srcWidth() const { return QnlSrcWidth(code(), so.sizlBitmap.cx); }
    // Plane k's row r of the current chunk, in the first or the second plane buffer.
    LPBYTE row(int r, int k, bool high = false) {
        return (high ? dev->CMYKbuffer1 : dev->CMYKbuffer) + (static_cast<long>(r) * 4 + k) * widthPlane();
    }

    // The job header, one page of `sourceRows` source rows (`fill(rig, outRow0, outRows)` writes every recorded byte of the chunk's rows), the flush,
    // form feed and reset.
    std::vector<std::uint8_t> page(int sourceRows, const std::function<void(PageRig&, int, int)>& fill) {
        clearWritten();
        ColorFirstPageSetQr(dev.get());
        ColorStartPageQr(dev.get());
        _DEVDATA& d = *dev;
        d.epheadPosition = 0;
        d.firstF = 1;
        d.NBand = 0;
        clearBuf(&d);
        const int per = finest() ? 2 : 1;
        for (int s = 0; s < sourceRows; s += chunkRows()) {
            const int rows = std::min(chunkRows(), sourceRows - s);
            fill(*this, s * per, rows * per);
            makeSendData(&d, rows, &so, 1);
            d.firstF = 0;
        }
        d.firstF = 2;
        makeSendData(&d, 0, nullptr, 1);
        d.firstF = 1;
        const BYTE tail[] = {0x0C, 0x1B, 0x40};
        pswrite(&d, tail, sizeof tail);
        return written();
    }
};

}  // namespace qnltest
