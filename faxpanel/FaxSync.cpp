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

// Write direction. Every key but Number first; Number, which tells the printer module which of the others count,
// only once they are all written, so that a failed write never leaves the module reading stale destinations as if
// they were current. The first failure is the result.
OSStatus WriteSettings(PMTicketRef ticket) {
    OSStatus status = PMTicketSetSInt32(ticket, Creator(), kPMNorvaneOutputKey(), GetControl32BitValue(gOutputPopup),
                                        false);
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

    // The typed number counts only when something dialable is left after cleaning and it is not listed already.
    bool typed = false;
    OSStatus readStatus = noErr;
    Owned text(CopyFieldText(&readStatus));
    if (status == noErr) status = readStatus;
    if (text.p) {
        Owned cleaned(RemoveChara(text.str()));
        if (cleaned.p == nullptr) {
            if (status == noErr) status = memFullErr;
        } else if (CFStringGetLength(cleaned.str()) == 0 || CheckNumber(cleaned.str()) == 1) {
            ShowInvalidNumber();
        } else if (CompareData(cleaned.str(), 0) == 0) {
            typed = true;
            if (status == noErr)
                status = PMTicketSetCFString(ticket, Creator(), kPMNorvaneStringKey(), cleaned.str(), false);
        }
    }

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
// limit, the duplicate test and the character check, each refusal with its warning (one per read).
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
    if (number == 3 || number == 4) {
        CFStringRef typed = nullptr;
        status = PMTicketGetCFString(ticket, kPMTopLevel, kPMTopLevel, kPMNorvaneStringKey(), &typed);
        if (status == noErr && typed != nullptr)
            SetControlData(gFaxNumberField, kControlEntireControl, kControlEditTextCFStringTag, sizeof typed, &typed);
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
        gMessageShown = 0;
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
            if (CFStringGetLength(cleaned.str()) == 0 || CheckNumber(cleaned.str()) == 1) {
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
        gMessageShown = 0;
    }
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
