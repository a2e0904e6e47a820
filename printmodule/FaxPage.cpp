#include "FaxPage.h"

#include <platform/CoreFoundation.h>
#include <platform/Toolbox.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Exception.h"
#include "T4Encoder.h"

#define FAX_ROW(a, b, c, d, e, f, g, h) \
    { a, b, c, d, e, f, g, h, a, b, c, d, e, f, g, h, a, b, c, d, e, f, g, h, a, b, c, d, e, f, g, h }

const uint8_t matrix300[8][32] = {
    FAX_ROW(19, 75, 195, 254, 223, 171, 35, 27),   FAX_ROW(83, 107, 139, 215, 207, 151, 123, 91),
    FAX_ROW(187, 127, 95, 47, 55, 111, 147, 179),  FAX_ROW(231, 159, 39, 3, 7, 63, 199, 243),
    FAX_ROW(227, 167, 31, 23, 15, 71, 191, 247),   FAX_ROW(211, 155, 119, 87, 79, 103, 135, 219),
    FAX_ROW(59, 115, 143, 175, 183, 131, 99, 51),  FAX_ROW(11, 67, 203, 239, 235, 163, 43, 3),
};

#undef FAX_ROW

namespace {

// Nothing is sent for the top and bottom 12 points of the paper; fax lines are 198 per inch.
constexpr int kFaxSkipPoints = 12;
constexpr int kFaxDpi = 198;
constexpr uint32_t kFaxBandRows = 512;

void ReleasePage(FaxPageState* fax) {
    if (fax->extendBuf != nullptr) {
        DisposePtr(reinterpret_cast<Ptr>(fax->extendBuf));
    }
    fax->extendBuf = nullptr;
    fax->MHbufP = nullptr;
    fax->intbufPtr = nullptr;
    fax->centerP = nullptr;
    fax->pageLines = 0;
    fax->MHbufSize = 0;
}

// A system pointer block released on every way out of the scope.
struct PtrGuard {
    Ptr p;
    ~PtrGuard() {
        if (p != nullptr) {
            DisposePtr(p);
        }
    }
};

struct PageRelease {
    FaxPageState* fax;
    ~PageRelease() { ReleasePage(fax); }
};

// Bit of one grey pixel against threshold th: 1 when it is darker than the threshold.
inline uint8_t Dot(uint8_t grey, uint8_t th) { return static_cast<uint8_t>((255 - grey) > th); }

}  // namespace

FaxPageState::~FaxPageState() { ReleasePage(this); }

void copyData(const uint8_t* src, uint8_t* dst, uint32_t len) { std::memcpy(dst, src, len); }

void BeginSendData_FAX(PMIOHelperRef ioh, const sdata* sParam) {
    NCLSendCommand(ioh, PCFAXCmdBegin);
    NCLSendCommand(ioh, PCFAXCmdEnter);
    NCLSendCommand(ioh, PCFAXLanguage);
    NCLSendCommand(ioh, PCFAXFine);
    NCLSendCommand(ioh, PCFAXMono);
    for (int slot = 0; slot < kSdataAddressSlots; ++slot) {
        const adrs& a = sParam->address[slot];
        // A slot without a usable number ends the list like an empty one.
        if (a.length <= 0 || a.faxnum == nullptr) {
            break;
        }
        NCLSendCommand(ioh, PCFAXDialStart);
        // Cleared, so that a number that does not convert sends zero bytes rather than stale memory.
        PtrGuard text{NewPtrClear(static_cast<Size>(a.length) + 1)};
        FAILNULL(text.p, kFAILOutOfMemory);
        CFStringGetCString(a.faxnum, text.p, static_cast<CFIndex>(a.length) + 1, kCFStringEncodingMacRoman);
        NCLSendData(ioh, text.p, a.length);
        NCLSendCommand(ioh, PCFAXDial);
        NCLSendCommand(ioh, PCFAXDialSend);
    }
}

void FaxPageSetUp(FaxPageState* fax, const sdata* sParam) {
    // A page left open by a raise gives its buffer up here.
    ReleasePage(fax);
    fax->dline = 0;
    fax->dBline = 0;
    fax->dBL2line = 0;
    fax->printNum = 0;

    const int top = sParam->pPrint.rPaper.top;
    if (top > -kFaxSkipPoints) {
        const int rest = kFaxSkipPoints - std::abs(top);
        if (rest > 0) {
            fax->dline = static_cast<uint32_t>(rest * kFaxDpi / 72);
        }
    }
    const int margin = static_cast<int16_t>(sParam->pPrint.rPaper.bottom - sParam->pPrint.prInfo.rPage.bottom);
    if (margin < kFaxSkipPoints) {
        fax->dBline = static_cast<uint32_t>((kFaxSkipPoints - margin) * kFaxDpi / 72);
    }
    const uint32_t lines = sParam->pageHeight > 0 ? static_cast<uint32_t>(sParam->pageHeight) : 0;
    const uint32_t lastBand = lines % kFaxBandRows != 0 ? lines % kFaxBandRows : kFaxBandRows;
    if (lastBand < fax->dBline) {
        fax->dBL2line = fax->dBline - lastBand;
        fax->dBline = 0;
    }

    fax->AllBandHeight = 0;
    fax->YLbufCnt = 0;
    // The T.4 area holds the worst case of every line (alternating dots take about 900 bytes a line).
    const size_t lineArea = static_cast<size_t>(lines) * kFaxLineBytes;
    const size_t mhArea = T4MaxPageBytes(kFaxLineDots, lines);
    Ptr block = NewPtrClear(static_cast<Size>(lineArea + mhArea));
    FAILNULL(block, kFAILOutOfMemory);
    fax->extendBuf = reinterpret_cast<uint8_t*>(block);
    fax->pageLines = lines;
    fax->MHbufSize = mhArea;
    fax->MHbufP = fax->extendBuf + lineArea;
    fax->intbufPtr = fax->MHbufP;
    fax->centerP = fax->extendBuf;
}

void RGB2Gray(uint8_t* rgbBuffer, uint32_t bandWidth, uint32_t bandHeight) {
    const size_t n = static_cast<size_t>(bandWidth) * bandHeight;
    bool cached = false;
    uint8_t lr = 0, lg = 0, lb = 0, lgrey = 0;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t* p = rgbBuffer + 4 * i;
        const uint8_t r = p[1], g = p[2], b = p[3];
        if (!cached || r != lr || g != lg || b != lb) {
            lgrey = (r == 255 && g == 255 && b == 255) ? 255 : static_cast<uint8_t>((30 * r + 59 * g + 11 * b) / 100);
            lr = r;
            lg = g;
            lb = b;
            cached = true;
        }
        rgbBuffer[i] = lgrey;
    }
}

void HalftonePixMap(FaxPageState* fax, uint32_t bandHeight, uint8_t* bandBuffer, uint32_t pageWidth) {
    const uint32_t destWidth = FaxDestWidth(pageWidth);
    const size_t stride = static_cast<size_t>(destWidth) + 4;
    const uint32_t groups = pageWidth / 8;
    const uint32_t rest = pageWidth % 8;
    // Output row r never starts past input row r (stride <= pageWidth), and each output byte lands on grey bytes
    // already read, so the rows can be rewritten in place from the top.
    for (uint32_t r = 0; r < bandHeight; ++r) {
        fax->zqGrayMYPos = static_cast<uint16_t>(fax->zqGrayMYPos + 1);
        if (fax->zqGrayMYPos >= 8) {
            fax->zqGrayMYPos = 0;
        }
        const uint8_t* T = matrix300[fax->zqGrayMYPos];
        const uint8_t* in = bandBuffer + static_cast<size_t>(r) * pageWidth;
        uint8_t* rowOut = bandBuffer + static_cast<size_t>(r) * stride;
        uint8_t* out = rowOut + 4;
        uint32_t ink = 0;
        uint32_t t = 0;
        for (uint32_t g = 0; g < groups; ++g) {
            const uint8_t* px = in + 8 * g;
            uint8_t byte = 0;
            for (int half = 0; half < 2; ++half) {
                const uint8_t* q = px + 4 * half;
                uint8_t bits;
                if ((q[0] & q[1] & q[2] & q[3]) == 255) {
                    bits = 0;
                } else if ((q[0] | q[1] | q[2] | q[3]) == 0) {
                    bits = 0x0F;
                    ink = 1;
                } else {
                    bits = static_cast<uint8_t>(Dot(q[0], T[t]) << 3 | Dot(q[1], T[t + 1]) << 2 |
                                                Dot(q[2], T[t + 2]) << 1 | Dot(q[3], T[t + 3]));
                    ink = 1;
                }
                byte = static_cast<uint8_t>(byte | bits << (4 - 4 * half));
                t += 4;
            }
            t &= 31;
            out[g] = byte;
        }
        uint8_t last = 0;
        for (uint32_t j = 0; j < rest; ++j) {
            const uint8_t bit = Dot(in[8 * groups + j], T[t]);
            last = static_cast<uint8_t>(last | bit << (7 - j));
            ink |= bit;
            ++t;
        }
        // The byte of the remaining dots is part of the row unless the row is already full (no dot remains then).
        uint32_t filled = groups;
        if (groups < destWidth) {
            out[groups] = last;
            filled = groups + 1;
        }
        std::memset(out + filled, 0, destWidth - filled);
        std::memcpy(rowOut, &ink, sizeof ink);
    }
}

void SendData_FAX(FaxPageState* fax, const sdata* sParam, uint8_t* bandBuffer, uint32_t bandWidth,
                  uint32_t bandHeight) {
    uint32_t rows = bandHeight;
    fax->compData.source = bandBuffer;
    fax->compData.sLen = FaxDestWidth(bandWidth);
    const uint32_t stride = fax->compData.sLen + 4;
    const int total = sParam->bandTotal;
    const int band = fax->printNum;

    // Top skip: its rows are taken from the first bands of the page until it is used up (a first band shorter
    // than the skip passes the rest on instead of wrapping the row count).
    if (fax->dline != 0) {
        const uint32_t drop = std::min(fax->dline, rows);
        fax->compData.source += static_cast<size_t>(drop) * stride;
        rows -= drop;
        fax->dline -= drop;
    } else if (fax->dBL2line != 0 && fax->dBline == 0) {
        if (total - 1 == band + 1) {
            rows -= std::min(fax->dBL2line, rows);
        } else if (total == band + 1) {
            rows = 0;
        }
    } else if (fax->dBline != 0 && total == band + 1) {
        rows -= std::min(fax->dBline, rows);
    }

    uint32_t length = fax->compData.sLen;
    uint32_t offset;
    if (length <= kFaxRowBytesMax) {
        offset = (kFaxLineBytes - length) / 2;
    } else {
        fax->compData.source += (length - kFaxRowBytesMax) / 2;
        offset = kFaxRowOffsetWide;
        length = kFaxRowBytesMax;
    }

    // Lines past the page buffer are dropped: the page keeps its first pageLines lines.
    const uint32_t room = fax->pageLines - std::min(fax->AllBandHeight, fax->pageLines);
    rows = std::min(rows, room);
    fax->AllBandHeight += rows;
    for (uint32_t r = 0; r < rows; ++r) {
        fax->compData.source += 4;  // the ink flag
        copyData(fax->compData.source, fax->centerP + offset, length);
        fax->centerP += kFaxLineBytes;
        fax->compData.source += fax->compData.sLen;
    }
    // The band is the host's again once its rows are placed (a narrow band's widened copy is gone at once): nothing
    // keeps pointing into it, as on the print path.
    fax->compData.source = nullptr;
}

void FaxPrintBand(FaxPageState* fax, const sdata* sParam, uint8_t* bandBuffer, uint32_t bandWidth,
                  uint32_t bandHeight) {
    if (bandHeight == 0) {
        return;
    }
    fax->printNum = static_cast<uint16_t>(sParam->bandNum);
    if (bandWidth >= 8) {
        RGB2Gray(bandBuffer, bandWidth, bandHeight);
        HalftonePixMap(fax, bandHeight, bandBuffer, bandWidth);
        SendData_FAX(fax, sParam, bandBuffer, bandWidth, bandHeight);
        return;
    }
    // A halftoned row takes 8 bytes, more than a band narrower than 2 dots holds, and narrower than 8 dots the
    // rows would overtake the grey rows not yet read. Such a band is dithered from a copy widened to 8 dots with
    // white, which gives the same row bytes (the row length is 4 bytes either way and white sets no dot).
    constexpr uint32_t kWide = 8;
    std::vector<uint8_t> wide(static_cast<size_t>(kWide) * 4 * bandHeight, 0xFF);
    for (uint32_t r = 0; r < bandHeight; ++r) {
        std::memcpy(&wide[static_cast<size_t>(r) * kWide * 4], bandBuffer + static_cast<size_t>(r) * bandWidth * 4,
                    static_cast<size_t>(bandWidth) * 4);
    }
    RGB2Gray(wide.data(), kWide, bandHeight);
    HalftonePixMap(fax, bandHeight, wide.data(), kWide);
    SendData_FAX(fax, sParam, wide.data(), kWide, bandHeight);
}

void serialSend_FAX(FaxPageState* fax, PMIOHelperRef ioh) {
    if (fax->extendBuf == nullptr) {
        return;  // no page was set up
    }
    PageRelease release{fax};
    fax->YLbufCnt = 0;
    if (!RawToG3(kFaxLineDots, fax->AllBandHeight, fax->extendBuf, fax->MHbufP, fax->MHbufSize, &fax->YLbufCnt, 1)) {
        // Cannot happen with the area sized for the worst case; a page that does not fit is not sent half.
        _raiseContextException(kFAILOutOfMemory, kFAILOutOfMemory);
    }
    if (fax->YLbufCnt != 0) {
        char digits[16];
        const int n = std::snprintf(digits, sizeof digits, "%d", static_cast<int>(fax->YLbufCnt));
        NCLSendCommand(ioh, PCFAXSendUpdata);
        NCLSendData(ioh, digits, n);
        NCLSendCommand(ioh, PCFAXSendCmdData);
        NCLSendData(ioh, fax->intbufPtr, fax->YLbufCnt);
        NCLSendCommand(ioh, PCFAXSendEnd);
    }
}

void FaxCloseJob(PMIOHelperRef ioh) { NCLSendCommand(ioh, PCFAXTerminate); }
