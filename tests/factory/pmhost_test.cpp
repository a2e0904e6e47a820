// pmhost info on good and broken bundles: its output and exit codes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "run_command.h"

namespace {

// Runs the pmhost command as a child process and checks its exit status together with fragments of
// its output. Working bundles must print their identifier, factory function and API version, while
// a table of failure cases pairs arguments with an expected status and message. In that table 2
// stands for wrong usage, 3 for a path that is no bundle, 4 for a missing factory or factory
// function, and 5 for a factory that refuses.
struct Outcome {
    int status;
    std::string out;
};

// Standard error is merged into the captured text, so a test finds a message whichever stream it
// was printed on.
Outcome pmhost(const std::string& args) {
    testsupport::CommandResult run = testsupport::RunCommand(std::string(NI_PMHOST) + " " + args + " 2>&1");
    return {run.status, std::move(run.out)};
}

std::string bundle(const char* name) { return std::string(NI_BUNDLE_DIR) + "/" + name + ".plugin"; }
std::string testBundle(const char* name) { return std::string(NI_TEST_BUNDLE_DIR) + "/" + name + ".plugin"; }

TEST(PmhostInfo, PrintsVersionAndIdentifiersOfEachBundle) {
    for (const char* name : {"printmod-qnmini", "printmod-qnmini-jp"}) {
        Outcome r = pmhost("info " + bundle(name));
        EXPECT_EQ(r.status, 0) << r.out;
        // The match includes the column padding and the line end, so "printmod-qnmini" cannot be
        // satisfied by the longer "printmod-qnmini-jp".
        EXPECT_NE(r.out.find(std::string("identifier:       ") + name + "\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("factory function: NVPMPluginFactory\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("API version:      build 1.0, base 1.0\n"), std::string::npos) << r.out;
    }
}

struct Failure {
    const char* what;
    std::string args;
    int status;
    const char* message;
};

class PmhostFailure : public ::testing::TestWithParam<Failure> {};

TEST_P(PmhostFailure, ExitsWithItsCodeAndSaysWhy) {
    const Failure& f = GetParam();
    Outcome r = pmhost(f.args);
    EXPECT_EQ(r.status, f.status) << r.out;
    EXPECT_NE(r.out.find(f.message), std::string::npos) << r.out;
}

// Runs while the parameter list is being built, before the test body. A folder left by an earlier
// run is accepted, since create_directories does not fail on an existing directory.
std::string emptyFolder() {
    auto dir = std::filesystem::temp_directory_path() / "pmhost_test_not_a_bundle.plugin";
    std::filesystem::create_directories(dir);
    return dir.string();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PmhostFailure,
    ::testing::Values(Failure{"no arguments", "", 2, "usage: pmhost"},
                      Failure{"unknown command", "frobnicate", 2, "unknown command"},
                      Failure{"info without bundle", "info", 2, "usage: pmhost info BUNDLE"},
                      Failure{"missing bundle", "info /nonexistent/x.plugin", 3, "no bundle at"},
                      Failure{"folder without Info.plist", "info " + emptyFolder(), 3, "is not a bundle"},
                      Failure{"factory function absent", "info " + testBundle("nofunction"), 4, "NoSuchFactory"},
                      Failure{"no factory for the type", "info " + testBundle("othertype"), 4,
                              "registers no factory for the printer-module type"},
                      Failure{"factory refuses", "info " + testBundle("refusing"), 5, "refused"}),
    [](const auto& info) {
        // GoogleTest allows only letters, digits and underscores in parameter names, so "folder
        // without Info.plist" becomes "folder_without_Info_plist". The results must also stay
        // unique within the suite.
        std::string n = info.param.what;
        for (char& c : n)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return n;
    });

TEST(PmhostHelp, ListsCommandsAndExitCodes) {
    Outcome r = pmhost("--help");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("info BUNDLE"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("exit status"), std::string::npos) << r.out;
}

}  // namespace
