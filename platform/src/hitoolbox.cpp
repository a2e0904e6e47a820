// The headless user-interface toolbox: windows, controls, the list view, events, drag handlers, alerts, localized
// strings, script variables and the application launcher. One dialog's worth of state, used from one thread (the
// print dialog's main thread), like the real toolbox.
#include "platform/HIToolbox.h"

#include "platform/TestSeams.h"

#include <iconv.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// ---- CF helpers (public calls only) --------------------------------------------------------------------------------
struct CFHold {
    // The one reference this holder owns, or null when it holds nothing. The destructor and reset
    // give it up.
    CFTypeRef p = nullptr;
    CFHold() = default;
    // Takes over a reference the caller already owns and does not retain it, so results of Create
    // and Copy calls can be passed straight in.
    explicit CFHold(CFTypeRef owned) : p(owned) {}
    CFHold(const CFHold&) = delete;
    CFHold& operator=(const CFHold&) = delete;
    // The source is emptied so that only one holder releases the reference.
    CFHold(CFHold&& o) noexcept : p(o.p) { o.p = nullptr; }
    // Swapping hands the old reference to the source, which releases it when it is itself
    // destroyed or reset.
    CFHold& operator=(CFHold&& o) noexcept {
        std::swap(p, o.p);
        return *this;
    }
    ~CFHold() { CFRelease(p); }
    // Like the constructor, this takes ownership; a borrowed reference has to be retained by the
    // caller first.
    void reset(CFTypeRef owned = nullptr) {
        CFRelease(p);
        p = owned;
    }
    // Still owned by the holder, and cast without a type check. charsOf does that check for its
    // own argument.
    CFStringRef str() const { return static_cast<CFStringRef>(p); }
};

// Null and objects that are not strings give empty text, so callers can pass on the result of a
// failed creation unchecked.
std::u16string charsOf(CFStringRef s) {
    if (s == nullptr || CFGetTypeID(s) != CFStringGetTypeID()) return {};
    std::u16string out(static_cast<size_t>(CFStringGetLength(s)), u'\0');
    if (!out.empty()) CFStringGetCharacters(s, CFRangeMake(0, CFIndex(out.size())), reinterpret_cast<UniChar*>(out.data()));
    return out;
}

// The caller owns the new string and must release it or put it in a CFHold.
CFStringRef makeString(const std::u16string& chars) {
    return CFStringCreateWithCharacters(kCFAllocatorDefault, reinterpret_cast<const UniChar*>(chars.data()),
                                        CFIndex(chars.size()));
}

// Decodes through a temporary CFString. If that cannot be made, the result is empty text.
std::u16string fromMacRoman(const unsigned char* bytes, size_t n) {
    CFHold s(CFStringCreateWithBytes(kCFAllocatorDefault, bytes, CFIndex(n), kCFStringEncodingMacRoman, false));
    return charsOf(s.str());
}

// Mac Roman bytes of the text; characters without a Mac Roman form become '?'.
std::string toMacRoman(const std::u16string& chars) {
    std::string out;
    for (char16_t c : chars) {
        // Converting one UTF-16 unit at a time limits a failure to that unit and gives exactly one
        // byte per unit, so the byte count equals the text length.
        CFHold one(makeString(std::u16string(1, c)));
        char buf[4] = {};
        out.push_back(one.p && CFStringGetCString(one.str(), buf, sizeof buf, kCFStringEncodingMacRoman) ? buf[0] : '?');
    }
    return out;
}

// ---- Objects ------------------------------------------------------------------------------------------------------
constexpr std::uint32_t kControlMagic = 0x434E544C;  // "CNTL"
constexpr std::uint32_t kWindowMagic = 0x57494E44;   // "WIND"

// A column description together with the reference that keeps its title alive.
// AddDataBrowserListViewColumn makes the title pointer in desc refer to the string held here.
struct Column {
    DataBrowserListViewColumnDesc desc{};
    CFHold title;
};

}  // namespace

// A target is identified by its address. It is embedded in its window or in the toolbox, so
// handlers and dispatch can simply compare pointers.
struct NIEventTarget {
    WindowRef window = nullptr;  // null for the application
};

// One record serves every kind of control; kind decides which fields matter. The window owns the
// record through its controls vector, while owner, parent and children are plain pointers that
// adopt, EmbedControl and DisposeControl keep in step.
struct NIControl {
    std::uint32_t magic = kControlMagic;
    WindowRef owner = nullptr;
    SInt16 kind = 0;
    SInt16 resourceID = 0;
    Rect bounds{};
    // The setters keep value between minimum and the larger of minimum and maximum. All three
    // start at 0, so a control created without a resource stays at 0 until its maximum is raised
    // or its minimum changed.
    SInt32 value = 0, minimum = 0, maximum = 0;
    bool visible = true;
    bool active = true;
    // The title comes from the control resource. text below is separate and holds the content of
    // static and edit text controls.
    std::u16string title;
    std::u16string text;
    std::vector<std::u16string> popupItems;
    ControlFontStyleRec style{};
    ControlKeyFilterUPP keyFilter = nullptr;
    // Set together with the parent's children list. Changing one without the other would leave
    // DisposeControl with a dangling pointer.
    NIControl* parent = nullptr;
    std::vector<NIControl*> children;
    int draws = 0;
    // List view.
    std::vector<Column> columns;
    DataBrowserCallbacks callbacks{};
    // Item IDs in display order, without duplicates and without kDataBrowserNoItem, as
    // AddDataBrowserItems ensures.
    std::vector<DataBrowserItemID> items;
    // A subset of items, in the same order. SetDataBrowserSelectedItems rebuilds it, and removing
    // an item takes it out here too.
    std::vector<DataBrowserItemID> selection;
};

// items and hasFile run in parallel: entry i of both describes the drag item whose reference
// number is i + 1.
struct NIDrag {
    std::vector<std::vector<UInt8>> items;  // the 'hfs ' flavour of each item; empty for an item without a file
    std::vector<bool> hasFile;
    Point mouse{0, 0};
};

struct NIWindow {
    std::uint32_t magic = kWindowMagic;
    std::vector<Rect> framed;  // framed rectangles not erased since
    // Owns the controls. Holding them by unique_ptr keeps each control's address fixed while the
    // vector grows, which matters because that address is the ControlRef.
    std::vector<std::unique_ptr<NIControl>> controls;
    NIEventTarget target;
    // May hold the same handler more than once; each removal takes out one entry.
    std::vector<DragTrackingHandlerUPP> tracking;
    std::vector<DragReceiveHandlerUPP> receive;
};

// Lives on the stack of sendToApplication for the length of one dispatch, so a handler must not
// keep the reference after it returns.
struct NIEvent {
    UInt32 eventClass = 0;
    UInt32 eventKind = 0;
    ControlRef control = nullptr;
    UniChar character = 0;
};

struct NIEventHandler {
    // Not owned. NIDisposeWindow removes the handlers of a window before the target inside it is
    // freed.
    EventTargetRef target = nullptr;
    EventHandlerUPP proc = nullptr;
    std::vector<EventTypeSpec> types;
    void* userData = nullptr;
};

// Carries one cell's text from the item data callback back to NICopyDataBrowserCellText. set tells
// whether the callback supplied any text.
struct NIDataBrowserItemData {
    CFHold text;
    bool set = false;
};

namespace {

struct Toolbox {
    // The windows alive now. isWindow and isControl accept a reference only if it can be reached
    // from this list.
    std::vector<NIWindow*> windows;
    std::vector<NIDrag*> drags;
    // The window that FrameRect and EraseRect act on, or null. It is cleared when that window is
    // disposed.
    WindowRef port = nullptr;
    NIEventTarget application;
    // Handlers of all targets in order of installation. dispatch walks the list backwards, so the
    // newest goes first.
    std::vector<std::unique_ptr<NIEventHandler>> handlers;
    std::vector<std::pair<SInt16, std::u16string>> alerts;
    std::vector<std::u16string> launches;
    std::map<std::pair<short, short>, long> scriptVariables;
    short inputLanguage = 0;
    UInt32 keyScripts = 0;
};

Toolbox& tb() {
    static Toolbox* t = new Toolbox();  // lives as long as the process; modules may call in at unload
    return *t;
}

// Compares addresses without reading through w, so a reference to a disposed window can be tested
// here.
bool isWindow(WindowRef w) {
    auto& ws = tb().windows;
    return w != nullptr && std::find(ws.begin(), ws.end(), w) != ws.end();
}

// Searches the controls of every live window by address and does not look inside c before it is
// found. The accessors rely on this to turn unknown references into an error, zero or no action.
bool isControl(ControlRef c) {
    if (c == nullptr) return false;
    for (NIWindow* w : tb().windows)
        for (auto& owned : w->controls)
            if (owned.get() == c) return true;
    return false;
}

// The isControl test has to come first, since reading kind is valid only for a live control.
bool isBrowser(ControlRef c) { return isControl(c) && c->kind == kControlDataBrowserProc; }
bool hasText(ControlRef c) {
    return isControl(c) && (c->kind == kControlStaticTextProc || c->kind == kControlEditTextProc);
}

ControlRef adopt(WindowRef w, std::unique_ptr<NIControl> c) {
    c->owner = w;
    // The raw pointer is taken before the move, which leaves c empty. It stays valid until
    // DisposeControl or the end of the window.
    ControlRef raw = c.get();
    w->controls.push_back(std::move(c));
    return raw;
}

// Offers the event to the target's handlers, newest first, until one returns something other than
// eventNotHandledErr. Any other result, an error included, stops the event there.
void dispatch(EventTargetRef target, NIEvent& event) {
    // A handler may install or remove handlers: work on a snapshot, and skip those gone meanwhile.
    std::vector<NIEventHandler*> matching;
    for (auto it = tb().handlers.rbegin(); it != tb().handlers.rend(); ++it) {
        NIEventHandler* h = it->get();
        if (h->target != target) continue;
        for (const EventTypeSpec& t : h->types)
            if (t.eventClass == event.eventClass && t.eventKind == event.eventKind) {
                matching.push_back(h);
                // One match is enough; a handler that lists the same event type twice is still
                // called once.
                break;
            }
    }
    for (NIEventHandler* h : matching) {
        // Only the pointer is compared, because the handler behind it may have been freed by one
        // called earlier in this loop.
        const bool alive = std::any_of(tb().handlers.begin(), tb().handlers.end(),
                                       [&](const auto& p) { return p.get() == h; });
        if (!alive) continue;
        if (h->proc(nullptr, &event, h->userData) != eventNotHandledErr) return;
    }
}

// Builds the event and delivers it at once, so the handlers have finished when this returns. The
// dispatch result is not passed back.
void sendToApplication(UInt32 cls, UInt32 kind, ControlRef control, UniChar ch) {
    NIEvent e;
    e.eventClass = cls;
    e.eventKind = kind;
    e.control = control;
    e.character = ch;
    dispatch(&tb().application, e);
}

// Does nothing when the browser has no notification callback, as is the case until
// SetDataBrowserCallbacks is called.
void notify(ControlRef browser, DataBrowserItemID item, DataBrowserItemNotification message) {
    if (browser->callbacks.v1.itemNotificationCallback) browser->callbacks.v1.itemNotificationCallback(browser, item, message);
}

// Resource data is big-endian; reading it byte by byte works on any host and at any alignment. The
// bytes 01 02 give 0x0102.
UInt16 be16(const unsigned char* p) { return UInt16((p[0] << 8) | p[1]); }

}  // namespace

extern "C" {

// ---- Pascal strings ---------------------------------------------------------------------------------------------------
CFStringRef CFStringCreateWithPascalString(CFAllocatorRef alloc, ConstStr255Param pStr, CFStringEncoding encoding) {
    if (pStr == nullptr) return nullptr;
    const size_t n = pStr[0];
    // Other encodings go straight to CFString; Mac Japanese is decoded here as Shift JIS through
    // iconv.
    if (encoding != kCFStringEncodingMacJapanese)
        return CFStringCreateWithBytes(alloc, pStr + 1, CFIndex(n), encoding, false);
    iconv_t cd = iconv_open("UTF-16LE", "SHIFT_JIS");
    if (cd == reinterpret_cast<iconv_t>(-1)) return nullptr;
    std::string in(reinterpret_cast<const char*>(pStr + 1), n);
    // A single input byte yields at most one two-byte unit, so four bytes for each input byte plus
    // four leave ample room.
    std::string out(n * 4 + 4, '\0');
    char* inp = in.data();
    size_t inLeft = in.size();
    char* outp = out.data();
    size_t outLeft = out.size();
    const size_t r = iconv(cd, &inp, &inLeft, &outp, &outLeft);
    iconv_close(cd);
    // Invalid or cut-off input fails as a whole; no partly converted string is returned.
    if (r == size_t(-1) || inLeft != 0) return nullptr;
    const size_t produced = out.size() - outLeft;
    std::u16string chars;
    // Joins each little-endian pair into one unit: the bytes 42 30 become 0x3042.
    for (size_t i = 0; i + 2 <= produced; i += 2) chars.push_back(char16_t(UInt8(out[i]) | (UInt8(out[i + 1]) << 8)));
    return makeString(chars);
}

// ---- Windows ----------------------------------------------------------------------------------------------------------
OSStatus NICreateWindow(WindowRef* outWindow) {
    if (outWindow == nullptr) return paramErr;
    auto* w = new NIWindow();
    // Lets the event target lead back to its window.
    w->target.window = w;
    tb().windows.push_back(w);
    *outWindow = w;
    return noErr;
}

// Order matters here: handlers compare against the target inside the window, so they go first, and
// the window leaves the list before it is freed. Its controls are destroyed with it, and a port
// still set to it is cleared.
void NIDisposeWindow(WindowRef window) {
    if (!isWindow(window)) return;
    auto& hs = tb().handlers;
    hs.erase(std::remove_if(hs.begin(), hs.end(), [&](const auto& h) { return h->target == &window->target; }),
             hs.end());
    auto& ws = tb().windows;
    ws.erase(std::find(ws.begin(), ws.end(), window));
    if (tb().port == window) tb().port = nullptr;
    delete window;
}

// ---- Controls ---------------------------------------------------------------------------------------------------------
ControlRef GetNewControl(SInt16 resourceID, WindowRef owningWindow) {
    if (!isWindow(owningWindow)) return nullptr;
    Handle h = GetResource(NIFourCharCode("CNTL"), resourceID);
    if (h == nullptr) return nullptr;
    const auto* p = reinterpret_cast<const unsigned char*>(*h);
    const Size size = GetHandleSize(h);
    // The fixed part, including the title's length byte, takes 23 bytes. The first test must
    // succeed before p[22] may be read; a title of 5 then needs 28 bytes in all.
    if (size < 23 || size < 23 + p[22]) return nullptr;
    auto c = std::make_unique<NIControl>();
    c->resourceID = resourceID;
    // The casts bring back the sign, so 0xFFFF is read as -1.
    c->bounds = Rect{SInt16(be16(p)), SInt16(be16(p + 2)), SInt16(be16(p + 4)), SInt16(be16(p + 6))};
    c->value = SInt16(be16(p + 8));
    c->visible = p[10] != 0;
    c->maximum = SInt16(be16(p + 12));
    c->minimum = SInt16(be16(p + 14));
    c->kind = SInt16(be16(p + 16));
    c->title = fromMacRoman(p + 23, p[22]);
    if (c->kind == kControlPopupButtonProc) {
        // A popup takes its items from the 'STR#' resource with the control's own ID. Without that
        // resource the list stays empty and the control is still created.
        if (Handle items = GetResource(NIFourCharCode("STR#"), resourceID)) {
            const auto* q = reinterpret_cast<const unsigned char*>(*items);
            const Size n = GetHandleSize(items);
            Size at = 2;
            // The strings follow a two-byte count. Both the length byte and the text must lie
            // within the resource, so a count that is too high ends the list early. With n = 6,
            // one string of length 3 at offset 2 ends exactly at 6 and is accepted.
            for (int i = 0; n >= 2 && i < be16(q) && at < n && at + 1 + q[at] <= n; ++i) {
                c->popupItems.push_back(fromMacRoman(q + at + 1, q[at]));
                at += 1 + q[at];
            }
        }
    }
    return adopt(owningWindow, std::move(c));
}

// User panes are the only controls EmbedControl accepts as containers. Null bounds leave an empty
// rectangle at the origin.
OSStatus CreateUserPaneControl(WindowRef window, const Rect* bounds, UInt32, ControlRef* outControl) {
    if (!isWindow(window) || outControl == nullptr) return paramErr;
    auto c = std::make_unique<NIControl>();
    c->kind = kControlUserPaneProc;
    if (bounds) c->bounds = *bounds;
    *outControl = adopt(window, std::move(c));
    return noErr;
}

OSStatus CreateEditTextControl(WindowRef window, const Rect* bounds, CFStringRef text, Boolean isPassword,
                               Boolean, const ControlFontStyleRec* style, ControlRef* outControl) {
    // Password fields are refused rather than created as ordinary text fields.
    if (!isWindow(window) || outControl == nullptr || isPassword) return paramErr;
    auto c = std::make_unique<NIControl>();
    c->kind = kControlEditTextProc;
    if (bounds) c->bounds = *bounds;
    // The characters are copied, so the caller keeps its string and later changes to it do not
    // reach the control.
    if (text) c->text = charsOf(text);
    if (style) c->style = *style;
    *outControl = adopt(window, std::move(c));
    return noErr;
}

// Frees the control and everything embedded in it. Each recursive call removes the child from this
// control's children list, which is what brings the loop below to an end.
void DisposeControl(ControlRef control) {
    if (!isControl(control)) return;
    while (!control->children.empty()) DisposeControl(control->children.back());
    // The parent's list must drop the pointer before the control is freed.
    if (control->parent) {
        auto& sib = control->parent->children;
        sib.erase(std::remove(sib.begin(), sib.end(), control), sib.end());
    }
    auto& owned = control->owner->controls;
    // Erasing the unique_ptr destroys the control, so nothing may touch it after this line.
    owned.erase(std::find_if(owned.begin(), owned.end(), [&](const auto& p) { return p.get() == control; }));
}

// Moves the control under the container, leaving any earlier parent first so that it appears in
// one children list only. Ownership stays with the window; embedding changes neither bounds nor
// visibility.
OSErr EmbedControl(ControlRef control, ControlRef container) {
    if (!isControl(control) || !isControl(container)) return errInvalidControl;
    if (container->kind != kControlUserPaneProc) return errControlIsNotEmbedder;
    if (control->parent) {
        auto& sib = control->parent->children;
        sib.erase(std::remove(sib.begin(), sib.end(), control), sib.end());
    }
    control->parent = container;
    container->children.push_back(control);
    return noErr;
}

WindowRef GetControlOwner(ControlRef control) { return isControl(control) ? control->owner : nullptr; }
void ShowControl(ControlRef control) {
    if (isControl(control)) control->visible = true;
}
void HideControl(ControlRef control) {
    if (isControl(control)) control->visible = false;
}
Boolean IsControlVisible(ControlRef control) { return isControl(control) && control->visible; }
OSErr ActivateControl(ControlRef control) {
    if (!isControl(control)) return errInvalidControl;
    control->active = true;
    return noErr;
}
OSErr DeactivateControl(ControlRef control) {
    if (!isControl(control)) return errInvalidControl;
    control->active = false;
    return noErr;
}
Boolean IsControlActive(ControlRef control) { return isControl(control) && control->active; }
// Drawing is only counted; NIGetDrawCount reports how often it was asked for.
void Draw1Control(ControlRef control) {
    if (isControl(control)) ++control->draws;
}
SInt32 GetControl32BitValue(ControlRef control) { return isControl(control) ? control->value : 0; }
void SetControl32BitValue(ControlRef control, SInt32 value) {
    if (!isControl(control)) return;
    // clamp needs a lower bound no greater than the upper one, and the inner max guarantees that.
    // With a range of 1 to 4, a value of 9 becomes 4; with minimum 5 and maximum 0, any value
    // becomes 5.
    control->value = std::clamp(value, control->minimum, std::max(control->minimum, control->maximum));
}
SInt32 GetControl32BitMinimum(ControlRef control) { return isControl(control) ? control->minimum : 0; }
// Raising the minimum pulls a smaller value up with it. The maximum is left alone, even if it is
// now the lower of the two.
void SetControl32BitMinimum(ControlRef control, SInt32 value) {
    if (!isControl(control)) return;
    control->minimum = value;
    if (control->value < value) control->value = value;
}
SInt32 GetControl32BitMaximum(ControlRef control) { return isControl(control) ? control->maximum : 0; }
void SetControl32BitMaximum(ControlRef control, SInt32 value) {
    if (!isControl(control)) return;
    control->maximum = value;
    // A value above the new maximum drops to it, but not below the minimum. With minimum 2 and
    // value 8, a maximum of 0 gives the value 2.
    if (control->value > value) control->value = std::max(value, control->minimum);
}

void GetControlTitle(ControlRef control, Str255 title) {
    if (title == nullptr) return;
    // An unknown control therefore yields an empty title and not whatever the buffer held before.
    title[0] = 0;
    if (!isControl(control)) return;
    // The length byte of a Pascal string cannot express more than 255, so longer titles are cut.
    const std::string bytes = toMacRoman(control->title).substr(0, 255);
    title[0] = static_cast<unsigned char>(bytes.size());
    std::memcpy(title + 1, bytes.data(), bytes.size());
}

OSErr SetControlFontStyle(ControlRef control, const ControlFontStyleRec* style) {
    if (!isControl(control) || style == nullptr) return paramErr;
    control->style = *style;
    return noErr;
}

// The tag decides what is set. The font style works for any control and the key filter for edit
// text only, so both are handled before the test that limits the remaining tags to static and edit
// text. Sizes must match exactly for everything but raw text.
OSErr SetControlData(ControlRef control, ControlPartCode, ResTypeTag tag, Size size, const void* data) {
    if (!isControl(control)) return errInvalidControl;
    if (tag == kControlFontStyleTag) {
        if (size != Size(sizeof(ControlFontStyleRec)) || data == nullptr) return paramErr;
        return SetControlFontStyle(control, static_cast<const ControlFontStyleRec*>(data));
    }
    if (tag == kControlEditTextKeyFilterTag) {
        if (control->kind != kControlEditTextProc) return errDataNotSupported;
        if (size != Size(sizeof(ControlKeyFilterUPP)) || data == nullptr) return paramErr;
        // data points to the filter pointer, not to the function itself. A null pointer stored
        // this way removes the filter.
        std::memcpy(&control->keyFilter, data, sizeof(ControlKeyFilterUPP));
        return noErr;
    }
    if (!hasText(control)) return errDataNotSupported;
    if (tag == kControlEditTextTextTag) {
        // Size 0 is allowed with null data and empties the text.
        if (size < 0 || (size > 0 && data == nullptr)) return paramErr;
        control->text = fromMacRoman(static_cast<const unsigned char*>(data), size_t(size));
        return noErr;
    }
    if (tag == kControlEditTextCFStringTag) {
        if (size != Size(sizeof(CFStringRef)) || data == nullptr) return paramErr;
        CFStringRef s = nullptr;
        // data holds a CFStringRef. Its characters are copied, so the caller's reference is
        // neither kept nor released.
        std::memcpy(&s, data, sizeof s);
        if (s == nullptr || CFGetTypeID(s) != CFStringGetTypeID()) return paramErr;
        control->text = charsOf(s);
        return noErr;
    }
    return errDataNotSupported;
}

// Reads what SetControlData writes, under the same tags and the same limits on kind. For the tags
// of fixed size, actualSize is filled in even when the buffer is missing or too small and the call
// returns paramErr.
OSErr GetControlData(ControlRef control, ControlPartCode, ResTypeTag tag, Size bufferSize, void* buffer,
                     Size* actualSize) {
    if (!isControl(control)) return errInvalidControl;
    if (tag == kControlFontStyleTag) {
        if (actualSize) *actualSize = sizeof(ControlFontStyleRec);
        if (buffer == nullptr || bufferSize < Size(sizeof(ControlFontStyleRec))) return paramErr;
        std::memcpy(buffer, &control->style, sizeof(ControlFontStyleRec));
        return noErr;
    }
    if (tag == kControlEditTextKeyFilterTag) {
        if (control->kind != kControlEditTextProc) return errDataNotSupported;
        if (actualSize) *actualSize = sizeof(ControlKeyFilterUPP);
        if (buffer == nullptr || bufferSize < Size(sizeof(ControlKeyFilterUPP))) return paramErr;
        std::memcpy(buffer, &control->keyFilter, sizeof(ControlKeyFilterUPP));
        return noErr;
    }
    if (!hasText(control)) return errDataNotSupported;
    if (tag == kControlEditTextTextTag) {
        const std::string bytes = toMacRoman(control->text);
        // Reports the full length even if less is copied. For a text of 10 characters and a buffer
        // of 4, four bytes are written without a terminator and actualSize is 10.
        if (actualSize) *actualSize = Size(bytes.size());
        if (buffer) std::memcpy(buffer, bytes.data(), std::min(bytes.size(), size_t(std::max<Size>(bufferSize, 0))));
        return noErr;
    }
    if (tag == kControlEditTextCFStringTag) {
        if (actualSize) *actualSize = sizeof(CFStringRef);
        if (buffer == nullptr || bufferSize < Size(sizeof(CFStringRef))) return paramErr;
        // Each call makes a new string, and the caller has to release it.
        CFStringRef s = makeString(control->text);
        if (s == nullptr) return memFullErr;
        std::memcpy(buffer, &s, sizeof s);
        return noErr;
    }
    return errDataNotSupported;
}

OSErr GetControlDataSize(ControlRef control, ControlPartCode part, ResTypeTag tag, Size* size) {
    if (size == nullptr) return paramErr;
    // The length of the text depends on the content, so GetControlData works it out with a null
    // buffer. The other tags have fixed sizes and are answered here.
    if (tag == kControlEditTextTextTag) return GetControlData(control, part, tag, 0, nullptr, size);
    if (!isControl(control)) return errInvalidControl;
    if (tag == kControlFontStyleTag) *size = sizeof(ControlFontStyleRec);
    else if (tag == kControlEditTextKeyFilterTag && control->kind == kControlEditTextProc) *size = sizeof(ControlKeyFilterUPP);
    else if (tag == kControlEditTextCFStringTag && hasText(control)) *size = sizeof(CFStringRef);
    else return errDataNotSupported;
    return noErr;
}

// The UPP types are plain function pointers here, so the New calls return their argument and the
// Dispose calls have nothing to free.
ControlKeyFilterUPP NewControlKeyFilterUPP(ControlKeyFilterProcPtr proc) { return proc; }
void DisposeControlKeyFilterUPP(ControlKeyFilterUPP) {}

// ---- List view --------------------------------------------------------------------------------------------------------
OSStatus InitDataBrowserCallbacks(DataBrowserCallbacks* callbacks) {
    if (callbacks == nullptr) return paramErr;
    *callbacks = DataBrowserCallbacks{};
    // Version 1 selects the v1 callbacks, which are the ones used for notifications and cell text.
    callbacks->version = 1;
    return noErr;
}
DataBrowserItemDataUPP NewDataBrowserItemDataUPP(DataBrowserItemDataProcPtr proc) { return proc; }
DataBrowserItemNotificationUPP NewDataBrowserItemNotificationUPP(DataBrowserItemNotificationProcPtr proc) {
    return proc;
}
DataBrowserItemUPP NewDataBrowserItemUPP(DataBrowserItemProcPtr proc) { return proc; }
void DisposeDataBrowserItemDataUPP(DataBrowserItemDataUPP) {}
void DisposeDataBrowserItemNotificationUPP(DataBrowserItemNotificationUPP) {}
void DisposeDataBrowserItemUPP(DataBrowserItemUPP) {}

OSStatus CreateDataBrowserControl(WindowRef window, const Rect* bounds, DataBrowserViewStyle style,
                                  ControlRef* outControl) {
    // Only the list view style is accepted.
    if (!isWindow(window) || outControl == nullptr || style != kDataBrowserListView) return paramErr;
    auto c = std::make_unique<NIControl>();
    c->kind = kControlDataBrowserProc;
    if (bounds) c->bounds = *bounds;
    *outControl = adopt(window, std::move(c));
    return noErr;
}

OSStatus AddDataBrowserListViewColumn(ControlRef browser, DataBrowserListViewColumnDesc* column,
                                      DataBrowserTableViewColumnIndex position) {
    if (!isBrowser(browser) || column == nullptr) return paramErr;
    Column c;
    c.desc = *column;
    // The browser retains the title itself, so the caller may release its string after the call.
    if (column->headerBtnDesc.titleString) c.title.reset(CFRetain(column->headerBtnDesc.titleString));
    c.desc.headerBtnDesc.titleString = c.title.str();
    // Any position at or past the end appends; smaller ones insert before the column now in that
    // place.
    if (position >= browser->columns.size()) browser->columns.push_back(std::move(c));
    else browser->columns.insert(browser->columns.begin() + position, std::move(c));
    return noErr;
}

OSStatus SetDataBrowserCallbacks(ControlRef browser, const DataBrowserCallbacks* callbacks) {
    if (!isBrowser(browser) || callbacks == nullptr) return paramErr;
    // The structure is copied, so it may be a local variable of the caller. The functions it
    // points to must stay available as long as the browser uses them.
    browser->callbacks = *callbacks;
    return noErr;
}

// Adds items at the top level, the only container accepted. An ID already listed is skipped and
// keeps its place. kDataBrowserNoItem stops the call with an error, and items added before it
// stay.
OSStatus AddDataBrowserItems(ControlRef browser, DataBrowserItemID container, UInt32 numItems,
                             const DataBrowserItemID* items, DataBrowserPropertyID) {
    if (!isBrowser(browser) || container != kDataBrowserNoItem || (numItems > 0 && items == nullptr)) return paramErr;
    for (UInt32 i = 0; i < numItems; ++i) {
        if (items[i] == kDataBrowserNoItem) return paramErr;
        if (std::find(browser->items.begin(), browser->items.end(), items[i]) == browser->items.end())
            browser->items.push_back(items[i]);
    }
    return noErr;
}

// A count of 0 removes all items. Otherwise the IDs are removed one by one, and one that is not
// listed stops the call with those before it already gone. Removal sends no notifications, even
// for selected items.
OSStatus RemoveDataBrowserItems(ControlRef browser, DataBrowserItemID container, UInt32 numItems,
                                const DataBrowserItemID* items, DataBrowserPropertyID) {
    if (!isBrowser(browser) || container != kDataBrowserNoItem || (numItems > 0 && items == nullptr)) return paramErr;
    if (numItems == 0) {
        browser->items.clear();
        browser->selection.clear();
        return noErr;
    }
    for (UInt32 i = 0; i < numItems; ++i) {
        auto it = std::find(browser->items.begin(), browser->items.end(), items[i]);
        if (it == browser->items.end()) return errDataBrowserItemNotFound;
        browser->items.erase(it);
        auto& sel = browser->selection;
        sel.erase(std::remove(sel.begin(), sel.end(), items[i]), sel.end());
    }
    return noErr;
}

OSStatus ForEachDataBrowserItem(ControlRef browser, DataBrowserItemID container, Boolean, DataBrowserItemState state,
                                DataBrowserItemUPP callback, void* clientData) {
    if (!isBrowser(browser) || container != kDataBrowserNoItem || callback == nullptr) return paramErr;
    // The matches are collected first, so the callback may add, remove or select items without
    // disturbing the loop.
    std::vector<std::pair<DataBrowserItemID, DataBrowserItemState>> snapshot;
    for (DataBrowserItemID item : browser->items) {
        const bool selected =
            std::find(browser->selection.begin(), browser->selection.end(), item) != browser->selection.end();
        const DataBrowserItemState s = selected ? DataBrowserItemState{kDataBrowserItemIsSelected} : DataBrowserItemState{0};
        // Takes every item for kDataBrowserItemAnyState, the selected ones when state includes
        // that bit, and the unselected ones for state 0.
        if (state == kDataBrowserItemAnyState || (state & s) != 0 || (state == 0 && s == 0)) snapshot.push_back({item, s});
    }
    for (auto [item, s] : snapshot) callback(item, s, clientData);
    return noErr;
}

OSStatus GetDataBrowserItemCount(ControlRef browser, DataBrowserItemID container, Boolean, DataBrowserItemState state,
                                 UInt32* numItems) {
    if (!isBrowser(browser) || container != kDataBrowserNoItem || numItems == nullptr) return paramErr;
    *numItems = UInt32(state == kDataBrowserItemIsSelected ? browser->selection.size() : browser->items.size());
    return noErr;
}

// Works out the new selection first, stores it, and only then sends notifications for the items
// that changed. With items 1, 2, 3 and 1, 2 selected, toggling 2 and 3 leaves 1 and 3 selected and
// reports 2 as deselected, then 3 as selected.
OSStatus SetDataBrowserSelectedItems(ControlRef browser, UInt32 numItems, const DataBrowserItemID* items,
                                     DataBrowserSetOption operation) {
    if (!isBrowser(browser) || (numItems > 0 && items == nullptr)) return paramErr;
    std::vector<DataBrowserItemID> given(items, items + numItems);
    // All IDs are checked before anything changes, so an unknown one leaves the selection as it
    // was.
    for (DataBrowserItemID i : given)
        if (std::find(browser->items.begin(), browser->items.end(), i) == browser->items.end())
            return errDataBrowserItemNotFound;
    auto in = [](const std::vector<DataBrowserItemID>& v, DataBrowserItemID i) {
        return std::find(v.begin(), v.end(), i) != v.end();
    };
    std::vector<DataBrowserItemID> next;
    // Going through the list and not through the given IDs keeps the selection in display order
    // and drops repeated IDs.
    for (DataBrowserItemID item : browser->items) {
        const bool was = in(browser->selection, item), named = in(given, item);
        bool now = was;
        switch (operation) {
        case kDataBrowserItemsAdd: now = was || named; break;
        case kDataBrowserItemsAssign: now = named; break;
        // Exactly one of the two must hold: a named item flips and the others keep their state.
        case kDataBrowserItemsToggle: now = was != named; break;
        case kDataBrowserItemsRemove: now = was && !named; break;
        default: return paramErr;
        }
        if (now) next.push_back(item);
    }
    // This copy and next are local, so a callback that changes the selection again does not affect
    // the loops below.
    const std::vector<DataBrowserItemID> before = browser->selection;
    browser->selection = next;
    for (DataBrowserItemID item : before)
        if (!in(next, item)) notify(browser, item, kDataBrowserItemDeselected);
    for (DataBrowserItemID item : next)
        if (!in(before, item)) notify(browser, item, kDataBrowserItemSelected);
    return noErr;
}

// Called from inside an item data callback to hand over the text of one cell. The text is copied,
// so the callback may release its own string afterwards.
OSStatus SetDataBrowserItemDataText(DataBrowserItemDataRef itemData, CFStringRef text) {
    if (itemData == nullptr || text == nullptr || CFGetTypeID(text) != CFStringGetTypeID()) return paramErr;
    itemData->text.reset(CFStringCreateCopy(kCFAllocatorDefault, text));
    itemData->set = itemData->text.p != nullptr;
    return itemData->set ? noErr : memFullErr;
}

// ---- Events -----------------------------------------------------------------------------------------------------------
EventHandlerUPP NewEventHandlerUPP(EventHandlerProcPtr proc) { return proc; }
void DisposeEventHandlerUPP(EventHandlerUPP) {}
EventTargetRef GetApplicationEventTarget(void) { return &tb().application; }
EventTargetRef GetWindowEventTarget(WindowRef window) { return isWindow(window) ? &window->target : nullptr; }

// Adds a handler at the end of the list, where dispatch reaches it before the older ones. The type
// list is copied; userData is only passed on and must stay valid until the handler is removed.
OSStatus InstallEventHandler(EventTargetRef target, EventHandlerUPP handler, UInt32 numTypes,
                             const EventTypeSpec* list, void* userData, EventHandlerRef* outRef) {
    if (target == nullptr || handler == nullptr || (numTypes > 0 && list == nullptr)) return paramErr;
    auto h = std::make_unique<NIEventHandler>();
    h->target = target;
    h->proc = handler;
    h->types.assign(list, list + numTypes);
    h->userData = userData;
    // The reference is the handler's own address, which does not change when the vector of
    // unique_ptr grows.
    if (outRef) *outRef = h.get();
    tb().handlers.push_back(std::move(h));
    return noErr;
}

// Frees the handler. The reference is only compared, so an unknown or already removed one gives
// paramErr.
OSStatus RemoveEventHandler(EventHandlerRef handler) {
    auto& hs = tb().handlers;
    auto it = std::find_if(hs.begin(), hs.end(), [&](const auto& p) { return p.get() == handler; });
    if (it == hs.end()) return paramErr;
    hs.erase(it);
    return noErr;
}

UInt32 GetEventClass(EventRef event) { return event ? event->eventClass : 0; }
UInt32 GetEventKind(EventRef event) { return event ? event->eventKind : 0; }

// Two parameters exist: the control of an event that carries one, and the single character of a
// keyboard event. The requested type must match exactly, as nothing is converted.
OSStatus GetEventParameter(EventRef event, EventParamName name, EventParamType desiredType,
                           EventParamType* actualType, UInt32 bufferSize, UInt32* actualSize, void* data) {
    if (event == nullptr) return paramErr;
    if (name == kEventParamDirectObject && event->control != nullptr) {
        if (desiredType != typeControlRef || bufferSize < sizeof(ControlRef) || data == nullptr) return paramErr;
        std::memcpy(data, &event->control, sizeof(ControlRef));
        if (actualType) *actualType = typeControlRef;
        if (actualSize) *actualSize = sizeof(ControlRef);
        return noErr;
    }
    if (name == kEventParamKeyUnicodes && event->eventClass == kEventClassKeyboard) {
        if (desiredType != typeUnicodeText || bufferSize < sizeof(UniChar) || data == nullptr) return paramErr;
        std::memcpy(data, &event->character, sizeof(UniChar));
        if (actualType) *actualType = typeUnicodeText;
        if (actualSize) *actualSize = sizeof(UniChar);
        return noErr;
    }
    return eventParameterNotFoundErr;
}

// ---- Drag handlers ------------------------------------------------------------------------------------------------
DragTrackingHandlerUPP NewDragTrackingHandlerUPP(DragTrackingHandlerProcPtr proc) { return proc; }
DragReceiveHandlerUPP NewDragReceiveHandlerUPP(DragReceiveHandlerProcPtr proc) { return proc; }
void DisposeDragTrackingHandlerUPP(DragTrackingHandlerUPP) {}
void DisposeDragReceiveHandlerUPP(DragReceiveHandlerUPP) {}

// The third argument is not stored; track passes null to the handlers in its place.
OSErr InstallTrackingHandler(DragTrackingHandlerUPP handler, WindowRef window, void*) {
    if (handler == nullptr || !isWindow(window)) return paramErr;
    window->tracking.push_back(handler);
    return noErr;
}
OSErr InstallReceiveHandler(DragReceiveHandlerUPP handler, WindowRef window, void*) {
    if (handler == nullptr || !isWindow(window)) return paramErr;
    window->receive.push_back(handler);
    return noErr;
}
OSErr RemoveTrackingHandler(DragTrackingHandlerUPP handler, WindowRef window) {
    if (!isWindow(window)) return paramErr;
    // Removes the first entry that matches, so a handler installed twice needs two removals.
    auto it = std::find(window->tracking.begin(), window->tracking.end(), handler);
    if (it == window->tracking.end()) return paramErr;
    window->tracking.erase(it);
    return noErr;
}
OSErr RemoveReceiveHandler(DragReceiveHandlerUPP handler, WindowRef window) {
    if (!isWindow(window)) return paramErr;
    auto it = std::find(window->receive.begin(), window->receive.end(), handler);
    if (it == window->receive.end()) return paramErr;
    window->receive.erase(it);
    return noErr;
}

// Like isWindow, this compares only the address, so a disposed drag can be tested.
static bool isDrag(DragRef d) {
    return d != nullptr && std::find(tb().drags.begin(), tb().drags.end(), d) != tb().drags.end();
}

OSErr CountDragItems(DragRef drag, UInt16* numItems) {
    if (!isDrag(drag)) return badDragRefErr;
    if (numItems == nullptr) return paramErr;
    *numItems = UInt16(std::min<size_t>(drag->items.size(), 0xFFFF));
    return noErr;
}

OSErr GetDragItemReferenceNumber(DragRef drag, UInt16 index, DragItemRef* item) {
    if (!isDrag(drag)) return badDragRefErr;
    if (item == nullptr || index < 1 || index > drag->items.size()) return badDragItemErr;
    *item = DragItemRef(index);
    return noErr;
}

OSErr GetFlavorDataSize(DragRef drag, DragItemRef item, FlavorType type, Size* dataSize) {
    if (!isDrag(drag)) return badDragRefErr;
    if (item < 1 || item > drag->items.size()) return badDragItemErr;
    // Only the 'hfs ' flavour exists, and only for items that were added with data. An item
    // without a file is still counted but gives badDragFlavorErr.
    if (type != NIFourCC('h', 'f', 's', ' ') || !drag->hasFile[item - 1]) return badDragFlavorErr;
    if (dataSize) *dataSize = Size(drag->items[item - 1].size());
    return noErr;
}

// dataSize is the room in the buffer on entry and the number of bytes copied on return.
OSErr GetFlavorData(DragRef drag, DragItemRef item, FlavorType type, void* dataPtr, Size* dataSize,
                    UInt32 dataOffset) {
    Size total = 0;
    if (OSErr e = GetFlavorDataSize(drag, item, type, &total); e != noErr) return e;
    if (dataSize == nullptr || *dataSize < 0 || (dataPtr == nullptr && *dataSize > 0)) return paramErr;
    const auto& bytes = drag->items[item - 1];
    const Size from = std::min<Size>(Size(dataOffset), total);
    // Copies what is left after the offset, up to the room given. With 80 bytes in total, offset
    // 70 and room for 20, 10 bytes are copied; with offset 100, from is held at 80 and nothing is
    // copied.
    const Size n = std::min(*dataSize, total - from);
    if (n > 0) std::memcpy(dataPtr, bytes.data() + from, size_t(n));
    *dataSize = n;
    return noErr;
}

// The local and the pinned position are the same point here, the one set by NISetDragMouse. Either
// pointer may be null.
OSErr GetDragMouse(DragRef drag, Point* mouse, Point* globalPinnedMouse) {
    if (!isDrag(drag)) return badDragRefErr;
    if (mouse) *mouse = drag->mouse;
    if (globalPinnedMouse) *globalPinnedMouse = drag->mouse;
    return noErr;
}

// An unknown window clears the port, after which FrameRect and EraseRect do nothing.
void SetPortWindowPort(WindowRef window) { tb().port = isWindow(window) ? window : nullptr; }

void FrameRect(const Rect* r) {
    // Nothing is drawn; the rectangle is recorded so that NIGetFramedRects can report which frames
    // are still showing.
    if (r && isWindow(tb().port)) tb().port->framed.push_back(*r);
}

void EraseRect(const Rect* r) {
    if (!r || !isWindow(tb().port)) return;
    auto& f = tb().port->framed;
    f.erase(std::remove_if(f.begin(), f.end(),
                           [&](const Rect& x) {
                               // Only frames that lie wholly inside the erased area are forgotten;
                               // equal edges count as inside. A frame covered in part stays
                               // recorded.
                               return x.top >= r->top && x.left >= r->left && x.bottom <= r->bottom &&
                                      x.right <= r->right;
                           }),
            f.end());
}

// ---- Alerts -----------------------------------------------------------------------------------------------------------
SInt16 StopAlert(SInt16 alertID, ModalFilterUPP) {
    Handle h = GetResource(NIFourCharCode("ALRT"), alertID);
    if (h == nullptr) return -1;
    const auto* p = reinterpret_cast<const unsigned char*>(*h);
    const Size n = GetHandleSize(h);
    std::u16string text;
    // The resource is read as a Pascal string. If its length byte reaches past the end, the alert
    // is recorded with empty text.
    if (n >= 1 && n >= 1 + p[0]) text = fromMacRoman(p + 1, p[0]);
    tb().alerts.emplace_back(alertID, text);
    return 1;
}

// ---- Localized strings ------------------------------------------------------------------------------------------------
CFStringRef CFBundleCopyLocalizedString(CFBundleRef bundle, CFStringRef key, CFStringRef value,
                                        CFStringRef tableName) {
    if (key == nullptr) return nullptr;
    CFStringRef fallback = (value && CFStringGetLength(value) > 0) ? value : key;
    if (bundle != nullptr) {
        CFHold url(CFBundleCopyResourceURL(bundle, tableName ? tableName : CFSTR("Localizable"), CFSTR("strings"),
                                           nullptr));
        CFDataRef data = nullptr;
        SInt32 error = 0;
        if (url.p && CFURLCreateDataAndPropertiesFromResource(kCFAllocatorDefault, static_cast<CFURLRef>(url.p), &data,
                                                              nullptr, nullptr, &error)) {
            // Takes ownership of the loaded data so that it is released on every way out of this
            // block.
            CFHold keepData(data);
            CFHold table(CFPropertyListCreateFromXMLData(kCFAllocatorDefault, data, kCFPropertyListImmutable, nullptr));
            if (table.p && CFGetTypeID(table.p) == CFDictionaryGetTypeID()) {
                CFTypeRef found = CFDictionaryGetValue(static_cast<CFDictionaryRef>(table.p), key);
                // An entry that is not a string is treated like a missing one and leads to the
                // fallback.
                if (found && CFGetTypeID(found) == CFStringGetTypeID())
                    return CFStringCreateCopy(kCFAllocatorDefault, static_cast<CFStringRef>(found));
            }
        }
    }
    return CFStringCreateCopy(kCFAllocatorDefault, fallback);
}

// ---- Script manager ---------------------------------------------------------------------------------------------------
long GetScriptVariable(short script, short selector) {
    // The language of the system script and of the current keyboard script follows the input
    // language set by NISetTextInputLanguage, which takes precedence over a stored value. Anything
    // else comes from the table, with 0 for entries never set.
    if (selector == smScriptLang && (script == smSystemScript || script == GetScriptManagerVariable(smKeyScript)))
        return tb().inputLanguage;
    auto it = tb().scriptVariables.find({script, selector});
    return it == tb().scriptVariables.end() ? 0 : it->second;
}
OSErr SetScriptVariable(short script, short selector, long value) {
    tb().scriptVariables[{script, selector}] = value;
    return noErr;
}
// Switches nothing; the call is only counted for NIGetKeyScriptCount.
void KeyScript(short) { ++tb().keyScripts; }
void NISetTextInputLanguage(short language) { tb().inputLanguage = language; }

// ---- Launcher ---------------------------------------------------------------------------------------------------------
OSStatus LSOpenCFURLRef(CFURLRef url, CFURLRef* launchedURL) {
    if (url == nullptr) return paramErr;
    CFHold path(CFURLCopyFileSystemPath(url, kCFURLPOSIXPathStyle));
    tb().launches.push_back(charsOf(path.str()));
    if (launchedURL) *launchedURL = nullptr;
    return noErr;
}

// ---- Host side --------------------------------------------------------------------------------------------------------
Boolean NITypeKey(ControlRef field, UniChar charCode, SInt16 keyCode) {
    if (!isControl(field) || field->kind != kControlEditTextProc) return false;
    sendToApplication(kEventClassKeyboard, kEventRawKeyDown, nullptr, charCode);
    // A handler may have disposed of the field, for example by closing its window, so it has to be
    // looked up again before use.
    if (!isControl(field)) return false;
    if (field->keyFilter) {
        // The filter receives pointers to these copies, so it cannot change the variables of the
        // caller.
        SInt16 key = keyCode;
        SInt16 ch = static_cast<SInt16>(charCode);
        EventModifiers modifiers = 0;
        if (field->keyFilter(field, &key, &ch, &modifiers) != kControlKeyFilterPassKey) return false;
    }
    // Backspace removes the last unit and does nothing in an empty field. Other control characters
    // and 127 are not inserted.
    if (charCode == 8) {
        if (!field->text.empty()) field->text.pop_back();
    } else if (charCode >= 0x20 && charCode != 127) {
        field->text.push_back(char16_t(charCode));
    }
    return true;
}

void NIPasteText(ControlRef field, CFStringRef text) {
    if (!isControl(field) || field->kind != kControlEditTextProc) return;
    // Pasted text is appended at the end. It bypasses the key filter and sends no event, unlike
    // typing.
    field->text += charsOf(text);
}

void NIClickControl(ControlRef control, SInt32 popupItem) {
    // Hidden and inactive controls ignore the click, and no event is sent.
    if (!isControl(control) || !control->active || !control->visible) return;
    // The value is set before the hit event so that the handler already reads the new choice. It
    // is limited to the control's range, and 0 or a negative item leaves the value unchanged.
    if (control->kind == kControlPopupButtonProc && popupItem > 0) SetControl32BitValue(control, popupItem);
    sendToApplication(kEventClassControl, kEventControlHit, control, 0);
    // The mouse-up event follows the hit event and carries no control, so the click is complete
    // once its handlers have run.
    sendToApplication(kEventClassMouse, kEventMouseUp, nullptr, 0);
}

SInt16 NIGetControlKind(ControlRef control) { return isControl(control) ? control->kind : 0; }
SInt16 NIGetControlResourceID(ControlRef control) { return isControl(control) ? control->resourceID : 0; }
// Copy functions return a string the caller must release, or null if the control has no text of
// this kind.
CFStringRef NICopyControlText(ControlRef control) { return hasText(control) ? makeString(control->text) : nullptr; }
CFArrayRef NICopyPopupItems(ControlRef control) {
    if (!isControl(control) || control->kind != kControlPopupButtonProc) return nullptr;
    CFMutableArrayRef a = CFArrayCreateMutable(kCFAllocatorDefault, 0, &kCFTypeArrayCallBacks);
    for (const auto& item : control->popupItems) {
        CFHold s(makeString(item));
        // The array retains the string on its own, so the holder can release its reference at the
        // end of each pass.
        if (a && s.p) CFArrayAppendValue(a, s.p);
    }
    return a;
}
Boolean NIControlIsEmbeddedIn(ControlRef control, ControlRef container) {
    // Only the direct container counts, not one further up.
    return isControl(control) && container != nullptr && control->parent == container;
}
ControlKeyFilterUPP NIGetKeyFilter(ControlRef field) { return isControl(field) ? field->keyFilter : nullptr; }
int NIGetDrawCount(ControlRef control) { return isControl(control) ? control->draws : 0; }

// Returns the total number and fills at most capacity entries, so a first call with a null array
// tells how much room is needed. The item and frame queries below work the same way.
UInt32 NIGetWindowControls(WindowRef window, ControlRef* controls, UInt32 capacity) {
    if (!isWindow(window)) return 0;
    const UInt32 n = UInt32(window->controls.size());
    for (UInt32 i = 0; controls && i < std::min(n, capacity); ++i) controls[i] = window->controls[i].get();
    return n;
}

UInt32 NIGetDataBrowserItems(ControlRef browser, DataBrowserItemID* items, UInt32 capacity) {
    if (!isBrowser(browser)) return 0;
    const UInt32 n = UInt32(browser->items.size());
    for (UInt32 i = 0; items && i < std::min(n, capacity); ++i) items[i] = browser->items[i];
    return n;
}

// Asks the browser's owner for the text of one cell, as drawing it would. The callback answers
// through SetDataBrowserItemDataText; if it sets nothing, the result is null.
CFStringRef NICopyDataBrowserCellText(ControlRef browser, DataBrowserItemID item, DataBrowserPropertyID property) {
    if (!isBrowser(browser) || browser->callbacks.v1.itemDataCallback == nullptr) return nullptr;
    NIDataBrowserItemData data;
    browser->callbacks.v1.itemDataCallback(browser, item, property, &data, false);
    // data releases its own reference on return, so the caller needs one more.
    return data.set ? static_cast<CFStringRef>(CFRetain(data.text.p)) : nullptr;
}

UInt32 NIGetDataBrowserColumnCount(ControlRef browser) {
    return isBrowser(browser) ? UInt32(browser->columns.size()) : 0;
}
// The title in the copied description still belongs to the browser and is valid only as long as
// the column; a caller that keeps it must retain it.
Boolean NIGetDataBrowserColumn(ControlRef browser, UInt32 index, DataBrowserListViewColumnDesc* column) {
    if (!isBrowser(browser) || index >= browser->columns.size() || column == nullptr) return false;
    *column = browser->columns[index].desc;
    return true;
}
Boolean NIIsDataBrowserItemSelected(ControlRef browser, DataBrowserItemID item) {
    return isBrowser(browser) &&
           std::find(browser->selection.begin(), browser->selection.end(), item) != browser->selection.end();
}

OSStatus NINewDrag(DragRef* outDrag) {
    if (outDrag == nullptr) return paramErr;
    *outDrag = new NIDrag();
    tb().drags.push_back(*outDrag);
    return noErr;
}

// The drag leaves the list before it is freed, so isDrag rejects the old reference from then on.
void NIDisposeDrag(DragRef drag) {
    if (!isDrag(drag)) return;
    tb().drags.erase(std::find(tb().drags.begin(), tb().drags.end(), drag));
    delete drag;
}

void NIAddDragItem(DragRef drag, const void* hfsFlavor, Size size) {
    if (!isDrag(drag)) return;
    const auto* p = static_cast<const UInt8*>(hfsFlavor);
    // Null data adds an item without a file, while non-null data of size 0 adds a file item with
    // an empty flavour. Both vectors grow together, which keeps their indices in step.
    drag->items.emplace_back(p ? std::vector<UInt8>(p, p + std::max<Size>(size, 0)) : std::vector<UInt8>());
    drag->hasFile.push_back(p != nullptr);
}

void NISetDragMouse(DragRef drag, Point mouse) {
    if (isDrag(drag)) drag->mouse = mouse;
}

static void track(WindowRef window, DragRef drag, DragTrackingMessage message) {
    // The copy lets a handler install or remove handlers during the pass; such changes take effect
    // from the next message on.
    const std::vector<DragTrackingHandlerUPP> handlers = window->tracking;
    for (DragTrackingHandlerUPP h : handlers) h(message, window, nullptr, drag);
}

// Sends the messages of a drag entering and moving in the window, each to all handlers before the
// next. Without leave the drag remains inside, which NIDropOnWindow needs.
void NITrackOverWindow(WindowRef window, DragRef drag, Boolean leave) {
    if (!isWindow(window) || !isDrag(drag)) return;
    track(window, drag, kDragTrackingEnterHandler);
    track(window, drag, kDragTrackingEnterWindow);
    track(window, drag, kDragTrackingInWindow);
    if (leave) {
        track(window, drag, kDragTrackingLeaveWindow);
        track(window, drag, kDragTrackingLeaveHandler);
    }
}

// Plays a whole drop: the drag enters the window, the receive handlers are tried, and the leave
// messages follow whether or not the drop was accepted.
OSErr NIDropOnWindow(WindowRef window, DragRef drag) {
    if (!isWindow(window) || !isDrag(drag)) return paramErr;
    NITrackOverWindow(window, drag, false);
    OSErr status = dragNotAcceptedErr;
    const std::vector<DragReceiveHandlerUPP> handlers = window->receive;
    // The newest handler is tried first and the first noErr ends the search. If all refuse, the
    // error of the last one tried is returned; with no handlers it stays dragNotAcceptedErr.
    for (auto it = handlers.rbegin(); it != handlers.rend(); ++it) {
        status = (*it)(window, nullptr, drag);
        if (status == noErr) break;
    }
    // A receive handler may have closed the window, in which case there is nothing left to notify.
    if (isWindow(window)) {
        track(window, drag, kDragTrackingLeaveWindow);
        track(window, drag, kDragTrackingLeaveHandler);
    }
    return status;
}

UInt32 NIGetFramedRects(WindowRef window, Rect* rects, UInt32 capacity) {
    if (!isWindow(window)) return 0;
    const UInt32 n = UInt32(window->framed.size());
    for (UInt32 i = 0; rects && i < std::min(n, capacity); ++i) rects[i] = window->framed[i];
    return n;
}

UInt32 NIGetTrackingHandlerCount(WindowRef window) { return isWindow(window) ? UInt32(window->tracking.size()) : 0; }
UInt32 NIGetReceiveHandlerCount(WindowRef window) { return isWindow(window) ? UInt32(window->receive.size()) : 0; }
// Counts only handlers on the application target, so those installed on windows do not show up
// here.
UInt32 NIGetApplicationHandlerCount(void) {
    return UInt32(std::count_if(tb().handlers.begin(), tb().handlers.end(),
                                [](const auto& h) { return h->target == &tb().application; }));
}

UInt32 NIGetRecordedAlertCount(void) { return UInt32(tb().alerts.size()); }
// Records are numbered from 0 in the order they occurred. An index past the end gives 0 here and
// null from the text and path queries.
SInt16 NIGetRecordedAlertID(UInt32 index) { return index < tb().alerts.size() ? tb().alerts[index].first : 0; }
CFStringRef NICopyRecordedAlertText(UInt32 index) {
    return index < tb().alerts.size() ? makeString(tb().alerts[index].second) : nullptr;
}
UInt32 NIGetLaunchCount(void) { return UInt32(tb().launches.size()); }
CFStringRef NICopyLaunchedPath(UInt32 index) {
    return index < tb().launches.size() ? makeString(tb().launches[index]) : nullptr;
}
UInt32 NIGetKeyScriptCount(void) { return tb().keyScripts; }
// Resets only what was recorded. Windows, handlers, script variables and the input language stay
// as they are.
void NIClearRecords(void) {
    tb().alerts.clear();
    tb().launches.clear();
    tb().keyScripts = 0;
}

}  // extern "C"
