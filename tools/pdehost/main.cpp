// pdehost: our stand-in for the print dialog, for print-dialog extensions (panels). Loads a panel bundle through its
// factory as the print dialog would, builds its pane, and plays the user from a script or interactively.
#include "panel_host.h"

#include <platform/AddressBook.h>
#include <platform/TestSeams.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

// The codes from 3 up are not set in main: they come from error.exitCode when the panel cannot be
// loaded. Everything main decides itself ends in 0, 1 or 2.
const char* const kUsage =
    "usage: pdehost [OPTIONS] BUNDLE\n"
    "  loads the panel bundle as the print dialog would (factory, Prologue, Initialize with a read Sync), runs the\n"
    "  commands, then Terminate. Commands come from -e, --script, or standard input (interactive on a terminal).\n"
    "options:\n"
    "  -e COMMAND             run one command (repeatable, in order)\n"
    "  --script FILE          run the commands of FILE, one per line ('#' starts a comment)\n"
    "  --settings-in FILE     start from the print settings of a ticket file (as --settings-out writes them)\n"
    "  --settings-out FILE    at the end, sync the panel into the print settings and write them to FILE\n"
    "                         (pmhost print --settings FILE prints or faxes with them)\n"
    "  --template KEY=N       a default of the job template (Output, Select, support1200); default Output=1\n"
    "  --region N             the script manager's region code (14: Japan)\n"
    "  --address-book DIR     the address book: a folder of .vcf files, one person each\n"
    "commands:\n"
    "  output 1|2             choose printer or facsimile in the Output popup\n"
    "  selectpopup 1|2        choose home or work fax numbers for address cards (address-book build)\n"
    "  type TEXT              type TEXT into the fax-number field, key by key (the key filter applies)\n"
    "  paste TEXT             paste TEXT into the field (no key filter)\n"
    "  key CODE               one key by character code, e.g. key 0x2B\n"
    "  click add|delete|addressbook\n"
    "  select N[,N...]        select list lines (1-based); selection notices go to the panel\n"
    "  sync write|read        Sync the panel into, or from, the print settings\n"
    "  drop FILE...           drop files on the destination list (address cards or vCard files)\n"
    "  summary                the summary text\n"
    "  dump                   controls, list and warnings\n"
    "exit status: 0 success, 1 the panel returned an error status (any Sync of the commands included; then no\n"
    "settings are written), 2 bad usage, script command or input,\n"
    "3 no bundle at the path, 4 no usable panel factory, 5 the factory or the interface request was refused\n";

// A command and where it came from, for naming the line of a Sync that failed.
struct Command {
    std::string text;
    // For instance "-e 2", "FILE:3" or "standard input:1"; it is printed only in front of a failed
    // Sync.
    std::string where;
};

// Returns the status as well as printing, so that main can leave with one return statement. An
// unreadable script or settings file goes through here too and so also ends with 2.
int usageError(const std::string& message) {
    std::fprintf(stderr, "pdehost: %s (see pdehost --help)\n", message.c_str());
    return 2;
}

}  // namespace

// Runs in a fixed order: parse every option, put the command list together, load the bundle, then
// Prologue, Initialize, the commands, the final Sync with its save, and Terminate. Once Prologue
// has succeeded, failures are kept in exitCode instead of returning, so that Terminate is still
// reached.
int main(int argc, char** argv) {
    std::vector<Command> commands;
    std::string bundle, settingsIn, settingsOut, scriptFile;
    std::vector<std::pair<std::string, SInt32>> defaults;
    bool sawOutputDefault = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the next argument as the option's value and moves i past it, whatever it looks
        // like: "-e --help" runs the command "--help". Returns false, leaving the target as it
        // was, when the option is the last argument.
        auto value = [&](std::string* v) {
            if (i + 1 >= argc) return false;
            *v = argv[++i];
            return true;
        };
        std::string v;
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a == "-e") {
            if (!value(&v)) return usageError("-e needs a command");
            // Only -e commands are in the list while options are parsed, so the size gives the
            // command's number among them: the first is "-e 1".
            commands.push_back({v, "-e " + std::to_string(commands.size() + 1)});
        } else if (a == "--script") {
            if (!value(&scriptFile)) return usageError("--script needs a file");
        } else if (a == "--settings-in") {
            if (!value(&settingsIn)) return usageError("--settings-in needs a file");
        } else if (a == "--settings-out") {
            if (!value(&settingsOut)) return usageError("--settings-out needs a file");
        } else if (a == "--template") {
            if (!value(&v)) return usageError("--template needs KEY=N");
            const size_t eq = v.find('=');
            char* end = nullptr;
            errno = 0;
            const long n = eq == std::string::npos ? 0 : std::strtol(v.c_str() + eq + 1, &end, 10);
            const std::string key = v.substr(0, eq);
            // The test for a missing '=' must come first, since end is still null then and is read
            // further on. "Output=" fails because no digit was consumed, "Output=1x" because of
            // the rest after the number, and a value outside 32 bits is refused before the SInt32
            // conversion below.
            if (eq == std::string::npos || errno != 0 || end == v.c_str() + eq + 1 || *end != '\0' || n < INT32_MIN ||
                n > INT32_MAX || (key != "Output" && key != "Select" && key != "support1200"))
                return usageError("--template takes Output=N, Select=N or support1200=N");
            defaults.emplace_back(key, SInt32(n));
            sawOutputDefault = sawOutputDefault || key == "Output";
        } else if (a == "--address-book") {
            if (!value(&v)) return usageError("--address-book needs a folder");
            // Takes effect during parsing, before the panel is loaded further down, so its place
            // among the options does not matter.
            NISetAddressBookFolder(v.c_str());
        } else if (a == "--region") {
            if (!value(&v)) return usageError("--region needs a number");
            char* end = nullptr;
            // Base 0 accepts the C notations: 14, 0x0E and 016 all give region 14.
            const long n = std::strtol(v.c_str(), &end, 0);
            if (end == v.c_str() || *end != '\0') return usageError("bad region '" + v + "'");
            NISetRegionCode(SInt32(n));
        } else if (!a.empty() && a[0] == '-') {
            return usageError("unknown option '" + a + "'");
        } else if (bundle.empty()) {
            bundle = a;
        } else {
            return usageError("one bundle only");
        }
    }
    if (bundle.empty()) return usageError("no bundle given");
    // Added only when no --template named Output: "--template Select=2" alone gives Select=2 and
    // Output=1.
    if (!sawOutputDefault) defaults.emplace_back("Output", 1);
    if (!scriptFile.empty()) {
        std::ifstream in(scriptFile);
        if (!in) return usageError("cannot read " + scriptFile);
        std::vector<Command> lines;
        // Blank and comment lines are kept in the list, so the number in "FILE:3" is the line's
        // real place in the file.
        for (std::string line; std::getline(in, line);)
            lines.push_back({line, scriptFile + ":" + std::to_string(lines.size() + 1)});
        // Script lines go ahead of the -e commands, even when -e came first on the command line.
        commands.insert(commands.begin(), lines.begin(), lines.end());
    }

    pdehost::LoadError error;
    std::unique_ptr<pdehost::Panel> panel = pdehost::Panel::load(bundle, error);
    if (!panel) {
        std::fprintf(stderr, "pdehost: %s\n", error.message.c_str());
        return error.exitCode;
    }
    int exitCode = 0;
    {
        // The dialog works on the loaded panel, so it must go first: it is destroyed at the end of
        // this block, while panel lives until main returns.
        pdehost::Dialog dialog(*panel, defaults);
        std::string why;
        // Settings are read before Prologue, so a bad file ends the run with 2 before any panel
        // step is taken.
        if (!settingsIn.empty() && !dialog.loadSettings(settingsIn, &why)) return usageError(why);
        OSStatus s = dialog.prologue();
        if (s != noErr) {
            std::fprintf(stderr, "pdehost: Prologue failed: status %d\n", int(s));
            return 1;
        }
        std::printf("panel \"%s\" (%s), %ux%u\n", dialog.title().c_str(), panel->identifier().c_str(), dialog.maxH(),
                    dialog.maxV());
        s = dialog.initialize();
        if (s != noErr) {
            std::fprintf(stderr, "pdehost: Initialize failed: status %d\n", int(s));
            exitCode = 1;
        }
        // A Sync the panel refuses does not stop the script (what follows may show why), but the run fails: whatever
        // runs the script must not take the panel's settings as made.
        bool syncFailed = false;
        // Returns false only when the command itself could not be carried out, which sets exit
        // code 2. A refused Sync counts as carried out: it returns true and is remembered in
        // syncFailed.
        auto run = [&](const Command& command) {
            OSStatus syncStatus = noErr;
            if (!pdehost::runCommand(dialog, command.text, stdout, &why, &syncStatus)) {
                std::fprintf(stderr, "pdehost: %s\n", why.c_str());
                exitCode = 2;
                return false;
            }
            if (syncStatus != noErr) {
                // Standard output may be buffered while standard error is not; flushing first
                // keeps the message after the output of the commands before it when both go to the
                // same place.
                std::fflush(stdout);
                std::fprintf(stderr, "pdehost: %s: '%s': Sync failed: status %s\n", command.where.c_str(),
                             command.text.c_str(), pdehost::statusName(syncStatus).c_str());
                syncFailed = true;
            }
            return true;
        };
        if (exitCode == 0) {
            for (const Command& c : commands)
                if (!run(c)) break;
            // Standard input is read only when neither -e nor --script was given; an empty script
            // file does not fall back to it.
            if (commands.empty() && scriptFile.empty()) {
                const bool interactive = isatty(STDIN_FILENO) != 0;
                std::string line;
                for (int number = 1;; ++number) {
                    if (interactive) {
                        std::printf("pdehost> ");
                        std::fflush(stdout);
                    }
                    if (!std::getline(std::cin, line)) break;
                    if (line == "quit" || line == "exit") break;
                    // Piped input stops at the first bad command and keeps exit code 2, as a
                    // script does. On a terminal the session goes on.
                    if (!run({line, "standard input:" + std::to_string(number)}) && !interactive) break;
                    // Forgives a mistyped command, so that the settings can still be saved at the
                    // end. syncFailed is not reset, so a refused Sync still makes an interactive
                    // run end with 1.
                    if (interactive) exitCode = 0;
                }
            }
        }
        // A bad command's 2 takes precedence over a failed Sync's 1. This must come before the
        // save below, which is skipped for any nonzero code.
        if (exitCode == 0 && syncFailed) exitCode = 1;
        if (exitCode == 0 && !settingsOut.empty()) {
            // Brings the panel's present state into the print settings, so that the file also
            // holds changes made after the last sync command.
            s = dialog.sync(false);
            if (s != noErr) {
                std::fprintf(stderr, "pdehost: Sync failed: status %d\n", int(s));
                exitCode = 1;
            } else if (!dialog.saveSettings(settingsOut, &why)) {
                std::fprintf(stderr, "pdehost: %s\n", why.c_str());
                exitCode = 2;
            }
        }
        // Also reached after a failed Initialize or a bad command. Its own failure is reported
        // only if nothing failed earlier, so the first cause decides the exit code.
        s = dialog.terminate();
        if (s != noErr && exitCode == 0) {
            std::fprintf(stderr, "pdehost: Terminate failed: status %d\n", int(s));
            exitCode = 1;
        }
    }
    return exitCode;
}
