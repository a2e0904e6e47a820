// Whole jobs through pmhost: a module bundle loaded through its factory, pages handed out in bands, the device
// stream read back by decoders written from the command descriptions (streamdump) and by libtiff.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "e2e_run.h"
#include "fax_stream.h"
#include "print_decode.h"
#include "print_png.h"
#include "t4decode.h"

namespace {

namespace fs = std::filesystem;

using e2e::Quote;
using e2e::ReadFile;
using e2e::Result;

// Runs pmhost as a child process on page images and checks three things: its exit status, its
// standard error and the device stream it leaves, which the test process parses itself. SetUp
// makes a fresh temporary directory and has the NI_TESTPAGE program generate a page there. A test
// builds its options as shell text, Print puts the program and module bundle in front, and Run
// passes the line to the shell. The stream is then read back and goes through DecodePrint or the
// fax parser. Output names are reused inside loops, so a stream has to be read before the next run
// overwrites it.
class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer
        // to a string literal.
        char tmpl[] = "/tmp/ni-e2e-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        page_ = dir_ / "testpage.png";
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs against a page
        // that was not generated.
        ASSERT_EQ(std::system((Quote(NI_TESTPAGE) + " " + Quote(page_.string()) + " 600 800").c_str()), 0);
    }
    // gtest calls this after a failed assertion too, so a failing test leaves no directory behind
    // to inspect.
    void TearDown() override { fs::remove_all(dir_); }

    // Runs a command line; standard error is kept, standard output goes to `out` when given.
    Result Run(const std::string& cmd, const fs::path& out = "/dev/null") {
        // The redirection truncates stderr.txt, so the returned text belongs to this run alone.
        return e2e::RunCommand(cmd, out, dir_ / "stderr.txt");
    }
    // The args text goes into the shell line unquoted, which lets one string carry several
    // options. Callers therefore quote their own words, through Out, Page and Quote or with
    // literal single quotes.
    Result Print(const std::string& args, const std::string& bundle = "printmod-qnmini") {
        return Run(Quote(NI_PMHOST) + " print " + Quote(std::string(NI_BUNDLE_DIR) + "/" + bundle + ".plugin") + " " +
                   args);
    }
    std::string Out(const char* name) { return Quote((dir_ / name).string()); }
    std::string Page() { return Quote(page_.string()); }

    // A binary PPM of w x h pixels: a red square on white.
    fs::path WritePPM(const char* name, int w, int h) {
        const fs::path p = dir_ / name;
        std::ofstream o(p, std::ios::binary);
        // The comment line after the magic number makes pmhost's reader cope with comments inside
        // a PPM header.
        o << "P6\n# test\n" << w << " " << h << "\n255\n";
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Both bounds are exclusive. For 90 x 60 pixels the square covers x from 23 to 66
                // and y from 16 to 44, leaving white on all four sides.
                const bool in = x > w / 4 && x < 3 * w / 4 && y > h / 4 && y < 3 * h / 4;
                // The casts are required: 255 does not fit a signed char, and braces reject a
                // narrowing conversion.
                const char px[3] = {static_cast<char>(255), static_cast<char>(in ? 0 : 255),
                                    static_cast<char>(in ? 0 : 255)};
                o.write(px, 3);
            }
        // The stream's destructor flushes and closes the file on return, so it is complete before
        // a test hands it to pmhost.
        return p;
    }

    fs::path dir_, page_;
};

streamdump::print::Job DecodePrint(const std::vector<uint8_t>& bytes) {
    // Decoder errors are added as non-fatal failures: all of them are reported, and the caller
    // still gets the job for its own checks.
    streamdump::print::Job job = streamdump::print::decode_print_stream(bytes);
    for (const std::string& e : job.errors) ADD_FAILURE() << e;
    return job;
}

// One nonzero byte counts as ink; a plane that is empty or all zero has none.
bool HasInk(const streamdump::print::Page& page, int plane) {
    for (uint8_t b : page.planes[plane])
        if (b != 0) return true;
    return false;
}

TEST_F(EndToEnd, OrderedDitherPrintJobDecodes) {
    const Result r = Print("--set Document=2 -o " + Out("job.prn") + " " + Page());
    ASSERT_EQ(r.exit, 0) << r.err;
    const auto bytes = ReadFile(dir_ / "job.prn");
    ASSERT_TRUE(streamdump::print::looks_like_print_stream(bytes));
    const streamdump::print::Job job = DecodePrint(bytes);
    // This must be fatal, because pages[0] is read below.
    ASSERT_EQ(job.pages.size(), 1u);
    EXPECT_TRUE(job.reset_at_end);
    const streamdump::print::Page& page = job.pages[0];
    EXPECT_TRUE(page.form_feed);
    EXPECT_EQ(page.paper_code, 0);  // Letter (paper code 1 of 1020 x 1320 in 1/120 inch) is the machine's paper 0
    EXPECT_EQ(page.v_dpi(), 300);
    // The test page has cyan, magenta, yellow and black patches.
    for (int plane = 0; plane < streamdump::print::kPlanes; ++plane) EXPECT_TRUE(HasInk(page, plane)) << plane;
    const streamdump::print::Preview preview = streamdump::print::render_preview(page, 4);
    EXPECT_GT(preview.width, 0u);
    std::string why;
    EXPECT_TRUE(streamdump::print::write_png(preview, (dir_ / "preview.png").string(), &why)) << why;
}

TEST_F(EndToEnd, PngAndPpmPagesOnPapers) {
    struct Case {
        const char* paper;
        int code;  // paper operand of the page header
    };
    const fs::path ppm = WritePPM("square.ppm", 90, 60);
    // A size given as numbers is in points: 612x792 is 8.5 x 11 inches at 72 to the inch, the same
    // sheet as Letter, so it must yield the same code 0.
    for (const Case c : {Case{"A4", 1}, Case{"Legal", 2}, Case{"Letter", 0}, Case{"612x792", 0}}) {
        SCOPED_TRACE(c.paper);
        const Result r = Print(std::string("--set Quality=12 --set Document=2 --paper ") + c.paper + " -o " +
                               Out("pages.prn") + " " + Page() + " " + Quote(ppm.string()));
        ASSERT_EQ(r.exit, 0) << r.err;
        const streamdump::print::Job job = DecodePrint(ReadFile(dir_ / "pages.prn"));
        ASSERT_EQ(job.pages.size(), 2u);
        // Both pages must carry the job's paper and resolution, although their images differ in
        // size and format.
        for (const auto& page : job.pages) {
            EXPECT_EQ(page.paper_code, c.code);
            EXPECT_EQ(page.v_dpi(), 150);
        }
        // The red square: magenta and yellow, no cyan.
        EXPECT_TRUE(HasInk(job.pages[1], streamdump::print::kMagenta));
        EXPECT_FALSE(HasInk(job.pages[1], streamdump::print::kCyan));
    }
}

TEST_F(EndToEnd, StreamGoesToStandardOutputWithoutOutputFile) {
    const fs::path out = dir_ / "stdout.prn";
    // Print is not used here because it sends standard output to /dev/null, and the stream itself
    // is wanted.
    const Result r = Run(Quote(NI_PMHOST) + " print " + Quote(std::string(NI_BUNDLE_DIR) + "/printmod-qnmini.plugin") +
                             " --set Quality=12 --set Document=2 " + Page(),
                         out);
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_TRUE(r.err.empty()) << r.err;  // no progress lines: standard error is not a terminal
    const streamdump::print::Job job = DecodePrint(ReadFile(out));
    EXPECT_EQ(job.pages.size(), 1u);
}

TEST_F(EndToEnd, CancelAfterBandEndsTheJobCleanly) {
    const Result r = Print("--set Document=2 --cancel-after-band 2 -o " + Out("c.prn") + " " + Page() + " " + Page());
    // A cancelled job still counts as success, so the exit status is 0.
    ASSERT_EQ(r.exit, 0) << r.err;
    const streamdump::print::Job job = DecodePrint(ReadFile(dir_ / "c.prn"));
    ASSERT_EQ(job.pages.size(), 2u);  // the page after the cancel is opened and closed at once
    EXPECT_TRUE(job.pages[0].form_feed);
    EXPECT_TRUE(job.pages[1].form_feed);
    EXPECT_TRUE(job.pages[1].passes.empty());
    EXPECT_TRUE(job.reset_at_end);
}

TEST_F(EndToEnd, FaxJobDecodesWithLibtiff) {
    const Result r = Print("--fax 5551234 --fax 0123-456 -o " + Out("fax.prn") + " " + Page() + " " + Page());
    ASSERT_EQ(r.exit, 0) << r.err;
    const auto bytes = ReadFile(dir_ / "fax.prn");
    ASSERT_TRUE(streamdump::fax::looks_like_fax(bytes));
    streamdump::fax::Job job;
    std::string why;
    size_t where = 0;
    ASSERT_TRUE(streamdump::fax::parse_fax_stream(bytes, &job, &why, &where)) << why << " at " << where;
    // Numbers must come back in command-line order with the hyphen kept.
    EXPECT_EQ(job.numbers, (std::vector<std::string>{"5551234", "0123-456"}));
    ASSERT_EQ(job.pages.size(), 2u);
    // Letter from the module's paper list: page 768 points high, 12-point margins: 768 x 198 / 72 lines, none
    // dropped.
    const uint32_t lines = 768 * 198 / 72;
    for (const auto& data : job.pages) {
        t4decode::Page page;
        ASSERT_TRUE(t4decode::decode_page(data, &page, &why)) << why;
        EXPECT_EQ(page.width, 1728u);
        // 768 x 198 is 152064, and dividing by 72 gives exactly 2112 lines, so the integer
        // division loses nothing.
        EXPECT_EQ(page.lines, lines);
    }
}

TEST_F(EndToEnd, FaxJobWithoutUsableNumberSendsNothing) {
    for (const char* args : {"--fax '555]1234'", "--set Output=2 --set Number=2", "--set Output=2 --set Number=3"}) {
        SCOPED_TRACE(args);
        const Result r = Print(std::string(args) + " -o " + Out("nofax.prn") + " " + Page());
        // Status 1 marks a job the module refused; a bad command line gives 2, as in
        // BadCommandLinesExitWithUsageStatus.
        EXPECT_EQ(r.exit, 1);
        EXPECT_NE(r.err.find("BeginJob failed: status -50"), std::string::npos) << r.err;
        // ReadFile also returns no bytes for a file that does not exist, so this holds whether or
        // not pmhost created it.
        EXPECT_TRUE(ReadFile(dir_ / "nofax.prn").empty());
    }
}

TEST_F(EndToEnd, ModuleStatusIsReported) {
    // Without the single quotes the shell would end the command at the first semicolon.
    const Result r = Print("--device-id 'MFG:Other;MDL:NOPE;' -o " + Out("n.prn") + " " + Page());
    EXPECT_EQ(r.exit, 1);
    EXPECT_NE(r.err.find("status -27"), std::string::npos) << r.err;
    // Counting newlines pins the report to a single line.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

TEST_F(EndToEnd, BadCommandLinesExitWithUsageStatus) {
    const fs::path garbage = dir_ / "garbage.png";
    // The temporary stream is destroyed at the end of this statement, so the text is on disk
    // before pmhost reads it.
    std::ofstream(garbage) << "not an image";
    struct Case {
        std::string args;
        std::string message;
    };
    const Case cases[] = {
        {Quote((dir_ / "missing.png").string()), "cannot open"},
        {Quote(garbage.string()), "neither a PNG nor a binary PPM"},
        {Quote(dir_.string()), "cannot"},
        {"--bogus " + Page(), "unknown option '--bogus'"},
        {"--paper A3 " + Page(), "unknown paper 'A3'"},
        {"--set Foo=1 " + Page(), "unknown print-settings key 'Foo'"},
        {"--set Quality=high " + Page(), "whole number"},
        {"--set Quality " + Page(), "KEY=VALUE"},
        {"--cancel-after-band -1 " + Page(), "band count"},
        {"--region x " + Page(), "bad number"},
        {"", "no image given"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const Result r = Print(c.args);
        EXPECT_EQ(r.exit, 2);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

TEST_F(EndToEnd, SettingsKeysByShortName) {
    // Every key of the template by its short name, in any letter case and spacing.
    const Result r = Print(
        "--set quality=12 --set ColorMode=2 --set bi-directional=0 --set MediaType=2 --set PaperThickness=2 "
        "--set Language=4 --set Document=2 --set 'Color Match=2' --set HalfTone=1 --set Vivacor=1 "
        "--set VCT_Brightness=-5 --set VCT_Contrast=5 --set VCT_Red=1 --set VCT_Green=2 --set VCT_Blue=3 "
        "--set Output=1 --set Number=1 --set DataBrowser=1,2 --set String=3 -o " +
        Out("keys.prn") + " " + Page());
    // An unknown key ends with status 2, as the Foo case above shows, so 0 means every spelling
    // here was recognised.
    ASSERT_EQ(r.exit, 0) << r.err;
    const streamdump::print::Job job = DecodePrint(ReadFile(dir_ / "keys.prn"));
    ASSERT_EQ(job.pages.size(), 1u);
    EXPECT_TRUE(job.pages[0].plain_mono);  // ColorMode 2: mono
}

}  // namespace
