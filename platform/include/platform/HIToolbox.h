// A headless subset of the user-interface toolbox, as far as a print-dialog panel calls it: windows and user panes,
// controls made from 'CNTL' resources or in code (value, range, title, text, font style, active and visible state),
// the edit field's key filter, the list view with its item callbacks and selection notices, application and window
// event handlers, drag handlers, stop alerts (recorded, never shown), localized bundle strings, the script manager's
// keyboard variables and the application launcher (recorded, never launched).
//
// Nothing is drawn. A host (pdehost, the tests) plays the user through the NI... calls at the end of this file:
// typing, pasting, clicking and choosing popup items send the same events a real dialog would.
#pragma once

#include "CoreFoundation.h"
#include "Toolbox.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// ---- Geometry, colour, Pascal strings -----------------------------------------------------------------------------
typedef struct {
    SInt16 top;
    SInt16 left;
    SInt16 bottom;
    SInt16 right;
} Rect;

typedef struct {
    UInt16 red;
    UInt16 green;
    UInt16 blue;
} RGBColor;

typedef unsigned char Str255[256];
typedef const unsigned char* ConstStr255Param;
typedef unsigned char* StringPtr;

// A string from a length-prefixed one; NULL for a NULL string or text that does not convert. Understands Mac Roman,
// ASCII, UTF-8 and Mac Japanese (decoded as Shift-JIS).
static const CFStringEncoding kCFStringEncodingMacJapanese = 1;
CFStringRef CFStringCreateWithPascalString(CFAllocatorRef alloc, ConstStr255Param pStr, CFStringEncoding encoding);

// ---- Windows --------------------------------------------------------------------------------------------------------
typedef struct NIWindow* WindowRef;
typedef struct NIControl* ControlRef;
typedef SInt16 ControlPartCode;
static const ControlPartCode kControlEntireControl = 0;

// ---- Controls -------------------------------------------------------------------------------------------------------
// 'CNTL' resource (big-endian): bounds {top, left, bottom, right}, value, visible (byte), filler (byte), max, min,
// kind (procID), reference constant (32-bit), title (length-prefixed, Mac Roman). A popup's items are the Mac Roman
// length-prefixed strings of the 'STR#' resource with the same id (16-bit count, then the strings).
static const SInt16 pushButProc = 0;
static const SInt16 kControlStaticTextProc = 288;
static const SInt16 kControlEditTextProc = 272;
static const SInt16 kControlPopupButtonProc = 400;
static const SInt16 kControlUserPaneProc = 256;
static const SInt16 kControlDataBrowserProc = 1008;

typedef FourCharCode ResTypeTag;
#define kControlStaticTextTextTag NIFourCC('t', 'e', 'x', 't')
#define kControlEditTextTextTag NIFourCC('t', 'e', 'x', 't')
#define kControlStaticTextCFStringTag NIFourCC('c', 'f', 's', 't')
#define kControlEditTextCFStringTag NIFourCC('c', 'f', 's', 't')
#define kControlEditTextKeyFilterTag NIFourCC('f', 'l', 't', 'r')
#define kControlFontStyleTag NIFourCC('f', 'o', 'n', 't')
#define NIFourCC(a, b, c, d) \
    ((FourCharCode)(((UInt32)(UInt8)(a) << 24) | ((UInt32)(UInt8)(b) << 16) | ((UInt32)(UInt8)(c) << 8) | (UInt32)(UInt8)(d)))

static const OSErr errDataNotSupported = -30581;  // a control data tag the control does not have
static const OSErr errInvalidControl = -30584;      // not a control
static const OSErr errControlIsNotEmbedder = -30590;

// Control font style; the flags say which fields are in use.
enum {
    kControlUseFontMask = 0x0001,
    kControlUseFaceMask = 0x0002,
    kControlUseSizeMask = 0x0004,
    kControlUseForeColorMask = 0x0008,
    kControlUseBackColorMask = 0x0010,
    kControlUseModeMask = 0x0020,
    kControlUseJustMask = 0x0040,
};
static const SInt16 teFlushLeft = -2;  // left, whatever the script's direction
static const SInt16 teFlushDefault = 0;
typedef struct {
    SInt16 flags;
    SInt16 font;
    SInt16 size;
    SInt16 style;
    SInt16 mode;
    SInt16 just;
    RGBColor foreColor;
    RGBColor backColor;
} ControlFontStyleRec;

// From the 'CNTL' resource of that id in the current resource chain, owned by the window, not embedded; NULL when
// the resource is absent or malformed.
ControlRef GetNewControl(SInt16 resourceID, WindowRef owningWindow);
OSStatus CreateUserPaneControl(WindowRef window, const Rect* bounds, UInt32 features, ControlRef* outControl);
// An edit field; text may be NULL (empty). style may be NULL.
OSStatus CreateEditTextControl(WindowRef window, const Rect* bounds, CFStringRef text, Boolean isPassword,
                               Boolean useInlineInput, const ControlFontStyleRec* style, ControlRef* outControl);
// Disposes the control and everything embedded in it.
void DisposeControl(ControlRef control);
OSErr EmbedControl(ControlRef control, ControlRef container);
WindowRef GetControlOwner(ControlRef control);
void ShowControl(ControlRef control);
void HideControl(ControlRef control);
Boolean IsControlVisible(ControlRef control);
OSErr ActivateControl(ControlRef control);
OSErr DeactivateControl(ControlRef control);
Boolean IsControlActive(ControlRef control);
void Draw1Control(ControlRef control);  // counts redraws
SInt32 GetControl32BitValue(ControlRef control);
void SetControl32BitValue(ControlRef control, SInt32 value);  // clamped to the range
SInt32 GetControl32BitMinimum(ControlRef control);
void SetControl32BitMinimum(ControlRef control, SInt32 value);
SInt32 GetControl32BitMaximum(ControlRef control);
void SetControl32BitMaximum(ControlRef control, SInt32 value);
void GetControlTitle(ControlRef control, Str255 title);
OSErr SetControlFontStyle(ControlRef control, const ControlFontStyleRec* style);
// Tags: the text as Mac Roman bytes ('text', static text and edit fields) or as an owned/borrowed CFString ('cfst':
// Get gives an owned copy), the key filter ('fltr', edit fields) and the font style ('font').
OSErr SetControlData(ControlRef control, ControlPartCode part, ResTypeTag tag, Size size, const void* data);
OSErr GetControlData(ControlRef control, ControlPartCode part, ResTypeTag tag, Size bufferSize, void* buffer,
                     Size* actualSize);
OSErr GetControlDataSize(ControlRef control, ControlPartCode part, ResTypeTag tag, Size* size);

// The key filter of an edit field. The character code is the whole UTF-16 unit of the key.
typedef SInt16 ControlKeyFilterResult;
static const ControlKeyFilterResult kControlKeyFilterBlockKey = 0;
static const ControlKeyFilterResult kControlKeyFilterPassKey = 1;
typedef UInt16 EventModifiers;
typedef ControlKeyFilterResult (*ControlKeyFilterProcPtr)(ControlRef control, SInt16* keyCode, SInt16* charCode,
                                                          EventModifiers* modifiers);
typedef ControlKeyFilterProcPtr ControlKeyFilterUPP;
ControlKeyFilterUPP NewControlKeyFilterUPP(ControlKeyFilterProcPtr proc);
void DisposeControlKeyFilterUPP(ControlKeyFilterUPP upp);

// ---- List view --------------------------------------------------------------------------------------------------------
typedef uintptr_t DataBrowserItemID;  // wide enough to hold an address
typedef UInt32 DataBrowserPropertyID;
typedef UInt32 DataBrowserPropertyType;
typedef UInt32 DataBrowserItemNotification;
typedef UInt32 DataBrowserItemState;
typedef UInt32 DataBrowserViewStyle;
typedef UInt32 DataBrowserTableViewColumnIndex;
typedef UInt32 DataBrowserSetOption;
typedef struct NIDataBrowserItemData* DataBrowserItemDataRef;

static const DataBrowserItemID kDataBrowserNoItem = 0;
#define kDataBrowserListView NIFourCC('l', 's', 't', 'v')
#define kDataBrowserTextType NIFourCC('t', 'e', 'x', 't')
enum { kDataBrowserListViewSelectionColumn = 1u << 16 };  // property flag
enum { kDataBrowserItemAnyState = 0xFFFFFFFFu, kDataBrowserItemIsSelected = 1u << 0 };
enum { kDataBrowserItemSelected = 5, kDataBrowserItemDeselected = 6 };
enum { kDataBrowserItemsAdd = 0, kDataBrowserItemsAssign = 1, kDataBrowserItemsToggle = 2, kDataBrowserItemsRemove = 3 };
enum { kDataBrowserListViewLatestHeaderDesc = 0, kDataBrowserListViewAppendColumn = 0xFFFFFFFFu };
enum { kControlContentTextOnly = 0 };
enum { kDataBrowserOrderUndefined = 0, kDataBrowserOrderIncreasing = 1 };
static const OSStatus errDataBrowserPropertyNotSupported = -4971;
static const OSStatus errDataBrowserItemNotFound = -4971;

typedef struct {
    DataBrowserPropertyID propertyID;
    DataBrowserPropertyType propertyType;
    UInt32 propertyFlags;
} DataBrowserPropertyDesc;

typedef struct {
    SInt16 contentType;
    void* iconRef;
} ControlButtonContentInfo;

typedef struct {
    UInt32 version;
    UInt16 minimumWidth;
    UInt16 maximumWidth;
    SInt16 titleOffset;
    CFStringRef titleString;  // retained by the list
    UInt16 initialOrder;
    ControlFontStyleRec btnFontStyle;
    ControlButtonContentInfo btnContentInfo;
} DataBrowserListViewHeaderDesc;

typedef struct {
    DataBrowserPropertyDesc propertyDesc;
    DataBrowserListViewHeaderDesc headerBtnDesc;
} DataBrowserListViewColumnDesc;

typedef OSStatus (*DataBrowserItemDataProcPtr)(ControlRef browser, DataBrowserItemID item,
                                               DataBrowserPropertyID property, DataBrowserItemDataRef itemData,
                                               Boolean setValue);
typedef void (*DataBrowserItemNotificationProcPtr)(ControlRef browser, DataBrowserItemID item,
                                                   DataBrowserItemNotification message);
typedef void (*DataBrowserItemProcPtr)(DataBrowserItemID item, DataBrowserItemState state, void* clientData);
typedef DataBrowserItemDataProcPtr DataBrowserItemDataUPP;
typedef DataBrowserItemNotificationProcPtr DataBrowserItemNotificationUPP;
typedef DataBrowserItemProcPtr DataBrowserItemUPP;

typedef struct {
    UInt32 version;
    struct {
        DataBrowserItemDataUPP itemDataCallback;
        DataBrowserItemNotificationUPP itemNotificationCallback;
    } v1;
} DataBrowserCallbacks;

OSStatus InitDataBrowserCallbacks(DataBrowserCallbacks* callbacks);
DataBrowserItemDataUPP NewDataBrowserItemDataUPP(DataBrowserItemDataProcPtr proc);
DataBrowserItemNotificationUPP NewDataBrowserItemNotificationUPP(DataBrowserItemNotificationProcPtr proc);
DataBrowserItemUPP NewDataBrowserItemUPP(DataBrowserItemProcPtr proc);
void DisposeDataBrowserItemDataUPP(DataBrowserItemDataUPP upp);
void DisposeDataBrowserItemNotificationUPP(DataBrowserItemNotificationUPP upp);
void DisposeDataBrowserItemUPP(DataBrowserItemUPP upp);

OSStatus CreateDataBrowserControl(WindowRef window, const Rect* bounds, DataBrowserViewStyle style,
                                  ControlRef* outControl);
OSStatus AddDataBrowserListViewColumn(ControlRef browser, DataBrowserListViewColumnDesc* column,
                                      DataBrowserTableViewColumnIndex position);
OSStatus SetDataBrowserCallbacks(ControlRef browser, const DataBrowserCallbacks* callbacks);
// Items are kept in the order they were added; an item already listed is not added twice.
OSStatus AddDataBrowserItems(ControlRef browser, DataBrowserItemID container, UInt32 numItems,
                             const DataBrowserItemID* items, DataBrowserPropertyID preSortProperty);
// numItems 0 removes every item. A selected item that goes sends no deselection notice.
OSStatus RemoveDataBrowserItems(ControlRef browser, DataBrowserItemID container, UInt32 numItems,
                                const DataBrowserItemID* items, DataBrowserPropertyID preSortProperty);
// Calls back for every item in the given state, over a copy taken first (the callback may remove items).
OSStatus ForEachDataBrowserItem(ControlRef browser, DataBrowserItemID container, Boolean recurse,
                                DataBrowserItemState state, DataBrowserItemUPP callback, void* clientData);
OSStatus GetDataBrowserItemCount(ControlRef browser, DataBrowserItemID container, Boolean recurse,
                                 DataBrowserItemState state, UInt32* numItems);
// Changes the selection and sends the notices: a deselection for every item that leaves it, then a selection for
// every item that joins it, in list order.
OSStatus SetDataBrowserSelectedItems(ControlRef browser, UInt32 numItems, const DataBrowserItemID* items,
                                     DataBrowserSetOption operation);
OSStatus SetDataBrowserItemDataText(DataBrowserItemDataRef itemData, CFStringRef text);

// ---- Events ---------------------------------------------------------------------------------------------------------
typedef struct NIEvent* EventRef;
typedef struct NIEventHandlerCall* EventHandlerCallRef;
typedef struct NIEventHandler* EventHandlerRef;
typedef struct NIEventTarget* EventTargetRef;
typedef OSStatus (*EventHandlerProcPtr)(EventHandlerCallRef inHandlerCallRef, EventRef inEvent, void* inUserData);
typedef EventHandlerProcPtr EventHandlerUPP;
typedef struct {
    UInt32 eventClass;
    UInt32 eventKind;
} EventTypeSpec;
typedef FourCharCode EventParamName;
typedef FourCharCode EventParamType;

#define kEventClassKeyboard NIFourCC('k', 'e', 'y', 'b')
#define kEventClassMouse NIFourCC('m', 'o', 'u', 's')
#define kEventClassControl NIFourCC('c', 'n', 't', 'l')
enum { kEventRawKeyDown = 1, kEventMouseUp = 2, kEventControlHit = 1 };
#define kEventParamDirectObject NIFourCC('-', '-', '-', '-')
#define kEventParamKeyMacCharCodes NIFourCC('k', 'c', 'h', 'r')
#define kEventParamKeyUnicodes NIFourCC('k', 'u', 'n', 'i')
#define typeControlRef NIFourCC('c', 't', 'r', 'l')
#define typeUnicodeText NIFourCC('u', 't', 'x', 't')
static const OSStatus eventNotHandledErr = -9874;
static const OSStatus eventParameterNotFoundErr = -9870;

EventHandlerUPP NewEventHandlerUPP(EventHandlerProcPtr proc);
void DisposeEventHandlerUPP(EventHandlerUPP upp);
EventTargetRef GetApplicationEventTarget(void);
EventTargetRef GetWindowEventTarget(WindowRef window);
OSStatus InstallEventHandler(EventTargetRef target, EventHandlerUPP handler, UInt32 numTypes,
                             const EventTypeSpec* list, void* userData, EventHandlerRef* outRef);
OSStatus RemoveEventHandler(EventHandlerRef handler);
UInt32 GetEventClass(EventRef event);
UInt32 GetEventKind(EventRef event);
// kEventParamDirectObject of a control event: typeControlRef; kEventParamKeyUnicodes of a key event: typeUnicodeText.
OSStatus GetEventParameter(EventRef event, EventParamName name, EventParamType desiredType,
                           EventParamType* actualType, UInt32 bufferSize, UInt32* actualSize, void* data);

// ---- Drag and drop --------------------------------------------------------------------------------------------------
typedef struct NIDrag* DragRef;
typedef uintptr_t DragItemRef;
typedef FourCharCode FlavorType;
typedef SInt16 DragTrackingMessage;
enum {
    kDragTrackingEnterHandler = 1,
    kDragTrackingEnterWindow = 2,
    kDragTrackingInWindow = 3,
    kDragTrackingLeaveWindow = 4,
    kDragTrackingLeaveHandler = 5,
};
static const OSErr dragNotAcceptedErr = -1857;
static const OSErr badDragRefErr = -1850;
static const OSErr badDragItemErr = -1851;
static const OSErr badDragFlavorErr = -1852;
typedef OSErr (*DragTrackingHandlerProcPtr)(DragTrackingMessage message, WindowRef theWindow, void* handlerRefCon,
                                            DragRef theDrag);
typedef OSErr (*DragReceiveHandlerProcPtr)(WindowRef theWindow, void* handlerRefCon, DragRef theDrag);
typedef DragTrackingHandlerProcPtr DragTrackingHandlerUPP;
typedef DragReceiveHandlerProcPtr DragReceiveHandlerUPP;
DragTrackingHandlerUPP NewDragTrackingHandlerUPP(DragTrackingHandlerProcPtr proc);
DragReceiveHandlerUPP NewDragReceiveHandlerUPP(DragReceiveHandlerProcPtr proc);
void DisposeDragTrackingHandlerUPP(DragTrackingHandlerUPP upp);
void DisposeDragReceiveHandlerUPP(DragReceiveHandlerUPP upp);
OSErr InstallTrackingHandler(DragTrackingHandlerUPP handler, WindowRef window, void* refCon);
OSErr InstallReceiveHandler(DragReceiveHandlerUPP handler, WindowRef window, void* refCon);
OSErr RemoveTrackingHandler(DragTrackingHandlerUPP handler, WindowRef window);
OSErr RemoveReceiveHandler(DragReceiveHandlerUPP handler, WindowRef window);
typedef struct {
    SInt16 v;
    SInt16 h;
} Point;
OSErr CountDragItems(DragRef drag, UInt16* numItems);
// index from 1.
OSErr GetDragItemReferenceNumber(DragRef drag, UInt16 index, DragItemRef* item);
OSErr GetFlavorDataSize(DragRef drag, DragItemRef item, FlavorType type, Size* dataSize);
// Copies up to *dataSize bytes from dataOffset; *dataSize becomes the count copied. badDragFlavorErr when the item
// has no flavour of that type.
OSErr GetFlavorData(DragRef drag, DragItemRef item, FlavorType type, void* dataPtr, Size* dataSize, UInt32 dataOffset);
// The mouse in the window's coordinates (both points alike here).
OSErr GetDragMouse(DragRef drag, Point* mouse, Point* globalPinnedMouse);

// ---- Drawing ----------------------------------------------------------------------------------------------------------
// Only what is drawn around a list is kept: the window's framed rectangles (see NIGetFramedRects).
void SetPortWindowPort(WindowRef window);
void FrameRect(const Rect* r);
void EraseRect(const Rect* r);

// ---- Alerts ---------------------------------------------------------------------------------------------------------
// 'ALRT' resource: the alert's message as length-prefixed Mac Roman text. The alert is recorded (see
// NICopyRecordedAlerts) and answered with its first button, 1; -1 when the resource is missing.
typedef void* ModalFilterUPP;
SInt16 StopAlert(SInt16 alertID, ModalFilterUPP filterProc);

// ---- Bundles: localized strings ---------------------------------------------------------------------------------
// From Contents/Resources/<tableName or "Localizable">.strings, an XML property list of key -> string. Not found:
// a copy of value, or of key when value is NULL or empty.
CFStringRef CFBundleCopyLocalizedString(CFBundleRef bundle, CFStringRef key, CFStringRef value,
                                        CFStringRef tableName);

// ---- Script manager -------------------------------------------------------------------------------------------------
static const short smSystemScript = -1;
static const short smKeyScript = 22;
static const short smScriptLang = 2;
static const short smScriptKeys = 32;   // default keyboard layout
static const short smScriptIcon = 34;   // default keyboard icon
static const short smJapanese = 1;
static const short langJapanese = 11;
// Per script; the stand-in keeps what is set. smScriptLang of the key script follows NISetTextInputLanguage.
long GetScriptVariable(short script, short selector);
OSErr SetScriptVariable(short script, short selector, long value);
void KeyScript(short code);  // recorded

// ---- Application launcher -------------------------------------------------------------------------------------------
// Records the request and launches nothing.
OSStatus LSOpenCFURLRef(CFURLRef url, CFURLRef* launchedURL);

// ---- Host side of the stand-in (pdehost, tests) ---------------------------------------------------------------------
OSStatus NICreateWindow(WindowRef* outWindow);
// Disposes every control the window owns and forgets its handlers.
void NIDisposeWindow(WindowRef window);
// Plays one key on the edit field as the system would: a raw-key-down event to the application's handlers, then the
// field's key filter, then the key's effect (a printable character is appended, 8 removes the last one; arrows and
// 127 change nothing at the end of the text). False when the filter blocked it.
Boolean NITypeKey(ControlRef field, UniChar charCode, SInt16 keyCode);
// Inserts text at the end of the field as a paste does: no key events, no key filter.
void NIPasteText(ControlRef field, CFStringRef text);
// A click on a control that ends in it: a popup first takes the given item (1-based; 0 keeps the value), then the
// application handlers get the control-hit event, then a mouse-up event.
void NIClickControl(ControlRef control, SInt32 popupItem);
// Control kind (procID) and reference constant as made.
SInt16 NIGetControlKind(ControlRef control);
SInt16 NIGetControlResourceID(ControlRef control);  // 0 for controls made in code
// The text of a static text or edit field as an owned string (NULL for other kinds).
CFStringRef NICopyControlText(ControlRef control);
// A popup's item texts (owned array of strings; NULL for other kinds).
CFArrayRef NICopyPopupItems(ControlRef control);
Boolean NIControlIsEmbeddedIn(ControlRef control, ControlRef container);
ControlKeyFilterUPP NIGetKeyFilter(ControlRef field);
int NIGetDrawCount(ControlRef control);
// The controls a window owns, in the order they were made (borrowed; count first when controls is NULL).
UInt32 NIGetWindowControls(WindowRef window, ControlRef* controls, UInt32 capacity);
// List view: items in list order (count first when items is NULL), a cell's text through the item-data callback
// (owned; NULL when the callback sets none), column count and titles, the selection.
UInt32 NIGetDataBrowserItems(ControlRef browser, DataBrowserItemID* items, UInt32 capacity);
CFStringRef NICopyDataBrowserCellText(ControlRef browser, DataBrowserItemID item, DataBrowserPropertyID property);
UInt32 NIGetDataBrowserColumnCount(ControlRef browser);
Boolean NIGetDataBrowserColumn(ControlRef browser, UInt32 index, DataBrowserListViewColumnDesc* column);
Boolean NIIsDataBrowserItemSelected(ControlRef browser, DataBrowserItemID item);
// Drags: a drag holds items, each with a file's 'hfs ' flavour (HFSFlavor of Files.h) or with none.
OSStatus NINewDrag(DragRef* outDrag);
void NIDisposeDrag(DragRef drag);
void NIAddDragItem(DragRef drag, const void* hfsFlavor, Size size);  // NULL: an item without a file
void NISetDragMouse(DragRef drag, Point mouse);
// The drag moves over the window (enter handler, enter window, in window for the tracking handlers), is dropped
// (the receive handlers, newest first, until one takes it) and leaves (leave window, leave handler). The status of
// the receive handler that answered last.
OSErr NIDropOnWindow(WindowRef window, DragRef drag);
// Tracking only, without a drop: enter and in window, then leave when `leave` is set.
void NITrackOverWindow(WindowRef window, DragRef drag, Boolean leave);
// The rectangles framed and not erased since, in the order framed (count first when rects is NULL).
UInt32 NIGetFramedRects(WindowRef window, Rect* rects, UInt32 capacity);
// Drag handlers installed on a window.
UInt32 NIGetTrackingHandlerCount(WindowRef window);
UInt32 NIGetReceiveHandlerCount(WindowRef window);
// Handlers installed on the application target.
UInt32 NIGetApplicationHandlerCount(void);
// Input language of the key script (langJapanese switches on the keyboard step of panels).
void NISetTextInputLanguage(short language);
// Recorded alerts and launches, oldest first; cleared by NIClearRecords.
UInt32 NIGetRecordedAlertCount(void);
SInt16 NIGetRecordedAlertID(UInt32 index);
CFStringRef NICopyRecordedAlertText(UInt32 index);  // owned
UInt32 NIGetLaunchCount(void);
CFStringRef NICopyLaunchedPath(UInt32 index);  // owned
UInt32 NIGetKeyScriptCount(void);
void NIClearRecords(void);

#ifdef __cplusplus
}
#endif
