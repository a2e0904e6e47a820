/*
 * Copies print settings from a ticket file into a settings ticket, and works out in words why a
 * job's fax destinations cannot be dialled. mergeSettingsFile() turns the file's bytes into a
 * temporary ticket and copies that item by item, giving the reason for a failure through why.
 * faxRefusalReason() works apart from it: it gathers the numbers the job ticket holds, tests them
 * in order and returns the first reason it meets, or an empty string when it finds none.
 */
#include "fax_settings.h"

#include "module.h"
#include "printmodule/FaxNumberLimit.h"
#include "platform/PrintDialog.h"
#include "tools/common/cf_owned.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace pmhost {
namespace {

using CF = hosttools::CFOwned;

// The machine takes printable ASCII in a dial command, and ']' would end the command early.
std::string undialable(CFStringRef number) {
    const CFIndex n = CFStringGetLength(number);
    for (CFIndex i = 0; i < n; ++i) {
        const UniChar c = CFStringGetCharacterAtIndex(number, i);
        // The first bad unit ends the search and is named: ']' is reported in quotes, a tab as
        // U+0009. Empty text has no bad unit and gives an empty result.
        if (c < 0x20 || c > 0x7E || c == ']') {
            char buf[64];
            if (c >= 0x20 && c <= 0x7E)
                std::snprintf(buf, sizeof buf, "'%c'", char(c));
            else
                std::snprintf(buf, sizeof buf, "U+%04X", unsigned(c));
            return buf;
        }
    }
    return {};
}

// A number as a message shows it: a long one by its start and its length.
std::string shown(CFStringRef number) {
    constexpr size_t kShown = 24;
    std::string t = text(number);
    // Cutting leaves 24 bytes plus three dots, so a text of up to 27 bytes would not get shorter
    // and is shown whole.
    if (t.size() <= kShown + 3) return "\"" + t + "\"";
    // t[cut] is the first byte to be dropped. If a two-byte character fills bytes 23 and 24, t[24]
    // is a continuation byte and the cut moves back to 23.
    size_t cut = kShown;
    while (cut > 0 && (static_cast<unsigned char>(t[cut]) & 0xC0) == 0x80) --cut;  // not inside a UTF-8 sequence
    t.resize(cut);
    // The count is in UTF-16 units of the original string, the measure the length limit uses too,
    // not in bytes of the UTF-8 copy.
    return "\"" + t + "...\" (" + std::to_string(CFStringGetLength(number)) + " characters)";
}

}  // namespace

bool mergeSettingsFile(const std::string& path, PMTicketRef settings, std::string* why) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *why = path + ": cannot read: " + std::strerror(errno);
        return false;
    }
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    CF data(CFDataCreate(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(bytes.data()), CFIndex(bytes.size())));
    PMTicketRef file = nullptr;
    if (data.p == nullptr || NIPMTicketCreateFromXML(static_cast<CFDataRef>(data.p), &file) != noErr) {
        *why = path + ": not a print-settings ticket file";
        return false;
    }
    CFArrayRef keys = nullptr;
    OSStatus s = PMTicketCopyItemKeys(file, &keys);
    // The status is part of the loop condition, so the first item that fails ends the copying.
    // Items set before it stay in settings.
    for (CFIndex i = 0; s == noErr && i < CFArrayGetCount(keys); ++i) {
        auto key = static_cast<CFStringRef>(CFArrayGetValueAtIndex(keys, i));
        CFTypeRef item = nullptr;
        CFStringRef client = nullptr;
        Boolean locked = false;
        s = PMTicketGetItem(file, kPMTopLevel, kPMTopLevel, key, &item);
        PMTicketGetClientID(file, kPMTopLevel, kPMTopLevel, key, &client);
        PMTicketGetLockedState(file, kPMTopLevel, kPMTopLevel, key, &locked);
        if (s == noErr) s = PMTicketSetItem(settings, client, key, item, locked);
    }
    CFRelease(keys);
    PMTicketReleaseAndClear(&file);
    if (s != noErr) *why = path + ": cannot take its settings (status " + std::to_string(s) + ")";
    return s == noErr;
}

std::string faxRefusalReason(PMTicketRef job) {
    SInt32 output = 1, number = 1;
    PMTicketGetSInt32(job, kPMTopLevel, kPMTopLevel, CFSTR("Support.Norvane.Color.Output"), &output);
    PMTicketGetSInt32(job, kPMTopLevel, kPMTopLevel, CFSTR("Support.Norvane.Color.Number"), &number);
    if (output != 2 || number == 1) return {};
    // List entries go in first and the typed number last, so a position in a message runs through
    // both: after two list entries the typed number is destination 3.
    std::vector<CFTypeRef> numbers;
    CFArrayRef list = nullptr;
    if ((number == 2 || number == 4) &&
        PMTicketGetCFArray(job, kPMTopLevel, kPMTopLevel, CFSTR("Support.Norvane.Color.DataBrowser"), &list) == noErr)
        for (CFIndex i = 0; i < CFArrayGetCount(list); ++i) numbers.push_back(CFArrayGetValueAtIndex(list, i));
    CFStringRef typed = nullptr;
    if ((number == 3 || number == 4) &&
        PMTicketGetCFString(job, kPMTopLevel, kPMTopLevel, CFSTR("Support.Norvane.Color.String"), &typed) == noErr)
        numbers.push_back(typed);
    int dialable = 0;
    for (size_t i = 0; i < numbers.size(); ++i) {
        CFTypeRef v = numbers[i];
        if (v == nullptr || CFGetTypeID(v) != CFStringGetTypeID())
            return "fax destination " + std::to_string(i + 1) + " is not a text";
        auto s = static_cast<CFStringRef>(v);
        // An empty entry is passed over without being counted, so a list of nothing but empty
        // strings ends as "no fax number to dial".
        if (CFStringGetLength(s) == 0) continue;
        if (const std::string c = undialable(s); !c.empty())
            return "the fax number " + shown(s) + " cannot be dialled (it holds " + c + ")";
        if (CFStringGetLength(s) > kFaxNumberMaxLength)
            return "the fax number " + shown(s) + " is too long: a dial command takes at most " +
                   std::to_string(kFaxNumberMaxLength) + " characters";
        ++dialable;
    }
    if (dialable == 0) return "no fax number to dial";
    // Exactly 100 numbers pass. A number that occurs twice counts twice.
    if (dialable > 100) return std::to_string(dialable) + " fax numbers: a job takes at most 100";
    return {};
}

}  // namespace pmhost
