// Drops on the destination list: address cards matched against the address book (address-book build) or vCard
// files read by the panel itself (vCard-file build), and the tracking frame both builds draw.
#include "FaxPanel.h"
#include "VCardText.h"

#include <platform/Files.h>

#if !defined(NI_PANEL_VCARD_BUILD)
#include <platform/AddressBook.h>
#endif

#include <string>
#include <vector>

namespace {

struct Owned {
    CFTypeRef p;
    explicit Owned(CFTypeRef owned) : p(owned) {}
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    ~Owned() { CFRelease(p); }
    CFStringRef str() const { return static_cast<CFStringRef>(p); }
};

CFStringRef MakeString(const std::u16string& s) {
    return CFStringCreateWithCharacters(kCFAllocatorDefault, reinterpret_cast<const UniChar*>(s.data()),
                                        CFIndex(s.size()));
}

Rect Grown(const Rect& r) { return Rect{SInt16(r.top - 2), SInt16(r.left - 2), SInt16(r.bottom + 2), SInt16(r.right + 2)}; }

void RemoveFrame(WindowRef window) {
    const Rect frame = Grown(gFaxListRect);
    SetPortWindowPort(window);
    EraseRect(&frame);
    Draw1Control(gFaxList);
}

// The whole data fork of a dropped file, opened read-only. A file above kMaxDropFileBytes is not read: it gets the
// file-too-large warning. False when the file is skipped.
bool ReadDroppedFile(const HFSFlavor& flavor, std::vector<std::uint8_t>& bytes) {
    SInt16 ref = 0;
    if (FSpOpenDF(&flavor.fileSpec, fsRdPerm, &ref) != noErr) return false;
    SInt32 length = 0;
    bool ok = GetEOF(ref, &length) == noErr && length >= 0;
    if (ok && std::size_t(length) > kMaxDropFileBytes) {
        ShowWarning(gFileTooLargeText);
        ok = false;
    }
    if (ok) ok = SetFPos(ref, fsFromStart, 0) == noErr;
    if (ok) {
        bytes.assign(std::size_t(length), 0);
        SInt32 count = length;
        const OSErr e = FSRead(ref, &count, bytes.data());
        ok = e == noErr || e == eofErr;
        bytes.resize(ok ? std::size_t(count) : 0);
    }
    FSClose(ref);
    return ok;
}

// The dropped items' file flavours in order; an item without one is left out. Status of the last flavour read.
OSErr ForEachDroppedFile(DragRef drag, bool (*each)(const HFSFlavor&), OSErr* status) {
    UInt16 items = 0;
    if (OSErr e = CountDragItems(drag, &items); e != noErr) return e;
    for (UInt16 i = 1; i <= items; ++i) {
        DragItemRef item = 0;
        if (GetDragItemReferenceNumber(drag, i, &item) != noErr) continue;
        HFSFlavor flavor{};
        Size size = sizeof flavor;
        *status = GetFlavorData(drag, item, kDragFlavorTypeHFS, &flavor, &size, 0);
        if (*status != noErr || size != Size(sizeof flavor)) continue;
        if (!each(flavor)) return noErr;
    }
    return noErr;
}

// Tests one number and lists it under the name: refused when it holds a character no machine dials, when nothing is
// left of it or too much, when it is listed or typed already, or when the list is full; each refusal shows its
// warning (the first of the drop).
void TestAndAdd(CFStringRef name, CFStringRef number) {
    Owned cleaned(RemoveChara(number));
    if (cleaned.p == nullptr) return;
    if (!DialableNumber(cleaned.str())) {
        ShowWarning(gInvalidNumberText);
    } else if (CompareData(cleaned.str(), 1) == 1) {
        ShowWarning(gDuplicateText);
    } else if (gFaxCount >= kFaxListLimit) {
        ShowWarning(gListFullText);
    } else {
        AddFaxEntry(name, cleaned.str());
    }
}

#if !defined(NI_PANEL_VCARD_BUILD)

// ---- Address-book build -------------------------------------------------------------------------------------------

// The person's fax numbers of the chosen kind, in the book's order; only a person who has none of that kind gets
// those of the other kind (every one, in the card's order). A number of the chosen kind that is refused still rules
// the fallback out, whether or not its warning could be shown in this drop.
void GetFaxNumber(CFStringRef name, ABPersonRef person) {
    Owned phones(ABRecordCopyValue(person, kABPhoneProperty));
    if (phones.p == nullptr) return;
    auto multi = static_cast<ABMultiValueRef>(phones.p);
    CFStringRef chosen = gSelectValue == 2 ? kABPhoneWorkFAXLabel : kABPhoneHomeFAXLabel;
    CFStringRef other = gSelectValue == 2 ? kABPhoneHomeFAXLabel : kABPhoneWorkFAXLabel;
    bool handled = false;
    for (CFIndex i = 0; i < ABMultiValueCount(multi); ++i) {
        Owned label(ABMultiValueCopyLabelAtIndex(multi, i));
        Owned value(ABMultiValueCopyValueAtIndex(multi, i));
        if (label.p == nullptr || value.p == nullptr || CFGetTypeID(value.p) != CFStringGetTypeID()) continue;
        const bool isChosen = CFStringCompare(label.str(), chosen, kCFCompareCaseInsensitive) == kCFCompareEqualTo;
        const bool isOther = CFStringCompare(label.str(), other, kCFCompareCaseInsensitive) == kCFCompareEqualTo;
        if (!isChosen && !isOther) continue;
        if (gFaxCount >= kFaxListLimit) {
            ShowWarning(gListFullText);
            handled = handled || isChosen;
        } else if (isChosen) {
            TestAndAdd(name, value.str());
            handled = true;
        } else {
            addfax.push_back(static_cast<CFStringRef>(CFRetain(value.p)));
        }
    }
    if (!handled) {
        for (CFStringRef number : addfax) {
            if (gFaxCount >= kFaxListLimit) ShowWarning(gListFullText);
            else TestAndAdd(name, number);
        }
    }
    for (CFStringRef number : addfax) CFRelease(number);
    addfax.clear();
}

// The person's name, "first middle last" of those there are; a person with none adds nothing.
void SetFAXnumAndName(ABPersonRef person) {
    std::u16string name;
    for (CFStringRef property : {kABFirstNameProperty, kABMiddleNameProperty, kABLastNameProperty}) {
        Owned part(ABRecordCopyValue(person, property));
        if (part.p == nullptr || CFGetTypeID(part.p) != CFStringGetTypeID() || CFStringGetLength(part.str()) == 0)
            continue;
        std::u16string chars(std::size_t(CFStringGetLength(part.str())), u'\0');
        CFStringGetCharacters(part.str(), CFRangeMake(0, CFIndex(chars.size())), reinterpret_cast<UniChar*>(chars.data()));
        if (!name.empty()) name += u' ';
        name += chars;
    }
    if (name.empty()) return;
    Owned text(MakeString(name));
    if (text.p) GetFaxNumber(text.str(), person);
}

// The first person of the book whose card is this card, decoded the same way; 1 when one matched.
int LookForCFString(const std::u16string& card) {
    Owned people(ABCopyArrayOfAllPeople(ABGetSharedAddressBook()));
    if (people.p == nullptr) return 0;
    auto list = static_cast<CFArrayRef>(people.p);
    for (CFIndex i = 0; i < CFArrayGetCount(list); ++i) {
        auto person = static_cast<ABPersonRef>(CFArrayGetValueAtIndex(list, i));
        Owned data(ABPersonCopyVCardRepresentation(person));
        if (data.p == nullptr) continue;
        auto bytes = static_cast<CFDataRef>(data.p);
        const std::u16string text = DecodeCardText(
            std::span<const std::uint8_t>(CFDataGetBytePtr(bytes), std::size_t(CFDataGetLength(bytes))));
        if (SameCardText(text, card)) {
            SetFAXnumAndName(person);
            return 1;
        }
    }
    return 0;
}

bool DropAddressCards(const HFSFlavor& flavor) {
    std::vector<std::uint8_t> bytes;
    if (!ReadDroppedFile(flavor, bytes)) return true;
    for (const std::u16string& card : CutCards(DecodeCardText(bytes))) LookForCFString(card);
    return true;
}

#else

// ---- vCard-file build -------------------------------------------------------------------------------------------------

// One destination per file: its first fax number under the name of the "FN:" line before it.
void AddFromVCardFile(const std::vector<std::uint8_t>& bytes) {
    if (bytes.size() < 2) return;  // too short to hold a card
    const CardFax fax = FindNameAndFaxnum(DecodeCardText(bytes));
    if (!fax.found) return;
    Owned number(MakeString(fax.number));
    Owned name(fax.name ? MakeString(*fax.name) : nullptr);
    if (number.p == nullptr) return;
    if (CFStringGetLength(number.str()) == 0 || CheckNumber(number.str()) == 1) {
        ShowWarning(gInvalidNumberText);
        return;
    }
    TestAndAdd(name.str(), number.str());
}

bool SetNewDisplay(const HFSFlavor& flavor) {
    std::vector<std::uint8_t> bytes;
    if (ReadDroppedFile(flavor, bytes)) AddFromVCardFile(bytes);
    return true;
}

bool gRefusedName = false;

bool DropVCardFile(const HFSFlavor& flavor) {
    Owned name(CFStringCreateWithPascalString(kCFAllocatorDefault, flavor.fileSpec.name, kCFStringEncodingMacRoman));
    if (name.p == nullptr || CFStringFind(name.str(), CFSTR(".vcf"), kCFCompareCaseInsensitive).location == kCFNotFound) {
        gRefusedName = true;
        return false;  // the rest of the drop is not looked at
    }
    return SetNewDisplay(flavor);
}

#endif

}  // namespace

OSErr MyDragTrackingHandler(DragTrackingMessage message, WindowRef window, void*, DragRef drag) {
    if (gFaxMode != 1) return noErr;
    if (message == kDragTrackingEnterWindow || message == kDragTrackingInWindow) {
        Point mouse{}, global{};
        if (GetDragMouse(drag, &mouse, &global) != noErr) return noErr;
        if (mouse.v >= gFaxListRect.top && mouse.v < gFaxListRect.bottom && mouse.h >= gFaxListRect.left &&
            mouse.h < gFaxListRect.right) {
            const Rect frame = Grown(gFaxListRect);
            SetPortWindowPort(window);
            FrameRect(&frame);
        }
    } else if (message == kDragTrackingLeaveWindow) {
        RemoveFrame(window);
    }
    return noErr;
}

OSErr MyDragReceiveHandler(WindowRef window, void*, DragRef drag) {
    if (gShownMessage) HideControl(gShownMessage);
    gShownMessage = nullptr;
    if (gFaxMode == 0) return badDragFlavorErr;
    RemoveFrame(window);
    OSErr status = noErr;
#if !defined(NI_PANEL_VCARD_BUILD)
    const OSErr counted = ForEachDroppedFile(drag, DropAddressCards, &status);
#else
    gRefusedName = false;
    const OSErr counted = ForEachDroppedFile(drag, DropVCardFile, &status);
    if (gRefusedName) status = badDragFlavorErr;
#endif
    gMessageShown = 0;
    return counted != noErr ? counted : status;
}
