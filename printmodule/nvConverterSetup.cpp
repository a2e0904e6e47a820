// How the print system is to rasterize a job's pages before the module gets them: bands of 512 rows of 32-bit xRGB
// pixels at the job's resolution.
#include "BuildConfig.h"
#include "nvTickets.h"

namespace {

// Builds the converter setup ticket for a job. The resolution follows from the quality passed in
// and the language in the context's job record, so the language must be recorded before the call.
// The ticket is then filled key by key, each step running only while the status is still noErr, so
// the first failure is the one returned.
constexpr SInt16 kFaxLanguage = 10;
constexpr SInt32 kBandHeight = 512;
constexpr SInt32 kPixelFormatXRGB32 = 16;  // 32-bit pixels, an ignored byte then red, green, blue
constexpr SInt32 kPixelLayoutChunky = 2;   // one pixel after the other

}  // namespace

// Dots per inch, used for both directions. The values must agree with Resolution in nvEngine.cpp,
// which computes the page size in dots: at quality 8 a page 612 points wide is 612 x 300 / 72 =
// 2550 dots there.
double nvConversionResolution(SInt16 language, SInt32 quality) {
    double resolution = 150;
    if (quality == 11 || quality == 13 || quality == 15) {
        resolution = 600;
    } else if (quality == 8) {
        resolution = 300;
    }
    // Tested last so that the language overrides the quality: quality 11 with language 10 gives
    // 198, not 600.
    if (language == kFaxLanguage) resolution = 198;
    return resolution;
}

OSStatus nvCreateConverterSetup(PMContext Context, PMTicketRef, SInt32, SInt32 quality, SInt32,
                                PMTicketRef* converterSetup) {
    PrivateData* context = nvContext(Context);
    if (context == nullptr) return paramErr;
    if (converterSetup == nullptr) return kPMNoConverterSetupResult;

    const CFStringRef client = kBuildBundleIdentifierString;
    PMTicketRef ticket = nullptr;
    OSStatus status = PMTicketCreate(kCFAllocatorDefault, kPMConverterSetupTicket, &ticket);
    const double resolution = nvConversionResolution(context->sParam.language, quality);
    if (status == noErr) {
        status = PMTicketSetDouble(ticket, client, CFSTR("com.apple.print.ConverterSetup.PMConversionResHorizontal"),
                                   resolution, true);
    }
    if (status == noErr) {
        // The print system spells this key so.
        status = PMTicketSetDouble(ticket, client, CFSTR("com.apple.print.ConverterSetup.PMConversionResVertcial"),
                                   resolution, true);
    }
    if (status == noErr) {
        status = PMTicketSetBoolean(ticket, client, CFSTR("com.apple.print.ConverterSetup.PMBandingRequested"), true,
                                    true);
    }
    if (status == noErr) {
        status = PMTicketSetSInt32(ticket, client, CFSTR("com.apple.print.ConverterSetup.PMRequiredBandHeight"),
                                   kBandHeight, true);
    }
    if (status == noErr) {
        status = PMTicketSetSInt32(ticket, client, CFSTR("com.apple.print.ConverterSetup.PMPixelFormat"),
                                   kPixelFormatXRGB32, true);
    }
    if (status == noErr) {
        status = PMTicketSetSInt32(ticket, client, CFSTR("com.apple.print.ConverterSetup.PMPixelLayout"),
                                   kPixelLayoutChunky, true);
    }
    // A partly filled ticket is never handed out: on failure it is released and the caller
    // receives null. On success the caller takes over the reference.
    if (status != noErr) PMTicketReleaseAndClear(&ticket);
    *converterSetup = ticket;
    return status;
}
