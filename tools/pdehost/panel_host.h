// The print dialog's side of a print-dialog extension (panel), for pdehost and the tests: loads the panel bundle
// through its factory, gives it a window, a user pane and a print session holding a job template and a print-settings
// ticket, and plays the user on its controls.
#pragma once

#include <platform/PrintDialog.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pdehost {

// UTF-8 copy of a CF string ("" for NULL).
std::string utf8(CFStringRef s);

struct LoadError {
    int exitCode = 0;  // 3 no bundle, 4 no usable factory, 5 refused
    std::string message;
};

// One loaded panel: the factory's IUnknown object and the extension interface it handed out.
class Panel {
public:
    static std::unique_ptr<Panel> load(const std::string& bundlePath, LoadError& error);
    ~Panel();
    Panel(const Panel&) = delete;
    Panel& operator=(const Panel&) = delete;

    const PlugInIntfVTable& table() const { return *interface_->vtable; }
    PMPlugInHeaderInterface* header() const { return reinterpret_cast<PMPlugInHeaderInterface*>(interface_); }
    IUnknownVTbl** unknown() const { return unknown_; }
    const std::string& bundlePath() const { return bundlePath_; }
    const std::string& identifier() const { return identifier_; }
    CFUUIDRef factoryID() const { return factoryID_; }

private:
    Panel() = default;
    std::string bundlePath_, identifier_;
    CFUUIDRef factoryID_ = nullptr;  // owned
    IUnknownVTbl** unknown_ = nullptr;
    PlugInIntfHandle* interface_ = nullptr;
};

// The print dialog around one panel: window, user pane, session with the job template and the print settings.
class Dialog {
public:
    // templateDefaults: SInt32 defaults of the job template by key name after "Support.Norvane.Color." (Output,
    // Select, support1200); the printer modules' templates offer Output with default 1.
    Dialog(const Panel& panel, const std::vector<std::pair<std::string, SInt32>>& templateDefaults);
    ~Dialog();
    Dialog(const Dialog&) = delete;
    Dialog& operator=(const Dialog&) = delete;

    OSStatus prologue();
    OSStatus initialize();
    OSStatus sync(bool read);
    OSStatus summary(std::string* title, std::string* value);
    OSStatus terminate();

    // Replaces the print settings with a ticket read from an XML ticket file; false when it cannot be read.
    bool loadSettings(const std::string& path, std::string* why);
    // The print settings as an XML ticket file; false when it cannot be written.
    bool saveSettings(const std::string& path, std::string* why) const;

    const PlugInIntfVTable& table() const { return panel_.table(); }
    PMPDEContext context() const { return context_; }
    PMPrintSession session() const { return session_; }
    PMTicketRef settings() const { return settings_; }
    PMTemplateRef jobTemplate() const { return template_; }
    WindowRef window() const { return window_; }
    ControlRef pane() const { return pane_; }
    const std::string& title() const { return title_; }
    UInt32 maxH() const { return maxH_; }
    UInt32 maxV() const { return maxV_; }
    OSType creator() const { return creator_; }
    const std::string& optionKind() const { return optionKind_; }

    // Controls by role.
    ControlRef control(SInt16 resourceID) const;       // one made from that 'CNTL' resource
    ControlRef numberField() const;                    // the edit field
    ControlRef list() const;                           // the list view
    std::vector<DataBrowserItemID> items() const;      // list items in list order
    std::string cell(DataBrowserItemID item, DataBrowserPropertyID property) const;
    std::vector<ControlRef> visibleWarnings() const;   // static texts drawn red that are visible
    std::string text(ControlRef c) const;

private:
    const Panel& panel_;
    WindowRef window_ = nullptr;
    ControlRef pane_ = nullptr;
    PMPrintSession session_ = nullptr;
    PMTicketRef settings_ = nullptr;
    PMTemplateRef template_ = nullptr;
    PMPDEContext context_ = nullptr;
    std::string title_, optionKind_;
    UInt32 maxH_ = 0, maxV_ = 0;
    OSType creator_ = 0;
    bool terminated_ = true;
    void setSettings(PMTicketRef ticket);
};

constexpr DataBrowserPropertyID kNameColumn = 0x6E616D65;    // 'name'
constexpr DataBrowserPropertyID kNumberColumn = 0x6E756D62;  // 'numb'

// Runs one script command against the dialog, printing what it did to out. Returns false for a command it does not
// know or cannot parse (with the reason in *why). A Sync the panel refuses is not a bad command: its status goes to
// out and, when syncStatus is given, to *syncStatus, for the caller to fail the run.
bool runCommand(Dialog& dialog, const std::string& line, std::FILE* out, std::string* why,
                OSStatus* syncStatus = nullptr);

// The status as the panel means it ("-50 (bad parameter)").
std::string statusName(OSStatus s);

// Prints the panel's state: controls, list, warnings, recent alerts.
void dump(const Dialog& dialog, std::FILE* out);

}  // namespace pdehost
