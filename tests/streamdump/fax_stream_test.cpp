// streamdump on fax jobs. Every stream here is put together from the command bytes of the fax language and T.4
// data written code by code from the standard's tables, never by the module's own encoder.
#include <gtest/gtest.h>

#include <png.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fax_stream.h"
#include "printmodule/FaxNumberLimit.h"
#include "t4decode.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;
using streamdump::fax::Kind;

// Checks the fax side of streamdump at three levels: the parser that splits a job into commands,
// the T.4 page decoder, and the finished tool run as a child process. Small helpers build the
// jobs: Bits packs code words into page data, Dial and Put wrap numbers and pages in their
// commands, and constants join them between the opening and closing sequences. The fault tables
// break one thing at a time and give the offset or the words the error must have. Tool runs go
// through CliFixture, which gives a test its own directory.
Bytes B(std::string_view s) { return Bytes(s.begin(), s.end()); }
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Packs a string of '0' and '1' (spaces ignored) from the top bit down; the last byte is filled with 0 bits.
Bytes Bits(std::string_view s) {
    Bytes out;
    int n = 0;
    for (char c : s) {
        if (c != '0' && c != '1') {
            continue;
        }
        // n counts digits only, so a byte begins after 8 bits and not after 8 characters. An EOL
        // alone becomes 00 10: eleven 0 bits, the 1, then four fill bits.
        if (n % 8 == 0) {
            out.push_back(0);
        }
        if (c == '1') {
            out.back() |= static_cast<uint8_t>(0x80 >> (n % 8));
        }
        ++n;
    }
    return out;
}

constexpr const char* EOL = "000000000001 ";
// Five EOLs, because the one that ends the last line counts as the first of the six that make up a
// return to control.
std::string Rtc() { return std::string(EOL) + EOL + EOL + EOL + EOL; }

// Lines written from the code tables (white first):
//   all white: make-up 1728, terminating 0
//   white 100 (64 + 36), black 28, white 1600 (1600 + 0)
//   white 0, black 1728 (make-up 1728 + 0)
const std::string kWhiteLine = "010011011 00110101 ";
// The runs add up to 64 + 36 + 28 + 1600 + 0 = 1728, with black at dots 100 to 127, where the
// pixel checks below look for it.
const std::string kSquareLine = "11011 00010101  000011001100  010011010 00110101 ";
// A T.4 line starts with a white run, so one that is black from the first dot needs a white run of
// 0 in front.
const std::string kBlackLine = "00110101 0000001100101 0000110111 ";

// Page 1: white, square, black; page 2: one white line.
const Bytes kPage1 = Bits(std::string(EOL) + kWhiteLine + EOL + kSquareLine + EOL + kBlackLine + EOL + Rtc());
const Bytes kPage2 = Bits(std::string(EOL) + kWhiteLine + EOL + Rtc());

// The length given to string_view keeps the 00 byte, which would otherwise end the string at once.
// Literals are split after \x1b where C or D follows, as that letter would be read as another hex
// digit. The parts take 1 + 14 + 24 + 18 + 13 = 70 bytes.
const Bytes kHead = B(std::string_view("\x00", 1)) + B("\x1b%-12345X@PJL\n") + B("@PJL ENTER LANGUAGE=FCL\n") +
                    B("\x1bRESOLUTION[FINE]\n") + B("\x1b" "COLOR[MONO]\n");
Bytes Dial(std::string_view n) { return B("\x1b" "DIALNUM[") + B(n) + B("]\n") + B("\x1bSENDFAX[]\n"); }
// The count gives the length of the data, so the data may hold a ] or a line feed without ending
// the command.
Bytes Put(const Bytes& data) {
    return B("\x1bPUTDATA[") + B(std::to_string(data.size())) + B(",") + data + B("]\n");
}
const Bytes kUel = B("\x1b%-12345X");

// Constants at namespace scope are initialised from top to bottom within a file, so this one has
// to stay below the parts it joins.
const Bytes kJob = kHead + Dial("5551234") + Dial("+1 (800) 555-0199") + Put(kPage1) + Put(kPage2) + kUel;

TEST(FaxStream, ReadsEveryCommandOfASoundJob) {
    streamdump::fax::Job job;
    std::string why;
    size_t where = 0;
    ASSERT_TRUE(streamdump::fax::parse_fax_stream(kJob, &job, &why, &where)) << why << " at " << where;
    EXPECT_EQ(job.numbers, (std::vector<std::string>{"5551234", "+1 (800) 555-0199"}));
    ASSERT_EQ(job.pages.size(), 2u);
    EXPECT_EQ(Bytes(job.pages[0].begin(), job.pages[0].end()), kPage1);
    EXPECT_EQ(Bytes(job.pages[1].begin(), job.pages[1].end()), kPage2);
    std::vector<Kind> kinds;
    for (const auto& c : job.commands) {
        kinds.push_back(c.kind);
    }
    EXPECT_EQ(kinds, (std::vector<Kind>{Kind::Begin, Kind::Enter, Kind::Language, Kind::Resolution, Kind::Colour,
                                        Kind::Dial, Kind::SendFax, Kind::Dial, Kind::SendFax, Kind::PutData,
                                        Kind::PutData, Kind::Exit}));
    // Commands follow each other without a gap and cover the stream.
    size_t at = 0;
    for (const auto& c : job.commands) {
        EXPECT_EQ(c.offset, at);
        at += c.size;
    }
    EXPECT_EQ(at, kJob.size());
    EXPECT_EQ(streamdump::fax::describe(job.commands[5]), "@70 DIALNUM[5551234]");
}

TEST(FaxStream, DecodesPagesWithLibtiff) {
    t4decode::Page page;
    std::string why;
    ASSERT_TRUE(t4decode::decode_page(kPage1, &page, &why)) << why;
    ASSERT_EQ(page.lines, 3u);
    for (uint32_t x = 0; x < 1728; ++x) {
        EXPECT_FALSE(page.black(x, 0));
        EXPECT_EQ(page.black(x, 1), x >= 100 && x < 128) << x;
        EXPECT_TRUE(page.black(x, 2));
    }
}

// The reader keeps its own bound for a dial number, written from the command descriptions; it has to take exactly
// the numbers the printer module and the fax panel let through, and nothing longer.
TEST(FaxStream, DialNumbersUpToTheModulesLimit) {
    // 2 + (limit - 4) + 2 characters, exactly the limit, with leading zeros, * and # among them.
    const std::string longest = "00" + std::string(kFaxNumberMaxLength - 4, '4') + "*#";
    streamdump::fax::Job job;
    std::string why;
    size_t where = 0;
    ASSERT_TRUE(streamdump::fax::parse_fax_stream(kHead + Dial(longest) + Put(kPage2) + kUel, &job, &why, &where))
        << why << " at " << where;
    EXPECT_EQ(job.numbers, std::vector<std::string>{longest});

    const std::string tooLong = longest + "5";
    EXPECT_FALSE(streamdump::fax::parse_fax_stream(kHead + Dial(tooLong) + Put(kPage2) + kUel, &job, &why, &where));
    // An overlong number is reported at the start of its command, here right after the header,
    // while an unprintable byte is reported at its own place.
    EXPECT_EQ(where, kHead.size());
    EXPECT_NE(why.find(std::to_string(tooLong.size()) + " characters (at most " + std::to_string(kFaxNumberMaxLength) +
                       ")"),
              std::string::npos)
        << why;
}

// One broken job. where counts from the start of the stream. name becomes part of the test's name,
// so it must be unique and hold only letters and digits.
struct FrameFault {
    const char* name;
    Bytes stream;
    size_t where;
    const char* reason;  // part of the message
};

class FaxFrameFaults : public ::testing::TestWithParam<FrameFault> {};

TEST_P(FaxFrameFaults, AreFoundWhereTheyAre) {
    const FrameFault& f = GetParam();
    streamdump::fax::Job job;
    std::string why;
    size_t where = 0;
    ASSERT_FALSE(streamdump::fax::parse_fax_stream(f.stream, &job, &why, &where));
    EXPECT_EQ(where, f.where) << why;
    EXPECT_NE(why.find(f.reason), std::string::npos) << why;
}

const size_t kH = kHead.size();  // 70
const Bytes kDial = Dial("5551234");
const Bytes kGoodPut = Put(kPage2);

// Offsets are sums of the lengths before the fault; the 9 is the length of ESC DIALNUM[ and of ESC
// PUTDATA[ alike. CountTooSmall: 70 + 9 + 2 for "3," + 3 data bytes = 84, where a ] is due but
// page data goes on. DataNotClosed: kPage2 has 101 bits, thus 13 bytes, and 70 + 9 + 3 + 13 = 95
// is the place of the }. A change to the header or to kPage2 therefore shifts expected numbers
// here.
INSTANTIATE_TEST_SUITE_P(
    Cases, FaxFrameFaults,
    ::testing::Values(
        FrameFault{"NoBeginByte", Bytes(kHead.begin() + 1, kHead.end()) + kUel, 0, "00 byte"},
        FrameFault{"MissingOpeningUel", B(std::string_view("\x00", 1)) + B("@PJL ENTER LANGUAGE=FCL\n") + kUel, 1,
                   "universal exit"},
        FrameFault{"OtherLanguage",
                   B(std::string_view("\x00", 1)) + B("\x1b%-12345X@PJL\n") + B("@PJL ENTER LANGUAGE=NCL\n"), 15,
                   "LANGUAGE=FCL"},
        FrameFault{"NoResolution",
                   B(std::string_view("\x00", 1)) + B("\x1b%-12345X@PJL\n") + B("@PJL ENTER LANGUAGE=FCL\n") +
                       B("\x1b" "COLOR[MONO]\n"),
                   39, "RESOLUTION"},
        FrameFault{"ColourNotMono",
                   Bytes(kHead.begin(), kHead.end() - 13) + B("\x1b" "COLOR[RGB]\n") + kUel, kH - 13, "COLOR[MONO]"},
        FrameFault{"DialWithoutBracket", kHead + B("\x1b" "DIALNUM[5551234"), kH, "no closing ]"},
        FrameFault{"DialEmpty", kHead + B("\x1b" "DIALNUM[]\n\x1bSENDFAX[]\n") + kUel, kH, "empty number"},
        FrameFault{"DialWithoutSend", kHead + B("\x1b" "DIALNUM[123]\n") + kUel, kH + 14, "SENDFAX"},
        // Numbers the module must never dial: control characters, bytes outside printable ASCII, a runaway length.
        FrameFault{"DialWithLineFeed", kHead + Dial("555\n1234") + kUel, kH + 9 + 3, "byte 0A, not printable"},
        FrameFault{"DialWithEscape", kHead + Dial("\x1b" "SENDFAX") + kUel, kH + 9, "byte 1B, not printable"},
        FrameFault{"DialWithHighByte", kHead + Dial("55\xA5") + kUel, kH + 9 + 2, "byte A5, not printable"},
        FrameFault{"DialTooLong", kHead + Dial(std::string(100000, '5')) + kUel, kH, "100000 characters (at most 255)"},
        FrameFault{"DialAfterPage", kHead + kGoodPut + kDial + kUel, kH + kGoodPut.size(), "after page data"},
        FrameFault{"TruncatedPutData", kHead + kDial + Bytes(kGoodPut.begin(), kGoodPut.end() - 5),
                   kH + kDial.size(), "truncated PUTDATA"},
        FrameFault{"CountTooSmall", kHead + B("\x1bPUTDATA[3,") + kPage2 + B("]\n") + kUel, kH + 9 + 2 + 3,
                   "count does not match"},
        FrameFault{"CountLeadingZero", kHead + B("\x1bPUTDATA[09,") + kPage2 + B("]\n") + kUel, kH + 9,
                   "leading zero"},
        FrameFault{"CountNotDecimal", kHead + B("\x1bPUTDATA[x9,") + kPage2 + B("]\n") + kUel, kH + 9,
                   "not decimal"},
        FrameFault{"CountNegative", kHead + B("\x1bPUTDATA[-9,") + kPage2 + B("]\n") + kUel, kH + 9,
                   "not decimal"},
        FrameFault{"DataNotClosed", kHead + B("\x1bPUTDATA[13,") + kPage2 + B("}\n") + kUel, kH + 9 + 3 + 13, "] LF"},
        FrameFault{"MissingClosingUel", kHead + kDial + kGoodPut, kH + kDial.size() + kGoodPut.size(),
                   "missing the closing universal exit"},
        FrameFault{"TruncatedClosingUel", kHead + kGoodPut + B("\x1b%-123"), kH + kGoodPut.size(), "truncated"},
        FrameFault{"BytesAfterUel", kHead + kGoodPut + kUel + B("\x0c"), kH + kGoodPut.size() + 9, "after the closing"},
        FrameFault{"UnknownCommand", kHead + B("\x1b" "FOO[]\n") + kUel, kH, "unknown command"}),
    [](const auto& info) { return std::string(info.param.name); });

// Pages stay strings of 0 and 1 here, so that a case can break a code in the middle of a byte; the
// test packs them with Bits.
struct T4Fault {
    const char* name;
    std::string bits;
    const char* reason;
};

class FaxPageFaults : public ::testing::TestWithParam<T4Fault> {};

TEST_P(FaxPageFaults, FailTheDecoding) {
    t4decode::Page page;
    std::string why;
    EXPECT_FALSE(t4decode::decode_page(Bits(GetParam().bits), &page, &why));
    EXPECT_NE(why.find(GetParam().reason), std::string::npos) << why;
}

// ShortLine is white 1664 + 63 = 1727 and black 0; LongLine is white 1728 and black 1, so 1729.
// BrokenReturnToControl does have six EOLs after its line, but a stray 1 splits them three and
// three. In BitsAfterReturnToControl the sound part has 101 bits, which three 0 bits would fill up
// to 13 bytes; the added 1 is bit 110 and lands in a 14th byte, past plain fill.
INSTANTIATE_TEST_SUITE_P(
    Cases, FaxPageFaults,
    ::testing::Values(
        T4Fault{"NoLeadingEol", kWhiteLine + EOL + Rtc(), "start"},
        T4Fault{"NoReturnToControl", std::string(EOL) + kWhiteLine + EOL + EOL + EOL, "return-to-control"},
        T4Fault{"BrokenReturnToControl", std::string(EOL) + kWhiteLine + EOL + EOL + EOL + "1" + EOL + EOL + EOL,
                "six EOLs"},
        T4Fault{"BitsAfterReturnToControl", std::string(EOL) + kWhiteLine + EOL + Rtc() + "00000000 1", "more bits"},
        T4Fault{"EmptyLine", std::string(EOL) + EOL + kWhiteLine + EOL + Rtc(), "empty"},
        // white 1727 then black 0: one dot short
        T4Fault{"ShortLine", std::string(EOL) + "011000 00110100 0000110111 " + EOL + Rtc(), "not 1728"},
        // white 1728 and then one more black dot
        T4Fault{"LongLine", std::string(EOL) + kWhiteLine + "010 " + EOL + Rtc(), "libtiff"},
        // eight 0 bits and a 1 start no white code
        T4Fault{"BadCode", std::string(EOL) + "0000000010 " + kWhiteLine + EOL + Rtc(), "libtiff"}),
    [](const auto& info) { return std::string(info.param.name); });

// The second call leaves out the leading 00: a stream is still recognised as fax without it,
// although the parser rejects such a job.
TEST(FaxStream, TellsFaxJobsFromPrintStreams) {
    EXPECT_TRUE(streamdump::fax::looks_like_fax(kJob));
    EXPECT_TRUE(streamdump::fax::looks_like_fax(Bytes(kJob.begin() + 1, kJob.end())));
    EXPECT_FALSE(streamdump::fax::looks_like_fax(Bytes{0x1B, 0x7C, 0x01, 0x00, 0x06, 0x1B, 0x40}));
    EXPECT_FALSE(streamdump::fax::looks_like_fax(Bytes{}));
}

// The page index counts from 0 and the names from 1. The number goes before the extension, and a
// job of one page keeps the name as given.
TEST(FaxStream, NamesOnePngPerPage) {
    EXPECT_EQ(streamdump::fax::png_path("out.png", 0, 1), "out.png");
    EXPECT_EQ(streamdump::fax::png_path("out.png", 0, 2), "out-1.png");
    EXPECT_EQ(streamdump::fax::png_path("out.png", 1, 2), "out-2.png");
    EXPECT_EQ(streamdump::fax::png_path("dir/page", 2, 3), "dir/page-3.png");
}

// The command-line tool itself.
struct CliRun {
    int status = -1;
    std::string out, err;
};

CliRun Streamdump(const std::string& args, const fs::path& dir) {
    const fs::path out = dir / "stdout.txt", err = dir / "stderr.txt";
    // The arguments reach the shell unquoted, so paths in them must be free of spaces and shell
    // characters. Both outputs go to files, read once the tool has ended.
    const std::string cmd = std::string(STREAMDUMP_EXE) + " " + args + " >" + out.string() + " 2>" + err.string();
    CliRun r;
    const int raw = std::system(cmd.c_str());
    // std::system returns a wait status and not the exit code: on Linux an exit with 1 comes back
    // as 256, which the macros unpack.
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    auto slurp = [](const fs::path& p) {
        std::ifstream in(p);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    r.out = slurp(out);
    r.err = slurp(err);
    return r;
}

struct CliFixture : ::testing::Test {
    fs::path dir;
    void SetUp() override {
        // Process id and test name keep tests that run at the same time out of each other's
        // directories. The remove_all below clears what an earlier process with the same id may
        // have left.
        dir = fs::temp_directory_path() /
              ("streamdump_fax_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path Write(const std::string& name, const Bytes& b) {
        const fs::path p = dir / name;
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the file before the tool opens it.
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()),
                                                  static_cast<std::streamsize>(b.size()));
        return p;
    }
};

TEST_F(CliFixture, ListsOneLinePerCommand) {
    const CliRun r = Streamdump(Write("job.bin", kJob).string(), dir);
    EXPECT_EQ(r.status, 0) << r.err;
    // The two dial pairs take 29 and 39 bytes, so p1 is 70 + 29 + 39 = 138. Page 1 has 198 bits,
    // thus 25 bytes, and its whole command 39, so p2 is 177.
    const size_t p1 = 70 + Dial("5551234").size() + Dial("+1 (800) 555-0199").size();
    const size_t p2 = p1 + Put(kPage1).size();
    EXPECT_EQ(r.out, "@0 00\n"
                     "@1 UEL @PJL\n"
                     "@15 @PJL ENTER LANGUAGE=FCL\n"
                     "@39 RESOLUTION[FINE]\n"
                     "@57 COLOR[MONO]\n"
                     "@70 DIALNUM[5551234]\n"
                     "@88 SENDFAX[]\n"
                     "@99 DIALNUM[+1 (800) 555-0199]\n"
                     "@127 SENDFAX[]\n"
                     "@" + std::to_string(p1) + " PUTDATA[" + std::to_string(kPage1.size()) +
                         ",...] page 1: 3 lines of 1728 dots\n"
                     "@" + std::to_string(p2) + " PUTDATA[" + std::to_string(kPage2.size()) +
                         ",...] page 2: 1 lines of 1728 dots\n"
                     "@" + std::to_string(kJob.size() - 9) + " UEL\n");
    EXPECT_EQ(r.err, "");
}

TEST_F(CliFixture, ReportsABrokenFrameAndFails) {
    const CliRun r = Streamdump(Write("job.bin", kHead + kDial + Put(kPage2)).string(), dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("missing the closing universal exit"), std::string::npos) << r.err;
    // The page before the break is still listed on stdout, although the run fails.
    EXPECT_NE(r.out.find("page 1: 1 lines"), std::string::npos) << r.out;
}

TEST_F(CliFixture, ReportsABadPageAndFails) {
    // The 1727 dots of ShortLine again, now inside a sound frame, so the failure must come from
    // the page.
    const Bytes bad = Bits(std::string(EOL) + "011000 00110100 0000110111 " + EOL + Rtc());
    const CliRun r = Streamdump(Write("job.bin", kHead + Put(bad) + kUel).string(), dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("page 1"), std::string::npos) << r.err;
}

struct Png {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> grey;
    bool ok = false;
};

Png ReadPng(const fs::path& p) {
    Png out;
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&img, p.c_str())) {
        return out;
    }
    // The format has to be set before the size is asked. In 8-bit grey PNG_IMAGE_SIZE comes to one
    // byte a dot, and a row stride of 0 means rows without padding, so dot x of row y is grey[y *
    // width + x].
    img.format = PNG_FORMAT_GRAY;
    out.grey.resize(PNG_IMAGE_SIZE(img));
    out.ok = png_image_finish_read(&img, nullptr, out.grey.data(), 0, nullptr) != 0;
    out.width = img.width;
    out.height = img.height;
    return out;
}

TEST_F(CliFixture, RendersEachPageToA1728DotPng) {
    const fs::path out = dir / "fax.png";
    const CliRun r = Streamdump("--png " + out.string() + " " + Write("job.bin", kJob).string(), dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const Png p1 = ReadPng(dir / "fax-1.png");
    const Png p2 = ReadPng(dir / "fax-2.png");
    ASSERT_TRUE(p1.ok);
    ASSERT_TRUE(p2.ok);
    EXPECT_EQ(p1.width, 1728u);
    EXPECT_EQ(p1.height, 3u);
    EXPECT_EQ(p2.height, 1u);
    for (uint32_t x = 0; x < 1728; ++x) {
        EXPECT_EQ(p1.grey[x], 255);
        EXPECT_EQ(p1.grey[1728 + x], (x >= 100 && x < 128) ? 0 : 255) << x;
        EXPECT_EQ(p1.grey[2 * 1728 + x], 0);
    }
    // With two pages the numbered names replace the given one, so no file of that name may appear.
    EXPECT_FALSE(fs::exists(out));
}

TEST_F(CliFixture, OnePageJobGoesToTheNamedFile) {
    const fs::path out = dir / "one.png";
    const CliRun r = Streamdump("--png " + out.string() + " " + Write("job.bin", kHead + Put(kPage1) + kUel).string(),
                             dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(ReadPng(out).ok);
}

// Status 2 stands for a call the tool cannot start on: no arguments, an option without its value,
// a file that is not there. A faulty stream gives 1 in the tests above.
TEST_F(CliFixture, UsageErrors) {
    EXPECT_EQ(Streamdump("", dir).status, 2);
    EXPECT_EQ(Streamdump("--png", dir).status, 2);
    EXPECT_EQ(Streamdump((dir / "absent.bin").string(), dir).status, 2);
}

}  // namespace
