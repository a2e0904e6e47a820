// pmhost print BUNDLE [OPTIONS] IMAGE...: one whole job through the module, the way the print system runs it.
//
//   Initialize, CreatePrinterTickets, BeginJob (whose converter-setup ticket gives the resolution and band height),
//   one PrintPage per image, EndJob, Terminate.
//
// Each image is fitted to the page rectangle of the chosen paper at the job's resolution and handed to the module
// in bands of 32-bit xRGB pixels. The module's device stream goes to the output file through our I/O procedures.
#include "commands.h"
#include "fax_settings.h"
#include "module.h"
#include "page_image.h"
#include "session.h"

#include "printmodule/sdata.h"

#include <platform/TestSeams.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pmhost {
namespace {

// Statuses the callbacks below return to the module. If the module passes one on, it comes back as
// the status of PrintPage, where printJob looks for kMemFullErr.
constexpr OSStatus kIOErr = -36;
constexpr OSStatus kMemFullErr = -108;

const std::string kUsage = std::string(
    "usage: pmhost print BUNDLE [OPTIONS] IMAGE...\n"
    "  prints one page per IMAGE (PNG or binary PPM, at most 150 million pixels and 100000 on a side; an\n"
    "  interlaced PNG at most 40 million) through the module, as the print system would\n"
    "options:\n"
    "  -o FILE                write the device stream to FILE (default: standard output)\n"
    "  --paper PAPER          A4, Letter, Legal, A5, B5, postcard, or WIDTHxHEIGHT in points (default Letter)\n"
    "  --set KEY=VALUE        a print-settings key by its short name, e.g. --set Quality=15; DataBrowser takes\n"
    "                         numbers separated by commas, String a text (repeatable)\n"
    "  --fax NUMBER           fax the pages to NUMBER (repeatable, as many as the job record holds); sets\n"
    "                         Output, Number and DataBrowser; refused for a machine that cannot fax\n"
    "  --settings FILE        start from the print settings of a ticket file (pdehost --settings-out);\n"
    "                         --set and --fax change them further\n"
    "  --cancel-after-band N  cancel the job once N bands have been handed out (0: before the first page)\n"
    "  --connection TYPE      the connection type the print system reports (default USB)\n"
    "  --address TEXT         the printer address handed to Initialize; an AppleTalk module connects to the\n"
    "                         printer it names itself, e.g. \"pap://Office:Norvane_Ink@*\" (its stream then goes to\n"
    "                         that printer, not to -o)\n"
    "  (without --device-id the machine reports the module's first model)\n") + kDeviceOptionsUsage;

// ---- Print settings ----------------------------------------------------------------------------------------------

enum class KeyType { SInt32, StringArray, String };

// One key that --set accepts. The type decides how the text after the equals sign is read and how
// buildJobTicket stores it.
struct SettingKey {
    const char* name;  // after "Support.Norvane.Color."
    KeyType type;
};

// Names are spelled as they go into the ticket key, with their spaces and hyphens; normalised is
// applied just for comparing. Color Match thus ends up as Support.Norvane.Color.Color Match.
const SettingKey kKeys[] = {
    {"Quality", KeyType::SInt32},       {"ColorMode", KeyType::SInt32},      {"Bi-Directional", KeyType::SInt32},
    {"MediaType", KeyType::SInt32},     {"PaperThickness", KeyType::SInt32}, {"Language", KeyType::SInt32},
    {"Document", KeyType::SInt32},      {"Color Match", KeyType::SInt32},    {"HalfTone", KeyType::SInt32},
    {"Vivacor", KeyType::SInt32},       {"VCT_Brightness", KeyType::SInt32}, {"VCT_Contrast", KeyType::SInt32},
    {"VCT_Red", KeyType::SInt32},       {"VCT_Green", KeyType::SInt32},      {"VCT_Blue", KeyType::SInt32},
    {"Output", KeyType::SInt32},        {"Number", KeyType::SInt32},         {"DataBrowser", KeyType::StringArray},
    {"String", KeyType::String},
};

// Key names compare without regard to case, spaces, hyphens and underscores ("color match" = "ColorMatch").
std::string normalised(std::string_view s) {
    std::string out;
    for (char c : s)
        if (c != ' ' && c != '-' && c != '_') out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    return out;
}

// Gives a pointer into kKeys, which lives as long as the program, so a Setting can keep it. An
// unknown name gives null.
const SettingKey* findKey(std::string_view name) {
    for (const SettingKey& k : kKeys)
        if (normalised(k.name) == normalised(name)) return &k;
    return nullptr;
}

struct Setting {
    const SettingKey* key;
    std::string value;
    // Filled in for SInt32 keys, whose text parseOptions has already checked; stays 0 for the
    // other types.
    SInt32 number = 0;
};

// Decimal, with both limits included, and *out is written on success alone. errno is cleared first
// because strtol reports overflow through it and does not reset it. 15 is taken when in range; an
// empty text and 15x are refused.
bool parseInt(const std::string& s, long min, long max, long* out) {
    if (s.empty()) return false;
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(s.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < min || v > max) return false;
    *out = v;
    return true;
}

// Empty parts are dropped, so 12,,34, gives 12 and 34, and an empty text gives an empty list.
std::vector<std::string> splitCommas(const std::string& s) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= s.size()) {
        const size_t comma = s.find(',', start);
        const std::string part = s.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (!part.empty()) out.push_back(part);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return out;
}

// ---- Papers ------------------------------------------------------------------------------------------------------

struct Paper {
    std::string name;
    double width = 0, height = 0;  // the sheet, points
};

// Tries the named sizes first and then WIDTHxHEIGHT. custom:300x400 loses its prefix and gives a
// sheet 300 points wide and 400 high, named custom 300x400.
std::optional<Paper> findPaper(const std::string& arg) {
    struct Known {
        const char* name;
        double w, h;
    };
    static const Known kPapers[] = {{"A4", 595, 842}, {"Letter", 612, 792}, {"Legal", 612, 1008},
                                    {"A5", 420, 595}, {"B5", 499, 709},     {"postcard", 283, 420}};
    for (const Known& k : kPapers)
        if (normalised(k.name) == normalised(arg)) return Paper{k.name, k.w, k.h};
    // WIDTHxHEIGHT in points, optionally after "custom:".
    std::string s = arg.rfind("custom:", 0) == 0 ? arg.substr(7) : arg;
    const size_t x = s.find_first_of("xX");
    if (x == std::string::npos) return std::nullopt;
    long w = 0, h = 0;
    // Both sides must be whole points from 72 to 14400, that is 1 to 200 inches. This also refuses
    // a name that merely contains an x.
    if (!parseInt(s.substr(0, x), 72, 14400, &w) || !parseInt(s.substr(x + 1), 72, 14400, &h)) return std::nullopt;
    return Paper{"custom " + std::to_string(w) + "x" + std::to_string(h), double(w), double(h)};
}

// ---- CoreFoundation helpers ----------------------------------------------------------------------------------------

struct CFRef {
    // Takes over one reference and drops it at the end of the scope. Give it results of Create
    // calls; an object obtained with a Get call belongs to someone else and would be released once
    // too often.
    CFTypeRef p = nullptr;
    CFRef() = default;
    explicit CFRef(CFTypeRef owned) : p(owned) {}
    ~CFRef() { CFRelease(p); }
    CFRef(const CFRef&) = delete;
    CFRef& operator=(const CFRef&) = delete;
};

struct TicketRef {
    // Its address is passed straight to calls that create a ticket, so it must still be null then:
    // a ticket already in it would be overwritten and leak.
    PMTicketRef p = nullptr;
    ~TicketRef() { PMTicketReleaseAndClear(&p); }
};

CFStringRef makeString(const std::string& s) {
    return CFStringCreateWithCString(kCFAllocatorDefault, s.c_str(), kCFStringEncodingUTF8);
}

std::string statusText(OSStatus s) {
    const char* what = nullptr;
    switch (s) {
    case -4: what = "not implemented"; break;
    case -27: what = "machine not supported by this module"; break;
    case -36: what = "I/O error"; break;
    case -50: what = "bad parameter"; break;
    case -108: what = "out of memory"; break;
    case -9589: what = "ticket item absent"; break;
    case -9663: what = "no context"; break;
    case -9786: what = "connection type not supported"; break;
    case -30891: what = "no converter-setup result"; break;
    case -30895: what = "document format not supported"; break;
    default: break;
    }
    // The number is printed in any case and the words are added when known, as in status -108 (out
    // of memory).
    std::string out = "status " + std::to_string(s);
    if (what) out += std::string(" (") + what + ")";
    return out;
}

// ---- The print system's side of the job ---------------------------------------------------------------------------

// Handed to the module as the job context: its I/O procedures and the band procedure find everything here.
struct HostJob {
    std::FILE* out = nullptr;
    // Set at the first failed write or flush and not cleared again; ioWrite then refuses further
    // data and printJob reports it at the end.
    bool writeFailed = false;
    int openConnections = 0;
    CFStringRef deviceID = nullptr;  // owned
    CFStringRef connection = nullptr;  // owned; the connection type the I/O procedures report

    const PMProcs* procs = nullptr;
    PMContext context = nullptr;

    // Points at a raster on printJob's stack and is set just while PrintPage runs; with null,
    // nextBand answers end of page.
    PageRaster* page = nullptr;
    uint32_t bandHeight = 512;
    uint32_t nextRow = 0;
    // Reused from band to band and page to page; it grows but does not shrink. The pointer given
    // to the module holds good until the next nextBand call overwrites the rows.
    std::vector<uint8_t> band;
    long bandsHanded = 0;
    long pageBands = 0;     // bands of the current page handed out
    // -1 means no cancelling; printJob deals with 0 before the first page and nextBand with counts
    // from 1 up.
    long cancelAfter = -1;
    std::string inputError;  // why the page's image could not be read to the end

    ~HostJob() {
        CFRelease(deviceID);
        if (connection) CFRelease(connection);
    }
};

HostJob* hostJob(PMJobContext job) { return static_cast<HostJob*>(job); }

OSStatus ioGetConnInfo(PMJobContext job, CFStringRef* type, CFStringRef* address) {
    const HostJob* j = hostJob(job);
    if (type) *type = j && j->connection ? j->connection : CFSTR("USB");
    if (address) *address = CFSTR("");
    return noErr;
}
OSStatus ioOpen(PMJobContext job) {
    ++hostJob(job)->openConnections;
    return noErr;
}
// No printer answers back here: a read succeeds with zero bytes.
OSStatus ioRead(PMJobContext, Ptr, UInt32* size) {
    if (size) *size = 0;
    return noErr;
}
OSStatus ioWrite(PMJobContext job, Ptr buffer, UInt32* size, Boolean) {
    // *size comes in as the bytes offered and, after a short write, goes back as the bytes taken.
    // Once a write has failed nothing more is written, so the stream breaks off there instead of
    // going on with a gap.
    HostJob* j = hostJob(job);
    if (j->writeFailed) return kIOErr;
    const size_t n = std::fwrite(buffer, 1, *size, j->out);
    if (n != *size) {
        j->writeFailed = true;
        *size = static_cast<UInt32>(n);
        return kIOErr;
    }
    return noErr;
}
OSStatus ioStatus(PMJobContext, CFStringRef* status) {
    if (status) *status = nullptr;
    return noErr;
}
OSStatus ioGetAttribute(PMJobContext job, CFStringRef attribute, CFTypeRef* result) {
    HostJob* j = hostJob(job);
    // The device ID is the one attribute offered; other names, or a missing ID, get paramErr.
    if (CFStringCompare(attribute, kUSBIOMGetDeviceIDAttribute, 0) != kCFCompareEqualTo || j->deviceID == nullptr)
        return paramErr;
    *result = j->deviceID;
    return noErr;
}
OSStatus ioSetAttribute(PMJobContext, CFStringRef, CFTypeRef) { return paramErr; }
OSStatus ioClose(PMJobContext job) {
    HostJob* j = hostJob(job);
    --j->openConnections;
    // A flush failure is kept in writeFailed and not returned; printJob turns it into a message
    // and an exit code once the job is over.
    if (std::fflush(j->out) != 0) j->writeFailed = true;
    return noErr;
}

OSStatus nextBand(PMJobContext job, PMRasterBand* band) {
    HostJob* j = hostJob(job);
    // The module pulls a page through this callback, one band a call, until the rows run out.
    if (j->page == nullptr || j->nextRow >= j->page->height()) {
        band->baseAddress = nullptr;
        band->size = 0;
        band->height = 0;
        return kPMEndOfPage;
    }
    // Nothing may be thrown through the module's frames: a failure here is a status for the module to pass on.
    try {
        // The last band takes what is left: with a band height of 512 and a page of 1200 rows the
        // calls give 512, 512 and 176.
        const uint32_t rows = std::min(j->bandHeight, j->page->height() - j->nextRow);
        // Converting width to size_t first keeps the product out of 32-bit arithmetic; the 4 is
        // the bytes of one xRGB pixel.
        const size_t bytes = size_t{j->page->width()} * rows * 4;
        if (j->band.size() < bytes) j->band.resize(bytes);
        if (!j->page->fillRows(j->nextRow, rows, j->band.data(), &j->inputError)) return kIOErr;
        band->baseAddress = j->band.data();
        band->size = static_cast<UInt32>(bytes);
        band->yOffset = j->nextRow;
        band->height = rows;
        band->depth = 32;
        band->order = 0;
        j->nextRow += rows;
    } catch (const std::bad_alloc&) {
        j->inputError = "out of memory";
        return kMemFullErr;
    }
    ++j->pageBands;
    ++j->bandsHanded;
    // The equality test makes CancelJob run once, and the band that reaches the count is still
    // delivered with noErr. The count runs over the whole job, not per page.
    if (j->cancelAfter > 0 && j->bandsHanded == j->cancelAfter) j->procs->CancelJob(j->context, job);
    return noErr;
}

// The page size in dots as the module computes it: whole points times the resolution over 72, in single precision.
uint32_t dots(double points, double resolution) {
    // Both conversions round down: 559.28 points count as 559, and at 600 dpi that makes 4658.33,
    // so 4658 dots. The result has to agree with the module's own figure, so keep the order of
    // operations and the single precision.
    const float v = static_cast<float>(static_cast<int32_t>(points)) * static_cast<float>(resolution) / 72.0f;
    // Converting a negative float to an unsigned type is undefined, so a rectangle turned inside
    // out gives 0.
    return v > 0 ? static_cast<uint32_t>(v) : 0;
}

// The default device id: the first model the module offers to the printer browser.
std::string defaultDeviceID(const PMProcs& procs) {
    CFArrayRef models = nullptr;
    // printJob calls this before Initialize, since the browser call takes no context.
    if (procs.CreatePrinterBrowserModuleInfo(CFSTR("USB"), &models) != noErr || models == nullptr) return "";
    CFRef keep(models);
    std::string tag;
    if (CFArrayGetCount(models) > 0) {
        auto dict = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(models, 0));
        auto id = static_cast<CFStringRef>(CFDictionaryGetValue(dict, CFSTR("Printer Browser DeviceID")));
        if (id != nullptr && CFGetTypeID(id) == CFStringGetTypeID()) tag = text(id);
    }
    // The tag is pasted in as it stands, so it has to bring its own closing semicolon to stay
    // apart from CLS.
    return tag.empty() ? "" : "MFG:Norvane;" + tag + "CLS:PRINTER;";
}

// The paper and page rectangles of the chosen sheet: those of the module's own paper list when it has a paper of
// that size, else the sheet with margins of 12 points at top and bottom and 18 at the sides.
void paperRects(PMTemplateRef pmTemplate, const Paper& paper, PMRect* paperRect, PMRect* pageRect,
                std::string* listName) {
    *paperRect = PMRect{-12, -18, paper.height - 12, paper.width - 18};
    *pageRect = PMRect{0, 0, paper.height - 24, paper.width - 36};
    // The fallback rectangles are in place before the first return. For Letter, 612 by 792, the
    // paper is top -12, left -18, bottom 780, right 594, and the page 0, 0, 768, 576.
    PMTicketRef list = nullptr;
    if (pmTemplate == nullptr ||
        PMTemplateGetPMTicketListConstraint(pmTemplate, CFSTR("com.apple.print.TemplateSpecific.PMTemplatePaperInfoTicket"),
                                            &list) != noErr ||
        list == nullptr)
        return;
    // Ticket numbers start at 1 and no count is asked for: the first number without a ticket ends
    // the search. An entry lacking either rectangle is passed over.
    for (UInt32 i = 1;; ++i) {
        PMTicketRef p = nullptr;
        if (PMTicketGetTicket(list, kPMPaperInfoTicket, i, &p) != noErr || p == nullptr) break;
        PMRect sheet{}, page{};
        if (PMTicketGetPMRect(p, kPMTopLevel, kPMTopLevel, CFSTR("com.apple.print.PaperInfo.PMUnadjustedPaperRect"),
                              &sheet) != noErr ||
            PMTicketGetPMRect(p, kPMTopLevel, kPMTopLevel, CFSTR("com.apple.print.PaperInfo.PMUnadjustedPageRect"),
                              &page) != noErr)
            continue;
        // One point of slack lets whole-point sizes match exact ones: a sheet of 595.28 by 841.89
        // passes for A4 at 595 by 842. Width is compared with width, so a turned sheet does not
        // match, and the first match wins.
        if (std::fabs((sheet.right - sheet.left) - paper.width) <= 1 &&
            std::fabs((sheet.bottom - sheet.top) - paper.height) <= 1) {
            *paperRect = sheet;
            *pageRect = page;
            CFStringRef name = nullptr;
            if (PMTicketGetCFString(p, kPMTopLevel, kPMTopLevel, CFSTR("com.apple.print.PaperInfo.PMPaperName"),
                                    &name) == noErr)
                *listName = text(name);
            return;
        }
    }
}

struct Options {
    std::string bundle;
    std::string output;  // "" standard output
    Paper paper{"Letter", 612, 792};
    std::vector<Setting> settings;
    std::vector<std::string> faxNumbers;
    std::string settingsFile;
    DeviceOptions device;
    long cancelAfter = -1;
    std::string connection = "USB";
    // Optional, because an empty --address still hands Initialize a data object, while leaving the
    // option out hands it null.
    std::optional<std::string> address;
    std::vector<std::string> images;
};

int usageError(const std::string& message) {
    complain(message + " (see pmhost print --help)");
    return kExitUsage;
}

int parseOptions(std::span<char* const> args, Options* o) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string a = args[i];
        // Moves i on to the value, so the loop's own step then goes past it. The next argument is
        // taken whatever it looks like, even if it starts with a dash.
        auto value = [&](std::string* v) {
            if (i + 1 >= args.size()) return false;
            *v = args[++i];
            return true;
        };
        std::string v, error;
        // Asked first, so device options take precedence over the names below. A true result with
        // text in error ends the parsing as a usage error.
        if (takeDeviceOption(args, i, o->device, error)) {
            if (!error.empty()) return usageError(error);
        } else if (a == "-o" || a == "--output") {
            if (!value(&o->output)) return usageError(a + " needs a file name");
        } else if (a == "--connection") {
            if (!value(&o->connection) || o->connection.empty()) return usageError(a + " needs a connection type");
        } else if (a == "--address") {
            if (!value(&v)) return usageError(a + " needs a printer address");
            o->address = v;
        } else if (a == "--paper") {
            if (!value(&v)) return usageError("--paper needs a paper name");
            const std::optional<Paper> p = findPaper(v);
            if (!p) return usageError("unknown paper '" + v + "' (A4, Letter, Legal, A5, B5, postcard or WxH points)");
            o->paper = *p;
        } else if (a == "--set") {
            if (!value(&v)) return usageError("--set needs KEY=VALUE");
            // Splits at the first equals sign, so a String value may contain more of them.
            const size_t eq = v.find('=');
            if (eq == std::string::npos) return usageError("--set needs KEY=VALUE, not '" + v + "'");
            const SettingKey* key = findKey(v.substr(0, eq));
            if (key == nullptr) return usageError("unknown print-settings key '" + v.substr(0, eq) + "'");
            Setting s{key, v.substr(eq + 1)};
            long n = 0;
            if (key->type == KeyType::SInt32) {
                if (!parseInt(s.value, INT32_MIN, INT32_MAX, &n))
                    return usageError("the value of " + std::string(key->name) + " must be a whole number, not '" +
                                      s.value + "'");
                s.number = static_cast<SInt32>(n);
            }
            // Repeats of a key are all kept in order; buildJobTicket applies them one after
            // another, and the last one stands.
            o->settings.push_back(s);
        } else if (a == "--fax") {
            if (!value(&v) || v.empty()) return usageError("--fax needs a number");
            o->faxNumbers.push_back(v);
        } else if (a == "--settings") {
            if (!value(&o->settingsFile)) return usageError("--settings needs a ticket file");
        } else if (a == "--cancel-after-band") {
            long n = 0;
            if (!value(&v) || !parseInt(v, 0, 1L << 30, &n))
                return usageError("--cancel-after-band needs a band count (0 or more)");
            o->cancelAfter = n;
        } else if (a == "--") {
            // Everything after -- is an image, which is how a file name starting with a dash gets
            // through. The bundle must have come before it.
            for (++i; i < args.size(); ++i) o->images.push_back(args[i]);
        } else if (!a.empty() && a[0] == '-') {
            return usageError("unknown option '" + a + "'");
        } else if (o->bundle.empty()) {
            o->bundle = a;
        } else {
            o->images.push_back(a);
        }
    }
    if (o->bundle.empty()) return usageError("no bundle given");
    if (o->images.empty()) return usageError("no image given");
    return kExitOK;
}

// Builds the job ticket: the document format, the print settings with the options and the copy count, the
// paper-info ticket of the chosen paper, and the module's own printer-info ticket (when it made one), as the print
// system hands it back with every job.
OSStatus buildJobTicket(const Options& o, const PMRect& paperRect, const PMRect& pageRect,
                        const std::string& paperName, PMTicketRef printerInfo, TicketRef* job) {
    CFStringRef client = CFSTR("pmhost");
    TicketRef doc, settings, paper;
    // From here s carries the first failure: later steps run just while it is noErr, so the ladder
    // stops by itself, and the local TicketRefs free their tickets on return.
    OSStatus s = PMTicketCreate(kCFAllocatorDefault, kPMJobTicket, &job->p);
    if (s == noErr) s = PMTicketCreate(kCFAllocatorDefault, kPMDocumentTicket, &doc.p);
    if (s == noErr) s = PMTicketCreate(kCFAllocatorDefault, kPMPrintSettingsTicket, &settings.p);
    if (s == noErr) s = PMTicketCreate(kCFAllocatorDefault, kPMPaperInfoTicket, &paper.p);
    if (s == noErr)
        s = PMTicketSetCFString(doc.p, client, CFSTR("com.apple.print.DocumentTicket.PMDocPMInputFormat"),
                                CFSTR("application/vnd.apple.printing-raster"), false);
    if (s == noErr) {
        CFRef name(makeString(paperName));
        s = PMTicketSetCFString(paper.p, client, CFSTR("com.apple.print.PaperInfo.PMPaperName"),
                                static_cast<CFStringRef>(name.p), false);
    }
    if (s == noErr)
        s = PMTicketSetPMRect(paper.p, client, CFSTR("com.apple.print.PaperInfo.PMUnadjustedPaperRect"), &paperRect,
                              false);
    if (s == noErr)
        s = PMTicketSetPMRect(paper.p, client, CFSTR("com.apple.print.PaperInfo.PMUnadjustedPageRect"), &pageRect,
                              false);
    if (s == noErr)
        s = PMTicketSetSInt32(settings.p, client, CFSTR("com.apple.print.PrintSettings.PMCopies"), 1, false);
    std::string why;
    // Merged before the options are applied, so --set and --fax override what the file holds.
    if (s == noErr && !o.settingsFile.empty() && !mergeSettingsFile(o.settingsFile, settings.p, &why)) {
        complain(why);
        s = paramErr;
    }

    // The options as given, then what the fax panel would write for the --fax numbers.
    std::vector<std::string> numbers;
    bool typed = false;
    for (const Setting& st : o.settings) {
        if (s != noErr) break;
        CFRef key(makeString(std::string("Support.Norvane.Color.") + st.key->name));
        const auto k = static_cast<CFStringRef>(key.p);
        switch (st.key->type) {
        case KeyType::SInt32:
            s = PMTicketSetSInt32(settings.p, client, k, st.number, false);
            break;
        case KeyType::String: {
            CFRef value(makeString(st.value));
            s = PMTicketSetCFString(settings.p, client, k, static_cast<CFStringRef>(value.p), false);
            typed = true;
            break;
        }
        case KeyType::StringArray:
            // Assigned, not appended: a second DataBrowser option replaces the first. The --fax
            // numbers are added after the loop, so DataBrowser=1,2 with --fax 3 gives 1, 2, 3.
            numbers = splitCommas(st.value);
            break;
        }
    }
    numbers.insert(numbers.end(), o.faxNumbers.begin(), o.faxNumbers.end());
    // Tells an empty list from none: DataBrowser= with no numbers still writes an empty array,
    // while leaving the option out does not write the key.
    const bool haveList = std::any_of(o.settings.begin(), o.settings.end(),
                                      [](const Setting& st) { return st.key->type == KeyType::StringArray; });
    if (s == noErr && (haveList || !o.faxNumbers.empty())) {
        CFRef array(CFArrayCreateMutable(kCFAllocatorDefault, 0, &kCFTypeArrayCallBacks));
        for (const std::string& n : numbers) {
            CFRef str(makeString(n));
            // An array with the CF callbacks retains what it is given, so a null from makeString
            // must not reach it.
            if (str.p) CFArrayAppendValue(static_cast<CFMutableArrayRef>(const_cast<void*>(array.p)), str.p);
        }
        s = PMTicketSetCFArray(settings.p, client, CFSTR("Support.Norvane.Color.DataBrowser"),
                               static_cast<CFArrayRef>(array.p), false);
    }
    // Comes after the loop so that --fax has the last word on Output and Number. Number becomes 4
    // when String is set too and 2 otherwise, the same rule faxRequest uses; keep the two in step.
    if (s == noErr && !o.faxNumbers.empty()) {
        s = PMTicketSetSInt32(settings.p, client, CFSTR("Support.Norvane.Color.Output"), 2, false);
        if (s == noErr)
            s = PMTicketSetSInt32(settings.p, client, CFSTR("Support.Norvane.Color.Number"), typed ? 4 : 2, false);
    }
    // Inner tickets first: the paper goes into the settings before the settings go into the job.
    if (s == noErr) s = PMTicketSetTicket(settings.p, paper.p, kPMTopLevel);
    if (s == noErr) s = PMTicketSetTicket(job->p, doc.p, kPMTopLevel);
    if (s == noErr) s = PMTicketSetTicket(job->p, settings.p, kPMTopLevel);
    if (s == noErr && printerInfo != nullptr) s = PMTicketSetTicket(job->p, printerInfo, kPMTopLevel);
    return s;
}

// What the print dialog's fax panel would hand the module: whether the job is a fax and how many numbers it
// carries (the list, then a typed number), by the same keys the module reads.
struct FaxRequest {
    bool fax = false;
    size_t numbers = 0;
};

FaxRequest faxRequest(const Options& o) {
    // Starts from 1 and 1, which is no fax, and works from the parsed options alone. The last
    // option of each key counts, as in buildJobTicket, so a later DataBrowser replaces the list
    // length.
    long output = 1, number = 1;
    size_t listed = 0;
    bool typed = false;
    for (const Setting& st : o.settings) {
        const std::string name = st.key->name;
        if (name == "Output") output = st.number;
        if (name == "Number") number = st.number;
        if (st.key->type == KeyType::StringArray) listed = splitCommas(st.value).size();
        if (st.key->type == KeyType::String) typed = true;
    }
    if (!o.faxNumbers.empty()) {
        output = 2;
        number = typed ? 4 : 2;
        listed += o.faxNumbers.size();
    }
    FaxRequest r;
    r.fax = output == 2 && number != 1;
    // 2 counts the list, 3 the typed number and 4 both: Number 4 with two listed numbers and a
    // String gives 3, and without the String it gives 2.
    if (r.fax) r.numbers = (number == 2 || number == 4 ? listed : 0) + ((number == 3 || number == 4) && typed ? 1 : 0);
    return r;
}

// Whether the print dialog would offer the fax panel for the identified machine: the module names it among the
// dialog extensions only for a model that can fax.
bool offersFaxPanel(const PMProcs& procs, PMContext context) {
    // A failed call counts as no fax panel. An entry is checked to be a string before it is
    // searched for the panel's name.
    CFArrayRef panels = nullptr;
    if (procs.CreatePrintingDialogExtensionsPaths(context, &panels) != noErr || panels == nullptr) {
        CFRelease(panels);
        return false;
    }
    CFRef keep(panels);
    for (CFIndex i = 0; i < CFArrayGetCount(panels); ++i) {
        const auto path = static_cast<CFStringRef>(CFArrayGetValueAtIndex(panels, i));
        if (path != nullptr && CFGetTypeID(path) == CFStringGetTypeID() &&
            text(path).find("faxoutput-pde") != std::string::npos)
            return true;
    }
    return false;
}

// The rendering cores keep a band row of the job record in 16 signed bits: 32767 bytes, four per xRGB pixel in
// colour and one per grey pixel in mono.
constexpr uint32_t kCoreRowBytes = 32767;

// Checks the options and image files, loads the module, then runs the job. Once Initialize has
// succeeded there is no early return: each path ends at Terminate and the final flush.
int printJob(const Options& o) {
    // Every image is opened (and a PPM with narrow samples read through) before the job starts, so that a bad file
    // fails the command and not the job; the pages themselves are decoded only when their turn comes.
    const FaxRequest fax = faxRequest(o);
    if (fax.numbers > kSdataMaxFaxNumbers) {
        complain("the job has " + std::to_string(fax.numbers) + " fax numbers; a job holds at most " +
                 std::to_string(kSdataMaxFaxNumbers));
        return kExitUsage;
    }
    for (const std::string& path : o.images) {
        std::string why;
        if (!checkImage(path, &why)) {
            complain(path + ": " + why);
            return kExitUsage;
        }
    }

    LoadError loadError;
    std::unique_ptr<Module> module = Module::load(o.bundle, loadError);
    if (!module) {
        complain(loadError.message);
        return loadError.exitCode;
    }
    // The module looks for its own bundle by identifier: let it find the one it was loaded from.
    if (std::getenv("NI_BUNDLE_PATH") == nullptr)
        NISetBundleSearchPath(std::filesystem::path(module->bundlePath()).parent_path().string().c_str());
    const PMProcs& procs = module->procs();

    std::FILE* out = stdout;
    // Closes the file on return, after the final flush has been checked. It is opened after the
    // module has loaded, so a bad bundle does not truncate an existing output file.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(nullptr, &std::fclose);
    if (!o.output.empty()) {
        file.reset(std::fopen(o.output.c_str(), "wb"));
        if (!file) {
            complain(o.output + ": cannot create: " + std::strerror(errno));
            return kExitUsage;
        }
        out = file.get();
    }

    HostJob job;
    job.out = out;
    job.procs = &procs;
    job.cancelAfter = o.cancelAfter;
    applySystemOptions(o.device);
    const std::string deviceID = o.device.deviceID ? *o.device.deviceID : defaultDeviceID(procs);
    job.deviceID = makeString(deviceID);
    // The module gets the addresses of this table and of job, so both have to stay in place until
    // Terminate has returned.
    const PMIOProcs ioProcs = {0,       ioGetConnInfo, ioOpen,         ioRead, ioWrite,
                               ioStatus, ioGetAttribute, ioSetAttribute, ioClose};

    int exitCode = kExitOK;
    // Keeps the first exit code: when PrintPage fails and EndJob then fails as well, both are
    // reported but the first decides.
    auto failed = [&](const char* step, OSStatus status) {
        complain(std::string(step) + " failed: " + statusText(status));
        if (exitCode == kExitOK) exitCode = kExitModuleStatus;
    };

    job.connection = makeString(o.connection);
    CFDataRef address = nullptr;
    if (o.address)
        address = CFDataCreate(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(o.address->data()),
                               static_cast<CFIndex>(o.address->size()));
    PMContext context = nullptr;
    OSStatus status = procs.Initialize(address, &job, &ioProcs, nullptr, &context);
    if (address) CFRelease(address);
    if (status != noErr) {
        failed("Initialize", status);
        return exitCode;
    }
    // nextBand needs the context for CancelJob, and it exists only once Initialize has succeeded.
    job.context = context;

    PMRect paperRect{}, pageRect{};
    std::string paperName = o.paper.name;
    TicketRef printerInfo;
    {
        PMTemplateRef pmTemplate = nullptr;
        status = procs.CreatePrinterTickets(context, &printerInfo.p, &pmTemplate);
        if (status == noErr) paperRects(pmTemplate, o.paper, &paperRect, &pageRect, &paperName);
        // The rectangles and the name have been copied out, so the template can go; printerInfo
        // stays for the job ticket.
        PMTemplateDelete(&pmTemplate);
    }
    bool begun = false;
    TicketRef jobTicket;
    if (status != noErr) {
        failed("CreatePrinterTickets", status);
    } else if (fax.fax && !offersFaxPanel(procs, context)) {
        complain("this machine cannot fax (its print dialog offers no fax panel)");
        exitCode = kExitUsage;
    } else if ((status = buildJobTicket(o, paperRect, pageRect, paperName, printerInfo.p, &jobTicket)) != noErr) {
        complain("cannot build the job ticket: " + statusText(status));
        exitCode = kExitUsage;
    } else {
        TicketRef converter;
        status = procs.BeginJob(context, &job, jobTicket.p, &converter.p);
        // Set whatever BeginJob answered, so EndJob also follows a refused job.
        begun = true;
        double resolution = 0;
        SInt32 bandHeight = 0;
        if (status != noErr) {
            failed("BeginJob", status);
            if (status == paramErr)
                if (const std::string reason = faxRefusalReason(jobTicket.p); !reason.empty()) complain(reason);
        } else if (PMTicketGetDouble(converter.p, kPMTopLevel, kPMTopLevel,
                                     CFSTR("com.apple.print.ConverterSetup.PMConversionResVertcial"), &resolution) != noErr ||
                   PMTicketGetSInt32(converter.p, kPMTopLevel, kPMTopLevel,
                                     CFSTR("com.apple.print.ConverterSetup.PMRequiredBandHeight"), &bandHeight) != noErr ||
                   resolution <= 0 || bandHeight <= 0) {
            complain("the module's converter setup names no resolution or band height");
            exitCode = kExitModuleStatus;
        } else {
            job.bandHeight = static_cast<uint32_t>(bandHeight);
            const uint32_t width = dots(pageRect.right - pageRect.left, resolution);
            const uint32_t height = dots(pageRect.bottom - pageRect.top, resolution);
            // nextBand acts on counts above 0, so a cancel ahead of the first page is made here.
            if (o.cancelAfter == 0) procs.CancelJob(context, &job);
            const bool progress = isatty(STDERR_FILENO) != 0;
            for (size_t i = 0; i < o.images.size(); ++i) {
                std::string why;
                const std::unique_ptr<ImageReader> image = openImage(o.images[i], &why);
                if (!image) {
                    complain(o.images[i] + ": " + why);
                    exitCode = kExitUsage;
                    break;
                }
                PageRaster raster(*image, width, height);
                job.page = &raster;
                // Starts the page from its top row; with the previous page's value nextBand could
                // report the end of the page at once.
                job.nextRow = 0;
                job.pageBands = 0;
                if (progress)
                    std::fprintf(stderr, "pmhost: page %zu of %zu (%s), %ux%u dots at %g dpi\n", i + 1,
                                 o.images.size(), o.images[i].c_str(), width, height, resolution);
                status = procs.PrintPage(context, &job, jobTicket.p, &nextBand);
                // raster goes away at the end of this pass, so the pointer must not outlast it.
                job.page = nullptr;
                // Looked at before the status: when nextBand could not supply rows, the status is
                // at best its own code handed back, and the message should name the image, not
                // PrintPage.
                if (!job.inputError.empty()) {
                    complain(o.images[i] + ": " + job.inputError);
                    exitCode = kExitUsage;
                    break;
                }
                if (status != noErr) {
                    // Out of memory before the page took a band's rows is the module refusing a page wider than
                    // its mode can hold.
                    const bool colour = std::none_of(o.settings.begin(), o.settings.end(), [](const Setting& st) {
                        // Colour is assumed unless some ColorMode option has a value other than 3.
                        return std::string_view(st.key->name) == "ColorMode" && st.number != 3;
                    });
                    // 32767 / 4 is 8191 dots in colour, and mono gets the full 32767. A page 9600
                    // dots wide can therefore draw the extra message in colour but not in mono.
                    const uint32_t limit = kCoreRowBytes / (colour ? 4 : 1);
                    if (status == kMemFullErr && job.pageBands <= 1 && !fax.fax && width > limit)
                        complain("page " + std::to_string(i + 1) + " is too wide for the mode: " +
                                 std::to_string(width) + " dots at " + std::to_string(int(resolution)) +
                                 " dpi, the module takes at most " + std::to_string(limit) + " dots a row in " +
                                 (colour ? "colour" : "mono"));
                    failed("PrintPage", status);
                    break;
                }
            }
        }
    }
    // Runs after a failed page or image too, so that a begun job is ended before Terminate.
    if (begun) {
        status = procs.EndJob(context, &job);
        if (status != noErr) failed("EndJob", status);
    }
    status = procs.Terminate(&context, &job);
    if (status != noErr) failed("Terminate", status);
    // The last point at which lost output can be noticed, as the file's deleter drops what fclose
    // returns.
    if (job.writeFailed || std::fflush(out) != 0) {
        complain("cannot write the device stream");
        if (exitCode == kExitOK) exitCode = kExitModuleStatus;
    }
    return exitCode;
}

int runPrint(std::span<char* const> args) {
    if (args.size() == 1 && (std::string_view(args[0]) == "--help" || std::string_view(args[0]) == "-h")) {
        std::fputs(kUsage.c_str(), stdout);
        return kExitOK;
    }
    Options o;
    if (const int rc = parseOptions(args, &o); rc != kExitOK) return rc;
    return printJob(o);
}

// runPrint has internal linkage, so this object is what makes it reachable from outside.
const Registrar reg({"print", "BUNDLE [OPTIONS] IMAGE...", "print images through the module (see print --help)",
                     runPrint});

}  // namespace
}  // namespace pmhost
