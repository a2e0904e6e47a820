// The option template with its paper list, and the identification of the connected machine.
#include <algorithm>

#include "BuildConfig.h"
#include "nvTickets.h"

namespace {

// Builds the option template with its paper list and finds the connected machine in the model
// tables. nvCreatePMTemplate leads: it adds the option entries, identifies the machine by device
// id or by the name held in the context, depending on the build, and uses the matched language
// twice, as the Language default and to choose the paper resource. Each paper row, from the
// resource or the built-in table, then becomes a ticket in one list ticket. A shared status runs
// through the template and ticket calls, so a failure skips those after it while the cleanup still
// runs.
constexpr OSStatus kModelNotSupported = -27;
constexpr long kRegionJapan = 14;

// A paper row: the name as a length byte and its characters, then the page and sheet rectangles.
constexpr paper_osx Paper(const char* name, SInt16 top, SInt16 left, SInt16 bottom, SInt16 right, SInt16 ptop,
                          SInt16 pleft, SInt16 pbottom, SInt16 pright) {
    paper_osx row{};
    std::size_t n = 0;
    // Stops at 15 characters because byte 0 is kept for the length. "ZqLetter" gives n = 8:
    // Name[0] is 8 and the text fills Name[1] to Name[8].
    while (name[n] != 0 && n < sizeof row.Name - 1) {
        row.Name[n + 1] = UInt8(name[n]);
        ++n;
    }
    row.Name[0] = UInt8(n);
    row.Page[0] = top;
    row.Page[1] = left;
    row.Page[2] = bottom;
    row.Page[3] = right;
    row.Paper[0] = ptop;
    row.Paper[1] = pleft;
    row.Paper[2] = pbottom;
    row.Paper[3] = pright;
    return row;
}

// One integer option. values does not own its numbers: they live in an array tied to the braces
// that made the entry, so use an entry where it is built and do not return or store a copy.
struct SInt32Entry {
    CFStringRef key;
    std::initializer_list<SInt32> values;
    SInt32 defaultValue;
};

nvModelMatch NoMatch() { return nvModelMatch{0, 0, 0}; }

// i must be below Color_ModelCount, and the Color_ tables must keep the same order, since one
// index reads them all. Index 0 gives modelNum 1, which leaves 0 free to mean no match.
nvModelMatch MatchAt(CFIndex i) {
    return nvModelMatch{SInt16(i + 1), Color_Language[i], Color_supportPCFAX[i]};
}

// One row of a paper resource, from its big-endian bytes.
paper_osx DecodeRow(const UInt8* p) {
    paper_osx row{};
    // The caller must guarantee 32 bytes at p: 16 for the name, 8 for the page and 8 for the
    // sheet. The length byte comes from the data, so it is capped to keep the copy inside Name.
    const std::size_t length = std::min<std::size_t>(p[0], sizeof row.Name - 1);
    row.Name[0] = UInt8(length);
    std::copy(p + 1, p + 1 + length, row.Name + 1);
    // The cast to SInt16 brings back the sign that sheet edges need: bytes FF F4 make 65524, which
    // becomes -12.
    auto be16 = [](const UInt8* q) { return SInt16(UInt16((q[0] << 8) | q[1])); };
    for (int k = 0; k < 4; ++k) {
        row.Page[k] = be16(p + 16 + 2 * k);
        row.Paper[k] = be16(p + 24 + 2 * k);
    }
    return row;
}

PMRect ToPMRect(const SInt16 (&r)[4]) { return PMRect{double(r[0]), double(r[1]), double(r[2]), double(r[3])}; }

// One paper ticket into the list ticket as item index; the first one is also the default paper.
OSStatus AddPaper(PMTemplateRef pmTemplate, PMTicketRef listTicket, const paper_osx& row, UInt32 index) {
    const CFStringRef client = kBuildBundleIdentifierString;
    const CFStringRef paperKey = CFSTR("com.apple.print.TemplateSpecific.PMTemplatePaperInfoTicket");
    PMTicketRef paper = nullptr;
    OSStatus status = PMTicketCreate(kCFAllocatorDefault, CFSTR("com.apple.print.PaperInfoTicket"), &paper);
    CFStringRef name = nullptr;
    if (status == noErr) {
        // Name is not zero-terminated when full, so the text is taken by its length byte, starting
        // after it.
        name = CFStringCreateWithBytes(kCFAllocatorDefault, row.Name + 1, row.Name[0], CFStringGetSystemEncoding(),
                                       false);
        if (name == nullptr) status = memFullErr;
    }
    if (status == noErr) {
        status = PMTicketSetCFString(paper, client, CFSTR("com.apple.print.PaperInfo.PMPaperName"), name, true);
    }
    if (status == noErr) {
        const PMRect page = ToPMRect(row.Page);
        status = PMTicketSetPMRect(paper, client, CFSTR("com.apple.print.PaperInfo.PMUnadjustedPageRect"), &page, true);
    }
    if (status == noErr) {
        const PMRect sheet = ToPMRect(row.Paper);
        status =
            PMTicketSetPMRect(paper, client, CFSTR("com.apple.print.PaperInfo.PMUnadjustedPaperRect"), &sheet, true);
    }
    // Items are numbered from 1. The default is set on the template's paper entry, which therefore
    // has to exist before the first call.
    if (status == noErr && index == 1) status = PMTemplateSetPMTicketDefaultValue(pmTemplate, paperKey, paper);
    if (status == noErr) status = PMTicketSetTicket(listTicket, paper, index);
    PMTicketReleaseAndClear(&paper);
    CFRelease(name);
    return status;
}

#if !defined(NI_TRANSPORT_APPLETALK)
// Opens the I/O connection, reads the device id and searches it; closes what it opened. A failing close becomes
// *closeStatus.
nvModelMatch IdentifyByDeviceID(PrivateData* context, OSStatus* closeStatus) {
    const PMIOProcs& io = context->ioProcs;
    // Nothing was opened on this path, so nothing is closed.
    if (io.PMIOOpenProc == nullptr || io.PMIOOpenProc(context->jobCntxt) != noErr) return NoMatch();
    nvModelMatch match = NoMatch();
    CFTypeRef deviceID = nullptr;
    bool failed = io.PMIOGetAttributeProc == nullptr ||
                  io.PMIOGetAttributeProc(context->jobCntxt, kUSBIOMGetDeviceIDAttribute, &deviceID) != noErr;
    if (!failed) {
        // The I/O module keeps the device id until the connection closes.
        match = nvMatchDeviceID(static_cast<CFStringRef>(deviceID));
        // A language of 0 counts as a failure even if a tag matched, so a close error is not
        // reported on top of it.
        failed = match.language == 0;
    }
    // Once the open has succeeded the close is tried whether or not the id could be read; a
    // missing close procedure counts as an error.
    OSStatus closed = io.PMIOCloseProc != nullptr ? io.PMIOCloseProc(context->jobCntxt) : paramErr;
    if (!failed && closed != noErr) *closeStatus = closed;
    return match;
}
#endif

}  // namespace

// Sheet edges are measured from the corner of the printable area, so their top and left are
// negative. For ZqLetter the sheet is 780 + 12 = 792 points high and 594 + 18 = 612 wide. The
// first row becomes the default paper when this table is used.
const paper_osx PrColorPaperTable[15] = {
    Paper("ZqLetter", 0, 0, 768, 576, -12, -18, 780, 594),
    Paper("ZqLegal", 0, 0, 984, 576, -12, -18, 996, 594),
    Paper("ZqExecutive", 0, 0, 732, 487, -12, -18, 744, 504),
    Paper("ZqA4", 0, 0, 818, 559, -12, -18, 830, 577),
    Paper("ZqA5", 0, 0, 561, 384, -12, -18, 583, 402),
    Paper("ZqB5", 0, 0, 649, 479, -28, -10, 681, 489),
    Paper("ZqC5", 0, 0, 625, 424, -12, -18, 637, 441),
    Paper("ZqCom10", 0, 0, 660, 261, -12, -18, 672, 279),
    Paper("ZqDL", 0, 0, 599, 276, -12, -18, 612, 294),
    Paper("ZqA6", 0, 0, 396, 261, -12, -18, 408, 279),
    Paper("ZqMonarch", 0, 0, 516, 244, -12, -18, 528, 261),
    Paper("Zq3x5", 0, 0, 336, 180, -12, -18, 348, 198),
    Paper("ZqOrgJ", 0, 0, 393, 162, -12, -18, 405, 180),
    Paper("ZqOrgK", 0, 0, 460, 235, -12, -17, 472, 252),
    Paper("ZqOrgK", 0, 0, 588, 360, -12, -18, 600, 378),
};

// Language 3 gives 230 in region 14 and 130 elsewhere. Languages 0 and 1 both get the base id.
SInt16 nvPaperResourceID(SInt16 language, long region) {
    const SInt16 base = region == kRegionJapan ? 228 : 128;
    switch (language) {
        case 2: return SInt16(base + 1);
        case 3: return SInt16(base + 2);
        case 4: return SInt16(base + 3);
        default: return base;
    }
}

std::size_t nvPaperRowCount(std::span<const UInt8> resource) {
    // Besides protecting the two count bytes, this keeps the unsigned size() - 2 below from
    // wrapping round to a huge number.
    if (resource.size() < 2) return 0;
    const std::size_t claimed = std::size_t(resource[0]) << 8 | resource[1];
    // With a count of 20 in a resource of 322 bytes, (322 - 2) / 32 = 10 rows are given. A partial
    // row at the end is dropped by the division.
    return std::min(claimed, (resource.size() - 2) / kPaperRowBytes);
}

// rows must have room for maxRows entries; those past the returned count are left untouched.
std::size_t nvDecodePaperRows(std::span<const UInt8> resource, paper_osx* rows, std::size_t maxRows) {
    const std::size_t count = std::min(nvPaperRowCount(resource), maxRows);
    for (std::size_t i = 0; i < count; ++i) rows[i] = DecodeRow(resource.data() + 2 + i * kPaperRowBytes);
    return count;
}

bool nvPassesTextTest(CFTypeRef text) {
    // The copy itself is not used: the test is whether the conversion fits 254 characters and the
    // terminator.
    char buffer[255];
    return text != nullptr && CFGetTypeID(text) == CFStringGetTypeID() &&
           CFStringGetCString(static_cast<CFStringRef>(text), buffer, sizeof buffer, kCFStringEncodingMacRoman);
}

nvModelMatch nvMatchDeviceID(CFStringRef deviceID) {
    if (!nvPassesTextTest(deviceID)) return NoMatch();
    // The first hit wins, so in Color_Model a tag that is contained in a longer tag must come
    // after it, or the longer one is never reached.
    for (CFIndex i = 0; i < Color_ModelCount; ++i) {
        auto tag = Color_Model[i];
        if (CFStringFind(deviceID, tag, kCFCompareCaseInsensitive).length > 0) return MatchAt(i);
    }
    return NoMatch();
}

nvModelMatch nvMatchModelName(CFStringRef makeAndModelName) {
    if (!nvPassesTextTest(makeAndModelName)) return NoMatch();
    for (CFIndex i = 0; i < Color_ModelCount; ++i) {
        auto tag = Color_Model[i];
        // The search runs the other way round from nvMatchDeviceID: the name is looked for inside
        // the tag. A name that is only part of a tag matches, while one with extra text after the
        // tag does not. An empty name has length 0 and matches nothing.
        if (CFStringFind(tag, makeAndModelName, kCFCompareCaseInsensitive).length > 0) return MatchAt(i);
    }
    return NoMatch();
}

// Overwrites resFile without closing a map already recorded there, so a caller that may hold one
// must save the number first. When the bundle is not found, resFile is left as it was.
bool nvOpenModuleResFile(PrivateData* context) {
    context->bundleRef = CFBundleGetBundleWithIdentifier(kBuildBundleIdentifierString);
    if (context->bundleRef == nullptr) return false;
    const SInt16 refNum = CFBundleOpenBundleResourceMap(context->bundleRef);
    context->resFile = refNum > 0 ? refNum : 0;
    return refNum > 0;
}

void nvCloseModuleResFile(PrivateData* context) {
    // A map number is closed once only: a second close could hit another file that got the same number.
    if (context->bundleRef != nullptr && context->resFile > 0) {
        CFBundleCloseBundleResourceMap(context->bundleRef, context->resFile);
    }
    context->resFile = 0;
}

OSStatus nvCreatePMTemplate(PMContext pmContext, PMTemplateRef* pmTemplate) {
    PrivateData* context = nvContext(pmContext);
    if (context == nullptr) return kPMNoContext;
    if (pmTemplate == nullptr) return paramErr;

    // Built in a local, so the caller's pointer is written only once everything has succeeded.
    PMTemplateRef tmpl = nullptr;
    OSStatus status = PMTemplateCreate(&tmpl);

    // Key, allowed values, default. Each default must also appear among the allowed values, as 8
    // does for quality.
    const SInt32Entry lists[] = {
        {CFSTR("com.apple.print.PrintSettings.PMColorMode"), {1, 2, 3}, 3},
        {kPMNorvaneQualityKey, {8, 13, 15, 11}, 8},
        {kPMNorvaneBiDirKey, {0, 1}, 1},
        {kPMNorvaneMediaTypeKey, {1, 2, 4, 3, 5, 6}, 1},
        {kPMNorvanePaperThickKey, {1, 2, 3, 4}, 1},
        {kPMNorvaneColorModeKey, {3, 2}, 3},
        {kPMNorvaneDocumentKey, {1, 2, 3}, 1},
        {kPMNorvaneColorMatchKey, {1, 2, 3}, 1},
        {kPMNorvaneHalfToneKey, {1, 2}, 1},
        {kPMNorvaneVivacorKey, {0, 1}, 0},
        {kPMNorvaneOutputKey, {1, 2}, 1},
        {kPMNorvaneNumberKey, {1, 2, 3, 4}, 1},
    };
    // Works on the outer tmpl and status by reference. The entry is made first because the default
    // and the constraint are set on it.
    auto addList = [&](const SInt32Entry& e) {
        if (status == noErr) status = PMTemplateMakeEntry(tmpl, e.key, kPMValueSInt32, kPMConstraintList);
        if (status == noErr) status = PMTemplateSetSInt32DefaultValue(tmpl, e.key, e.defaultValue);
        if (status == noErr) {
            status = PMTemplateSetSInt32ListConstraint(tmpl, e.key, UInt32(e.values.size()), std::data(e.values));
        }
    };
    for (const SInt32Entry& e : lists) addList(e);
    // These two entries get a type but no default and no list of values here.
    if (status == noErr) status = PMTemplateMakeEntry(tmpl, kPMNorvaneDataBrowserKey, kPMValueArray, kPMConstraintList);
    if (status == noErr) status = PMTemplateMakeEntry(tmpl, kPMNorvaneStringKey, kPMValueString, kPMConstraintList);
    for (CFStringRef key : {kPMNorvaneVCTBrightnessKey, kPMNorvaneVCTContrastKey, kPMNorvaneVCTRedKey,
                            kPMNorvaneVCTGreenKey, kPMNorvaneVCTBlueKey}) {
        if (status == noErr) status = PMTemplateMakeEntry(tmpl, key, kPMValueSInt32Range, kPMConstraintRange);
        if (status == noErr) status = PMTemplateSetSInt32DefaultValue(tmpl, key, 0);
        if (status == noErr) status = PMTemplateSetSInt32RangeConstraint(tmpl, key, -20, 20);
    }
    addList(SInt32Entry{CFSTR("com.apple.print.PrintSettings.PMPaperSource"), {1}, 1});

    // The machine decides the Language default; one that cannot be identified gets no template.
    OSStatus closeStatus = noErr;
#if defined(NI_TRANSPORT_APPLETALK)
    const nvModelMatch match = nvMatchModelName(context->makeAndModelName);
#else
    const nvModelMatch match = IdentifyByDeviceID(context, &closeStatus);
#endif
    // Without a match the context keeps the supportPCFAX it had.
    if (match.modelNum != 0) context->supportPCFAX = match.supportPCFAX;
    const SInt16 language = match.language;
    if (status == noErr) status = closeStatus;
    // Replaces whatever status came before, so an unidentified machine gives -27 even if an
    // earlier template call or the close failed.
    if (language == 0) status = kModelNotSupported;

    // Must follow the check above: with language 0 the status is already an error, so 0 is never
    // set as a default outside the list 1 to 4.
    addList(SInt32Entry{kPMNorvaneLanguageKey, {1, 2, 3, 4}, language});

    // The step's own map: one a job holds open stays the job's.
    const SInt16 jobResFile = context->resFile;
    context->resFile = 0;
    // The result is not needed: if no map opens and the resource is not found, the built-in table
    // serves.
    nvOpenModuleResFile(context);

    const CFStringRef paperKey = CFSTR("com.apple.print.TemplateSpecific.PMTemplatePaperInfoTicket");
    PMTicketRef listTicket = nullptr;
    if (status == noErr) status = PMTemplateMakeEntry(tmpl, paperKey, kPMValueTicket, kPMConstraintList);
    if (status == noErr) status = PMTicketCreate(kCFAllocatorDefault, kPMTicketList, &listTicket);

    // The paper list: the bundle's resource for the language and region, else the built-in table.
    const SInt16 resourceID = nvPaperResourceID(language, GetScriptManagerVariable(smRegionCode));
    Handle resource = GetResource(kPaperResourceType, resourceID);
    // A list that is there but could not be loaded is a failure, not a reason to offer other papers.
    if (resource == nullptr && ResError() == memFullErr && status == noErr) status = memFullErr;
    std::span<const UInt8> resourceBytes;
    if (resource != nullptr) {
        // Detaching turns the resource into an ordinary handle, which this function then owns and
        // must free with DisposeHandle.
        DetachResource(resource);
        // The span below points straight into the block, so it must stay locked until the last row
        // has been decoded.
        HLock(resource);
        resourceBytes = std::span<const UInt8>(reinterpret_cast<const UInt8*>(*resource),
                                               static_cast<std::size_t>(GetHandleSize(resource)));
    }
    // The table stands in only for a resource that is absent; one that is present with a count of
    // 0 gives no papers. The count is limited to the rows present, which keeps DecodeRow inside
    // the data.
    const std::size_t rowCount = resource != nullptr ? nvPaperRowCount(resourceBytes) : std::size(PrColorPaperTable);
    for (std::size_t i = 0; i < rowCount && status == noErr; ++i) {
        const paper_osx row =
            resource != nullptr ? DecodeRow(resourceBytes.data() + 2 + i * kPaperRowBytes) : PrColorPaperTable[i];
        status = AddPaper(tmpl, listTicket, row, UInt32(i + 1));
    }
    if (resource != nullptr) {
        HUnlock(resource);
        DisposeHandle(resource);
    }

    // The list is attached only after the loop has filled it.
    if (status == noErr) status = PMTemplateSetPMTicketListConstraint(tmpl, paperKey, listTicket);
    PMTicketReleaseAndClear(&listTicket);

    if (status == noErr) {
        *pmTemplate = tmpl;
    } else {
        PMTemplateDelete(&tmpl);
    }
    // Close before restoring: the close acts on the number in resFile, and in the other order it
    // would shut the job's map.
    nvCloseModuleResFile(context);
    context->resFile = jobResFile;
    return status;
}
