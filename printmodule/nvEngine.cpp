// The page and band loop: engine start for BeginJob, one page for PrintPage, engine stop for EndJob.
#include "nvEngine.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include <platform/Toolbox.h>

#include "EngineNCL.h"
#include "Exception.h"
#include "CoreEntry.h"
#include "PrivateData.h"

namespace {

constexpr OSStatus kParamErr = -50;
constexpr OSStatus kMemFullErr = -108;
constexpr OSStatus kEndOfPage = -39;

CFStringRef QualityKey() { return CFSTR("Support.Norvane.Color.Quality"); }
CFStringRef CopiesKey() { return CFSTR("com.apple.print.PrintSettings.PMCopies"); }
CFStringRef PageRectKey() { return CFSTR("com.apple.print.PaperInfo.PMUnadjustedPageRect"); }

// Whether the core can take the page's rows; a page too wide for the mode is refused before its header is written,
// so that the stream never holds a page that was begun and not finished.
bool nvPageFitsCore(const sdata& sParam, uint32_t pageWidth, bool fax) {
    return fax || pageWidth <= BandWidthLimit(&sParam);
}

// Band orders after which the print system hands the same band again instead of a new one.
bool RepeatsBand(UInt32 order) { return order == 2 || order == 3; }

// A difference of points truncated to whole points, clamped to what 32 bits hold.
int32_t TruncPoints(double v) {
    if (std::isnan(v)) return 0;
    if (v >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
    if (v <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

// points x resolution / 72 in single precision, truncated to an unsigned 32-bit count (0 for an empty or upside
// down rectangle).
uint32_t PageDots(double from, double to, uint32_t resolution) {
    float dots = static_cast<float>(TruncPoints(to - from)) * static_cast<float>(resolution);
    dots = dots / 72.0f;
    if (!(dots > 0.0f)) return 0;
    if (dots >= 4294967296.0f) return std::numeric_limits<uint32_t>::max();
    return static_cast<uint32_t>(dots);
}

uint32_t Resolution(SInt32 quality, bool fax) {
    if (fax) return 198;
    switch (quality) {
    case 15: case 11: case 13: return 600;
    case 8: return 300;
    default: return 150;
    }
}

}  // namespace

OSStatus nvStartEngine(PMContext pmContext, PMJobContext jobContext, SInt32 paperType, SInt32 quality) {
    PrivateData* context = nvContext(pmContext);
    if (context == nullptr) {
        return kParamErr;
    }
    TEngineNCL* engine = new TEngineNCL;
    context->engineNCL = engine;
    if (engine == nullptr) {
        return kMemFullErr;
    }
    engine->Initialize(jobContext);
    context->sParam.pdev = &context->dev_data;
    context->sParam.pso = &context->pso_data;
    const FAILCode code = RunGuarded([&] {
        engine->OpenJob(static_cast<uint16_t>(paperType), static_cast<uint16_t>(quality), &context->ioProcs,
                        &context->sParam);
    });
    if (code != 0) {
        // A job that did not open leaves nothing behind: its writer and memory go with the engine.
        nvDisposeEngine(pmContext);
        _raiseException(code);
    }
    return noErr;
}

OSStatus nvPrintPageBands(PMContext pmContext, PMJobContext jobContext, PMTicketRef jobTicket,
                          PMJobStreamGetNextBandProcPtr pmJobStreamGetNextBandProc) {
    PrivateData* context = nvContext(pmContext);
    if (context == nullptr || context->engineNCL == nullptr || pmJobStreamGetNextBandProc == nullptr) {
        return kParamErr;
    }
    TEngineNCL* engine = context->engineNCL;
    sdata& sParam = context->sParam;

    PMTicketRef printSettings = nullptr;
    PMTicketRef paperInfo = nullptr;
    PMRect page{};
    OSStatus result = PMTicketGetTicket(jobTicket, kPMPrintSettingsTicket, kPMTopLevel, &printSettings);
    if (result == noErr) {
        result = PMTicketGetTicket(printSettings, kPMPaperInfoTicket, kPMTopLevel, &paperInfo);
    }
    if (result == noErr) {
        result = PMTicketGetPMRect(paperInfo, kPMTopLevel, kPMTopLevel, PageRectKey(), &page);
    }
    if (result != noErr) {
        return result;
    }

    SInt32 quality = 8;
    if (PMTicketGetSInt32(jobTicket, kPMTopLevel, kPMTopLevel, QualityKey(), &quality) != noErr) {
        quality = 8;
    }
    const bool fax = sParam.language == kEngineFaxLanguage;
    const uint32_t resolution = Resolution(quality, fax);
    const uint32_t pageWidth = PageDots(page.left, page.right, resolution);
    const uint32_t pageHeight = PageDots(page.top, page.bottom, resolution);
    if (fax) {
        sParam.pageHeight = static_cast<int32_t>(
            pageHeight > static_cast<uint32_t>(std::numeric_limits<int32_t>::max()) ? std::numeric_limits<int32_t>::max()
                                                                                     : pageHeight);
    }

    // The page opens with its first band; a page that has none is neither opened nor closed.
    PMRasterBand band{};
    result = pmJobStreamGetNextBandProc(jobContext, &band);
    if (!(result == noErr || (result == kEndOfPage && band.size != 0))) {
        return result == kEndOfPage ? noErr : result;
    }
    SInt32 copies = 0;
    if (PMTicketGetSInt32(jobTicket, kPMTopLevel, kPMTopLevel, CopiesKey(), &copies) != noErr) {
        copies = 0;
    }
    if (!nvPageFitsCore(sParam, pageWidth, fax)) {
        return kMemFullErr;
    }
    UseResFile(context->resFile);
    engine->OpenPage(copies, static_cast<int16_t>(band.depth), &sParam);

    // The rows received bound the loop; bands that bring no rows (empty bands, or one handed again and again) are
    // bounded by the page height as well, so the loop ends whatever the band procedure does.
    result = noErr;
    uint64_t rows = band.height;
    uint64_t emptyBands = 0;
    while (result == noErr && rows <= pageHeight && emptyBands <= pageHeight && context->abort == 0) {
        if (band.height == 0) {
            ++emptyBands;
        }
        engine->PrintBand(static_cast<uint8_t*>(band.baseAddress), band.size, pageWidth, band.height,
                          static_cast<int16_t>(band.depth));
        if (!RepeatsBand(band.order)) {
            result = pmJobStreamGetNextBandProc(jobContext, &band);
            if (result == kEndOfPage && band.size != 0) {
                result = noErr;
            }
        }
        rows += band.height;
    }
    if (result == kEndOfPage) {
        result = noErr;
    }
    engine->ClosePage(0);
    return result;
}

OSStatus nvStopEngine(PMContext pmContext) {
    PrivateData* context = nvContext(pmContext);
    if (context == nullptr) {
        return kParamErr;
    }
    TEngineNCL* engine = context->engineNCL;
    if (engine == nullptr) {
        return noErr;
    }
    // The engine goes whatever closing the job raises; the raise is passed on afterwards.
    const FAILCode code = RunGuarded([&] { engine->CloseJob(); });
    delete engine;
    context->engineNCL = nullptr;
    if (code != 0) {
        _raiseException(code);
    }
    return noErr;
}

void nvDisposeEngine(PMContext pmContext) {
    PrivateData* context = nvContext(pmContext);
    if (context == nullptr || context->engineNCL == nullptr) {
        return;
    }
    TEngineNCL* engine = context->engineNCL;
    context->engineNCL = nullptr;
    engine->Abandon();
    delete engine;
}
