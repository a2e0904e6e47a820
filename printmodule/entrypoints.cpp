// The entry points behind the printer-module interface table. They check their arguments, identify the connected
// machine against the build's model list, accept or refuse the document format, turn the print settings into the
// job record, answer the ticket requests and drive the engine. Those that run engine code hold the outermost
// exception frame and return the error code of a raise as their status.
#include "entrypoints.h"

#include "BuildConfig.h"
#include "Exception.h"
#include "PrivateData.h"
#include "nvEngine.h"
#include "nvTickets.h"
#include "setSParam.h"

#if defined(NI_TRANSPORT_APPLETALK)
#include <string>

#include "ATAddress.h"
#endif

namespace {

const nvEngineProcs kEngine = {nvStartEngine, nvPrintPageBands, nvStopEngine, nvDisposeEngine};
const nvEngineProcs* gEngine = &kEngine;

constexpr UInt32 kSystemVersion10_2 = 0x1020;  // the first version the newer fax-output panel runs on

// The print system's I/O procedures; a slot the print system left empty is a bad parameter, not a crash.
OSStatus IOOpen(const PMIOProcs& io, PMJobContext job) { return io.PMIOOpenProc ? io.PMIOOpenProc(job) : paramErr; }
#if !defined(NI_TRANSPORT_APPLETALK)
OSStatus IOClose(const PMIOProcs& io, PMJobContext job) {
    return io.PMIOCloseProc ? io.PMIOCloseProc(job) : paramErr;
}
OSStatus IODeviceID(const PMIOProcs& io, PMJobContext job, CFTypeRef* deviceID) {
    return io.PMIOGetAttributeProc ? io.PMIOGetAttributeProc(job, kUSBIOMGetDeviceIDAttribute, deviceID) : paramErr;
}
#endif

// Runs steps inside the entry point's outermost frame: a raise ends them, and its error code (the low 16 bits,
// signed) becomes the status.
template <class Steps>
OSStatus Outermost(Steps&& steps) {
    OSStatus status = noErr;
    const FAILCode raised = RunGuarded([&] { status = steps(); });
    return raised != 0 ? OSStatus(GetError(raised)) : status;
}

// The document format of the job ticket.
OSStatus ReadFormat(PMTicketRef jobTicket, CFStringRef* format) {
    return PMTicketGetCFString(jobTicket, kPMTopLevel, kPMTopLevel,
                               CFSTR("com.apple.print.DocumentTicket.PMDocPMInputFormat"), format);
}

bool IsFormat(CFStringRef format, CFStringRef expected) {
    return CFStringCompare(format, expected, 0) == kCFCompareEqualTo;
}

SInt32 ReadSInt32(PMTicketRef jobTicket, CFStringRef key, SInt32 fallback) {
    SInt32 value = 0;
    return PMTicketGetSInt32(jobTicket, kPMTopLevel, kPMTopLevel, key, &value) == noErr ? value : fallback;
}

#if !defined(NI_TRANSPORT_APPLETALK)
// Identification of the machine at the start of a job: its IEEE 1284 device id through the I/O module, searched for
// the build's model tags. The connection is opened for the query and closed again on every path.
OSStatus IdentifyForJob(PrivateData* context, PMJobContext jobContext) {
    const PMIOProcs& io = context->ioProcs;
    OSStatus status = IOOpen(io, jobContext);
    if (status != noErr) return status;
    context->sParam.modelNum = 0;
    context->sParam.language = 0;
    CFTypeRef deviceID = nullptr;  // the I/O module's; valid until the connection closes
    status = IODeviceID(io, jobContext, &deviceID);
    if (status == noErr) {
        const bool searched = nvPassesTextTest(deviceID);
        const nvModelMatch match =
            searched ? nvMatchDeviceID(static_cast<CFStringRef>(deviceID)) : nvModelMatch{0, 0, 0};
        status = nvRecordModel(context, searched, match.modelNum, match.language, match.supportPCFAX);
    }
    const OSStatus closed = IOClose(io, jobContext);
    return status != noErr ? status : closed;
}
#endif

#if defined(NI_TRANSPORT_APPLETALK)
// Identification of the machine at the start of a job: the make-and-model name the job's ticket carries (the one
// this module's printer-info ticket gave), searched for in the build's model tags. A ticket without a name that
// can be searched runs the job unidentified.
OSStatus IdentifyByName(PrivateData* context, PMTicketRef jobTicket) {
    CFStringRef name = nullptr;
    const bool present = PMTicketGetCFString(jobTicket, kPMTopLevel, kPMTopLevel,
                                             CFSTR("com.apple.print.PrinterInfo.PMMakeAndModelName"), &name) == noErr;
    const bool searched = present && nvPassesTextTest(name);
    const nvModelMatch match = searched ? nvMatchModelName(name) : nvModelMatch{0, 0, 0};
    return nvRecordModel(context, searched, match.modelNum, match.language, match.supportPCFAX);
}

// The printer's AppleTalk name out of the printer address (Mac Roman text). An address that is not there or not
// text gives an empty name; a name too long for the job record's field is refused (-50).
OSStatus nvPrinterNameFromAddress(CFDataRef printerAddress, sdata* sParam) {
    sParam->printerName[0] = '\0';
    if (printerAddress == nullptr || CFGetTypeID(printerAddress) != CFDataGetTypeID()) return noErr;
    CFStringRef address = CFStringCreateWithBytes(kCFAllocatorDefault, CFDataGetBytePtr(printerAddress),
                                                  CFDataGetLength(printerAddress), kCFStringEncodingMacRoman, false);
    if (address == nullptr) return noErr;
    // Mac Roman holds one byte per character: the whole text, however long, and nothing past its end.
    std::string text(static_cast<std::size_t>(CFStringGetLength(address)) + 1, '\0');
    const bool converted =
        CFStringGetCString(address, text.data(), static_cast<CFIndex>(text.size()), kCFStringEncodingMacRoman);
    CFRelease(address);
    if (!converted) return noErr;
    text.pop_back();
    return ATPrinterNameFromAddress(text, sParam->printerName);
}
#endif

// What both printer browsers start with: no list yet, the connection type the module serves (in any letter case),
// and the printer icon every entry carries (memFullErr, and no icon, when it cannot be had).
OSStatus StartBrowserInfo(CFStringRef connectionType, CFStringRef served, CFArrayRef* printerBrowserInfo,
                          CFDataRef* icon) {
    if (printerBrowserInfo == nullptr) return paramErr;
    *printerBrowserInfo = nullptr;
    if (connectionType == nullptr ||
        CFStringCompare(connectionType, served, kCFCompareCaseInsensitive) != kCFCompareEqualTo) {
        return kPMConnectionTypeNotSupported;
    }
    if (nvCreateIconData(icon) == noErr && *icon != nullptr) return noErr;
    if (*icon != nullptr) CFRelease(*icon);
    *icon = nullptr;
    return memFullErr;
}

}  // namespace

const nvEngineProcs& nvEngine() { return *gEngine; }

void nvSetEngineProcsForTesting(const nvEngineProcs* procs) { gEngine = procs != nullptr ? procs : &kEngine; }

OSStatus nvRecordModel(PrivateData* context, bool searched, SInt16 modelNum, SInt16 language, SInt16 supportPCFAX) {
    OSStatus status = noErr;
    if (!searched) {
        modelNum = 0;
        language = 0;
    } else {
        if (modelNum != 0) context->supportPCFAX = supportPCFAX;
        if (language == 0) {
            modelNum = 0;
            status = kPMModelNotSupported;
        }
    }
    context->sParam.modelNum = modelNum;
    context->sParam.language = language;
    return status;
}

OSStatus nvStartJob(PrivateData* context, PMJobContext jobContext, PMTicketRef jobTicket,
                    PMTicketRef* converterSetup, bool openConnection) {
    const PMContext pmContext = nvPMContext(context);
    CFStringRef format = nullptr;
    OSStatus status = ReadFormat(jobTicket, &format);
    bool raster = false;
    if (status == noErr) {
        raster = IsFormat(format, kPMRasterFormat);
        if (!raster && !IsFormat(format, kPMDataFormat)) status = kPMDocumentFormatNotSupported;
    }
    const SInt32 paperType = ReadSInt32(jobTicket, CFSTR("com.apple.print.PrintSettings.PMPaperType"), 1);
    const SInt32 quality = ReadSInt32(jobTicket, kPMNorvaneQualityKey, 8);
    // A fax job without any number it may dial, or destinations that cannot be kept, ends the job here, before
    // anything is opened or sent.
    if (status == noErr) status = setSParam(jobTicket, &context->sParam);
    SInt32 profileID = 0;
    if (status == noErr) {
        status = PMTicketGetSInt32(jobTicket, kPMTopLevel, kPMTopLevel,
                                   CFSTR("com.apple.print.PrintSettings.PMColorSyncProfileID"), &profileID);
        if (status == kPMKeyNotFound) {
            profileID = 0;
            status = noErr;
        }
    }
    if (status == noErr) {
        status = nvCreateConverterSetup(pmContext, jobTicket, paperType, quality, profileID, converterSetup);
    }
    if (status == noErr && openConnection) status = IOOpen(context->ioProcs, jobContext);
    if (status == noErr && raster) status = nvEngine().startEngine(pmContext, jobContext, paperType, quality);
    if (status != noErr) return status;

    // The bundle's resource map stays open for the job. When the bundle cannot be found there is no map and no
    // resource manager call whose status could be read.
    nvCloseModuleResFile(context);
    if (!nvOpenModuleResFile(context) && context->bundleRef == nullptr) return noErr;
    return ResError();
}

// ---- Entry points -------------------------------------------------------------------------------------------------

#if !defined(NI_TRANSPORT_APPLETALK)
OSStatus CreatePrinterBrowserModuleInfo(CFStringRef connectionType, CFArrayRef* printerBrowserInfo) {
    CFDataRef icon = nullptr;
    OSStatus status = StartBrowserInfo(connectionType, CFSTR("USB"), printerBrowserInfo, &icon);
    if (status != noErr) return status;
    CFMutableArrayRef list = CFArrayCreateMutable(kCFAllocatorDefault, Color_ModelCount, &kCFTypeArrayCallBacks);
    if (list == nullptr) status = memFullErr;
    for (CFIndex i = 0; i < Color_ModelCount && status == noErr; ++i) {
        CFMutableDictionaryRef entry = CFDictionaryCreateMutable(kCFAllocatorDefault, 4, &kCFTypeDictionaryKeyCallBacks,
                                                                 &kCFTypeDictionaryValueCallBacks);
        if (entry == nullptr) {
            status = memFullErr;
            break;
        }
        CFDictionarySetValue(entry, CFSTR("Printer Browser Kind"), CFSTR("Norvane Ink 1.25"));
        CFDictionarySetValue(entry, CFSTR("Printer Browser Info"), CFSTR("LZ-3400 series"));
        CFDictionarySetValue(entry, CFSTR("Printer Browser DeviceID"), Color_Model[i]);
        CFDictionarySetValue(entry, CFSTR("Printer Browser Icons"), icon);
        CFArrayAppendValue(list, entry);
        CFRelease(entry);
    }
    CFRelease(icon);
    // A list that could not be completed is not handed out with the failure: the caller would own it unawares.
    if (status != noErr) {
        if (list != nullptr) CFRelease(list);
        return status;
    }
    *printerBrowserInfo = list;
    return noErr;
}

OSStatus Initialize(CFDataRef, PMJobContext jobContext, const PMIOProcs* pmIOProcs,
                    PMNotificationProcPtr pmNotificationProc, PMContext* pmContext) {
    if (pmContext == nullptr) return paramErr;
    auto* context = reinterpret_cast<PrivateData*>(NewPtrClear(sizeof(PrivateData)));
    OSStatus status = context != nullptr ? noErr : memFullErr;
    if (status == noErr) {
        if (pmIOProcs != nullptr) context->ioProcs = *pmIOProcs;
        context->notifyProc = pmNotificationProc;
        context->jobCntxt = jobContext;
        context->abort = 0;
        context->imageRefArray = CFArrayCreateMutable(kCFAllocatorDefault, 0, &kCFTypeArrayCallBacks);
        if (context->imageRefArray == nullptr) status = memFullErr;
        context->isCoverOpen = context->isPaperJam = context->isPaperOut = context->isBusy = context->isIdle = 0;
    }
    if (status != noErr && context != nullptr) {
        DisposePtr(reinterpret_cast<Ptr>(context));
        context = nullptr;
    }
    *pmContext = nvPMContext(context);
    return status;
}
#endif

OSStatus CreatePrintingDialogExtensionsPaths(PMContext pmContext, CFArrayRef* pdePaths) {
    PrivateData* context = nvContext(pmContext);
    if (context == nullptr) return kPMNoContext;
    if (pdePaths == nullptr) return memFullErr;
    CFMutableArrayRef paths = CFArrayCreateMutable(kCFAllocatorDefault, 3, &kCFTypeArrayCallBacks);
    *pdePaths = paths;
    if (paths == nullptr) return memFullErr;
    CFArrayAppendValue(paths, kPDEsPathQuality);
    CFArrayAppendValue(paths, kPDEsPathColorControl);
    if (context->supportPCFAX == 1) {
        SInt32 version = 0;
        const bool newer = Gestalt(gestaltSystemVersion, &version) == noErr && UInt32(version) >= kSystemVersion10_2;
        CFArrayAppendValue(paths, newer ? kPDEsPathOutput : kPDEsPathOutput_P);
    }
    return noErr;
}

OSStatus CreatePrinterTickets(PMContext pmContext, PMTicketRef* printerInfo, PMTemplateRef* pmTemplate) {
    OSStatus status = noErr;
    if (printerInfo != nullptr) status = nvCreatePrinterInfo(pmContext, printerInfo);
    if (status == noErr && pmTemplate != nullptr) {
        status = nvCreatePMTemplate(pmContext, pmTemplate);
        // A failure hands out nothing: the caller would not know to release the printer-info ticket.
        if (status != noErr && printerInfo != nullptr) PMTicketReleaseAndClear(printerInfo);
    }
    return status;
}

namespace {

// The job start of both transports: who the printer is (`identify`), then the engine's job. A job that did not
// start hands out no converter setup: the caller would not know to release it.
template <class Identify>
OSStatus StartJobAfter(PMContext pmContext, PMJobContext jobContext, PMTicketRef jobTicket,
                       PMTicketRef* converterSetup, bool overUsb, Identify identify) {
    PrivateData* context = nvContext(pmContext);
    if (context == nullptr) return kPMNoContext;
    PMTicketRef const callersTicket = converterSetup != nullptr ? *converterSetup : nullptr;
    const OSStatus status = Outermost([&] {
        OSStatus s = identify(context);
        if (s == noErr) s = nvStartJob(context, jobContext, jobTicket, converterSetup, overUsb);
        return s;
    });
    if (status != noErr && converterSetup != nullptr && *converterSetup != callersTicket) {
        PMTicketReleaseAndClear(converterSetup);
    }
    return status;
}

}  // namespace

#if !defined(NI_TRANSPORT_APPLETALK)
OSStatus BeginJob(PMContext pmContext, PMJobContext jobContext, PMTicketRef jobTicket, PMTicketRef* converterSetup) {
    return StartJobAfter(pmContext, jobContext, jobTicket, converterSetup, true,
                         [jobContext](PrivateData* context) { return IdentifyForJob(context, jobContext); });
}
#endif

OSStatus PrintJob(PMContext, PMJobContext, PMTicketRef, const struct PMJobStreamProcs*) {
    return noErr;  // a job in the module's own format sends nothing
}

OSStatus PrintPage(PMContext pmContext, PMJobContext jobContext, PMTicketRef jobTicket,
                   PMJobStreamGetNextBandProcPtr pmJobStreamGetNextBandProc) {
    const SInt16 callersResFile = CurResFile();
    OSStatus status = paramErr;
    if (nvContext(pmContext) != nullptr) {
        status = Outermost([&] {
            CFStringRef format = nullptr;
            OSStatus s = ReadFormat(jobTicket, &format);
            if (s == noErr && !IsFormat(format, kPMRasterFormat)) s = kPMDocumentFormatNotSupported;
            if (s == noErr) s = nvEngine().printPageBands(pmContext, jobContext, jobTicket, pmJobStreamGetNextBandProc);
            return s;
        });
    }
    UseResFile(callersResFile);
    return status;
}

OSStatus CancelJob(PMContext pmContext, PMJobContext) {
    PrivateData* context = nvContext(pmContext);
    if (context == nullptr) return paramErr;
    context->abort = 1;
    return noErr;
}

#if !defined(NI_TRANSPORT_APPLETALK)
OSStatus EndJob(PMContext pmContext, PMJobContext jobContext) {
    PrivateData* context = nvContext(pmContext);
    if (context == nullptr) return paramErr;
    const OSStatus stopped = Outermost([&] { return nvEngine().stopEngine(pmContext); });
    // The connection the job opened is closed even when closing the job failed (its last writes, say): nothing
    // else would ever close it. The first failure is the result.
    const OSStatus closed = IOClose(context->ioProcs, jobContext);
    const OSStatus status = stopped != noErr ? stopped : closed;
    if (status == noErr) context->ioProcs = PMIOProcs{};
    nvCloseModuleResFile(context);
    sdataReleaseDestinations(&context->sParam);
    return status;
}
#endif

OSStatus Terminate(PMContext* pmContext, PMJobContext) {
    if (pmContext == nullptr) return paramErr;
    PrivateData* context = nvContext(*pmContext);
    if (context == nullptr) return noErr;
    // Whatever a failed job left behind goes with the context.
    if (context->engineNCL != nullptr) nvEngine().disposeEngine(*pmContext);
    nvCloseModuleResFile(context);
    sdataReleaseDestinations(&context->sParam);
#if defined(NI_TRANSPORT_APPLETALK)
    CFRelease(context->makeAndModelName);
#endif
    CFRelease(context->imageRefArray);
    DisposePtr(reinterpret_cast<Ptr>(context));
    *pmContext = nullptr;
    return noErr;
}

#if defined(NI_TRANSPORT_APPLETALK)
// ---- The AppleTalk forms -------------------------------------------------------------------------------------------
// The printer is reached by its AppleTalk name over a connection of the module's own: the print system's I/O
// procedures are kept but never used, and every byte goes through the job's writer (DeviceWriter.h).

OSStatus CreatePrinterBrowserModuleInfo(CFStringRef connectionType, CFArrayRef* printerBrowserInfo) {
    CFDataRef icon = nullptr;
    OSStatus status = StartBrowserInfo(connectionType, CFSTR("AppleTalk"), printerBrowserInfo, &icon);
    if (status != noErr) return status;
    // One entry for every printer of the name type; the machine is not told apart by a device id.
    CFMutableDictionaryRef entry = CFDictionaryCreateMutable(kCFAllocatorDefault, 3, &kCFTypeDictionaryKeyCallBacks,
                                                             &kCFTypeDictionaryValueCallBacks);
    if (entry == nullptr) status = memFullErr;
    CFMutableArrayRef list = nullptr;
    if (status == noErr) {
        CFDictionarySetValue(entry, CFSTR("Printer Browser Kind"), CFSTR("Norvane Ink 1.25"));
        CFDictionarySetValue(entry, CFSTR("Printer Browser Info"), CFSTR("Norvane_Ink"));
        CFDictionarySetValue(entry, CFSTR("Printer Browser Icons"), icon);
        list = CFArrayCreateMutable(kCFAllocatorDefault, 1, &kCFTypeArrayCallBacks);
        if (list == nullptr) {
            status = memFullErr;
        } else {
            CFArrayAppendValue(list, entry);
        }
    }
    if (icon != nullptr) CFRelease(icon);
    if (entry != nullptr) CFRelease(entry);
    *printerBrowserInfo = list;
    return status;
}

OSStatus Initialize(CFDataRef printerAddress, PMJobContext jobContext, const PMIOProcs* pmIOProcs,
                    PMNotificationProcPtr pmNotificationProc, PMContext* pmContext) {
    if (pmContext == nullptr) return paramErr;
    auto* context = reinterpret_cast<PrivateData*>(NewPtrClear(sizeof(PrivateData)));
    OSStatus status = context != nullptr ? noErr : memFullErr;
    if (status == noErr) {
        if (pmIOProcs != nullptr) context->ioProcs = *pmIOProcs;
        context->notifyProc = pmNotificationProc;
        context->jobCntxt = jobContext;
        // A name that does not fit is refused, not cut: a cut name could reach another printer.
        status = nvPrinterNameFromAddress(printerAddress, &context->sParam);
    }
    if (status == noErr) {
        context->abort = 0;
        context->imageRefArray = CFArrayCreateMutable(kCFAllocatorDefault, 0, &kCFTypeArrayCallBacks);
        if (context->imageRefArray == nullptr) status = memFullErr;
        context->isCoverOpen = context->isPaperJam = context->isPaperOut = context->isBusy = context->isIdle = 0;
    }
    if (status != noErr && context != nullptr) {
        DisposePtr(reinterpret_cast<Ptr>(context));
        context = nullptr;
    }
    *pmContext = nvPMContext(context);
    return status;
}

OSStatus BeginJob(PMContext pmContext, PMJobContext jobContext, PMTicketRef jobTicket, PMTicketRef* converterSetup) {
    // The connection is not opened here: the engine's first write opens it, with the job header.
    return StartJobAfter(pmContext, jobContext, jobTicket, converterSetup, false,
                         [jobTicket](PrivateData* context) { return IdentifyByName(context, jobTicket); });
}

OSStatus EndJob(PMContext pmContext, PMJobContext) {
    PrivateData* context = nvContext(pmContext);
    if (context == nullptr) return paramErr;
    // Closing the job ends its writer, which writes the last bytes and closes the printer connection.
    const OSStatus status = Outermost([&] { return nvEngine().stopEngine(pmContext); });
    if (status == noErr) context->ioProcs = PMIOProcs{};
    nvCloseModuleResFile(context);
    sdataReleaseDestinations(&context->sParam);
    return status;
}
#endif
