// The engine's making and release of the rendering core's working memory (QNM cores, two-head and four-head).
#include <limits>

#include <platform/Toolbox.h>

#include "CommonMemory.h"
#include "EngineNCL.h"
#include "Exception.h"
#include "interlace.h"
#include "pdev.h"

int CommonMemoryFactor(int heads, uint16_t interlace) {
    const uint16_t mode = interlace & 0x0FFF;
    switch (mode) {
    case 0x205: case 0x215:
    case 0x400: case 0x405: case 0x410: case 0x415: case 0x420: case 0x425:
        return 2;
    default:
        break;
    }
    if (heads == 4) {
        return mode == 0x106 ? 3 : 1;
    }
    return (mode == 0x107 || mode == 0x137) ? 4 : 1;
}

CommonMemoryLayout CommonMemorySizing(int heads, uint16_t interlace, uint32_t passCount, uint32_t bandWidth) {
    CommonMemoryLayout l{};
    l.passCount = passCount;
    l.passSize = heads == 4 ? kCommonPassSize4Head : kCommonPassSize2Head;
    const uint64_t pad = heads == 4 ? kCommonErrorPad4Head : kCommonErrorPad2Head;
    const uint64_t widened = static_cast<uint64_t>(bandWidth) * static_cast<uint64_t>(CommonMemoryFactor(heads, interlace));
    l.errorRow = (widened + pad) * 4;
    l.total = l.passCount * l.passSize + kCommonCurvesSize + 4 * l.errorRow + kCommonCalibrationSize;
    return l;
}

void CarveCommonMemory(_DEVDATA* pdev, uint8_t* block, const CommonMemoryLayout& l) {
    for (uint64_t k = 0; k < l.passCount; ++k) {
        pdev->epintBuf[k].sendData1 = block + k * l.passSize;
        pdev->epintBuf[k].saveData1 = block + k * l.passSize;
    }
    pdev->RGBadjsut = block + l.passCount * l.passSize;
    LPBYTE errors = pdev->RGBadjsut + kCommonCurvesSize;
    pdev->ErrorBuff0 = reinterpret_cast<short*>(errors);
    pdev->ErrorBuff1 = reinterpret_cast<short*>(errors + l.errorRow);
    pdev->ErrorBuff2 = reinterpret_cast<short*>(errors + 2 * l.errorRow);
    pdev->ErrorBuff3 = reinterpret_cast<short*>(errors + 3 * l.errorRow);
    pdev->lpCalbBuff = errors + 4 * l.errorRow;
}

void TEngineNCL::AllocateCommonMemory(uint32_t bandWidth) {
    if (IsFax() || sParam == nullptr || sParam->pdev == nullptr) {
        return;
    }
    const FAILCode code = RunGuarded([&] {
        _DEVDATA* pdev = sParam->pdev;
        const WORD interlace = pdev->dm.dmPrivate.epInterlace;
        const short buffnum = GetBuffnum(interlace);
        // The device record holds NI_QNM_SENDBUF_COUNT pass buffers; the pass count never needs more.
        uint32_t passCount = buffnum > 0 ? static_cast<uint32_t>(buffnum) : 0;
        if (passCount > NI_QNM_SENDBUF_COUNT) {
            passCount = NI_QNM_SENDBUF_COUNT;
        }
        const CommonMemoryLayout l = CommonMemorySizing(NI_QNM_HEADS, interlace, passCount, bandWidth);
        if (l.total > static_cast<uint64_t>(std::numeric_limits<Size>::max())) {
            FAILNULL(nullptr, kFAILOutOfMemory);
        }
        intbufPtr = NewPtrClear(static_cast<Size>(l.total));
        FAILNULL(intbufPtr, kFAILOutOfMemory);

        CarveCommonMemory(pdev, reinterpret_cast<LPBYTE>(intbufPtr), l);
        sParam->intBufHan = &intbufPtr;
    });
    if (code != 0) {
        FreeCommonMemory();
        _raiseException(code);
    }
}

void TEngineNCL::FreeCommonMemory() {
    if (IsFax()) {
        return;
    }
    if (intbufPtr != nullptr) {
        DisposePtr(intbufPtr);
        intbufPtr = nullptr;
    }
    // The core's views into the block go with it, so that nothing can reach the released memory.
    if (sParam != nullptr) {
        if (sParam->intBufHan == &intbufPtr) {
            sParam->intBufHan = nullptr;
        }
        if (_DEVDATA* pdev = sParam->pdev) {
            for (SENDBUF& b : pdev->epintBuf) {
                b.sendData1 = nullptr;
                b.saveData1 = nullptr;
            }
            pdev->RGBadjsut = nullptr;
            pdev->ErrorBuff0 = nullptr;
            pdev->ErrorBuff1 = nullptr;
            pdev->ErrorBuff2 = nullptr;
            pdev->ErrorBuff3 = nullptr;
            pdev->lpCalbBuff = nullptr;
        }
    }
}
