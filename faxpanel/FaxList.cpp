// The destination list and the number entry: the table and the list view that mirrors it, the number checks every
// way of adding uses, the key filter of the fax-number field, the list's callbacks and the application event
// handler with the Add, Delete, Address Book and popup commands.
#include "FaxPanel.h"

#include <string>

namespace {

// Gives the string's UTF-16 units, so a character outside the 16-bit range counts as two. A null
// string comes back empty, which is why callers test for emptiness or length rather than for null.
std::u16string Chars(CFStringRef s) {
    if (s == nullptr) return {};
    std::u16string out(static_cast<size_t>(CFStringGetLength(s)), u'\0');
    if (!out.empty()) CFStringGetCharacters(s, CFRangeMake(0, CFIndex(out.size())), reinterpret_cast<UniChar*>(out.data()));
    return out;
}

// A null on either side equals nothing, not even another null.
bool SameNumber(CFStringRef a, CFStringRef b) {
    return a && b && CFStringCompare(a, b, kCFCompareCaseInsensitive) == kCFCompareEqualTo;
}

// The table entry a list item belongs to; end() for an item that is not (or no longer) listed.
std::map<UInt16, faxbox>::iterator EntryOf(DataBrowserItemID item) {
    // Compares addresses and never dereferences the item, so an id whose memory is already freed
    // can be looked up too. The walk is linear over a table the commands keep to 99 entries.
    for (auto it = gFaxbox.begin(); it != gFaxbox.end(); ++it)
        if (reinterpret_cast<DataBrowserItemID>(it->second.item) == item) return it;
    return gFaxbox.end();
}

void FreeEntry(faxbox& entry) {
    if (FaxListItem* item = entry.item) {
        CFRelease(item->name);
        CFRelease(item->number);
        DisposePtr(reinterpret_cast<Ptr>(item));
    }
    CFRelease(entry.name);
    CFRelease(entry.number);
    // Clears the pointers but leaves the slot in the table, so the caller still has to erase it.
    // Until then EntryOf cannot match the freed address.
    entry = faxbox{};
}

// After 65536 additions the 16-bit key comes round again: give the entries fresh keys in their order first, so that
// no entry is overwritten and the order of addition is kept.
void RenumberIfTaken() {
    // The next key wraps from 65535 to 0. With keys 0, 7 and 65535 in use and the next key back at
    // 0, the entries become 0, 1 and 2 and the next key is 3.
    if (gFaxbox.count(gNextFaxKey) == 0) return;
    std::map<UInt16, faxbox> renumbered;
    UInt16 key = 0;
    for (auto& [old, entry] : gFaxbox) {
        // The item carries a copy of its entry's key, so both have to change together.
        if (entry.item) entry.item->key = key;
        renumbered.emplace(key++, entry);
    }
    // The entries were copied as plain pointers, so the swap hands the references over. The old
    // map then goes away without releasing anything, because faxbox has no destructor.
    gFaxbox.swap(renumbered);
    gNextFaxKey = key;
}

void EmptyField() {
    const char nothing = 0;
    // A size of 0 sets the text to empty; the byte only supplies a valid address.
    SetControlData(gFaxNumberField, kControlEntireControl, kControlEditTextTextTag, 0, &nothing);
    Draw1Control(gFaxNumberField);
}

void HideShownMessage() {
    if (gShownMessage) HideControl(gShownMessage);
    gShownMessage = nullptr;
}

// Replaces whatever message is showing, unlike ShowWarning, which keeps the first one of a drop or
// read.
void ShowAddWarning(ControlRef text) {
    HideShownMessage();
    if (text == nullptr) return;
    ShowControl(text);
    gShownMessage = text;
}

void AddCommand() {
    // StopAlert finds its alert through the current resource file, and this runs from the event
    // handler, where the panel's file is not otherwise current.
    PDE_UseResFile useRes(gPanelResFile);
    HideShownMessage();
    CFStringRef typed = CopyFieldText();
    if (typed == nullptr) return;
    CFStringRef cleaned = RemoveChara(typed);
    CFRelease(typed);
    if (cleaned == nullptr) return;
    // Nothing left after cleaning, a character no machine dials, or too long: refused with the warning, never listed.
    if (!DialableNumber(cleaned)) {
        // The order of the tests decides the message: a number that is already listed is reported
        // as a duplicate even when the list is full. CompareData gets 0 because the field still
        // holds this very number, and with 1 it would match itself.
        ShowAddWarning(gInvalidNumberText);
    } else if (CompareData(cleaned, 0) == 1) {
        StopAlert(kALRTDuplicate, nullptr);
    } else if (gFaxCount >= kFaxListLimit) {
        StopAlert(kALRTListFull, nullptr);
    } else {
        AddFaxEntry(nullptr, cleaned);
    }
    CFRelease(cleaned);
    // The field is emptied after a refusal as well as after an addition; only the early returns
    // above leave it alone.
    EmptyField();
}

void DeleteCommand() {
    HideShownMessage();
    DataBrowserItemUPP remove = NewDataBrowserItemUPP(MyDataBrowserRemoveItem);
    // Calls MyDataBrowserRemoveItem for each selected line, which removes the line together with
    // its table entry.
    ForEachDataBrowserItem(gFaxList, kDataBrowserNoItem, false, kDataBrowserItemIsSelected, remove, nullptr);
    DisposeDataBrowserItemUPP(remove);
    DeactivateControl(gDeleteButton);
}

void AddressBookCommand() {
    CFURLRef app = CFURLCreateWithFileSystemPath(kCFAllocatorDefault, CFSTR("/Applications/Address Book.app"),
                                                 kCFURLPOSIXPathStyle, true);
    if (app) LSOpenCFURLRef(app, nullptr);
    CFRelease(app);
}

void SetFaxMode(bool fax) {
    for (ControlRef c : editContl) fax ? (void)ActivateControl(c) : (void)DeactivateControl(c);
    // MyItemNotification reads this flag, so that selecting a line in printer mode does not switch
    // the Delete button on.
    gFaxMode = fax ? 1 : 0;
}

void JapaneseKeyboard() {
    const long keyScript = GetScriptManagerVariable(smKeyScript);
    if (GetScriptVariable(short(keyScript), smScriptLang) != langJapanese) return;
    // KeyScript is called only when both settings were accepted; a failure of the first also skips
    // the second.
    if (SetScriptVariable(smSystemScript, smScriptKeys, 16385) == noErr &&
        SetScriptVariable(smSystemScript, smScriptIcon, 16385) == noErr)
        KeyScript(-1);
}

}  // namespace

// Stops at the first character outside the set. An empty text returns 0, the same as a good one,
// so DialableNumber tests the length itself.
int CheckNumber(const UniChar* text, CFIndex length) {
    for (CFIndex i = 0; i < length; ++i) {
        const UniChar c = text[i];
        const bool allowed = (c >= '0' && c <= '9') || c == '*' || c == '#' || c == '-' || c == '(' || c == ')' ||
                             c == ' ';
        if (!allowed) return 1;
    }
    return 0;
}

int CheckNumber(CFStringRef number) {
    const std::u16string c = Chars(number);
    return CheckNumber(reinterpret_cast<const UniChar*>(c.data()), CFIndex(c.size()));
}

bool DialableNumber(CFStringRef cleaned) {
    const CFIndex length = cleaned ? CFStringGetLength(cleaned) : 0;
    // Expects the output of RemoveChara. Separators would pass CheckNumber and count towards the
    // length: "(03) 1234-5678" has 14 characters, its cleaned form "0312345678" only 10.
    return length > 0 && length <= kFaxNumberMaxLength && CheckNumber(cleaned) == 0;
}

// Works on the characters themselves rather than on an 8-bit form, so that a character without one is kept (and
// then refused by CheckNumber) instead of being lost.
CFStringRef RemoveChara(CFStringRef number) {
    // '*' and '#' stay, since only the separators are dropped. A null number or one made of
    // separators alone gives an empty string, not null, and DialableNumber then refuses it.
    std::u16string kept;
    for (char16_t c : Chars(number))
        if (c != u' ' && c != u'(' && c != u')' && c != u'-') kept.push_back(c);
    return CFStringCreateWithCharacters(kCFAllocatorDefault, reinterpret_cast<const UniChar*>(kept.data()),
                                        CFIndex(kept.size()));
}

int CompareData(CFStringRef number, int typed) {
    // The table holds cleaned numbers, so the argument must be cleaned too: "03-1234" would not
    // match a listed "031234". Names play no part in the test.
    for (const auto& [key, entry] : gFaxbox)
        if (SameNumber(number, entry.number)) return 1;
    if (typed == 1) {
        CFStringRef text = CopyFieldText();
        CFStringRef cleaned = text ? RemoveChara(text) : nullptr;
        const bool same = SameNumber(number, cleaned);
        CFRelease(cleaned);
        CFRelease(text);
        if (same) return 1;
    }
    return 0;
}

// The whole character code counts: a character whose low byte happens to be a digit is not one.
ControlKeyFilterResult NumericFilter(ControlRef, SInt16*, SInt16* charCode, EventModifiers*) {
    if (charCode == nullptr) return kControlKeyFilterBlockKey;
    const UInt16 c = static_cast<UInt16>(*charCode);
    // Lets through the characters CheckNumber accepts plus the control codes 8, 28 to 31 and 127.
    // It sees keystrokes only; text set by Sync bypasses it, so the number is tested again before
    // it is listed or written.
    const bool pass = (c >= '0' && c <= '9') || c == 8 || (c >= 28 && c <= 31) || c == 32 || c == '#' || c == '(' ||
                      c == ')' || c == '*' || c == '-' || c == 127;
    return pass ? kControlKeyFilterPassKey : kControlKeyFilterBlockKey;
}

OSStatus SetStaticTextText(ControlRef control, ConstStr255Param text, Boolean redraw) {
    if (control == nullptr) return paramErr;
    CFStringRef s = CFStringCreateWithPascalString(kCFAllocatorDefault, text, kCFStringEncodingMacRoman);
    if (s == nullptr) return memFullErr;
    // The data passed is the string reference itself, hence the size of a pointer. The reference
    // created here is released afterwards whether or not the call succeeded.
    const OSStatus status = SetControlData(control, kControlEntireControl, kControlStaticTextCFStringTag, sizeof s, &s);
    CFRelease(s);
    if (status == noErr && redraw) Draw1Control(control);
    return status;
}

void ConfigDataBrowser(ControlRef browser) {
    const CFStringEncoding encoding =
        GetScriptManagerVariable(smRegionCode) == kRegionJapan ? kCFStringEncodingMacJapanese : kCFStringEncodingMacRoman;
    struct ColumnDef {
        DataBrowserPropertyID property;
        UInt16 minWidth, maxWidth;
        SInt16 titleID;
    };
    // Columns are appended in this order, name first. The property ids are what MyGetSetItemData
    // later receives to tell the two apart.
    const ColumnDef columns[] = {{kNameProperty, 120, 180, kSTRNameColumn}, {kNumberProperty, 300, 400, kSTRNumberColumn}};
    for (const ColumnDef& def : columns) {
        DataBrowserListViewColumnDesc column{};
        column.propertyDesc.propertyID = def.property;
        column.propertyDesc.propertyType = kDataBrowserTextType;
        column.propertyDesc.propertyFlags = kDataBrowserListViewSelectionColumn;
        column.headerBtnDesc.version = kDataBrowserListViewLatestHeaderDesc;
        column.headerBtnDesc.minimumWidth = def.minWidth;
        column.headerBtnDesc.maximumWidth = def.maxWidth;
        column.headerBtnDesc.titleOffset = 0;
        CFStringRef title = nullptr;
        if (Handle h = GetResource(NIFourCharCode("STR "), def.titleID)) {
            // The resource is a Pascal string, so the handle must hold the length byte and as many
            // bytes as it announces: a length of 6 needs at least 7. The cast keeps lengths above
            // 127 from turning negative.
            if (GetHandleSize(h) >= 1 && GetHandleSize(h) >= 1 + static_cast<UInt8>((*h)[0]))
                title = CFStringCreateWithPascalString(kCFAllocatorDefault,
                                                       reinterpret_cast<ConstStr255Param>(*h), encoding);
        }
        column.headerBtnDesc.titleString = title;
        column.headerBtnDesc.btnFontStyle.flags = kControlUseFontMask;
        column.headerBtnDesc.btnFontStyle.font = 0;
        column.headerBtnDesc.btnContentInfo.contentType = kControlContentTextOnly;
        AddDataBrowserListViewColumn(browser, &column, kDataBrowserListViewAppendColumn);
        CFRelease(title);
    }
}

void InstallDataBrowserCallbacks(ControlRef browser) {
    DataBrowserCallbacks callbacks;
    InitDataBrowserCallbacks(&callbacks);
    callbacks.v1.itemDataCallback = NewDataBrowserItemDataUPP(MyGetSetItemData);
    callbacks.v1.itemNotificationCallback = NewDataBrowserItemNotificationUPP(MyItemNotification);
    SetDataBrowserCallbacks(browser, &callbacks);
}

OSStatus MyGetSetItemData(ControlRef, DataBrowserItemID item, DataBrowserPropertyID property,
                          DataBrowserItemDataRef itemData, Boolean setValue) {
    // The list is read-only, so requests to store a value are turned down.
    if (setValue) return errDataBrowserPropertyNotSupported;
    auto entry = EntryOf(item);
    if (entry == gFaxbox.end()) return errDataBrowserItemNotFound;
    const FaxListItem* listed = entry->second.item;
    CFStringRef text = nullptr;
    if (property == kNameProperty) text = listed->name;
    else if (property == kNumberProperty) text = listed->number;
    else return errDataBrowserPropertyNotSupported;
    // A typed number has no name in its item, so its name cell stays blank; the "NULL" marker in
    // the table entry is not displayed.
    return text ? SetDataBrowserItemDataText(itemData, text) : noErr;
}

void MyItemNotification(ControlRef, DataBrowserItemID item, DataBrowserItemNotification message) {
    if (message == kDataBrowserItemSelected) {
        if (gFaxMode == 1) {
            ActivateControl(gDeleteButton);
            gDeselectSeen = 0;
            gLastSelectedItem = item;
        }
    } else if (message == kDataBrowserItemDeselected) {
        // When line B is selected before line A reports its deselection, A is neither the last
        // selected item nor a second deselection, so the button stays active for B. The next
        // deselection without a new selection switches it off.
        if (gDeselectSeen == 1 || item == gLastSelectedItem) DeactivateControl(gDeleteButton);
        gDeselectSeen = 1;
    }
}

// The entry goes by the item's own link, so a duplicate number elsewhere in the table, or another name, is never
// taken instead; an item that is not listed changes nothing.
void MyDataBrowserRemoveItem(DataBrowserItemID item, DataBrowserItemState, void*) {
    auto entry = EntryOf(item);
    if (entry == gFaxbox.end()) return;
    // The line leaves the list while its entry still exists, so a callback the list makes during
    // the removal can still find the item.
    RemoveDataBrowserItems(gFaxList, kDataBrowserNoItem, 1, &item, 0);
    // A later item may be allocated at the same address and would otherwise be taken for the last
    // selected one.
    if (gLastSelectedItem == item) gLastSelectedItem = 0;
    FreeEntry(entry->second);
    gFaxbox.erase(entry);
    gFaxCount = SInt32(gFaxbox.size());
}

OSStatus DoAppCommandProcess(EventHandlerCallRef, EventRef event, void*) {
    const UInt32 eventClass = GetEventClass(event);
    const UInt32 kind = GetEventKind(event);
    if (eventClass == kEventClassKeyboard && kind == kEventRawKeyDown) {
        JapaneseKeyboard();
        SetControlData(gFaxNumberField, kControlEntireControl, kControlEditTextKeyFilterTag, sizeof fFilterProc,
                       &fFilterProc);
    } else if (eventClass == kEventClassControl && kind == kEventControlHit) {
        ControlRef hit = nullptr;
        GetEventParameter(event, kEventParamDirectObject, typeControlRef, nullptr, sizeof hit, nullptr, &hit);
        // Controls that were not created are null as well, so a null hit must stop here or it
        // would match one of them and run its command.
        if (hit == nullptr) {
        } else if (hit == gAddButton) {
            AddCommand();
        } else if (hit == gDeleteButton) {
            DeleteCommand();
        } else if (hit == gAddressBookButton) {
            AddressBookCommand();
        } else if (hit == gOutputPopup) {
            const SInt32 value = GetControl32BitValue(gOutputPopup);
            // 2 is fax and 1 is printer; other values leave the controls and the mode as they are.
            if (value == 1 || value == 2) SetFaxMode(value == 2);
        } else if (kAddressBookBuild && hit == gSelectPopup) {
            gSelectValue = SInt16(GetControl32BitValue(gSelectPopup));
        }
    }
    // Returned for handled events too, so that they go on to the other handlers.
    return eventNotHandledErr;
}

bool AddFaxEntry(CFStringRef name, CFStringRef number) {
    if (number == nullptr) return false;
    RenumberIfTaken();
    auto* item = reinterpret_cast<FaxListItem*>(NewPtrClear(sizeof(FaxListItem)));
    // The entry needs a real string here, because Sync puts the entry names into a CFArray that
    // retains its elements. Reading the settings back, Sync takes "NULL" in any letter case as no
    // name.
    CFStringRef entryName = name ? CFStringCreateCopy(kCFAllocatorDefault, name) : CFSTR("NULL");
    CFStringRef entryNumber = CFStringCreateCopy(kCFAllocatorDefault, number);
    CFStringRef itemName = name ? CFStringCreateCopy(kCFAllocatorDefault, name) : nullptr;
    CFStringRef itemNumber = CFStringCreateCopy(kCFAllocatorDefault, number);
    faxbox entry{entryName, entryNumber, item};
    if (item) {
        item->name = itemName;
        item->number = itemNumber;
        item->key = gNextFaxKey;
    }
    if (!item || !entryName || !entryNumber || !itemNumber || (name && !itemName)) {
        if (!item) {
            CFRelease(itemName);
            CFRelease(itemNumber);
        }
        FreeEntry(entry);
        return false;
    }
    // The entry goes into the table before the line goes into the list, because the list asks
    // MyGetSetItemData for its text and that looks the item up in the table.
    gFaxbox.emplace(gNextFaxKey, entry);
    ++gNextFaxKey;
    gFaxCount = SInt32(gFaxbox.size());
    const DataBrowserItemID id = reinterpret_cast<DataBrowserItemID>(item);
    AddDataBrowserItems(gFaxList, kDataBrowserNoItem, 1, &id, 0);
    return true;
}

void ClearFaxEntries() {
    // A count of 0 with no item array removes all lines. This comes first so that the list no
    // longer refers to items when they are freed.
    if (gFaxList) RemoveDataBrowserItems(gFaxList, kDataBrowserNoItem, 0, nullptr, 0);
    for (auto& [key, entry] : gFaxbox) FreeEntry(entry);
    gFaxbox.clear();
    gFaxCount = 0;
    gNextFaxKey = 0;
    gLastSelectedItem = 0;
}

void ShowWarning(ControlRef text) {
    // The first warning wins until the caller sets gMessageShown back to 0: an invalid number
    // followed by a duplicate in one read shows only the invalid-number text.
    if (gMessageShown != 0 || text == nullptr) return;
    ShowControl(text);
    gShownMessage = text;
    gMessageShown = 1;
}

CFStringRef CopyFieldText(OSStatus* status) {
    CFStringRef text = nullptr;
    if (gFaxNumberField == nullptr) return nullptr;
    const OSStatus s =
        GetControlData(gFaxNumberField, kControlEntireControl, kControlEditTextCFStringTag, sizeof text, &text, nullptr);
    if (s != noErr) {
        // Written only on this failure, so the caller has to start it at noErr to tell an
        // unreadable field from an empty one, as WriteSettings does.
        if (status) *status = s;
        return nullptr;
    }
    if (text != nullptr && CFStringGetLength(text) == 0) {
        // The control handed over an owned string, so an empty one is released before null is
        // returned in its place.
        CFRelease(text);
        return nullptr;
    }
    return text;
}
