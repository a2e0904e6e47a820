/*
 * Plays the print dialog for one panel plug-in, driven by text commands. Panel::load opens the
 * bundle and yields a Panel holding the plug-in's function table. A Dialog borrows that Panel,
 * which must outlive it, and builds the window, pane, session and tickets the panel works with.
 * prologue has to come first, since it obtains the context that initialize, sync, summary and
 * terminate pass back to the panel. Print settings travel as a ticket whose reference number sits
 * in the session. runCommand turns a script line into control events or table calls, then prints
 * new alerts and visible warnings.
 */
#include "panel_host.h"

#include <platform/Files.h>
#include <platform/TestSeams.h>
#include "tools/common/cf_owned.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace pdehost {
namespace {

using CF = hosttools::CFOwned;

std::unique_ptr<Panel> fail(LoadError& error, int code, std::string message) {
    error.exitCode = code;
    error.message = std::move(message);
    return nullptr;
}

CFStringRef makeString(const std::string& s) {
    return CFStringCreateWithCString(kCFAllocatorDefault, s.c_str(), kCFStringEncodingUTF8);
}

// UTF-8 text to UTF-16 units; invalid bytes become U+FFFD.
std::u16string utf16(const std::string& s) {
    // Null here means the bytes are not valid UTF-8. The fallback then goes byte by byte over the
    // whole string: ASCII is kept and each byte from 0x80 up becomes one U+FFFD, so a two-byte é
    // followed by a stray 0xFF comes out as three U+FFFD.
    CF str(CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(s.data()), CFIndex(s.size()),
                                   kCFStringEncodingUTF8, false));
    std::u16string out;
    if (str.p == nullptr) {
        for (unsigned char c : s) out.push_back(c < 0x80 ? char16_t(c) : u'\uFFFD');
        return out;
    }
    out.resize(size_t(CFStringGetLength(static_cast<CFStringRef>(str.p))));
    if (!out.empty())
        CFStringGetCharacters(static_cast<CFStringRef>(str.p), CFRangeMake(0, CFIndex(out.size())),
                              reinterpret_cast<UniChar*>(out.data()));
    return out;
}

// Keeps a field's text on one printed line with its ends visible: a"b followed by a tab comes out
// as "a\"b\x09". Bytes from 0x80 up pass unchanged, which leaves UTF-8 readable.
std::string quoted(const std::string& s) {
    std::string out = "\"";
    // The loop variable has to be unsigned: as a signed char, a UTF-8 byte such as 0xC3 would be
    // negative and fall under the c < 0x20 test.
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20 || c == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

// Base 0 lets a script write 13, 0x0D or 015 for the same number, so a leading zero means octal.
// Trailing text and overflow are refused, but *v may have been written even then; look at the
// result first.
bool parseNumber(const std::string& s, long* v) {
    if (s.empty()) return false;
    errno = 0;
    char* end = nullptr;
    *v = std::strtol(s.c_str(), &end, 0);
    return errno == 0 && *end == '\0';
}

// Number of recorded alerts already printed. It belongs to the process, not to a Dialog, so an
// alert is printed once even when several dialogs run.
UInt32 alertsSeen = 0;

void reportAlerts(std::FILE* out) {
    for (; alertsSeen < NIGetRecordedAlertCount(); ++alertsSeen) {
        CF text(NICopyRecordedAlertText(alertsSeen));
        std::fprintf(out, "alert %d: %s\n", NIGetRecordedAlertID(alertsSeen), utf8(static_cast<CFStringRef>(text.p)).c_str());
    }
}

}  // namespace

std::string utf8(CFStringRef s) {
    if (!s) return {};
    std::vector<char> buf(size_t(CFStringGetMaximumSizeForEncoding(CFStringGetLength(s), kCFStringEncodingUTF8)) + 1);
    if (!CFStringGetCString(s, buf.data(), CFIndex(buf.size()), kCFStringEncodingUTF8)) return {};
    return buf.data();
}

// ---- Panel ------------------------------------------------------------------------------------------------------------
std::unique_ptr<Panel> Panel::load(const std::string& path, LoadError& error) {
    std::error_code ec;
    if (!std::filesystem::is_directory(path, ec)) return fail(error, 3, "no bundle at " + path);
    // The trailing slash has to go before parent_path is taken below: /x/P.bundle/ would give
    // /x/P.bundle itself, while /x/P.bundle gives /x, the folder to search. An NI_BUNDLE_PATH in
    // the environment takes precedence over that folder.
    std::string abs = std::filesystem::absolute(path, ec).lexically_normal().string();
    while (abs.size() > 1 && abs.back() == '/') abs.pop_back();
    if (!std::filesystem::is_regular_file(abs + "/Contents/Info.plist", ec))
        return fail(error, 3, abs + " is not a bundle (no Contents/Info.plist)");
    // The panel finds its own bundle (resources, strings) by identifier: let it find the one it was loaded from.
    if (std::getenv("NI_BUNDLE_PATH") == nullptr)
        NISetBundleSearchPath(std::filesystem::path(abs).parent_path().string().c_str());

    CF url(CFURLCreateFromFileSystemRepresentation(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(abs.c_str()),
                                                   CFIndex(abs.size()), true));
    CFPlugInRef plugIn = url.p ? CFPlugInCreate(kCFAllocatorDefault, static_cast<CFURLRef>(url.p)) : nullptr;
    if (!plugIn) return fail(error, 3, "cannot open the bundle " + abs);
    CF plugInRef(plugIn);

    // From here on p owns what the steps below obtain, so a failure after the factory has created
    // its object releases that object too.
    std::unique_ptr<Panel> p(new Panel());
    p->bundlePath_ = abs;
    p->identifier_ = utf8(CFBundleGetIdentifier(CFPlugInGetBundle(plugIn)));
    CF type(CFUUIDCreateFromString(kCFAllocatorDefault, CFSTR(kPMPDETypeIDStr)));
    CF factories(CFPlugInFindFactoriesForPlugInTypeInPlugIn(static_cast<CFUUIDRef>(type.p), plugIn));
    if (factories.p == nullptr || CFArrayGetCount(static_cast<CFArrayRef>(factories.p)) == 0)
        return fail(error, 4, abs + " registers no factory for the print-dialog-extension type");
    auto factory = static_cast<CFUUIDRef>(CFArrayGetValueAtIndex(static_cast<CFArrayRef>(factories.p), 0));
    // The array owns its elements and is released when load returns, so the Panel takes its own
    // reference to the UUID.
    p->factoryID_ = static_cast<CFUUIDRef>(CFRetain(factory));
    void* unknown = CFPlugInInstanceCreate(kCFAllocatorDefault, factory, static_cast<CFUUIDRef>(type.p));
    if (!unknown) {
        // A null instance has two causes. An error text from the loader means the code could not
        // be loaded, exit code 4; no text means the factory ran and declined the type, exit code
        // 5.
        std::string why = NILastLoadError();
        if (!why.empty()) return fail(error, 4, "cannot load the factory of " + abs + ": " + why);
        return fail(error, 5, "the factory of " + abs + " refused the print-dialog-extension type");
    }
    p->unknown_ = static_cast<IUnknownVTbl**>(unknown);
    CF intfID(CFUUIDCreateFromString(kCFAllocatorDefault, CFSTR(kPMPDEIntfIDStr)));
    void* intf = nullptr;
    const HRESULT hr =
        (*p->unknown_)->QueryInterface(p->unknown_, CFUUIDGetUUIDBytes(static_cast<CFUUIDRef>(intfID.p)), &intf);
    if (hr != S_OK || !intf) {
        char code[16];
        std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
        return fail(error, 5, abs + " does not offer the print-dialog-extension interface (" + code + ")");
    }
    p->interface_ = static_cast<PlugInIntfHandle*>(intf);
    return p;
}

// Gives references back in the reverse order of load: the extension interface first, then the
// IUnknown object it was queried from. Either can be null when load drops a half-built Panel.
Panel::~Panel() {
    if (interface_) {
        auto* header = reinterpret_cast<PMPlugInHeaderInterface*>(interface_);
        interface_->vtable->plugInHeader.Release(&header);
    }
    if (unknown_) (*unknown_)->Release(unknown_);
    CFRelease(factoryID_);
}

// ---- Dialog -----------------------------------------------------------------------------------------------------------
Dialog::Dialog(const Panel& panel, const std::vector<std::pair<std::string, SInt32>>& templateDefaults)
    : panel_(panel) {
    // Creation follows the dependencies: the pane needs the window, and setSettings stores into
    // the session, so it comes last. Rect lists top, left, bottom, right, making the pane 500 high
    // and 520 wide.
    NICreateWindow(&window_);
    const Rect bounds{0, 0, 500, 520};
    CreateUserPaneControl(window_, &bounds, 0, &pane_);
    NIPrintSessionCreate(&session_);
    PMTemplateCreate(&template_);
    for (const auto& [name, value] : templateDefaults) {
        CF key(makeString("Support.Norvane.Color." + name));
        // The entry is made with its type before a default is set on it. The pair {Output, 1}
        // becomes the key Support.Norvane.Color.Output with default 1.
        PMTemplateMakeEntry(template_, static_cast<CFStringRef>(key.p), kPMValueSInt32, kPMConstraintList);
        PMTemplateSetSInt32DefaultValue(template_, static_cast<CFStringRef>(key.p), value);
    }
    CF templateRef(NICreateReferenceNumber(template_));
    PMSessionSetDataInSession(session_, kPDE_PMJobTemplateRef, templateRef.p);
    PMTicketRef ticket = nullptr;
    PMTicketCreate(kCFAllocatorDefault, kPMPrintSettingsTicket, &ticket);
    setSettings(ticket);
}

Dialog::~Dialog() {
    // The panel gets its Terminate while the session, tickets, template and window it was given
    // still exist. terminated_ starts out true, so without a successful prologue no such call is
    // made.
    if (!terminated_) terminate();
    NIPrintSessionRelease(session_);
    PMTicketReleaseAndClear(&settings_);
    PMTemplateDelete(&template_);
    NIDisposeWindow(window_);
}

void Dialog::setSettings(PMTicketRef ticket) {
    // Takes ownership of ticket and frees the previous one. The session's reference number must be
    // renewed in the same call, or the panel would look up the freed ticket. No panel function
    // runs here, so an initialised panel gets no notice before the next sync.
    PMTicketReleaseAndClear(&settings_);
    settings_ = ticket;
    CF ref(NICreateReferenceNumber(settings_));
    PMSessionSetDataInSession(session_, kPDE_PMPrintSettingsRef, ref.p);
}

OSStatus Dialog::prologue() {
    CFStringRef title = nullptr;
    CFStringRef kind = nullptr;
    // Fills context_, which the later calls pass back to the panel. Only success clears
    // terminated_, and from then on the destructor owes the panel a Terminate.
    const OSStatus s = table().Prologue(&context_, &creator_, &kind, &title, &maxH_, &maxV_);
    if (s == noErr) terminated_ = false;
    title_ = utf8(title);
    optionKind_ = utf8(kind);
    CFRelease(title);
    return s;
}

OSStatus Dialog::initialize() {
    PMPDEFlags flags = 0xFFFFFFFF;
    return table().Initialize(context_, &flags, nullptr, pane_, session_);
}

OSStatus Dialog::sync(bool read) { return table().Sync(context_, session_, read); }

OSStatus Dialog::summary(std::string* title, std::string* value) {
    CFArrayRef titles = nullptr, values = nullptr;
    const OSStatus s = table().GetSummaryText(context_, &titles, &values);
    // Only the first title and the first value are reported. The caller may pass null for a part
    // it does not want, and an empty array gives an empty string.
    if (title) *title = titles && CFArrayGetCount(titles) > 0 ? utf8(static_cast<CFStringRef>(CFArrayGetValueAtIndex(titles, 0))) : "";
    if (value) *value = values && CFArrayGetCount(values) > 0 ? utf8(static_cast<CFStringRef>(CFArrayGetValueAtIndex(values, 0))) : "";
    CFRelease(titles);
    CFRelease(values);
    return s;
}

OSStatus Dialog::terminate() {
    // Set before the call so that a Terminate the panel answers with an error is not repeated by
    // the destructor. The context is dropped whatever the status.
    terminated_ = true;
    const OSStatus s = table().Terminate(context_, noErr);
    context_ = nullptr;
    return s;
}

bool Dialog::loadSettings(const std::string& path, std::string* why) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *why = path + ": cannot read: " + std::strerror(errno);
        return false;
    }
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    CF data(CFDataCreate(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(bytes.data()), CFIndex(bytes.size())));
    PMTicketRef ticket = nullptr;
    if (NIPMTicketCreateFromXML(static_cast<CFDataRef>(data.p), &ticket) != noErr) {
        *why = path + ": not a ticket file";
        return false;
    }
    // Installed at the very end, so a file that cannot be read or parsed leaves the current
    // settings in force.
    setSettings(ticket);
    return true;
}

bool Dialog::saveSettings(const std::string& path, std::string* why) const {
    CFDataRef xml = nullptr;
    if (PMTicketToXML(settings_, &xml) != noErr) {
        *why = "cannot write the print settings as XML";
        return false;
    }
    CF keep(xml);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(CFDataGetBytePtr(xml)), std::streamsize(CFDataGetLength(xml)));
    // Closing flushes the stream's buffer, so the test below catches a full disk as well as a file
    // that could not be opened: open, write and close all record failure in the stream state.
    out.close();
    if (!out) {
        *why = path + ": cannot write";
        return false;
    }
    return true;
}

ControlRef Dialog::control(SInt16 resourceID) const {
    // The first call, with no buffer, gives the count and the second fills the vector. Null means
    // the panel made no such control, which runCommand turns into a refusal for output and
    // selectpopup.
    std::vector<ControlRef> all(NIGetWindowControls(window_, nullptr, 0));
    NIGetWindowControls(window_, all.data(), UInt32(all.size()));
    for (ControlRef c : all)
        if (NIGetControlResourceID(c) == resourceID) return c;
    return nullptr;
}

ControlRef Dialog::numberField() const {
    std::vector<ControlRef> all(NIGetWindowControls(window_, nullptr, 0));
    NIGetWindowControls(window_, all.data(), UInt32(all.size()));
    for (ControlRef c : all)
        if (NIGetControlKind(c) == kControlEditTextProc) return c;
    return nullptr;
}

ControlRef Dialog::list() const {
    std::vector<ControlRef> all(NIGetWindowControls(window_, nullptr, 0));
    NIGetWindowControls(window_, all.data(), UInt32(all.size()));
    for (ControlRef c : all)
        if (NIGetControlKind(c) == kControlDataBrowserProc) return c;
    return nullptr;
}

std::vector<DataBrowserItemID> Dialog::items() const {
    std::vector<DataBrowserItemID> v(NIGetDataBrowserItems(list(), nullptr, 0));
    NIGetDataBrowserItems(list(), v.data(), UInt32(v.size()));
    return v;
}

std::string Dialog::cell(DataBrowserItemID item, DataBrowserPropertyID property) const {
    CF text(NICopyDataBrowserCellText(list(), item, property));
    return utf8(static_cast<CFStringRef>(text.p));
}

std::vector<ControlRef> Dialog::visibleWarnings() const {
    std::vector<ControlRef> all(NIGetWindowControls(window_, nullptr, 0));
    NIGetWindowControls(window_, all.data(), UInt32(all.size()));
    std::vector<ControlRef> out;
    for (ControlRef c : all) {
        // Zeroed so that a control without font style data has no flags set and fails the test
        // below. That test wants full red and no green; blue is not compared.
        ControlFontStyleRec style{};
        GetControlData(c, kControlEntireControl, kControlFontStyleTag, sizeof style, &style, nullptr);
        if (NIGetControlKind(c) == kControlStaticTextProc && IsControlVisible(c) &&
            (style.flags & kControlUseForeColorMask) && style.foreColor.red == 65535 && style.foreColor.green == 0)
            out.push_back(c);
    }
    return out;
}

std::string Dialog::text(ControlRef c) const {
    CF t(NICopyControlText(c));
    return utf8(static_cast<CFStringRef>(t.p));
}

// ---- Script -----------------------------------------------------------------------------------------------------------
namespace {

std::string popupText(ControlRef c) {
    CF items(NICopyPopupItems(c));
    const SInt32 v = GetControl32BitValue(c);
    std::string item;
    // Popup values count from 1 and the array from 0: with items A and B, value 2 reads index 1
    // and gives "2 (B)". A value outside the list is printed as the bare number.
    if (items.p && v >= 1 && v <= CFArrayGetCount(static_cast<CFArrayRef>(items.p)))
        item = utf8(static_cast<CFStringRef>(CFArrayGetValueAtIndex(static_cast<CFArrayRef>(items.p), v - 1)));
    return std::to_string(v) + (item.empty() ? "" : " (" + item + ")");
}

const char* state(ControlRef c) {
    if (!IsControlVisible(c)) return "hidden";
    return IsControlActive(c) ? "active" : "inactive";
}

void reportWarnings(const Dialog& d, std::FILE* out) {
    for (ControlRef w : d.visibleWarnings()) std::fprintf(out, "warning: %s\n", d.text(w).c_str());
}

}  // namespace

std::string statusName(OSStatus s) {
    switch (s) {
    case 0: return "0";
    case -50: return "-50 (bad parameter)";
    case -108: return "-108 (out of memory)";
    case -9530: return "-9530 (no panel context)";
    case -9589: return "-9589 (key absent)";
    case -30879: return "-30879 (no context or session)";
    case -30891: return "-30891 (no such session data)";
    default: return std::to_string(s);
    }
}

void dump(const Dialog& d, std::FILE* out) {
    auto line = [&](const char* name, ControlRef c, const std::string& value) {
        if (c) std::fprintf(out, "%-14s %-30s %s\n", name, value.c_str(), state(c));
    };
    line("output", d.control(5025), popupText(d.control(5025)));
    line("select", d.control(5026), popupText(d.control(5026)));
    line("fax number", d.numberField(), quoted(d.text(d.numberField())));
    line("add", d.control(5027), "");
    line("delete", d.control(5028), "");
    // The button may come from either of two resources. The click command makes the same choice,
    // so change both together.
    line("address book", d.control(5029) ? d.control(5029) : d.control(5033), "");
    const auto items = d.items();
    std::fprintf(out, "list           %zu destination%s                %s\n", items.size(), items.size() == 1 ? "" : "s",
                 state(d.list()));
    for (size_t i = 0; i < items.size(); ++i) {
        const std::string name = d.cell(items[i], kNameColumn);
        // An asterisk marks a selected row. The number counts from 1 and is the position that the
        // select command takes.
        std::fprintf(out, "  %2zu%s %-24s %s\n", i + 1, NIIsDataBrowserItemSelected(d.list(), items[i]) ? "*" : " ",
                     name.empty() ? "-" : name.c_str(), d.cell(items[i], kNumberColumn).c_str());
    }
    reportWarnings(d, out);
}

// Splits a line at its first space into command and argument. Further spaces stay in the argument,
// so type followed by two spaces and 5 types a space and then 5. The form return *why = text,
// false uses the comma operator: it stores the reason, then returns false.
bool runCommand(Dialog& d, const std::string& rawLine, std::FILE* out, std::string* why, OSStatus* syncStatus) {
    std::string line = rawLine;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    const size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') return true;
    line = line.substr(start);
    const size_t space = line.find(' ');
    const std::string cmd = line.substr(0, space);
    const std::string arg = space == std::string::npos ? "" : line.substr(space + 1);
    long n = 0;
    if (cmd == "output" || cmd == "selectpopup") {
        ControlRef c = d.control(cmd == "output" ? 5025 : 5026);
        if (!parseNumber(arg, &n) || n < 1 || n > 2) return *why = cmd + " takes 1 or 2", false;
        if (c == nullptr) return *why = "this panel has no " + cmd, false;
        NIClickControl(c, SInt32(n));
    } else if (cmd == "type") {
        // Sends one UTF-16 unit at a time, so single characters can be blocked on the way, while
        // paste delivers the text in one piece. The echoed field shows what was let through.
        for (char16_t ch : utf16(arg)) NITypeKey(d.numberField(), ch, 0);
        std::fprintf(out, "field: %s\n", quoted(d.text(d.numberField())).c_str());
    } else if (cmd == "paste") {
        CF s(makeString(arg));
        NIPasteText(d.numberField(), static_cast<CFStringRef>(s.p));
        std::fprintf(out, "field: %s\n", quoted(d.text(d.numberField())).c_str());
    } else if (cmd == "key") {
        if (!parseNumber(arg, &n) || n < 0 || n > 0xFFFF) return *why = "key takes a character code (0 to 0xFFFF)", false;
        const bool passed = NITypeKey(d.numberField(), UniChar(n), 0);
        std::fprintf(out, "key 0x%02lX %s; field: %s\n", n, passed ? "passed" : "blocked",
                     quoted(d.text(d.numberField())).c_str());
    } else if (cmd == "click") {
        const SInt16 id = arg == "add" ? 5027 : arg == "delete" ? 5028 : arg == "addressbook" ? (d.control(5029) ? 5029 : 5033) : 0;
        if (id == 0) return *why = "click takes add, delete or addressbook", false;
        const UInt32 launches = NIGetLaunchCount();
        NIClickControl(d.control(id), 0);
        for (UInt32 i = launches; i < NIGetLaunchCount(); ++i) {
            CF path(NICopyLaunchedPath(i));
            std::fprintf(out, "launch: %s\n", utf8(static_cast<CFStringRef>(path.p)).c_str());
        }
    } else if (cmd == "select") {
        const auto items = d.items();
        std::vector<DataBrowserItemID> chosen;
        std::stringstream parts(arg);
        std::string part;
        // All positions are checked before the selection is touched, so a bad one leaves it as it
        // was. 1,3 picks indexes 0 and 2; with no argument, assigning zero items clears the
        // selection.
        while (std::getline(parts, part, ',')) {
            if (!parseNumber(part, &n) || n < 1 || size_t(n) > items.size())
                return *why = "select takes list positions 1 to " + std::to_string(items.size()) + ", comma-separated", false;
            chosen.push_back(items[size_t(n - 1)]);
        }
        SetDataBrowserSelectedItems(d.list(), UInt32(chosen.size()), chosen.data(), kDataBrowserItemsAssign);
    } else if (cmd == "sync") {
        if (arg != "read" && arg != "write") return *why = "sync takes read or write", false;
        const OSStatus s = d.sync(arg == "read");
        std::fprintf(out, "sync %s: %s\n", arg.c_str(), statusName(s).c_str());
        if (syncStatus) *syncStatus = s;
    } else if (cmd == "summary") {
        std::string t, v;
        const OSStatus s = d.summary(&t, &v);
        std::fprintf(out, "summary: %s: %s (%s)\n", t.c_str(), v.c_str(), statusName(s).c_str());
    } else if (cmd == "drop") {
        // Files dropped on the list (separated by spaces), the mouse inside it.
        std::stringstream words(arg);
        std::vector<std::string> files;
        for (std::string w; words >> w;) files.push_back(w);
        if (files.empty()) return *why = "drop takes one or more files", false;
        DragRef drag = nullptr;
        NINewDrag(&drag);
        for (const auto& f : files) {
            HFSFlavor flavor{};
            if (NIMakeFSSpec(f.c_str(), &flavor.fileSpec) != noErr) {
                NIDisposeDrag(drag);
                return *why = "cannot drop " + f + " (its name must be Mac Roman text of 1 to 63 bytes)", false;
            }
            NIAddDragItem(drag, &flavor, sizeof flavor);
        }
        NISetDragMouse(drag, Point{300, 100});
        const size_t before = d.items().size();
        const OSErr s = NIDropOnWindow(d.window(), drag);
        NIDisposeDrag(drag);
        // The minimum keeps the unsigned subtraction from wrapping if the list got shorter: 2 rows
        // before and 4 after print 2, 5 before and 3 after print 0.
        std::fprintf(out, "drop: status %d, %zu added\n", int(s), d.items().size() - std::min(before, d.items().size()));
    } else if (cmd == "dump") {
        dump(d, out);
    } else {
        *why = "unknown command '" + cmd + "'";
        return false;
    }
    reportAlerts(out);
    // dump has printed the warnings itself, so they are skipped here to avoid listing them twice.
    if (cmd != "dump") reportWarnings(d, out);
    return true;
}

}  // namespace pdehost
