// The fax-output panel as the print dialog sees it: a real bundle loaded through its factory, with a window, a user
// pane and a print session.
#pragma once

#include "panel_host.h"
#include "printmodule/FaxNumberLimit.h"

#include <platform/TestSeams.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace paneltest {

// True picks the address-book build, false the vCard build; many tests run the same steps against
// both.
inline std::string BundlePath(bool addressBook) {
    return std::string(NI_BUNDLE_DIR) + (addressBook ? "/faxoutput-pde.plugin" : "/faxoutput-pde-p.plugin");
}

// Owns one CF reference.
struct CF {
    CFTypeRef p = nullptr;
    CF() = default;
    // Takes over the reference without retaining it. Pass only references the caller owns, as from
    // a Create or Copy call; a borrowed one would be released once too often.
    explicit CF(CFTypeRef owned) : p(owned) {}
    ~CF() { CFRelease(p); }
    // Copying is ruled out because two holders would release the same reference.
    CF(const CF&) = delete;
    CF& operator=(const CF&) = delete;
    CFStringRef str() const { return static_cast<CFStringRef>(p); }
    CFArrayRef array() const { return static_cast<CFArrayRef>(p); }
};

// The caller owns the result, so wrap it in CF.
inline CFStringRef Str(const std::string& s) {
    return CFStringCreateWithCString(kCFAllocatorDefault, s.c_str(), kCFStringEncodingUTF8);
}

// Gives the full ticket key for a short name such as "Number". The caller owns this string too.
inline CFStringRef Key(const std::string& name) { return Str("Support.Norvane.Color." + name); }

// The warning texts, as the panel's resources word them.
inline const std::string kInvalid = "That number cannot be dialled: it is empty, too long or has a bad character.";
inline const std::string kDuplicate = "That number is already in the list.";
inline const std::string kFull = "The list is full: no more than 99 destinations.";
inline const std::string kTooLarge = "That file is too large to read as address cards.";

// A fax number of n dial characters (n >= 4): an international prefix, digits, '*' and '#'.
inline std::string DialNumber(size_t n) {
    std::string s = "00";
    // With n = 10 the loop runs i from 2 to 7 and adds "234567", giving "00234567*#": two leading
    // zeros, six digits and two signs make ten.
    for (size_t i = 2; i + 2 < n; ++i) s += char('0' + i % 10);
    return s + "*#";
}
// The same number as a user writes it: brackets round the prefix, groups of four split by spaces and hyphens, all of
// which the panel's cleaning drops.
inline std::string Written(const std::string& number) {
    std::string out = "(" + number.substr(0, 2) + ")";
    for (size_t i = 2; i < number.size(); ++i) {
        // For "00234567*#" the groups start at i = 2 and i = 6. There i / 4 is 0 and then 1, so a
        // hyphen comes first and a space next: "(00)-2345 67*#".
        if ((i - 2) % 4 == 0) out += (i / 4) % 2 ? " " : "-";
        out += number[i];
    }
    return out;
}
// The two constants sit on either side of the limit. The limit counts dial characters after
// cleaning, so Written(kLongest) is accepted although it is longer than the limit itself.
inline const std::string kLongest = DialNumber(kFaxNumberMaxLength);
inline const std::string kTooLong = DialNumber(kFaxNumberMaxLength + 1);

// A panel that went through Prologue and Initialize.
struct Opened {
    // The dialog is built on the panel, so the panel has to outlive it.
    std::unique_ptr<pdehost::Panel> panel;
    std::unique_ptr<pdehost::Dialog> dialog;
    // Both stay -1 when their step is not reached. A test that asserts initialize == noErr
    // therefore stops after a failed load, before d() dereferences an empty pointer.
    OSStatus prologue = -1, initialize = -1;

    // Passing false for initialize stops after Prologue, so that a test can fill the print
    // settings that Initialize will read.
    explicit Opened(bool addressBook, std::vector<std::pair<std::string, SInt32>> defaults = {{"Output", 1}},
                    bool initialize = true) {
        pdehost::LoadError error;
        panel = pdehost::Panel::load(BundlePath(addressBook), error);
        if (!panel) {
            ADD_FAILURE() << error.message;
            return;
        }
        dialog = std::make_unique<pdehost::Dialog>(*panel, defaults);
        prologue = dialog->prologue();
        // The parameter hides the member of the same name, hence this->.
        if (initialize && prologue == noErr) this->initialize = dialog->initialize();
    }
    ~Opened() {
        dialog.reset();  // Terminate, then the window goes
        panel.reset();
    }
    pdehost::Dialog& d() { return *dialog; }

    ControlRef output() { return d().control(5025); }
    ControlRef select() { return d().control(5026); }
    ControlRef add() { return d().control(5027); }
    ControlRef del() { return d().control(5028); }
    ControlRef field() { return d().numberField(); }
    ControlRef list() { return d().list(); }

    void type(const std::string& text) {
        // The cast through unsigned char keeps a byte such as 0xC2 from being sign-extended to
        // 0xFFC2. Keys the filter stops are dropped without notice.
        for (char c : text) NITypeKey(field(), UniChar(static_cast<unsigned char>(c)), 0);
    }
    // Goes round the key filter, and adds to the text already in the field: "222" followed by a
    // pasted "3" gives "2223".
    void paste(const std::string& text) {
        CF s(Str(text));
        NIPasteText(field(), s.str());
    }
    void addTyped(const std::string& text) {
        type(text);
        NIClickControl(add(), 0);
    }
    // Popup value 2 is facsimile, 1 is the printer.
    void fax() { NIClickControl(output(), 2); }

    // {name, number} per list line, in list order ("" for no name).
    std::vector<std::pair<std::string, std::string>> lines() {
        std::vector<std::pair<std::string, std::string>> out;
        for (DataBrowserItemID item : d().items())
            out.emplace_back(d().cell(item, pdehost::kNameColumn), d().cell(item, pdehost::kNumberColumn));
        return out;
    }
    std::vector<std::string> numbers() {
        std::vector<std::string> out;
        for (const auto& l : lines()) out.push_back(l.second);
        return out;
    }
    void selectLines(std::vector<size_t> oneBased) {
        const auto items = d().items();
        std::vector<DataBrowserItemID> chosen;
        // Line numbers start at 1. A line that does not exist makes at() throw, and so does 0,
        // because the subtraction wraps to a huge index.
        for (size_t i : oneBased) chosen.push_back(items.at(i - 1));
        SetDataBrowserSelectedItems(list(), UInt32(chosen.size()), chosen.data(), kDataBrowserItemsAssign);
    }
    std::vector<std::string> warnings() {
        std::vector<std::string> out;
        for (ControlRef w : d().visibleWarnings()) out.push_back(d().text(w));
        return out;
    }

    // Print-settings items.
    bool has(const std::string& name) {
        CF k(Key(name));
        CFTypeRef item = nullptr;
        return PMTicketGetItem(d().settings(), kPMTopLevel, kPMTopLevel, k.str(), &item) == noErr;
    }
    SInt32 sint(const std::string& name) {
        CF k(Key(name));
        // EXPECT_EQ lets the test run on, so the odd start value makes a failed read fail the
        // caller's comparison as well.
        SInt32 v = -12345;
        EXPECT_EQ(PMTicketGetSInt32(d().settings(), kPMTopLevel, kPMTopLevel, k.str(), &v), noErr) << name;
        return v;
    }
    std::string string(const std::string& name) {
        CF k(Key(name));
        CFStringRef v = nullptr;
        EXPECT_EQ(PMTicketGetCFString(d().settings(), kPMTopLevel, kPMTopLevel, k.str(), &v), noErr) << name;
        return pdehost::utf8(v);
    }
    std::vector<std::string> strings(const std::string& name) {
        CF k(Key(name));
        CFArrayRef a = nullptr;
        std::vector<std::string> out;
        EXPECT_EQ(PMTicketGetCFArray(d().settings(), kPMTopLevel, kPMTopLevel, k.str(), &a), noErr) << name;
        // The check on a covers a failed read, which then returns an empty vector.
        for (CFIndex i = 0; a && i < CFArrayGetCount(a); ++i)
            out.push_back(pdehost::utf8(static_cast<CFStringRef>(CFArrayGetValueAtIndex(a, i))));
        return out;
    }
    void setSInt(const std::string& name, SInt32 v) {
        CF k(Key(name));
        // In these setters a failed ASSERT returns from the helper only; the calling test carries
        // on. The items are set unlocked.
        ASSERT_EQ(PMTicketSetSInt32(d().settings(), CFSTR("test"), k.str(), v, false), noErr);
    }
    void setString(const std::string& name, const std::string& v) {
        CF k(Key(name));
        CF s(Str(v));
        ASSERT_EQ(PMTicketSetCFString(d().settings(), CFSTR("test"), k.str(), s.str(), false), noErr);
    }
    void setStrings(const std::string& name, const std::vector<std::string>& v) {
        CF k(Key(name));
        CF a(CFArrayCreateMutable(kCFAllocatorDefault, 0, &kCFTypeArrayCallBacks));
        for (const auto& e : v) {
            CF s(Str(e));
            // The array retains what it is given, through kCFTypeArrayCallBacks, so s may release
            // its own reference at the end of each pass.
            CFArrayAppendValue(static_cast<CFMutableArrayRef>(const_cast<void*>(a.p)), s.p);
        }
        ASSERT_EQ(PMTicketSetCFArray(d().settings(), CFSTR("test"), k.str(), a.array(), false), noErr);
    }
};

class PanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Records, region and input language are global and would otherwise carry over from the
        // test before.
        NIClearRecords();
        NISetRegionCode(0);
        NISetTextInputLanguage(0);
    }
    // Runs even when an assertion ended the test early, so an armed allocation failure cannot
    // reach the next test.
    void TearDown() override { NIResetAllocationSeam(); }
};

}  // namespace paneltest
