// The fax-output panel: a print-dialog extension that offers printer or fax output, collects fax destinations and
// hands them to the printer module through print-settings keys. Two builds of these sources: the address-book build
// (faxoutput-pde) and, with NI_PANEL_VCARD_BUILD, the vCard-file build (faxoutput-pde-p).
//
// The panel's state is process-wide and serves one panel at a time, on the print dialog's main thread.
#pragma once

#include <platform/PrintDialog.h>

#include "printmodule/FaxNumberLimit.h"

#include <cstdint>
#include <map>
#include <vector>

// ---- Build identity -------------------------------------------------------------------------------------------------
extern "C" const char kBuildBundleIdentifier[];   // "com.norvane.print.pde.faxoutput-pde" or "...-pde-p"
extern "C" const char kBuildFactoryIdentifier[];  // the build's own factory UUID
CFUUIDRef BuildFactoryUUID();  // the factory identifier as a constant UUID object, generated with them

#if defined(NI_PANEL_VCARD_BUILD)
constexpr bool kAddressBookBuild = false;
#else
constexpr bool kAddressBookBuild = true;
#endif

// ---- Resources ------------------------------------------------------------------------------------------------------
enum : SInt16 {
    kCNTLOutputPopup = 5025,
    kCNTLSelectPopup = 5026,
    kCNTLAddButton = 5027,
    kCNTLDeleteButton = 5028,
    kCNTLAddressBookButton = 5029,
    kCNTLLabelFirst = 5030,
    kCNTLLabelLast = 5032,
    kCNTLAddressBookButtonP = 5033,
    kCNTLListFullText = 5034,
    kCNTLDuplicateText = 5035,
    kCNTLInvalidNumberText = 5036,
    kCNTLFileTooLargeText = 5037,
    kSTRNameColumn = 128,
    kSTRNumberColumn = 129,
    kALRTDuplicate = -8025,
    kALRTListFull = -8026,
};

constexpr OSType kPlugInCreator = 0x66787064;  // 'fxpd'
constexpr UInt32 kPanelMaxH = 150;
constexpr UInt32 kPanelMaxV = 373;
constexpr SInt16 kRegionJapan = 14;

// The destination table holds at most this many entries; with one typed number the panel hands over one more.
constexpr int kFaxListLimit = 99;
// Slots of the working tables of the write direction of Sync.
constexpr int kSyncTableSlots = 100;

constexpr DataBrowserPropertyID kNameProperty = 0x6E616D65;    // 'name'
constexpr DataBrowserPropertyID kNumberProperty = 0x6E756D62;  // 'numb'

// ---- Records --------------------------------------------------------------------------------------------------------
struct PrintOutputContext {
    SInt16 resFileRef;  // -1 while the bundle's resource map is not open
    WindowRef ownerWindow;
    ControlRef outputPopup;
    ControlRef selectPopup;
    ControlRef numberField;
    SInt32 support1200Value;
    CFBundleRef panelBundle;
};

// One listed destination; its address is the list item id. Holds its own references to both strings and the key of
// its table entry.
struct FaxListItem {
    CFStringRef name;    // null for a typed number
    CFStringRef number;  // cleaned
    UInt16 key;
};

// One entry of the destination table. The item links the entry to its line in the list.
struct faxbox {
    CFStringRef name;  // "NULL" for a typed number
    CFStringRef number;
    FaxListItem* item;
};

// ---- Panel state ----------------------------------------------------------------------------------------------------
extern SInt32 save;
extern ControlRef gOutputPopup;
extern ControlRef gSelectPopup;
extern ControlRef gFaxNumberField;
extern ControlRef gAddButton;
extern ControlRef gDeleteButton;
extern ControlRef gAddressBookButton;
extern ControlRef gFaxList;
extern Rect gFaxListRect;
extern SInt32 gFaxCount;
extern UInt16 gNextFaxKey;
extern UInt8 gFaxMode;
extern UInt8 gMessageShown;
extern SInt16 gSelectValue;
extern UInt8 gDeselectSeen;
extern DataBrowserItemID gLastSelectedItem;
extern ControlRef gListFullText;
extern ControlRef gDuplicateText;
extern ControlRef gInvalidNumberText;
extern ControlRef gFileTooLargeText;  // a dropped file above the size the panel reads
extern ControlRef gShownMessage;

extern std::map<UInt16, faxbox> gFaxbox;           // the destination table, in key order
extern std::vector<ControlRef> editContl;          // the fax controls the Output popup (de)activates
extern std::vector<CFStringRef> addfax;            // fallback numbers of one dropped card (owned)

// The resource map of the panel's bundle while a context has it open (-1 otherwise): the event handler, which runs
// outside every entry point, makes it current for its alerts.
extern SInt16 gPanelResFile;
extern EventHandlerRef inHandlerRef;
extern EventHandlerUPP gAppCommandProcess;
extern DragTrackingHandlerUPP gMainTrackingHandler;
extern DragReceiveHandlerUPP gMainReceiveHandler;
extern ControlKeyFilterUPP fFilterProc;

// Print-settings keys.
CFStringRef kPMNorvaneOutputKey();
CFStringRef kPMNorvaneSelectKey();
CFStringRef kPMNorvaneNumberKey();
CFStringRef kPMNorvaneDataBrowserKey();
CFStringRef kPMNorvaneDataBrowserNameKey();
CFStringRef kPMNorvaneStringKey();
CFStringRef kPMNorvane1200dpiKey();

// ---- Lifecycle (PrintOutputPlugin.cpp) ------------------------------------------------------------------------------
// Makes the given resource file current for the scope's lifetime.
class PDE_UseResFile {
public:
    explicit PDE_UseResFile(SInt16 resFile);
    ~PDE_UseResFile();
    PDE_UseResFile(const PDE_UseResFile&) = delete;
    PDE_UseResFile& operator=(const PDE_UseResFile&) = delete;

private:
    SInt16 saved_;
};

OSStatus InitContext(PrintOutputContext** context);
OSStatus InstallAppEvents();

// ---- Destination list and number entry (FaxList.cpp) ----------------------------------------------------------------
// 1 when any character is other than a digit, '*', '#', '-', '(', ')' or a space.
int CheckNumber(const UniChar* text, CFIndex length);
int CheckNumber(CFStringRef number);
// The number without spaces, '(', ')' and '-' (owned; null when it cannot be made).
CFStringRef RemoveChara(CFStringRef number);
// True for a cleaned number the panel hands over: something is left of it, CheckNumber passes it and a dial command
// takes its length. Every way a number comes in (Add, drops, both directions of Sync) asks this.
bool DialableNumber(CFStringRef cleaned);
// 1 when the number equals a table entry's, without regard to case; with typed 1, also when it equals the cleaned
// text of the fax-number field.
int CompareData(CFStringRef number, int typed);
ControlKeyFilterResult NumericFilter(ControlRef control, SInt16* keyCode, SInt16* charCode, EventModifiers* modifiers);
OSStatus SetStaticTextText(ControlRef control, ConstStr255Param text, Boolean redraw);
void ConfigDataBrowser(ControlRef browser);
void InstallDataBrowserCallbacks(ControlRef browser);
OSStatus MyGetSetItemData(ControlRef browser, DataBrowserItemID item, DataBrowserPropertyID property,
                          DataBrowserItemDataRef itemData, Boolean setValue);
void MyItemNotification(ControlRef browser, DataBrowserItemID item, DataBrowserItemNotification message);
void MyDataBrowserRemoveItem(DataBrowserItemID item, DataBrowserItemState state, void* clientData);
OSStatus DoAppCommandProcess(EventHandlerCallRef handlerCall, EventRef event, void* data);

// Adds an entry (the caller has tested the limit, duplicates and the number itself). False when memory ran out.
bool AddFaxEntry(CFStringRef name, CFStringRef number);
// Empties the table and the list and frees every item.
void ClearFaxEntries();
// Shows the warning text unless one was already shown during this drop or read.
void ShowWarning(ControlRef text);
// The fax-number field's text (owned; null when empty, or when it cannot be read: then *status, when given, says why).
CFStringRef CopyFieldText(OSStatus* status = nullptr);

// ---- Print settings (FaxSync.cpp) -------------------------------------------------------------------------------------
OSStatus GetTicketRef(PMPrintSession session, CFStringRef name, void** reference);
OSStatus Sync(PMPDEContext context, PMPrintSession session, Boolean reinitializePlugIn);
OSStatus GetSummaryText(PMPDEContext context, CFArrayRef* titleArray, CFArrayRef* summaryArray);

// ---- Drops (FaxDrop.cpp) ----------------------------------------------------------------------------------------------
OSErr MyDragTrackingHandler(DragTrackingMessage message, WindowRef window, void* refCon, DragRef drag);
OSErr MyDragReceiveHandler(WindowRef window, void* refCon, DragRef drag);
