// The QNM core's working memory (two-head and four-head): how large the job's block is and how it is carved, for
// a given layout.
#include "CommonMemory.h"

#include "pdev.h"


// Works out how large the job's block is, then points the device record into it. The widening
// factor lengthens the error rows, the sizing turns that into byte counts, and the carving steps
// through the block by those counts, so a block must be carved with the layout it was allocated
// for.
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
    // Four bytes, two shorts, per widened column: two heads, code 0x107 and 1000 pixels give (4000
    // + 8) * 4 = 16032.
    l.errorRow = (widened + pad) * 4;
    l.total = l.passCount * l.passSize + kCommonCurvesSize + 4 * l.errorRow + kCommonCalibrationSize;
    return l;
}

void CarveCommonMemory(_DEVDATA* pdev, uint8_t* block, const CommonMemoryLayout& l) {
    for (uint64_t k = 0; k < l.passCount; ++k) {
        pdev->epintBuf[k].sendData1 = block + k * l.passSize;
        // Equal pointers mark an empty buffer, the state clearBuf restores.
        pdev->epintBuf[k].saveData1 = block + k * l.passSize;
    }
    pdev->RGBadjsut = block + l.passCount * l.passSize;
    LPBYTE errors = pdev->RGBadjsut + kCommonCurvesSize;
    pdev->ErrorBuff0 = reinterpret_cast<short*>(errors);
    pdev->ErrorBuff1 = reinterpret_cast<short*>(errors + l.errorRow);
    pdev->ErrorBuff2 = reinterpret_cast<short*>(errors + 2 * l.errorRow);
    pdev->ErrorBuff3 = reinterpret_cast<short*>(errors + 3 * l.errorRow);
    // Last piece: its end matches the total only while both functions count the same pieces.
    pdev->lpCalbBuff = errors + 4 * l.errorRow;
}
