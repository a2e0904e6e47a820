// The setupusb tool: it loads the library's bundle as the utility would and runs whole sessions.
#include <gtest/gtest.h>

#include <string>

#include "run_command.h"

namespace {

struct ToolRun {
    int status;
    std::string out;
};

// The arguments pass through a shell, so quotes in them group words. Error output is dropped, and
// out holds standard output alone.
ToolRun run(const std::string& args) {
    testsupport::CommandResult r = testsupport::RunCommand(std::string(NI_SETUPUSB_TOOL) + " " + args + " 2>/dev/null");
    return {r.status, std::move(r.out)};
}

const std::string kScripts = NI_SETUPUSB_SCRIPTS;

TEST(SetupUsbTool, RunsAWholeSessionOnAFakeMachine) {
    // The quoted bytes may contain a space: 1B5345545550 and 0D make the 7 bytes sent. The one
    // receive command prints two lines, whose 3 and 2 bytes add up to the 5 asked for.
    ToolRun r = run("--script " + kScripts +
                    "/session.fake list probe open send '1B5345545550 0D' receive 5 3 tree 16 close");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "list: 2 devices\n"
              "  1234:5678 fake dev0\n"
              "  4E56:0101 fake dev1 (the maker's)\n"
              "probe: 1 (out pipe 1, 512 bytes; in pipe 2, 512 bytes)\n"
              "open: 0x00000000\n"
              "send 7 bytes: 0x00000000\n"
              "receive: 0x00000000, 3 bytes: 41 42 43\n"
              "receive: 0x00000000, 2 bytes: 44 45\n"
              "tree: 0x00000000, 8 bytes: 01 02 03 04 05 06 07 08\n"
              "close: 0x00000000\n");
}

TEST(SetupUsbTool, ReportsTheTimeOutOfAMachineThatNeverAnswers) {
    ToolRun r = run("--script " + kScripts + "/silent.fake probe open receive 1 1 close");
    // A failed command does not end the session: close still runs after the time-out, and the
    // failure shows in exit status 1.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out,
              "probe: 1 (out pipe 1, 512 bytes; in pipe 2, 512 bytes)\n"
              "open: 0x00000000\n"
              "receive: 0xE00002ED\n"
              "close: 0x00000000\n");
}

// Each non-empty line starts with a valid probe, yet nothing is printed: the whole command line is
// checked before its first command runs. Status 2 sets this apart from a session that ran and
// failed, which gives 1.
TEST(SetupUsbTool, RunsNothingWhenACommandIsMistyped) {
    for (const char* args : {"probe receive 1", "probe send 1G", "probe tree 0", "probe frobnicate", ""}) {
        SCOPED_TRACE(args);
        ToolRun r = run("--script " + kScripts + "/session.fake " + args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
    }
}

// On the real bus (none in CI): the listing ends cleanly, and no machine is found without one.
TEST(SetupUsbTool, ListsTheRealBus) {
    ToolRun r = run("list");
    EXPECT_EQ(r.status, 0);
    // Searching backwards from position 0 is a prefix test. The device count after it depends on
    // the computer and is left unchecked.
    EXPECT_EQ(r.out.rfind("list: ", 0), 0u) << r.out;
}

}  // namespace
