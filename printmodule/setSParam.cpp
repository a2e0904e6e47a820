#include "setSParam.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include <platform/CoreFoundation.h>

#include "FaxNumberLimit.h"

namespace {

// Print-settings keys read here ("Support.Norvane.Color." + name).
CFStringRef QualityKey() { return CFSTR("Support.Norvane.Color.Quality"); }
CFStringRef ColorModeKey() { return CFSTR("Support.Norvane.Color.ColorMode"); }
CFStringRef BiDirKey() { return CFSTR("Support.Norvane.Color.Bi-Directional"); }
CFStringRef MediaTypeKey() { return CFSTR("Support.Norvane.Color.MediaType"); }
CFStringRef PaperThickKey() { return CFSTR("Support.Norvane.Color.PaperThickness"); }
CFStringRef DocumentKey() { return CFSTR("Support.Norvane.Color.Document"); }
CFStringRef ColorMatchKey() { return CFSTR("Support.Norvane.Color.Color Match"); }
CFStringRef HalfToneKey() { return CFSTR("Support.Norvane.Color.HalfTone"); }
CFStringRef VivacorKey() { return CFSTR("Support.Norvane.Color.Vivacor"); }
CFStringRef VCTBrightnessKey() { return CFSTR("Support.Norvane.Color.VCT_Brightness"); }
CFStringRef VCTContrastKey() { return CFSTR("Support.Norvane.Color.VCT_Contrast"); }
CFStringRef VCTRedKey() { return CFSTR("Support.Norvane.Color.VCT_Red"); }
CFStringRef VCTGreenKey() { return CFSTR("Support.Norvane.Color.VCT_Green"); }
CFStringRef VCTBlueKey() { return CFSTR("Support.Norvane.Color.VCT_Blue"); }
CFStringRef OutputKey() { return CFSTR("Support.Norvane.Color.Output"); }
CFStringRef NumberKey() { return CFSTR("Support.Norvane.Color.Number"); }
CFStringRef DataBrowserKey() { return CFSTR("Support.Norvane.Color.DataBrowser"); }
CFStringRef StringKey() { return CFSTR("Support.Norvane.Color.String"); }

constexpr OSStatus kParamErr = -50;
constexpr OSStatus kMemFullErr = -108;
constexpr int16_t kFaxLanguage = 10;
constexpr int16_t kBandHeight = 512;

SInt32 ReadSInt32(PMTicketRef ticket, CFStringRef key, SInt32 defaultValue) {
    SInt32 value = 0;
    if (PMTicketGetSInt32(ticket, kPMTopLevel, kPMTopLevel, key, &value) != noErr) {
        return defaultValue;
    }
    return value;
}

// Truncates toward zero to a whole number of points; values a 32-bit number cannot hold are clamped first.
int32_t TruncPoints(double v) {
    if (std::isnan(v)) {
        return 0;
    }
    if (v >= static_cast<double>(std::numeric_limits<int32_t>::max())) {
        return std::numeric_limits<int32_t>::max();
    }
    if (v <= static_cast<double>(std::numeric_limits<int32_t>::min())) {
        return std::numeric_limits<int32_t>::min();
    }
    return static_cast<int32_t>(v);
}

prRect TruncRect(const PMRect& r) {
    return prRect{static_cast<int16_t>(TruncPoints(r.top)), static_cast<int16_t>(TruncPoints(r.left)),
                  static_cast<int16_t>(TruncPoints(r.bottom)), static_cast<int16_t>(TruncPoints(r.right))};
}

// (difference truncated to points) x scale / 72, truncated toward zero.
int64_t Scaled(double from, double to, int64_t scale) {
    return static_cast<int64_t>(TruncPoints(to - from)) * scale / 72;
}

// The unadjusted paper and page rectangles of the job's paper-info ticket; each step runs only when the previous
// one succeeded, and a rectangle that cannot be read stays all zero.
void ReadGeometry(PMTicketRef jobTicket, PMRect* paper, PMRect* page) {
    *paper = PMRect{0, 0, 0, 0};
    *page = PMRect{0, 0, 0, 0};
    PMTicketRef printSettings = nullptr;
    PMTicketRef paperInfo = nullptr;
    OSStatus status = PMTicketGetTicket(jobTicket, kPMPrintSettingsTicket, kPMTopLevel, &printSettings);
    if (status == noErr) {
        status = PMTicketGetTicket(printSettings, kPMPaperInfoTicket, kPMTopLevel, &paperInfo);
    }
    if (status == noErr) {
        status = PMTicketGetPMRect(paperInfo, kPMTopLevel, kPMTopLevel,
                                   CFSTR("com.apple.print.PaperInfo.PMUnadjustedPaperRect"), paper);
        if (status != noErr) {
            *paper = PMRect{0, 0, 0, 0};
        }
    }
    if (status == noErr) {
        status = PMTicketGetPMRect(paperInfo, kPMTopLevel, kPMTopLevel,
                                   CFSTR("com.apple.print.PaperInfo.PMUnadjustedPageRect"), page);
        if (status != noErr) {
            *page = PMRect{0, 0, 0, 0};
        }
    }
}

int16_t MediaCode(SInt32 mediaType) {
    switch (mediaType) {
        case 2: return 1;
        case 3: return 3;
        case 4: return 2;
        case 5: return 4;
        case 6: return 5;
        default: return 0;
    }
}

int16_t AdjustmentByte(SInt32 value) { return static_cast<int16_t>(static_cast<uint8_t>(value)); }

// A fax number becomes part of the dial command ESC "DIALNUM[" number "]" LF. It can be dialled only when it converts
// to Mac Roman completely, every byte is printable ASCII other than ']', so that it can neither end nor escape the
// command, and it is no longer than a machine takes. The slot then holds a copy made from exactly the checked bytes.
// An empty text is no number at all.
enum class Dialable { Yes, Empty, No };

Dialable CopyDialableNumber(CFTypeRef value, CFStringRef* copy, OSStatus* status) {
    *copy = nullptr;
    if (value == nullptr || CFGetTypeID(value) != CFStringGetTypeID()) {
        return Dialable::No;
    }
    CFStringRef number = static_cast<CFStringRef>(value);
    const CFIndex length = CFStringGetLength(number);
    if (length <= 0) {
        return Dialable::Empty;
    }
    if (length > kFaxNumberMaxLength) {
        return Dialable::No;
    }
    // Mac Roman has one byte per character: length + 1 bytes hold a complete conversion.
    std::vector<char> bytes(static_cast<size_t>(length) + 1, '\0');
    if (!CFStringGetCString(number, bytes.data(), static_cast<CFIndex>(bytes.size()), kCFStringEncodingMacRoman)) {
        return Dialable::No;
    }
    if (std::strlen(bytes.data()) != static_cast<size_t>(length)) {
        return Dialable::No;  // an embedded NUL, or fewer bytes than characters
    }
    for (CFIndex i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[static_cast<size_t>(i)]);
        if (c < 0x20 || c > 0x7E || c == ']') {
            return Dialable::No;
        }
    }
    *copy = CFStringCreateWithCString(kCFAllocatorDefault, bytes.data(), kCFStringEncodingMacRoman);
    if (*copy == nullptr) {
        *status = kMemFullErr;
    }
    return Dialable::Yes;
}

// Fills the destination slots and their count. A number that cannot be dialled, or more numbers than the record
// keeps, refuse the whole job (-50) with nothing stored, so that no recipient is left out without a word; empty
// texts are passed over. An allocation failure gives -108.
int FillDestinations(PMTicketRef jobTicket, SInt32 number, sdata* sParam, OSStatus* status) {
    int stored = 0;
    auto take = [&](CFTypeRef value) {
        if (*status != noErr) {
            return;
        }
        CFStringRef copy = nullptr;
        const Dialable dialable = CopyDialableNumber(value, &copy, status);
        if (dialable == Dialable::Empty || *status != noErr) {
            return;
        }
        if (dialable == Dialable::No || stored >= kSdataMaxFaxNumbers) {
            if (copy != nullptr) {
                CFRelease(copy);
            }
            *status = kParamErr;
            return;
        }
        sParam->address[stored].length = static_cast<int32_t>(CFStringGetLength(copy));
        sParam->address[stored].faxnum = copy;
        ++stored;
    };
    if (number == 2 || number == 4) {
        CFArrayRef list = nullptr;
        if (PMTicketGetCFArray(jobTicket, kPMTopLevel, kPMTopLevel, DataBrowserKey(), &list) == noErr &&
            list != nullptr) {
            const CFIndex count = CFArrayGetCount(list);
            for (CFIndex i = 0; i < count; ++i) {
                take(static_cast<CFTypeRef>(CFArrayGetValueAtIndex(list, i)));
            }
        }
    }
    if (number == 3 || number == 4) {
        CFStringRef typed = nullptr;
        if (PMTicketGetCFString(jobTicket, kPMTopLevel, kPMTopLevel, StringKey(), &typed) == noErr) {
            take(typed);
        }
    }
    if (*status == kParamErr) {
        sdataReleaseDestinations(sParam);  // nothing of a refused list is kept
        return 0;
    }
    sParam->addressCount = stored;
    if (stored < kSdataAddressSlots) {
        sParam->address[stored].length = 0;
        sParam->address[stored].faxnum = nullptr;
    }
    return stored;
}

}  // namespace

const osxp paperCheckTable_QNM[23] = {
    {272, 600, 420},  {263, 807, 448},  {37, 900, 465},   {43, 695, 472},  {265, 720, 480},  {91, 1107, 495},
    {20, 1140, 495},  {70, 699, 496},   {27, 1040, 520},  {73, 1107, 567}, {273, 841, 600},  {266, 960, 600},
    {256, 860, 608},  {264, 1020, 660}, {82, 945, 699},   {11, 992, 700},  {28, 1082, 765},  {34, 1182, 832},
    {13, 1215, 860},  {7, 1260, 870},   {9, 1403, 992},   {1, 1320, 1020}, {5, 1680, 1020},
};

const osxp paperCheckTable_QNL[19] = {
    {263, 807, 448},  {37, 900, 465},   {43, 695, 472},  {265, 720, 480},  {270, 1107, 495}, {20, 1140, 495},
    {27, 1040, 520},  {271, 1107, 567}, {266, 960, 600}, {261, 860, 608},  {264, 1020, 660}, {11, 992, 700},
    {28, 1082, 765},  {34, 1182, 832},  {13, 1215, 860}, {7, 1260, 870},   {9, 1403, 992},   {1, 1320, 1020},
    {5, 1680, 1020},
};

const osxp paperCheckTable_QR6[19] = {
    {263, 807, 448},  {37, 900, 465},   {43, 695, 472},  {266, 720, 480},  {270, 1107, 495}, {20, 1140, 495},
    {27, 1040, 520},  {271, 1107, 567}, {265, 840, 600}, {261, 860, 608},  {264, 1020, 660}, {11, 992, 700},
    {28, 1082, 765},  {34, 1182, 832},  {13, 1215, 860}, {7, 1260, 870},   {9, 1403, 992},   {1, 1320, 1020},
    {5, 1680, 1020},
};

#if defined(NI_CORE_QNL)
const osxp* const paperCheckTable = paperCheckTable_QNL;
const int paperCheckTableRows = 19;
#elif defined(NI_CORE_QR6)
const osxp* const paperCheckTable = paperCheckTable_QR6;
const int paperCheckTableRows = 19;
#else
const osxp* const paperCheckTable = paperCheckTable_QNM;
const int paperCheckTableRows = 23;
#endif

int16_t checkSendPaperIn(const osxp* table, int rows, int16_t height, int16_t width) {
    for (int i = 0; i < rows; ++i) {
        if (height <= table[i].Height && width <= table[i].Width) {
            return table[i].selNum;
        }
    }
    return 5;
}

int16_t checkSendPaper(const void* /*name*/, int16_t height, int16_t width, const void* /*offset*/) {
    return checkSendPaperIn(paperCheckTable, paperCheckTableRows, height, width);
}

OSStatus setSParam(PMTicketRef jobTicket, sdata* sParam) {
    if (sParam == nullptr) {
        return kParamErr;
    }
    OSStatus status = noErr;
    // The previous job's destinations are not used any more.
    sdataReleaseDestinations(sParam);

    // 1. Quality: mode and job resolution.
    const SInt32 quality = ReadSInt32(jobTicket, QualityKey(), 8);
    int32_t resolution;
    switch (quality) {
        case 8: sParam->mode = 1; resolution = 300; break;
        case 13: sParam->mode = 2; resolution = 600; break;
        case 15: sParam->mode = 3; resolution = 600; break;
        case 11: sParam->mode = 4; resolution = 600; break;
        default: sParam->mode = 0; resolution = 150; break;
    }
    sParam->bandHeight = kBandHeight;

    // 2. Printer or fax.
    const SInt32 output = ReadSInt32(jobTicket, OutputKey(), 1);
    const SInt32 number = ReadSInt32(jobTicket, NumberKey(), 1);
    const bool fax = output == 2 && number != 1;
    if (fax) {
        sParam->language = kFaxLanguage;
        resolution = 198;
    } else {
        sParam->language = 0;
    }

    // 3. Geometry: paper size in 1/120 inch, rectangles in points, page in dots at the job resolution.
    PMRect paper;
    PMRect page;
    ReadGeometry(jobTicket, &paper, &page);
    sParam->paperWidth = static_cast<int16_t>(Scaled(paper.left, paper.right, 120));
    sParam->paperHeight = static_cast<int16_t>(Scaled(paper.top, paper.bottom, 120));
    sParam->pPrint.prStl.iPageH = sParam->paperWidth;
    sParam->pPrint.prStl.iPageV = sParam->paperHeight;
    sParam->pPrint.rPaper = TruncRect(paper);
    sParam->pPrint.prInfo.rPage = TruncRect(page);
    sParam->pPrint.prInfo.iHRes = 72;
    sParam->pPrint.prInfo.iVRes = 72;
    sParam->graySLen = static_cast<int16_t>(Scaled(page.left, page.right, resolution));
    int64_t pageDots = Scaled(page.top, page.bottom, resolution);
    if (pageDots < 0) {
        pageDots = 0;  // an upside-down page has no bands
    }
    const int64_t bands = pageDots / sParam->bandHeight;
    const int64_t rest = pageDots - bands * sParam->bandHeight;
    if (rest != 0) {
        sParam->bandTotal = static_cast<int16_t>(bands + 1);
        sParam->lastBandH = static_cast<int16_t>(rest);
    } else {
        sParam->bandTotal = static_cast<int16_t>(bands);
        sParam->lastBandH = sParam->bandHeight;
    }
    sParam->margin = 0;
    sParam->offset = 0;
    sParam->tempOrApple = 0;
    sParam->tray = 0;

    // 4. Colour or mono; a fax is always mono.
    const SInt32 colorMode = ReadSInt32(jobTicket, ColorModeKey(), 3);
    sParam->colorOrMono = (colorMode == 3 && !fax) ? 1 : 0;

    // 5, 6. Media, thickness, print direction.
    const int16_t media = MediaCode(ReadSInt32(jobTicket, MediaTypeKey(), 1));
    const SInt32 thickness = ReadSInt32(jobTicket, PaperThickKey(), 1);
    const SInt32 biDirectional = ReadSInt32(jobTicket, BiDirKey(), 1);

    // 7. Fax destinations.
    if (fax) {
        const int stored = FillDestinations(jobTicket, number, sParam, &status);
        if (status == noErr && stored == 0) {
            status = kParamErr;  // nothing to dial: the job must not start
        }
    } else {
        sParam->address[0].length = 0;
        sParam->address[0].faxnum = nullptr;
        sParam->addressCount = 0;
    }

    // 8. Settings words.
    int16_t* printX = sParam->pPrint.printX;
    printX[0] = checkSendPaper(nullptr, sParam->paperHeight, sParam->paperWidth, nullptr);
    printX[12] = 0;
    printX[4] = sParam->mode;
    printX[7] = media;
    // Unsigned, so that no value of the ticket can overflow; the same bits as the signed form.
    printX[10] = static_cast<int16_t>(0x39 + (((static_cast<uint32_t>(thickness) - 1u) * 2u) & 6u));

    // 9. Option word.
    const SInt32 document = ReadSInt32(jobTicket, DocumentKey(), 1);
    const SInt32 colorMatch = ReadSInt32(jobTicket, ColorMatchKey(), 1);
    const SInt32 halfTone = ReadSInt32(jobTicket, HalfToneKey(), 1);
    const SInt32 vivacor = ReadSInt32(jobTicket, VivacorKey(), 0);
    int option = document == 2 ? 8 : document == 3 ? 12 : 4;
    if (biDirectional == 1) option |= 0x10;
    if (colorMatch == 2) option |= 0x80;
    if (colorMatch == 3) option |= 0x100;
    if (halfTone != 2) option |= 0x200;
    if (vivacor == 1) option |= 0x400;
    printX[11] = static_cast<int16_t>(option);

    // 10. Colour adjustment bytes (8-bit two's complement) and the fixed words.
    const int16_t brightness = AdjustmentByte(ReadSInt32(jobTicket, VCTBrightnessKey(), 0));
    const int16_t contrast = AdjustmentByte(ReadSInt32(jobTicket, VCTContrastKey(), 0));
    const int16_t red = AdjustmentByte(ReadSInt32(jobTicket, VCTRedKey(), 0));
    const int16_t green = AdjustmentByte(ReadSInt32(jobTicket, VCTGreenKey(), 0));
    const int16_t blue = AdjustmentByte(ReadSInt32(jobTicket, VCTBlueKey(), 0));
    printX[1] = static_cast<int16_t>((contrast << 8) | brightness);
    printX[2] = static_cast<int16_t>((green << 8) | red);
    printX[3] = static_cast<int16_t>(blue + 0x200);
    printX[13] = 514;
    printX[17] = 100;
    return status;
}
