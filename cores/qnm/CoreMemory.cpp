// The QNM core's side of the working memory (CoreEntry.h): the host allocates and frees the block, the core sizes
// it for its head layout and interlace code and carves it.
#include "CommonMemory.h"
#include "CoreEntry.h"
#include "interlace.h"

namespace {

// Pass buffers of the device record's interlace code: the device record holds NI_QNM_SENDBUF_COUNT of them, and the
// pass count never needs more.
uint32_t PassCount(const _DEVDATA* pdev) {
    const short buffnum = GetBuffnum(pdev->dm.dmPrivate.epInterlace);
    const uint32_t n = buffnum > 0 ? static_cast<uint32_t>(buffnum) : 0;
    return n > NI_QNM_SENDBUF_COUNT ? NI_QNM_SENDBUF_COUNT : n;
}

CommonMemoryLayout Layout(const _DEVDATA* pdev, uint32_t bandWidth) {
    return CommonMemorySizing(NI_QNM_HEADS, pdev->dm.dmPrivate.epInterlace, PassCount(pdev), bandWidth);
}

}  // namespace

uint64_t CoreMemorySize(const _DEVDATA* pdev, uint32_t bandWidth) { return Layout(pdev, bandWidth).total; }

void CoreMemoryCarve(_DEVDATA* pdev, char* block, uint32_t bandWidth) {
    CarveCommonMemory(pdev, reinterpret_cast<uint8_t*>(block), Layout(pdev, bandWidth));
}

void CoreMemoryForget(_DEVDATA* pdev) {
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
    // The enlarged curves lie in the block, and so do the curves error diffusion's black table was made from.
    pdev->lpCalPtr = nullptr;
    pdev->lpBksPtr = nullptr;
    pdev->lpGrayPtr = nullptr;
    pdev->diffuseBlackFrom = nullptr;
    pdev->diffuseBlackCal = nullptr;
}
