#include "EngineNCL.h"

#include <limits>

#include <platform/Toolbox.h>

#include "CoreEntry.h"
#include "DeviceWriter.h"
#include "Exception.h"
#include "NCLCmd.h"

namespace {

constexpr int16_t kParamErr = -50;
constexpr uint32_t kBytesPerPixel = 4;  // every band arrives as 32-bit xRGB
constexpr int16_t kBandDepth = 32;      // the only depth the converter setup asks the print system for

// Surface formats of the band bitmap descriptor.
constexpr ULONG kFormatXRGB = 5;
constexpr ULONG kFormatGrey = 3;

}  // namespace

TEngineNCL::TEngineNCL() = default;

TEngineNCL::~TEngineNCL() {
    // A raise from releasing the working memory is dropped here: there is nobody left to report it to.
    (void)RunGuarded([&] { TEngineNCL::FreeCommonMemory(); });
    // Normally CloseJob has deleted the writer; a raise in OpenJob or CloseJob can leave it behind.
    (void)DeleteWriter();
}

OSStatus TEngineNCL::DeleteWriter() {
    if (ioh == nullptr) {
        return 0;
    }
    PMIOHelperRef h = ioh;
    ioh = nullptr;
    if (sParam != nullptr && sParam->pdev != nullptr && sParam->pdev->ioh == h) {
        sParam->pdev->ioh = nullptr;
    }
    return nvWriterDelete(h);
}

void TEngineNCL::Abandon() {
    if (ioh != nullptr && ioh->bufferBase != nullptr) {
        ioh->bufferPtr = ioh->bufferBase;
    }
}

void TEngineNCL::OpenJob(uint16_t paperType, uint16_t printQuality, const PMIOProcs* IOProcs,
                         sdata* Context_sParam) {
    TEngine::OpenJob(paperType, printQuality, IOProcs);
    fPaperType = paperType;
    fPrintQuality = printQuality;
    if (IOProcs != nullptr) {
        fIOProcs = *IOProcs;
    }
    sParam = Context_sParam;
    if (sParam == nullptr || sParam->pdev == nullptr) {
        _raiseContextException(kParamErr, kParamErr);
    }

    ioh = PMIOCreateHelper(kIOFirstBufferSize, kIOBufferSize, fJobID, fIOProcs.PMIOWriteProc);
    FAILNULL(ioh, kFAILOutOfMemory);
#if defined(NI_TRANSPORT_APPLETALK)
    ioh->printerName = sParam->printerName;
#endif
    sParam->pdev->ioh = ioh;
    fLastBandDepth = 0;

    setWinDevmode(sParam);
    if (IsFax()) {
        BeginSendData_FAX(ioh, sParam);
    } else {
        ColorFirstPageSetQr(sParam->pdev);
    }
}

void TEngineNCL::OpenPage(int32_t copies, int16_t pageDepth, sdata* Context_sParam) {
    TEngine::OpenPage(copies, pageDepth);
    sParam = Context_sParam;
    if (IsFax()) {
        FaxPageSetUp(&fax, sParam);
    } else {
        setWinParam(sParam);
        ColorStartPageQr(sParam->pdev);
    }
    sParam->bandNum = 0;
}

void TEngineNCL::PrintBand(uint8_t* bandBuffer, uint32_t bandBufferSize, uint32_t bandWidth, uint32_t bandHeight,
                           int16_t bandDepth) {
    const FAILCode code = RunGuarded([&] {
        // Nothing is read from a band whose buffer does not hold the rows it claims.
        const uint64_t bandBytes = static_cast<uint64_t>(bandWidth) * bandHeight * kBytesPerPixel;
        if (bandHeight != 0 && (bandBuffer == nullptr || bandBytes > bandBufferSize)) {
            _raiseContextException(kParamErr, kParamErr);
        }
        // Every band is read as 32-bit xRGB whatever depth it claims, so a band of another depth would be misread.
        // Nor may the working memory be remade in the middle of a page: the page's tables point into it.
        if (bandDepth != kBandDepth) {
            _raiseContextException(kParamErr, kParamErr);
        }
        // The core places a band by its number: rows of a band past the page's last would land below the page.
        if (bandHeight != 0 && !IsFax() && sParam->bandNum >= sParam->bandTotal) {
            _raiseContextException(kParamErr, kParamErr);
        }

        if (bandDepth != fLastBandDepth) {
            FreeCommonMemory();
            AllocateCommonMemory(bandWidth);
            fLastBandDepth = bandDepth;
        }

        if (bandHeight != 0) {
            if (IsFax()) {
                FaxPrintBand(&fax, sParam, bandBuffer, bandWidth, bandHeight);
            } else {
                _DEVDATA* pdev = sParam->pdev;
                _SURFOBJ* pso = sParam->pso;
                char* band = reinterpret_cast<char*>(bandBuffer);
                if (pso->iBitmapFormat == kFormatGrey) {
                    RGB2Gray(bandBuffer, bandWidth, bandHeight);
                }
                if (!InitGrayMemory(sParam, band, bandWidth, bandHeight)) {
                    FAILNULL(nullptr, kFAILOutOfMemory);
                }
                setWinParam(sParam);
                // The band driver reads the rows the job record announces for this band (a full band, or the
                // page's last rows): the band must bring them all, and they must lie inside the buffer.
                const LONG announced = BandRows(pdev, pso);
                const uint64_t readBytes =
                    static_cast<uint64_t>(announced) * static_cast<uint64_t>(pso->lDelta > 0 ? pso->lDelta : 0);
                if (readBytes > bandBufferSize || static_cast<uint64_t>(announced) > bandHeight) {
                    DisposGrayMemory(sParam);
                    _raiseContextException(kParamErr, kParamErr);
                }
                if (pso->iBitmapFormat == kFormatXRGB) {
                    pdev->epRasMini = static_cast<short>(Cutspc_left24(pdev, pso));
                } else if (pso->iBitmapFormat == kFormatGrey) {
                    pdev->epRasMini = static_cast<short>(Cutspc_left8(pdev, pso));
                }
                if (pdev->epMode & 1) {
                    if (pso->iBitmapFormat == kFormatXRGB) {
                        pdev->epRasMax = static_cast<short>(Cutspc_right24(pdev, pso));
                    } else if (pso->iBitmapFormat == kFormatGrey) {
                        pdev->epRasMax = static_cast<short>(Cutspc_right8(pdev, pso));
                    }
                }
                // A band the core refuses still gives its work area back before the refusal goes on.
                const FAILCode bandCode = RunGuarded([&] { Colordump(pdev, pso); });
                DisposGrayMemory(sParam);
                if (bandCode != 0) {
                    _raiseException(bandCode);
                }
            }
        }
        sParam->bandNum = static_cast<int16_t>(sParam->bandNum + 1);
    });
    if (code != 0) {
        _raiseException(code);
    }
}

void TEngineNCL::ClosePage(uint8_t abort) {
    if (IsFax()) {
        serialSend_FAX(&fax, ioh);
    } else {
        // Passes still held by a page that ended before its announced last band go out before the form feed.
        ColorEndPageQr(sParam->pdev, sParam->pso);
        NCLSendCommand(ioh, NCLFormFeed);
    }
    // A write of this page that failed on the writer's thread is reported with the page.
    FAILOSErr(nvWriterFlushWait(ioh));
    TEngine::ClosePage(abort);
}

void TEngineNCL::CloseJob() {
    // The end command may raise; the writer and the memory are released in any case, and the first failure is
    // raised afterwards (a failure of the job's last buffers, seen only when the writer ends, included).
    const FAILCode code = RunGuarded([&] {
        if (IsFax()) {
            FaxCloseJob(ioh);
        } else {
            NCLSendCommand(ioh, HBPOut);
        }
    });
    const OSStatus lastWrites = DeleteWriter();
    FreeCommonMemory();
    TEngine::CloseJob();
    if (code != 0) {
        _raiseException(code);
    }
    FAILOSErr(lastWrites);
}

void TEngineNCL::AllocateCommonMemory(uint32_t bandWidth) {
    if (IsFax() || sParam == nullptr || sParam->pdev == nullptr) {
        return;
    }
    const FAILCode code = RunGuarded([&] {
        _DEVDATA* pdev = sParam->pdev;
        // The core says how much it needs for this band width and its interlace code, and carves the block.
        const uint64_t size = CoreMemorySize(pdev, bandWidth);
        if (size == 0) {
            return;
        }
        if (size > static_cast<uint64_t>(std::numeric_limits<Size>::max())) {
            FAILNULL(nullptr, kFAILOutOfMemory);
        }
        intbufPtr = NewPtrClear(static_cast<Size>(size));
        FAILNULL(intbufPtr, kFAILOutOfMemory);

        CoreMemoryCarve(pdev, intbufPtr, bandWidth);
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
    if (sParam != nullptr && sParam->intBufHan == &intbufPtr) {
        sParam->intBufHan = nullptr;
    }
    if (intbufPtr == nullptr) {
        return;
    }
    // The core's views into the block go first, so that nothing can reach the released memory.
    if (sParam != nullptr && sParam->pdev != nullptr) {
        CoreMemoryForget(sParam->pdev);
    }
    DisposePtr(intbufPtr);
    intbufPtr = nullptr;
}
