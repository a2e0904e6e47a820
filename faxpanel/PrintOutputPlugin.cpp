// The panel as a plug-in: factory, IUnknown object, the extension table, and the lifecycle entry points Prologue,
// Initialize, Open, Close and Terminate.
#include "FaxPanel.h"

#include <cstring>

// ---- Panel state ----------------------------------------------------------------------------------------------------
SInt32 save = 0;
// The control globals are filled by Initialize and set back to null by Terminate, so outside that
// span they hold no usable control.
ControlRef gOutputPopup = nullptr;
ControlRef gSelectPopup = nullptr;
ControlRef gFaxNumberField = nullptr;
ControlRef gAddButton = nullptr;
ControlRef gDeleteButton = nullptr;
ControlRef gAddressBookButton = nullptr;
ControlRef gFaxList = nullptr;
// Rect order is top, left, bottom, right, so the list is 446 - 266 = 180 high and 480 - 40 = 440
// wide.
Rect gFaxListRect = {266, 40, 446, 480};
SInt32 gFaxCount = 0;
UInt16 gNextFaxKey = 0;
UInt8 gFaxMode = 0;
UInt8 gMessageShown = 0;
SInt16 gSelectValue = 1;
UInt8 gDeselectSeen = 0;
DataBrowserItemID gLastSelectedItem = 0;
ControlRef gListFullText = nullptr;
ControlRef gDuplicateText = nullptr;
ControlRef gInvalidNumberText = nullptr;
ControlRef gFileTooLargeText = nullptr;
ControlRef gShownMessage = nullptr;

std::map<UInt16, faxbox> gFaxbox;
// Initialize registers the fax-related controls here. The output popup and the Delete button are
// left out. The vector only refers to the controls and does not own them.
std::vector<ControlRef> editContl;
// Terminate releases each string in here, so whoever adds one must hand over a reference of its
// own.
std::vector<CFStringRef> addfax;

// -1 means that no resource map is open; InitContext sets the number and Terminate takes it back.
SInt16 gPanelResFile = -1;
EventHandlerRef inHandlerRef = nullptr;
EventHandlerUPP gAppCommandProcess = nullptr;
DragTrackingHandlerUPP gMainTrackingHandler = nullptr;
DragReceiveHandlerUPP gMainReceiveHandler = nullptr;
// Made during static initialization, once per load, whereas the drag and event handler UPPs are
// made anew for each dialog.
ControlKeyFilterUPP fFilterProc = NewControlKeyFilterUPP(NumericFilter);

// These key functions return constant strings, so callers must not release them.
CFStringRef kPMNorvaneOutputKey() { return CFSTR("Support.Norvane.Color.Output"); }
CFStringRef kPMNorvaneSelectKey() { return CFSTR("Support.Norvane.Color.Select"); }
CFStringRef kPMNorvaneNumberKey() { return CFSTR("Support.Norvane.Color.Number"); }
CFStringRef kPMNorvaneDataBrowserKey() { return CFSTR("Support.Norvane.Color.DataBrowser"); }
CFStringRef kPMNorvaneDataBrowserNameKey() { return CFSTR("Support.Norvane.Color.DataBrowserName"); }
CFStringRef kPMNorvaneStringKey() { return CFSTR("Support.Norvane.Color.String"); }
CFStringRef kPMNorvane1200dpiKey() { return CFSTR("Support.Norvane.Color.support1200"); }

namespace {

// ---- Plug-in objects ------------------------------------------------------------------------------------------------
struct IUnknownInstance {
    // Must stay the first member: a COM caller gets only the object's address and reads the table
    // pointer from its start.
    IUnknownVTbl* vtable;  // points at vtableStorage
    // Keeping the table inside the object lets a single DisposePtr free both.
    IUnknownVTbl vtableStorage;
    // Kept so that the last release can unregister the instance under the same factory that
    // registered it.
    CFUUIDRef factoryID;
    SInt32 refCount;
};

// The host calls through the first member here too, but this table is a block of its own, which
// Release must free along with the object.
struct PlugInIntf {
    const PlugInIntfVTable* vtable;
    SInt32 refCount;
};

CFStringRef BundleIdentifier() { return CFStringCreateWithCString(kCFAllocatorDefault, kBuildBundleIdentifier, kCFStringEncodingUTF8); }

// The bundle comes from a Get call, so callers borrow it and must not release it.
CFBundleRef PanelBundle() {
    CFStringRef id = BundleIdentifier();
    CFBundleRef bundle = id ? CFBundleGetBundleWithIdentifier(id) : nullptr;
    CFRelease(id);
    return bundle;
}

// The host's opaque context is simply the address of the PrintOutputContext that Prologue made;
// null stays null, so callers can test the result.
PrintOutputContext* Ctx(PMPDEContext context) { return reinterpret_cast<PrintOutputContext*>(context); }

HRESULT QueryInterface(void* thisPointer, REFIID iid, void** ppv);
UInt32 IUnknownAddRef(void* thisPointer);
UInt32 IUnknownRelease(void* thisPointer);
OSStatus CreatePlugInInterface(PlugInIntf** objPtr);

OSStatus Retain(PMPlugInHeaderInterface* obj) {
    if (obj) ++reinterpret_cast<PlugInIntf*>(obj)->refCount;
    return noErr;
}

// The caller's pointer is cleared even when other references keep the object alive. At zero the
// table goes first, because its address is read out of the object.
OSStatus Release(PMPlugInHeaderInterface** objPtr) {
    if (objPtr == nullptr || *objPtr == nullptr) return noErr;
    auto* intf = reinterpret_cast<PlugInIntf*>(*objPtr);
    *objPtr = nullptr;
    if (--intf->refCount == 0) {
        DisposePtr(reinterpret_cast<Ptr>(const_cast<PlugInIntfVTable*>(intf->vtable)));
        DisposePtr(reinterpret_cast<Ptr>(intf));
    }
    return noErr;
}

OSStatus GetAPIVersion(PMPlugInHeaderInterface*, PMPlugInAPIVersion* versionPtr) {
    if (versionPtr == nullptr) return paramErr;
    *versionPtr = PMPlugInAPIVersion{1, 0, 1, 0};
    return noErr;
}

// Declared early because CreatePlugInInterface puts their addresses in the table before their
// definitions appear.
OSStatus Prologue(PMPDEContext* context, OSType* creator, CFStringRef* userOptionKind, CFStringRef* title,
                  UInt32* maxH, UInt32* maxV);
OSStatus Initialize(PMPDEContext context, PMPDEFlags* flags, PMPDERef ref, ControlRef parentUserPane,
                    PMPrintSession printSession);
OSStatus Open(PMPDEContext context);
OSStatus Close(PMPDEContext context);
OSStatus Terminate(PMPDEContext context, OSStatus status);

// A request for IUnknown returns this same object with one more reference. A request for the panel
// interface builds a separate PlugInIntf with its own count of 1 and leaves this object's count
// alone. Any other id gives null and E_NOINTERFACE.
HRESULT QueryInterface(void* thisPointer, REFIID iid, void** ppv) {
    if (ppv == nullptr) return E_UNEXPECTED;
    CFUUIDRef requested = CFUUIDCreateFromUUIDBytes(kCFAllocatorDefault, iid);
    CFUUIDRef panelInterface = CFUUIDCreateFromString(kCFAllocatorDefault, CFSTR(kPMPDEIntfIDStr));
    HRESULT result;
    if (requested == nullptr || panelInterface == nullptr) {
        *ppv = nullptr;
        result = E_OUTOFMEMORY;
    } else if (CFEqual(requested, IUnknownUUID)) {
        IUnknownAddRef(thisPointer);
        *ppv = thisPointer;
        result = S_OK;
    } else if (CFEqual(requested, panelInterface)) {
        PlugInIntf* intf = nullptr;
        // CreatePlugInInterface sets intf to null when it fails, so the result pointer is null
        // together with the error.
        result = CreatePlugInInterface(&intf) == noErr ? S_OK : E_OUTOFMEMORY;
        *ppv = intf;
    } else {
        *ppv = nullptr;
        result = E_NOINTERFACE;
    }
    CFRelease(requested);
    CFRelease(panelInterface);
    return result;
}

UInt32 IUnknownAddRef(void* thisPointer) {
    if (thisPointer == nullptr) return 0;
    return UInt32(++static_cast<IUnknownInstance*>(thisPointer)->refCount);
}

UInt32 IUnknownRelease(void* thisPointer) {
    if (thisPointer == nullptr) return 0;
    auto* instance = static_cast<IUnknownInstance*>(thisPointer);
    if (instance->refCount <= 0) return 0;
    const SInt32 count = --instance->refCount;
    if (count == 0) {
        // Balances the registration made in PrintOutputPluginFactory. It has to come before the
        // dispose, since factoryID lives in the block being freed.
        CFPlugInRemoveInstanceForFactory(instance->factoryID);
        DisposePtr(reinterpret_cast<Ptr>(instance));
    }
    return UInt32(count);
}

OSStatus CreatePlugInInterface(PlugInIntf** objPtr) {
    auto* table = reinterpret_cast<PlugInIntfVTable*>(NewPtrClear(sizeof(PlugInIntfVTable)));
    // The second allocation is tried only if the first worked, so the one null test below catches
    // a failure of either.
    auto* intf = table ? reinterpret_cast<PlugInIntf*>(NewPtrClear(sizeof(PlugInIntf))) : nullptr;
    if (intf == nullptr) {
        DisposePtr(reinterpret_cast<Ptr>(table));
        *objPtr = nullptr;
        return memFullErr;
    }
    intf->vtable = table;
    // The new object starts with the caller's reference; the matching Release frees it.
    intf->refCount = 1;
    // NewPtrClear zeroed the table, so a slot that is not assigned here stays null.
    table->plugInHeader.Retain = Retain;
    table->plugInHeader.Release = Release;
    table->plugInHeader.GetAPIVersion = GetAPIVersion;
    table->Prologue = Prologue;
    table->Initialize = Initialize;
    table->Sync = Sync;
    table->GetSummaryText = GetSummaryText;
    table->Open = Open;
    table->Close = Close;
    table->Terminate = Terminate;
    *objPtr = intf;
    return noErr;
}

// ---- Entry points ---------------------------------------------------------------------------------------------------
OSStatus Prologue(PMPDEContext* context, OSType* creator, CFStringRef* userOptionKind, CFStringRef* title,
                  UInt32* maxH, UInt32* maxV) {
    PrintOutputContext* ctx = nullptr;
    // InitContext has its own error codes, but the host sees kPMInvalidPDEContext for each of
    // them. On success the context lives until Terminate disposes it.
    if (InitContext(&ctx) != noErr) return kPMInvalidPDEContext;
    PDE_UseResFile useRes(ctx->resFileRef);
    if (context) *context = reinterpret_cast<PMPDEContext>(ctx);
    if (maxH) *maxH = kPanelMaxH;
    if (maxV) *maxV = kPanelMaxV;
    if (title) {
        // The key doubles as the fallback value, so a missing translation still shows "Send Fax".
        // The copied string's reference passes to the caller through title.
        CFStringRef text = CFBundleCopyLocalizedString(ctx->panelBundle, CFSTR("Send Fax"), CFSTR("Send Fax"), nullptr);
        if (text) *title = text;
    }
    if (userOptionKind) *userOptionKind = CFSTR("com.norvane.print.pde.ZqKDOutputKind");
    if (creator) *creator = kPlugInCreator;
    return noErr;
}

// The red warning texts: their own title as their text, pure red, left-justified, hidden until needed.
ControlRef MakeWarningText(SInt16 id, WindowRef window, ControlRef pane) {
    ControlRef c = GetNewControl(id, window);
    if (c == nullptr) return nullptr;
    ControlFontStyleRec style{};
    // The current style is read first and the new flags are OR-ed in below, so font settings from
    // the resource survive the change of colour and justification.
    GetControlData(c, kControlEntireControl, kControlFontStyleTag, sizeof style, &style, nullptr);
    Str255 title;
    GetControlTitle(c, title);
    style.flags = SInt16(style.flags | kControlUseForeColorMask | kControlUseJustMask);
    style.foreColor = RGBColor{65535, 0, 0};
    style.just = teFlushLeft;
    SetControlFontStyle(c, &style);
    // The text a static text control draws is separate from its title, so the title loaded with
    // the resource is copied over.
    SetStaticTextText(c, title, false);
    editContl.push_back(c);
    EmbedControl(c, pane);
    HideControl(c);
    return c;
}

// Unlike MakeWarningText, this does not register the control in editContl; the caller decides that
// with AddFaxControl.
ControlRef MakeShown(SInt16 id, WindowRef window, ControlRef pane) {
    ControlRef c = GetNewControl(id, window);
    if (c == nullptr) return nullptr;
    ShowControl(c);
    EmbedControl(c, pane);
    return c;
}

// A null control is dropped, so a failed creation leaves no empty entry in editContl.
void AddFaxControl(ControlRef c) {
    if (c) editContl.push_back(c);
}

OSStatus Initialize(PMPDEContext context, PMPDEFlags* flags, PMPDERef, ControlRef parentUserPane,
                    PMPrintSession printSession) {
    // The reset comes before the argument check, so entries and counters from an earlier dialog
    // are gone even when this call then fails.
    ClearFaxEntries();
    gFaxCount = 0;
    gNextFaxKey = 0;
    gFaxMode = 0;
    gSelectValue = 1;
    gShownMessage = nullptr;
    PrintOutputContext* ctx = Ctx(context);
    if (ctx == nullptr || printSession == nullptr) return kPMInvalidPDEContext;
    // Without this the vector would keep controls of an earlier window next to the new ones.
    editContl.clear();
    {
        // GetNewControl looks for its resources in the current resource file, so the panel's map
        // has to be current while controls are made. The block's end, or an early return, puts the
        // former file back.
        PDE_UseResFile useRes(ctx->resFileRef);
        void* templateRef = nullptr;
        if (OSStatus s = GetTicketRef(printSession, kPDE_PMJobTemplateRef, &templateRef); s != noErr) return s;
        auto jobTemplate = static_cast<PMTemplateRef>(templateRef);
        WindowRef window = GetControlOwner(parentUserPane);
        // Remembered because Terminate must remove the drag handlers from the same window they
        // were installed on.
        ctx->ownerWindow = window;
        PMTemplateGetSInt32DefaultValue(jobTemplate, kPMNorvane1200dpiKey(), &save);
        ctx->support1200Value = save;

        gListFullText = MakeWarningText(kCNTLListFullText, window, parentUserPane);
        gDuplicateText = MakeWarningText(kCNTLDuplicateText, window, parentUserPane);
        gInvalidNumberText = MakeWarningText(kCNTLInvalidNumberText, window, parentUserPane);
        gFileTooLargeText = MakeWarningText(kCNTLFileTooLargeText, window, parentUserPane);

        gOutputPopup = ctx->outputPopup = MakeShown(kCNTLOutputPopup, window, parentUserPane);
        SetControl32BitMinimum(gOutputPopup, 1);
        SetControl32BitMaximum(gOutputPopup, 2);
        // Cleared first, so a build without the address book leaves both pointers null rather than
        // stale.
        gSelectPopup = ctx->selectPopup = nullptr;
        if (kAddressBookBuild) {
            gSelectPopup = ctx->selectPopup = MakeShown(kCNTLSelectPopup, window, parentUserPane);
            SetControl32BitMinimum(gSelectPopup, 1);
            SetControl32BitMaximum(gSelectPopup, 2);
            AddFaxControl(gSelectPopup);
        }

        // Top, left, bottom, right: a field 188 - 173 = 15 high and 370 - 70 = 300 wide.
        const Rect fieldRect = {173, 70, 188, 370};
        // Null until creation succeeds, so a failure leaves no pointer from an earlier dialog
        // behind.
        gFaxNumberField = ctx->numberField = nullptr;
        if (CreateEditTextControl(window, &fieldRect, nullptr, false, false, nullptr, &gFaxNumberField) == noErr) {
            ctx->numberField = gFaxNumberField;
            AddFaxControl(gFaxNumberField);
            EmbedControl(gFaxNumberField, parentUserPane);
        }

        // The label ids must be consecutive, since the loop takes both ends and every id between
        // them.
        for (SInt16 id = kCNTLLabelFirst; id <= kCNTLLabelLast; ++id) {
            ControlRef label = MakeShown(id, window, parentUserPane);
            AddFaxControl(label);
            Str255 title;
            GetControlTitle(label, title);
            if (label) SetStaticTextText(label, title, false);
        }

        gFaxList = nullptr;
        if (CreateDataBrowserControl(window, &gFaxListRect, kDataBrowserListView, &gFaxList) == noErr) {
            // Columns and callbacks are set up before the list is shown and before Sync runs
            // below.
            ConfigDataBrowser(gFaxList);
            InstallDataBrowserCallbacks(gFaxList);
            ShowControl(gFaxList);
            EmbedControl(gFaxList, parentUserPane);
            AddFaxControl(gFaxList);
        }

        gAddButton = MakeShown(kCNTLAddButton, window, parentUserPane);
        AddFaxControl(gAddButton);
        gDeleteButton = MakeShown(kCNTLDeleteButton, window, parentUserPane);
        // The button starts inactive, in step with a list that was just emptied.
        DeactivateControl(gDeleteButton);
        gAddressBookButton =
            MakeShown(kAddressBookBuild ? kCNTLAddressBookButton : kCNTLAddressBookButtonP, window, parentUserPane);
        AddFaxControl(gAddressBookButton);

        SInt32 output = 1;
        // A failed read sets the value to 1 again, whatever the call may have left in it, so the
        // popup starts on its first choice.
        if (PMTemplateGetSInt32DefaultValue(jobTemplate, kPMNorvaneOutputKey(), &output) != noErr) output = 1;
        SetControl32BitValue(gOutputPopup, output);
        if (kAddressBookBuild) {
            SInt32 select = 1;
            if (PMTemplateGetSInt32DefaultValue(jobTemplate, kPMNorvaneSelectKey(), &select) != noErr) select = 1;
            SetControl32BitValue(gSelectPopup, select);
        }

        if (flags) *flags = 0;
        // Runs after the controls exist and have their defaults, and while the panel's resource
        // file is still current.
        Sync(context, printSession, true);  // a failed read leaves the pane as built
    }
    // An error here does not stop the drag handlers from being installed; it is kept and returned
    // at the end in preference to a drag error.
    OSStatus status = InstallAppEvents();
    gMainTrackingHandler = NewDragTrackingHandlerUPP(MyDragTrackingHandler);
    gMainReceiveHandler = NewDragReceiveHandlerUPP(MyDragReceiveHandler);
    OSStatus drag = InstallTrackingHandler(gMainTrackingHandler, ctx->ownerWindow, nullptr);
    if (drag == noErr) {
        drag = InstallReceiveHandler(gMainReceiveHandler, ctx->ownerWindow, nullptr);
        // The two drag handlers go in as a pair: if the receive handler is refused, the tracking
        // handler is taken out again.
        if (drag != noErr) RemoveTrackingHandler(gMainTrackingHandler, ctx->ownerWindow);
    }
    return status != noErr ? status : drag;
}

// The controls are already built by Initialize, so this only checks the context and switches the
// resource file for the length of the call.
OSStatus Open(PMPDEContext context) {
    if (context == nullptr) return kPMInvalidPDEContext;
    PDE_UseResFile useRes(Ctx(context)->resFileRef);
    return noErr;
}

// Nothing is torn down here; handlers, entries and the context stay until Terminate.
OSStatus Close(PMPDEContext context) {
    if (context == nullptr) return kPMInvalidPDEContext;
    PDE_UseResFile useRes(Ctx(context)->resFileRef);
    return noErr;
}

// The shared state is cleaned up even when the context is null; only the steps that need the
// context are skipped, and the return value reports the error.
OSStatus Terminate(PMPDEContext context, OSStatus) {
    PrintOutputContext* ctx = Ctx(context);
    if (ctx != nullptr) {
        if (ctx->resFileRef != -1) {
            CFBundleCloseBundleResourceMap(PanelBundle(), ctx->resFileRef);
            // Reset only if the global still names this context's map. If one context opened map 5
            // and a later one map 7, the global is 7 and ending the first must leave it so.
            if (gPanelResFile == ctx->resFileRef) gPanelResFile = -1;
            ctx->resFileRef = -1;
        }
        // Order matters: the handlers leave the window before their UPPs are disposed, or a drag
        // could call a freed UPP. Both removals read ownerWindow, so the context is freed last.
        if (gMainTrackingHandler) RemoveTrackingHandler(gMainTrackingHandler, ctx->ownerWindow);
        if (gMainReceiveHandler) RemoveReceiveHandler(gMainReceiveHandler, ctx->ownerWindow);
        DisposeDragTrackingHandlerUPP(gMainTrackingHandler);
        DisposeDragReceiveHandlerUPP(gMainReceiveHandler);
        gMainTrackingHandler = nullptr;
        gMainReceiveHandler = nullptr;
        DisposePtr(reinterpret_cast<Ptr>(ctx));
    }
    // This handler sits on the application's event target, not on the window, so it would outlive
    // the dialog if it were not removed. It must go before its UPP is disposed.
    if (inHandlerRef) RemoveEventHandler(inHandlerRef);
    inHandlerRef = nullptr;
    DisposeEventHandlerUPP(gAppCommandProcess);
    gAppCommandProcess = nullptr;
    // The list goes with the dialog, but its items are ours: take them out of it and free them.
    ClearFaxEntries();
    gFaxCount = 0;
    editContl.clear();
    gOutputPopup = gSelectPopup = gFaxNumberField = gAddButton = gDeleteButton = gAddressBookButton = nullptr;
    // The list pointer is dropped only after ClearFaxEntries has run, because the items are taken
    // out of that list.
    gFaxList = gListFullText = gDuplicateText = gInvalidNumberText = gFileTooLargeText = nullptr;
    for (CFStringRef n : addfax) CFRelease(n);
    addfax.clear();
    gShownMessage = nullptr;
    return ctx != nullptr ? noErr : kPMInvalidPDEContext;
}

}  // namespace

// ---- Shared lifecycle helpers ---------------------------------------------------------------------------------------
PDE_UseResFile::PDE_UseResFile(SInt16 resFile) : saved_(CurResFile()) { UseResFile(resFile); }
// Runs on every way out of the scope, so an early return restores the former resource file too.
PDE_UseResFile::~PDE_UseResFile() { UseResFile(saved_); }

// On success the caller owns the new context and gPanelResFile names its map. On failure nothing
// stays allocated and *context is left untouched.
OSStatus InitContext(PrintOutputContext** context) {
    auto* ctx = reinterpret_cast<PrintOutputContext*>(NewPtrClear(sizeof(PrintOutputContext)));
    if (ctx == nullptr) return kPMInvalidPDEContext;
    // The cleared block would hold 0 here, which the failure test does not recognise. With -1
    // preset, a bundle that is not found fails the same way as a map that does not open.
    ctx->resFileRef = -1;
    ctx->panelBundle = PanelBundle();
    // Opening a map makes it current; the panel makes it current only for the length of each entry point.
    const SInt16 current = CurResFile();
    if (ctx->panelBundle) ctx->resFileRef = CFBundleOpenBundleResourceMap(ctx->panelBundle);
    UseResFile(current);
    if (ctx->resFileRef == -1) {
        DisposePtr(reinterpret_cast<Ptr>(ctx));
        return -30870;
    }
    gPanelResFile = ctx->resFileRef;
    *context = ctx;
    return noErr;
}

OSStatus InstallAppEvents() {
    static const EventTypeSpec kEvents[] = {
        {kEventClassKeyboard, kEventRawKeyDown},
        {kEventClassMouse, kEventMouseUp},
        {kEventClassControl, kEventControlHit},
    };
    // Removing the earlier handler first keeps events from being handled twice when this is called
    // again.
    if (inHandlerRef) RemoveEventHandler(inHandlerRef);
    inHandlerRef = nullptr;
    gAppCommandProcess = NewEventHandlerUPP(DoAppCommandProcess);
    // The count 3 must match the number of entries in kEvents.
    return InstallEventHandler(GetApplicationEventTarget(), gAppCommandProcess, 3, kEvents, nullptr, &inHandlerRef);
}

// CFPlugIn finds this function by its name, hence the C linkage and default visibility. It returns
// null for any type other than the panel's, and otherwise an object whose single reference belongs
// to the caller.
extern "C" __attribute__((visibility("default"))) void* PrintOutputPluginFactory(CFAllocatorRef, CFUUIDRef typeID) {
    CFUUIDRef panelType = CFUUIDCreateFromString(kCFAllocatorDefault, CFSTR(kPMPDETypeIDStr));
    IUnknownInstance* instance = nullptr;
    if (panelType && typeID && CFEqual(typeID, panelType)) {
        instance = reinterpret_cast<IUnknownInstance*>(NewPtrClear(sizeof(IUnknownInstance)));
        if (instance) {
            // The pointer leads into the object's own block, so the object must not be copied or
            // moved byte by byte.
            instance->vtable = &instance->vtableStorage;
            instance->vtableStorage._reserved = nullptr;
            instance->vtableStorage.QueryInterface = QueryInterface;
            instance->vtableStorage.AddRef = IUnknownAddRef;
            instance->vtableStorage.Release = IUnknownRelease;
            instance->factoryID = BuildFactoryUUID();
            instance->refCount = 1;
            // The registration keeps the plug-in's code loaded while the object lives;
            // IUnknownRelease undoes it at a count of zero.
            CFPlugInAddInstanceForFactory(instance->factoryID);
        }
    }
    CFRelease(panelType);
    return instance;
}
