// Typed numbers to dial commands: a pdehost script fills the panel and writes the print settings, pmhost faxes a
// page with them through printmod-qnmini, and the fax reader of streamdump (written from the command descriptions)
// reads the dial commands back.
#include "e2e_run.h"
#include "fax_stream.h"
#include "printmodule/FaxNumberLimit.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <sstream>

namespace {

namespace fs = std::filesystem;
using e2e::Quote;
using e2e::ReadFile;
using e2e::Result;

class PanelToStream : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::path(::testing::TempDir()) /
               ("faxpanel-e2e-" + std::to_string(getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
        // A small white page with a black bar.
        std::ofstream ppm(dir_ / "page.ppm", std::ios::binary);
        ppm << "P6\n40 30\n255\n";
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 40; ++x)
                for (int c = 0; c < 3; ++c) ppm.put(char(y > 10 && y < 20 ? 0 : 255));
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string Path(const char* name) const { return (dir_ / name).string(); }

    Result PdeHost(const std::string& args, std::string* out = nullptr) {
        const fs::path o = dir_ / "pdehost.out";
        Result r = e2e::RunCommand(Quote(NI_PDEHOST) + " " + Quote(std::string(NI_BUNDLE_DIR) + "/faxoutput-pde.plugin") +
                                       " " + args,
                                   o, dir_ / "pdehost.err");
        if (out) {
            const auto bytes = ReadFile(o);
            out->assign(bytes.begin(), bytes.end());
        }
        return r;
    }
    Result Fax(const std::string& args) {
        return e2e::RunCommand(Quote(NI_PMHOST) + " print " +
                                   Quote(std::string(NI_BUNDLE_DIR) + "/printmod-qnmini.plugin") + " " + args +
                                   " -o " + Quote(Path("fax.prn")) + " " + Quote(Path("page.ppm")),
                               dir_ / "pmhost.out", dir_ / "pmhost.err");
    }
    std::vector<std::string> DialledNumbers() {
        const auto bytes = ReadFile(dir_ / "fax.prn");
        EXPECT_TRUE(streamdump::fax::looks_like_fax(bytes));
        streamdump::fax::Job job;
        std::string why;
        size_t where = 0;
        EXPECT_TRUE(streamdump::fax::parse_fax_stream(bytes, &job, &why, &where)) << why << " at " << where;
        EXPECT_EQ(job.pages.size(), 1u);
        return job.numbers;
    }
    void WriteScript(const std::string& text) { std::ofstream(dir_ / "script.txt") << text; }

    fs::path dir_;
};

TEST_F(PanelToStream, TypedNumbersReachTheDialCommands) {
    WriteScript(
        "output 2\n"
        "type (030) 555-1234\n"
        "click add\n"
        "type 0 40 12 34 56\n"
        "click add\n"
        "type *31#0221 999\n"
        "click add\n"
        "sync write\n"
        "dump\n");
    std::string out;
    const Result r = PdeHost("--script " + Quote(Path("script.txt")) + " --settings-out " + Quote(Path("fax.xml")), &out);
    ASSERT_EQ(r.exit, 0) << r.err << out;
    EXPECT_NE(out.find("sync write: 0"), std::string::npos) << out;

    const Result f = Fax("--settings " + Quote(Path("fax.xml")));
    ASSERT_EQ(f.exit, 0) << f.err;
    EXPECT_EQ(DialledNumbers(), (std::vector<std::string>{"0305551234", "040123456", "*31#0221999"}));

    // The same settings read into a new panel show the list once.
    const Result back = PdeHost("--settings-in " + Quote(Path("fax.xml")) + " -e 'sync read' -e dump", &out);
    ASSERT_EQ(back.exit, 0) << back.err;
    EXPECT_NE(out.find("3 destinations"), std::string::npos) << out;
    size_t count = 0;
    for (size_t at = out.find("0305551234"); at != std::string::npos; at = out.find("0305551234", at + 1)) ++count;
    EXPECT_EQ(count, 1u) << out;
}

TEST_F(PanelToStream, NinetyNineListedAndOneTypedAreAllDialled) {
    std::ostringstream script;
    script << "output 2\n";
    std::vector<std::string> expected;
    for (int i = 0; i < 99; ++i) {
        expected.push_back(std::to_string(5550100 + i));
        script << "type " << expected.back() << "\nclick add\n";
    }
    script << "type 5559999\n";
    expected.push_back("5559999");
    WriteScript(script.str());
    const Result r = PdeHost("--script " + Quote(Path("script.txt")) + " --settings-out " + Quote(Path("fax.xml")));
    ASSERT_EQ(r.exit, 0) << r.err;
    const Result f = Fax("--settings " + Quote(Path("fax.xml")));
    ASSERT_EQ(f.exit, 0) << f.err;
    EXPECT_EQ(DialledNumbers(), expected);
}

TEST_F(PanelToStream, UndialableNumberRefusesTheJobByName) {
    // Settings that did not come through the panel: a non-breaking space, as an address card may hold one.
    const Result f = Fax("--set Output=2 --set Number=2 --set 'DataBrowser=5551234,030\xC2\xA0" "1234'");
    EXPECT_EQ(f.exit, 1);
    EXPECT_NE(f.err.find("BeginJob failed: status -50"), std::string::npos) << f.err;
    EXPECT_NE(f.err.find("030\xC2\xA0" "1234"), std::string::npos) << f.err;
    EXPECT_NE(f.err.find("U+00A0"), std::string::npos) << f.err;
    EXPECT_TRUE(ReadFile(dir_ / "fax.prn").empty());  // nothing sent, not even to the first number
}

// With facsimile chosen, a typed number the panel refuses (or nothing to dial) fails the panel's Sync: the print
// dialog starts no job, so pdehost writes no settings and exits 1, and nothing can print the pages on paper instead.
TEST_F(PanelToStream, RefusedTypedNumberStartsNoJob) {
    struct Case {
        const char* name;
        std::string script;
    };
    const std::vector<Case> cases = {
        {"nothing left after cleaning", "output 2\ntype ( )-\n"},
        {"'+' pasted", "output 2\npaste +49 30 1234\n"},
        {"letters beside listed numbers", "output 2\ntype 111\nclick add\ntype 222\nclick add\npaste 555-CALL\n"},
        {"nothing to dial", "output 2\n"},
        {"one character longer than a dial command takes",
         "output 2\ntype 00" + std::string(kFaxNumberMaxLength - 1, '5') + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteScript(c.script + "sync write\ndump\n");
        std::string out;
        const Result r =
            PdeHost("--script " + Quote(Path("script.txt")) + " --settings-out " + Quote(Path("fax.xml")), &out);
        EXPECT_EQ(r.exit, 1) << r.err << out;
        EXPECT_NE(r.err.find("Sync failed: status -50"), std::string::npos) << r.err;
        EXPECT_NE(out.find("sync write: -50"), std::string::npos) << out;
        EXPECT_NE(out.find("warning: That number cannot be dialled"), std::string::npos) << out;
        EXPECT_FALSE(fs::exists(dir_ / "fax.xml"));
    }
}

// The longest number a dial command takes goes from the panel through the module to the machine, and streamdump
// reads it; one character more is refused by the panel's Add and by the module's BeginJob, which pmhost names.
TEST_F(PanelToStream, NumbersAtAndOverTheLimit) {
    const std::string longest = "00" + std::string(kFaxNumberMaxLength - 4, '4') + "*#";
    const std::string tooLong = longest + "9";
    WriteScript("output 2\ntype " + longest + "\nclick add\ntype " + tooLong + "\nclick add\ndump\n");
    std::string out;
    const Result r = PdeHost("--script " + Quote(Path("script.txt")) + " --settings-out " + Quote(Path("fax.xml")), &out);
    ASSERT_EQ(r.exit, 0) << r.err << out;
    EXPECT_NE(out.find("1 destination "), std::string::npos) << out;
    EXPECT_NE(out.find("warning: That number cannot be dialled"), std::string::npos) << out;
    Result f = Fax("--settings " + Quote(Path("fax.xml")));
    ASSERT_EQ(f.exit, 0) << f.err;
    EXPECT_EQ(DialledNumbers(), std::vector<std::string>{longest});

    // Settings that did not come through the panel.
    f = Fax("--fax " + tooLong);
    EXPECT_EQ(f.exit, 1);
    EXPECT_NE(f.err.find("BeginJob failed: status -50"), std::string::npos) << f.err;
    EXPECT_NE(f.err.find(std::to_string(tooLong.size()) + " characters) is too long: a dial command takes at most " +
                         std::to_string(kFaxNumberMaxLength) + " characters"),
              std::string::npos)
        << f.err;
    EXPECT_TRUE(ReadFile(dir_ / "fax.prn").empty());
    f = Fax("--fax " + longest);
    ASSERT_EQ(f.exit, 0) << f.err;
    EXPECT_EQ(DialledNumbers(), std::vector<std::string>{longest});
}

TEST_F(PanelToStream, BadSettingsFileIsAUsageError) {
    std::ofstream(dir_ / "bad.xml") << "<plist><dict></dict></plist>";
    const Result f = Fax("--settings " + Quote(Path("bad.xml")));
    EXPECT_EQ(f.exit, 2);
    EXPECT_NE(f.err.find("bad.xml"), std::string::npos) << f.err;
    const Result missing = Fax("--settings " + Quote(Path("missing.xml")));
    EXPECT_EQ(missing.exit, 2);
}

TEST_F(PanelToStream, ScriptErrorsAndKeyReports) {
    std::string out;
    Result r = PdeHost("-e 'output 2' -e 'key 0x2B' -e 'key 0x35'", &out);
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_NE(out.find("key 0x2B blocked"), std::string::npos) << out;
    EXPECT_NE(out.find("key 0x35 passed; field: \"5\""), std::string::npos) << out;
    r = PdeHost("-e 'frobnicate'");
    EXPECT_EQ(r.exit, 2);
    EXPECT_NE(r.err.find("unknown command"), std::string::npos);
    r = PdeHost("-e 'output 2' -e 'type 111' -e 'click add' -e 'type 111' -e 'click add'", &out);
    ASSERT_EQ(r.exit, 0);
    EXPECT_NE(out.find("alert -8025"), std::string::npos) << out;
}

// A Sync inside the commands that the panel refuses fails the run, whichever direction and wherever the command came
// from, and names the command; the commands after it still run. Syncs that all succeed leave the run a success.
TEST_F(PanelToStream, FailedSyncInTheCommandsFailsTheRun) {
    WriteScript("output 2\ntype 5551234\nclick add\nsync write\n");
    std::string out;
    Result r = PdeHost("--script " + Quote(Path("script.txt")) + " -e 'sync read' -e 'sync write' --settings-out " +
                           Quote(Path("good.xml")),
                       &out);
    ASSERT_EQ(r.exit, 0) << r.err << out;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(fs::exists(dir_ / "good.xml"));

    struct Case {
        const char* name;
        std::string script, args, named;
    };
    const std::vector<Case> cases = {
        {"a refused typed number, from the script", "output 2\npaste 555-CALL\nsync write\ndump\n", "",
         Path("script.txt") + ":3: 'sync write'"},
        {"nothing to dial, from -e", "", "-e 'output 2' -e 'sync write' -e dump", "-e 2: 'sync write'"},
        {"settings without the panel's keys", "sync read\ndump\n", "", Path("script.txt") + ":1: 'sync read'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteScript(c.script);
        fs::remove(dir_ / "fax.xml");
        r = PdeHost((c.script.empty() ? "" : "--script " + Quote(Path("script.txt")) + " ") + c.args +
                        " --settings-out " + Quote(Path("fax.xml")),
                    &out);
        EXPECT_EQ(r.exit, 1) << r.err << out;
        EXPECT_NE(r.err.find("pdehost: " + c.named + ": Sync failed: status -"), std::string::npos) << r.err;
        EXPECT_NE(out.find("list "), std::string::npos) << out;  // the dump after the failed Sync ran
        EXPECT_FALSE(fs::exists(dir_ / "fax.xml"));
    }
}

}  // namespace
