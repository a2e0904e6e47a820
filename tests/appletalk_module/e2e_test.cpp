// The AppleTalk bundles as whole jobs: pmhost prints and faxes through atpeer, the printer's recorded stream is read
// back with streamdump's decoders and compared with the USB four-head bundle's stream of the same page and model;
// a printer that goes away or stops answering mid-job fails the job; pmhost browse gives the one AppleTalk entry.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "e2e_run.h"
#include "fax_stream.h"
#include "peer.h"
#include "print_decode.h"
#include "t4decode.h"

namespace {

namespace fs = std::filesystem;
namespace sp = streamdump::print;
using e2e::Quote;

struct Pair {
    const char* appletalk;  // the AppleTalk bundle
    const char* usb;        // the USB bundle of the same core and models
};
void PrintTo(const Pair& p, std::ostream* os) { *os << p.appletalk; }

const Pair kPairs[] = {{"printmod-qnmat-jp", "printmod-qnm-jp"}, {"printmod-qnmat", "printmod-qnm"}};

std::string Bundle(const char* name) { return std::string(NI_BUNDLE_DIR) + "/" + name + ".plugin"; }

// A small picture, fitted by pmhost to the page: primaries and black on white.
void WritePicture(const fs::path& p) {
    constexpr int kW = 24, kH = 16;
    std::ofstream o(p, std::ios::binary);
    o << "P6\n" << kW << " " << kH << "\n255\n";
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const int patch = (x / 6) % 4;
            const unsigned char px[3] = {static_cast<unsigned char>(patch == 0 || patch == 3 ? 0 : 255),
                                         static_cast<unsigned char>(patch == 1 || patch == 3 ? 0 : 255),
                                         static_cast<unsigned char>(patch == 2 || patch == 3 ? 0 : 255)};
            o.write(reinterpret_cast<const char*>(px), 3);
        }
}

// A folder with the picture and a name table of its own, which pmhost and atpeer find through the environment.
class ATJob : public ::testing::TestWithParam<Pair> {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/ni-at-e2e-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir = tmpl;
        picture = dir / "picture.ppm";
        WritePicture(picture);
        ::setenv("NI_ATALK_NAMES", (dir / "names").c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("NI_ATALK_ANSWER_MS");
        fs::remove_all(dir);
    }

    // pmhost print with the options, to the AppleTalk printer "Office" or to the output file.
    e2e::Result Pmhost(const std::string& bundle, const std::string& options, const fs::path& out) {
        const std::string cmd = Quote(NI_PMHOST) + " print " + Quote(bundle) + " --paper A4 " + options + " -o " +
                                Quote(out.string()) + " " + Quote(picture.string());
        return e2e::RunCommand(cmd, "/dev/null", dir / "stderr.txt");
    }
    // One job through atpeer; the stream the printer recorded in *bytes.
    e2e::Result ThroughPeer(const char* bundle, const std::string& options, std::vector<uint8_t>* bytes,
                            const std::vector<std::string>& peerOptions = {}) {
        const fs::path recorded = dir / "recorded.prn";
        std::vector<std::string> args = {"--name", "Office:Norvane_Ink@*", "--out", recorded.string()};
        args.insert(args.end(), peerOptions.begin(), peerOptions.end());
        attest::Peer peer(NI_ATPEER, args);
        EXPECT_TRUE(peer.ready());
        const e2e::Result r =
            Pmhost(Bundle(bundle), "--connection AppleTalk --address 'pap://Office@Main Hall' " + options,
                   dir / "host.prn");
        EXPECT_EQ(peer.wait(), 0) << "atpeer took no job";
        *bytes = e2e::ReadFile(recorded);
        // The stream went to the printer, none of it through the print system.
        EXPECT_EQ(fs::file_size(dir / "host.prn"), 0u);
        return r;
    }

    fs::path dir, picture;
};

std::string Errors(const sp::Job& job) {
    std::string s;
    for (const auto& e : job.errors) s += e + "\n";
    return s;
}

TEST_P(ATJob, PrintsThePageAsTheUSBBundleDoes) {
    const Pair p = GetParam();
    const std::string options = "--set Quality=8 --set ColorMode=3 --set Document=1";
    std::vector<uint8_t> bytes;
    const e2e::Result r = ThroughPeer(p.appletalk, options, &bytes);
    ASSERT_EQ(r.exit, 0) << r.err;

    ASSERT_TRUE(sp::looks_like_print_stream(bytes));
    const sp::Job decoded = sp::decode_print_stream(bytes);
    ASSERT_TRUE(decoded.ok()) << Errors(decoded);
    EXPECT_TRUE(decoded.reset_at_end);
    ASSERT_EQ(decoded.pages.size(), 1u);
    EXPECT_TRUE(decoded.pages[0].form_feed);
    for (int k : {sp::kCyan, sp::kMagenta, sp::kYellow}) {
        bool inked = false;
        for (uint8_t b : decoded.pages[0].planes[k]) inked = inked || b != 0;
        EXPECT_TRUE(inked) << "plane " << k;
    }

    const fs::path usb = dir / "usb.prn";
    const e2e::Result u = Pmhost(Bundle(p.usb), options, usb);
    ASSERT_EQ(u.exit, 0) << u.err;
    EXPECT_TRUE(e2e::ReadFile(usb) == bytes) << "the AppleTalk stream differs from the USB bundle's";
}

TEST_P(ATJob, FaxesDialTheNumbersOfTheSettings) {
    const Pair p = GetParam();
    const std::string options = "--fax 5551234 --fax '(030) 12 34'";
    std::vector<uint8_t> bytes;
    const e2e::Result r = ThroughPeer(p.appletalk, options, &bytes);
    ASSERT_EQ(r.exit, 0) << r.err;

    namespace fx = streamdump::fax;
    ASSERT_TRUE(fx::looks_like_fax(bytes));
    fx::Job job;
    std::string why;
    size_t where = 0;
    ASSERT_TRUE(fx::parse_fax_stream(bytes, &job, &why, &where)) << why << " at " << where;
    ASSERT_EQ(job.pages.size(), 1u);
    t4decode::Page page;
    ASSERT_TRUE(t4decode::decode_page(job.pages[0], &page, &why)) << why;
    EXPECT_GT(page.lines, 1000u);
    // The printer's name never reaches the dial commands: the numbers are the settings' own.
    ASSERT_EQ(job.numbers.size(), 2u);
    EXPECT_EQ(job.numbers[0], "5551234");
    EXPECT_NE(job.numbers[1].find("030"), std::string::npos);

    const fs::path usb = dir / "usb.prn";
    const e2e::Result u = Pmhost(Bundle(p.usb), options, usb);
    ASSERT_EQ(u.exit, 0) << u.err;
    EXPECT_TRUE(e2e::ReadFile(usb) == bytes) << "the AppleTalk fax stream differs from the USB bundle's";
}

// The printer takes the first 20000 bytes and goes: the job fails with an I/O error, no page is reported printed,
// and the printer has the part it took.
TEST_P(ATJob, APrinterThatGoesAwayFailsTheJob) {
    const Pair p = GetParam();
    std::vector<uint8_t> bytes;
    const e2e::Result r = ThroughPeer(p.appletalk, "--set Quality=8", &bytes, {"--drop-after", "20000"});
    EXPECT_NE(r.exit, 0);
    EXPECT_NE(r.err.find("PrintPage failed: status -36"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("EndJob failed: status -36"), std::string::npos) << r.err;
    EXPECT_EQ(bytes.size(), 20000u);
}

// The printer hangs once it holds 20000 bytes: it reads and answers nothing more and holds the connection for
// longer than any test runs, as one stopped mid-job. pmhost gives up on it after the answer time (shortened through
// the stand-in's environment seam; the printer answers what it does answer long before that) and the job fails with
// the I/O error of a printer that went away; the printer lets go of the job only once pmhost has closed it.
TEST_P(ATJob, APrinterThatStopsAnsweringFailsTheJob) {
    const Pair p = GetParam();
    ::setenv("NI_ATALK_ANSWER_MS", "5000", 1);
    std::vector<uint8_t> bytes;
    const e2e::Result r =
        ThroughPeer(p.appletalk, "--set Quality=8", &bytes, {"--stall-after", "20000", "--timeout", "600"});
    ::unsetenv("NI_ATALK_ANSWER_MS");
    EXPECT_NE(r.exit, 0);
    EXPECT_NE(r.err.find("PrintPage failed: status -36"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("EndJob failed: status -36"), std::string::npos) << r.err;
    EXPECT_EQ(bytes.size(), 20000u);
}

// Failures the transport does not retry end the job's process, as they would end the print system's job process;
// a name too long for the job record is refused before any job.
TEST_P(ATJob, PrintersThatCannotBeReached) {
    const std::string bundle = Bundle(GetParam().appletalk);
    const fs::path out = dir / "host.prn";
    e2e::Result r = Pmhost(bundle, "--address 'pap://Nobody:Norvane_Ink@*'", out);
    EXPECT_EQ(r.exit, 2) << r.err;  // no printer answers to the name
    r = Pmhost(bundle, "", out);
    EXPECT_EQ(r.exit, 1) << r.err;  // no name at all
    EXPECT_NE(r.err.find("parsing nbp name: "), std::string::npos) << r.err;
    r = Pmhost(bundle, "--address 'pap://" + std::string(60, 'n') + "@*'", out);
    EXPECT_NE(r.exit, 0);
    EXPECT_NE(r.err.find("Initialize failed: status -50"), std::string::npos) << r.err;
}

TEST_P(ATJob, BrowserEntry) {
    const Pair p = GetParam();
    const fs::path out = dir / "browse.xml";
    e2e::Result r = e2e::RunCommand(Quote(NI_PMHOST) + " browse " + Quote(Bundle(p.appletalk)) +
                                        " --connection appletalk",
                                    out, dir / "stderr.txt");
    ASSERT_EQ(r.exit, 0) << r.err;
    const std::vector<uint8_t> xml = e2e::ReadFile(out);
    const std::string text(xml.begin(), xml.end());
    EXPECT_NE(text.find("<key>Printer Browser Kind</key>"), std::string::npos) << text;
    EXPECT_NE(text.find("<string>Norvane Ink 1.25</string>"), std::string::npos) << text;
    EXPECT_NE(text.find("<key>Printer Browser Info</key>"), std::string::npos) << text;
    EXPECT_NE(text.find("<string>Norvane_Ink</string>"), std::string::npos) << text;
    EXPECT_NE(text.find("<key>Printer Browser Icons</key>"), std::string::npos) << text;
    EXPECT_EQ(text.find("DeviceID"), std::string::npos) << text;
    std::size_t entries = 0;
    for (std::size_t at = 0; (at = text.find("<dict>", at)) != std::string::npos; ++at) ++entries;
    EXPECT_EQ(entries, 1u) << text;

    r = e2e::RunCommand(Quote(NI_PMHOST) + " browse " + Quote(Bundle(p.appletalk)) + " --connection USB", out,
                        dir / "stderr.txt");
    EXPECT_NE(r.exit, 0);
    EXPECT_NE(r.err.find("-9786"), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Bundles, ATJob, ::testing::ValuesIn(kPairs),
                         [](const ::testing::TestParamInfo<Pair>& i) {
                             std::string s = i.param.appletalk;
                             for (char& c : s)
                                 if (c == '-') c = '_';
                             return s;
                         });

}  // namespace
