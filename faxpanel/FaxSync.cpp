// The print-settings keys: Sync writes the panel's choices into the job's print settings and reads them back;
// GetSummaryText gives the print dialog's summary line.
#include "FaxPanel.h"

#include <cstdint>

namespace {

CFStringRef Creator() { return CFSTR("com.norvane.printingmanager"); }

PrintOutputContext* Ctx(PMPDEContext context) { return reinterpret_cast<PrintOutputContext*>(context); }

struct Owned {
    CFTypeRef p;
    explicit Owned(CFTypeRef owned) : p(owned) {}
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    ~Owned() { CFRelease(p); }
    CFStringRef str() const { return static_cast<CFStringRef>(p); }
};

void ShowInvalidNumber() {
    if (gShownMessage) HideControl(gShownMessage);
    gShownMessage = nullptr;
    if (gInvalidNumberText) {
        ShowControl(gInvalidNumberText);
        gShownMessage = gInvalidNumberText;
    }
}

CFArrayRef MakeArray(CFStringRef const* values, int n) {
    return CFArrayCreate(kCFAllocatorDefault, reinterpret_cast<const void**>(const_cast<CFStringRef*>(values)), n,
                         &kCFTypeArrayCallBacks);
}

// Write direction. With facsimile chosen, a typed number the panel refuses, or nothing at all to dial, fails the write
// before any key is written: the settings keep what they held, so the job neither goes to paper instead of the fax
// the user chose nor leaves out the refused number without a word, and the print dialog starts no job. Otherwise
// every key but Number first; Number, which tells the printer module which of the others count, only once they are
// all written, so that a failed write never leaves the module reading stale destinations as if they were current.
// The first failure is the result.
OSStatus WriteSettings(PMTicketRef ticket) {
    const SInt32 output = GetControl32BitValue(gOutputPopup);

    // The typed number counts only when the panel takes it and it is not listed already.
    OSStatus status = noErr;
    Owned text(CopyFieldText(&status));
    if (status != noErr) return status;
    Owned cleaned(text.p ? RemoveChara(text.str()) : nullptr);
    if (text.p != nullptr && cleaned.p == nullptr) return memFullErr;
    const bool refused = cleaned.p != nullptr && !DialableNumber(cleaned.str());
    const bool typed = cleaned.p != nullptr && !refused && CompareData(cleaned.str(), 0) == 0;
    const bool nothingToDial = !typed && gFaxbox.empty();
    if (refused || (output == 2 && nothingToDial)) ShowInvalidNumber();
    if (output == 2 && (refused || nothingToDial)) return paramErr;

    status = PMTicketSetSInt32(ticket, Creator(), kPMNorvaneOutputKey(), output, false);
    if (status == noErr && kAddressBookBuild)
        status = PMTicketSetSInt32(ticket, Creator(), kPMNorvaneSelectKey(), GetControl32BitValue(gSelectPopup), false);

    CFStringRef names[kSyncTableSlots] = {};
    CFStringRef numbers[kSyncTableSlots] = {};
    int n = 0;
    for (const auto& [key, entry] : gFaxbox) {
        if (n == kSyncTableSlots) break;  // the commands keep the table within kFaxListLimit
        names[n] = entry.name;
        numbers[n] = entry.number;
        ++n;
    }
    if (status == noErr && n > 0) {
        Owned nameArray(MakeArray(names, n));
        Owned numberArray(MakeArray(numbers, n));
        if (nameArray.p == nullptr || numberArray.p == nullptr) status = memFullErr;
        if (status == noErr)
            status = PMTicketSetCFArray(ticket, Creator(), kPMNorvaneDataBrowserNameKey(),
                                        static_cast<CFArrayRef>(nameArray.p), false);
        if (status == noErr)
            status = PMTicketSetCFArray(ticket, Creator(), kPMNorvaneDataBrowserKey(),
                                        static_cast<CFArrayRef>(numberArray.p), false);
    }
    if (status == noErr && typed)
        status = PMTicketSetCFString(ticket, Creator(), kPMNorvaneStringKey(), cleaned.str(), false);

    if (status != noErr) return status;
    const SInt32 number = typed ? (n > 0 ? 4 : 3) : (n > 0 ? 2 : 1);
    return PMTicketSetSInt32(ticket, Creator(), kPMNorvaneNumberKey(), number, false);
}

void SetFaxControls(bool active) {
    for (ControlRef c : editContl) active ? (void)ActivateControl(c) : (void)DeactivateControl(c);
    gFaxMode = active ? 1 : 0;
}

bool IsNoName(CFTypeRef name) {
    return name == nullptr || CFGetTypeID(name) != CFStringGetTypeID() ||
           CFStringCompare(static_cast<CFStringRef>(name), CFSTR("NULL"), kCFCompareCaseInsensitive) ==
               kCFCompareEqualTo;
}

// Read direction. The list is replaced, not added to, and every number goes through the same checks as Add: the
// limit of the list, the duplicate test and the number check, each refusal with its warning (one per read).
OSStatus ReadSettings(PMTicketRef ticket) {
    SInt32 value = 0;
    if (kAddressBookBuild) {
        const bool present = PMTicketGetSInt32(ticket, kPMTopLevel, kPMTopLevel, kPMNorvaneSelectKey(), &value) == noErr;
        SetControl32BitValue(gSelectPopup, present ? SInt32(SInt16(value & 0xFFFF)) : 1);
        gSelectValue = SInt16(GetControl32BitValue(gSelectPopup));
    }
    if (PMTicketGetSInt32(ticket, kPMTopLevel, kPMTopLevel, kPMNorvaneOutputKey(), &value) == noErr) {
        SetControl32BitValue(gOutputPopup, value);
        ActivateControl(gOutputPopup);
        SetFaxControls(GetControl32BitValue(gOutputPopup) == 2);
    } else {
        ActivateControl(gOutputPopup);
        SetFaxControls(false);
    }
    SInt32 number = 0;
    OSStatus status = PMTicketGetSInt32(ticket, kPMTopLevel, kPMTopLevel, kPMNorvaneNumberKey(), &number);
    if (status != noErr) return status;

    ClearFaxEntries();
    gMessageShown = 0;
    if (number == 3 || number == 4) {
        // The typed number goes back into the field as it is, for the user to see; one the panel would not hand over
        // gets the warning now, and the write refuses it until it is mended.
        CFStringRef typed = nullptr;
        status = PMTicketGetCFString(ticket, kPMTopLevel, kPMTopLevel, kPMNorvaneStringKey(), &typed);
        if (status == noErr && typed != nullptr) {
            SetControlData(gFaxNumberField, kControlEntireControl, kControlEditTextCFStringTag, sizeof typed, &typed);
            Owned cleaned(RemoveChara(typed));
            if (cleaned.p != nullptr && !DialableNumber(cleaned.str())) ShowWarning(gInvalidNumberText);
        }
    }
    if (number == 2 || number == 4) {
        CFArrayRef numbers = nullptr;
        CFArrayRef names = nullptr;
        status = PMTicketGetCFArray(ticket, kPMTopLevel, kPMTopLevel, kPMNorvaneDataBrowserKey(), &numbers);
        // Names are optional: one that is missing, or a name array that is too short, means "no name".
        if (PMTicketGetCFArray(ticket, kPMTopLevel, kPMTopLevel, kPMNorvaneDataBrowserNameKey(), &names) != noErr)
            names = nullptr;
        const CFIndex count = (status == noErr && numbers) ? CFArrayGetCount(numbers) : 0;
        const CFIndex nameCount = names ? CFArrayGetCount(names) : 0;
        for (CFIndex i = 0; i < count; ++i) {
            CFTypeRef element = CFArrayGetValueAtIndex(numbers, i);
            if (element == nullptr || CFGetTypeID(element) != CFStringGetTypeID()) {
                ShowWarning(gInvalidNumberText);
                continue;
            }
            Owned cleaned(RemoveChara(static_cast<CFStringRef>(element)));
            if (cleaned.p == nullptr) {
                status = memFullErr;
                break;
            }
            if (!DialableNumber(cleaned.str())) {
                ShowWarning(gInvalidNumberText);
            } else if (CompareData(cleaned.str(), 0) == 1) {
                ShowWarning(gDuplicateText);
            } else if (gFaxCount >= kFaxListLimit) {
                ShowWarning(gListFullText);
                break;
            } else {
                CFTypeRef name = i < nameCount ? CFArrayGetValueAtIndex(names, i) : nullptr;
                if (!AddFaxEntry(IsNoName(name) ? nullptr : static_cast<CFStringRef>(name), cleaned.str())) {
                    status = memFullErr;
                    break;
                }
            }
        }
    }
    gMessageShown = 0;
    return status;
}

}  // namespace

OSStatus GetTicketRef(PMPrintSession session, CFStringRef name, void** reference) {
    CFTypeRef data = nullptr;
    if (PMSessionGetDataFromSession(session, name, &data) != noErr || data == nullptr ||
        CFGetTypeID(data) != CFNumberGetTypeID())
        return kPMNoSuchEntry;
    // The reference is an address: read it pointer-sized.
    SInt64 value = 0;
    if (!CFNumberGetValue(static_cast<CFNumberRef>(data), kCFNumberSInt64Type, &value) || value == 0)
        return kPMNoSuchEntry;
    *reference = reinterpret_cast<void*>(static_cast<intptr_t>(value));
    return noErr;
}

OSStatus Sync(PMPDEContext context, PMPrintSession session, Boolean reinitializePlugIn) {
    if (context == nullptr || session == nullptr) return -30879;
    PDE_UseResFile useRes(Ctx(context)->resFileRef);
    void* settings = nullptr;
    if (GetTicketRef(session, kPDE_PMPrintSettingsRef, &settings) != noErr) return kPMNoSuchEntry;
    auto ticket = static_cast<PMTicketRef>(settings);
    return reinitializePlugIn ? ReadSettings(ticket) : WriteSettings(ticket);
}

OSStatus GetSummaryText(PMPDEContext context, CFArrayRef* titleArray, CFArrayRef* summaryArray) {
    if (titleArray) *titleArray = nullptr;
    if (summaryArray) *summaryArray = nullptr;
    if (context == nullptr) return kPMInvalidPDEContext;
    PrintOutputContext* ctx = Ctx(context);
    PDE_UseResFile useRes(ctx->resFileRef);
    CFMutableArrayRef titles = CFArrayCreateMutable(kCFAllocatorDefault, 0, &kCFTypeArrayCallBacks);
    CFMutableArrayRef values = CFArrayCreateMutable(kCFAllocatorDefault, 0, &kCFTypeArrayCallBacks);
    if (titles == nullptr || values == nullptr) {
        CFRelease(titles);
        CFRelease(values);
        return memFullErr;
    }
    Owned title(CFBundleCopyLocalizedString(ctx->panelBundle, CFSTR(" Print Output"), CFSTR(" Print Output"), nullptr));
    CFStringRef key = GetControl32BitValue(gOutputPopup) == 2 ? CFSTR(" Facsimile") : CFSTR(" Printer");
    Owned value(CFBundleCopyLocalizedString(ctx->panelBundle, key, key, nullptr));
    if (title.p) CFArrayAppendValue(titles, title.p);
    if (value.p) CFArrayAppendValue(values, value.p);
    if (titleArray) *titleArray = titles;
    else CFRelease(titles);
    if (summaryArray) *summaryArray = values;
    else CFRelease(values);
    return noErr;
}
