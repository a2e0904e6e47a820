// pmhost and streamdump under hostile input, run as the user would run them: files that are too large, unreadable
// or lying about themselves, full disks, requests the machine cannot serve. Each must end with a clear message and
// the documented exit status, in bounded memory, and never leave a result that passes for sound.
#include <gtest/gtest.h>
#include <png.h>

#include <fcntl.h>
#include <sys/resource.h>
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
#include "printmodule/sdata.h"

namespace {

namespace fs = std::filesystem;
using e2e::ReadFile;

struct Outcome {
    int exit = -1;
    std::string err;
    long peakKiB = 0;  // the child's peak resident set, from the kernel
};

// Runs a program (no shell) with standard output to `out`; standard error is returned. The child's own peak memory
// comes from wait4. ASan's quarantine is kept small in the child, so that freed blocks do not count as held.
Outcome Exec(const std::vector<std::string>& argv, const fs::path& out, const fs::path& err) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0) _exit(127);
        std::string asan = "quarantine_size_mb=1";
        if (const char* a = std::getenv("ASAN_OPTIONS")) asan = std::string(a) + ":" + asan;
        setenv("ASAN_OPTIONS", asan.c_str(), 1);
        execv(args[0], args.data());
        _exit(127);
    }
    Outcome r;
    int status = 0;
    rusage usage{};
    if (pid > 0 && wait4(pid, &status, 0, &usage) == pid) {
        r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        r.peakKiB = usage.ru_maxrss;
    }
    std::ifstream in(err);
    r.err.assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return r;
}

class Hostile : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/ni-hostile-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { fs::remove_all(dir_); }

    Outcome Pmhost(std::vector<std::string> args, const std::string& bundle = "printmod-qnmini") {
        args.insert(args.begin(), {NI_PMHOST, "print", std::string(NI_BUNDLE_DIR) + "/" + bundle + ".plugin"});
        return Exec(args, dir_ / "stdout", dir_ / "stderr");
    }
    Outcome Streamdump(const std::string& file, const fs::path& out = "/dev/null") {
        return Exec({NI_STREAMDUMP, file}, out, dir_ / "stderr");
    }
    fs::path Write(const char* name, const std::string& bytes) {
        const fs::path p = dir_ / name;
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
    // A binary PPM of w x h pixels, a colour gradient.
    fs::path WritePPM(const char* name, int w, int h) {
        const fs::path p = dir_ / name;
        std::ofstream o(p, std::ios::binary);
        o << "P6\n" << w << " " << h << "\n255\n";
        std::vector<char> row(static_cast<size_t>(w) * 3);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                row[x * 3] = static_cast<char>(x * 255 / w);
                row[x * 3 + 1] = static_cast<char>(y * 255 / h);
                row[x * 3 + 2] = static_cast<char>(128);
            }
            o.write(row.data(), static_cast<std::streamsize>(row.size()));
        }
        return p;
    }

    fs::path dir_;
};

// Refused before the job: no device stream, or an empty one.
bool NothingWritten(const fs::path& p) { return !fs::exists(p) || fs::file_size(p) == 0; }

// A "decompression bomb": a black-and-white PNG of width x height pixels, all white, a few kilobytes on disk.
bool WriteBombPNG(const fs::path& path, uint32_t width, uint32_t height) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    std::vector<png_byte> row((width + 7) / 8, 0xFF);
    bool ok = png && info;
    if (ok && setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, f);
        png_set_IHDR(png, info, width, height, 1, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                     PNG_FILTER_TYPE_DEFAULT);
        png_set_compression_level(png, 9);
        png_write_info(png, info);
        for (uint32_t y = 0; y < height; ++y) png_write_row(png, row.data());
        png_write_end(png, info);
    } else {
        ok = false;
    }
    png_destroy_write_struct(&png, &info);
    return std::fclose(f) == 0 && ok;
}

TEST_F(Hostile, ImageLargerThanThePixelBudgetIsRefusedBeforeDecoding) {
    const fs::path bomb = dir_ / "bomb.png";
    ASSERT_TRUE(WriteBombPNG(bomb, 16384, 16384));
    ASSERT_LT(fs::file_size(bomb), 100'000u);
    const Outcome r = Pmhost({"-o", (dir_ / "out.prn").string(), bomb.string(), bomb.string(), bomb.string()});
    EXPECT_EQ(r.exit, 2) << r.err;
    EXPECT_NE(r.err.find("16384 x 16384 pixels is larger than the pixel budget"), std::string::npos) << r.err;
    EXPECT_LT(r.peakKiB, 200 * 1024) << "the image was decoded";
    EXPECT_TRUE(NothingWritten(dir_ / "out.prn"));
}

TEST_F(Hostile, TenPagesTakeNoMoreMemoryThanOne) {
    // Whole decoded images kept for the job would add 12 MB a page here; streamed pages add nothing.
    const std::string page = WritePPM("page.ppm", 2000, 2000).string();
    const std::vector<std::string> common = {"--set", "Quality=12", "-o", "/dev/null"};
    std::vector<std::string> one = common, ten = common;
    one.push_back(page);
    for (int i = 0; i < 10; ++i) ten.push_back(page);
    const Outcome r1 = Pmhost(one);
    ASSERT_EQ(r1.exit, 0) << r1.err;
    const Outcome r10 = Pmhost(ten);
    ASSERT_EQ(r10.exit, 0) << r10.err;
    ASSERT_GT(r1.peakKiB, 0);
    EXPECT_LT(static_cast<double>(r10.peakKiB), 1.10 * static_cast<double>(r1.peakKiB))
        << "one page " << r1.peakKiB << " KiB, ten pages " << r10.peakKiB << " KiB";
}

TEST_F(Hostile, BadImagesEndWithUsageStatusAndAMessage) {
    struct Case {
        std::string name;
        fs::path file;
        std::string message;
    };
    const Case cases[] = {
        {"sample above maxval", Write("over.ppm", std::string("P6 1 1 100\n") + "\xFF\xFF\xFF"),
         "PPM sample 255 at byte 11 is above the maximum value 100"},
        {"16-bit sample above maxval", Write("over16.ppm", std::string("P6 1 1 1000\n") + std::string("\x00\x10\x10\x00\x00\x00", 6)),
         "PPM sample 4096 at byte 14 is above the maximum value 1000"},
        {"short PPM", Write("short.ppm", "P6 4 4 255\nabc"), "shorter than its header says"},
        {"maxval zero", Write("zero.ppm", "P6 1 1 0\nabc"), "maximum value 0 not supported"},
        {"directory", dir_, "cannot read"},
        {"unreadable device", "/proc/self/mem", "cannot read"},
        {"truncated PNG", Write("cut.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16)), "PNG"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome r = Pmhost({"-o", (dir_ / "out.prn").string(), c.file.string()});
        EXPECT_EQ(r.exit, 2) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_TRUE(NothingWritten(dir_ / "out.prn"));
    }
}

TEST_F(Hostile, FaxRequestsTheMachineCannotServeSendNothing) {
    const std::string page = WritePPM("page.ppm", 60, 80).string();
    // The job record's capacity, and twice as many numbers.
    const size_t capacity = kSdataMaxFaxNumbers;
    std::vector<std::string> many = {"-o", (dir_ / "out.prn").string()};
    for (size_t i = 0; i < 2 * capacity; ++i) {
        many.push_back("--fax");
        many.push_back("555" + std::to_string(1000 + i));
    }
    many.push_back(page);
    const Outcome tooMany = Pmhost(many);
    EXPECT_EQ(tooMany.exit, 2);
    EXPECT_NE(tooMany.err.find(std::to_string(2 * capacity) + " fax numbers; a job holds at most " +
                               std::to_string(capacity)),
              std::string::npos)
        << tooMany.err;
    EXPECT_TRUE(NothingWritten(dir_ / "out.prn"));

    // As many as the record holds still fax.
    std::vector<std::string> most(many.begin(), many.begin() + 2 + 2 * static_cast<std::ptrdiff_t>(capacity));
    most.push_back(page);
    const Outcome full = Pmhost(most);
    ASSERT_EQ(full.exit, 0) << full.err;
    streamdump::fax::Job job;
    std::string why;
    size_t where = 0;
    ASSERT_TRUE(streamdump::fax::parse_fax_stream(ReadFile(dir_ / "out.prn"), &job, &why, &where)) << why;
    EXPECT_EQ(job.numbers.size(), capacity);

    // The machine without fax: its print dialog would offer no fax panel.
    const Outcome noFax = Pmhost({"--device-id", "MFG:Norvane;MDL:RPV-605C;CLS:PRINTER;", "--fax", "5551234", "-o",
                              (dir_ / "out.prn").string(), page});
    EXPECT_EQ(noFax.exit, 2);
    EXPECT_NE(noFax.err.find("cannot fax"), std::string::npos) << noFax.err;
    EXPECT_TRUE(NothingWritten(dir_ / "out.prn"));
}

TEST_F(Hostile, PageTooWideForTheModeIsRefusedBeforeItsHeader) {
    const std::string page = WritePPM("page.ppm", 60, 80).string();
    const Outcome r = Pmhost({"--set", "Quality=12", "--paper", "14400x72", "-o", (dir_ / "out.prn").string(), page});
    EXPECT_EQ(r.exit, 1);
    EXPECT_NE(r.err.find("page 1 is too wide for the mode: 29925 dots at 150 dpi, the module takes at most 8191"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("PrintPage failed: status -108"), std::string::npos) << r.err;
    // The stream holds the job and no part of a page: it reads as a sound job without pages.
    const streamdump::print::Job job = streamdump::print::decode_print_stream(ReadFile(dir_ / "out.prn"));
    EXPECT_TRUE(job.ok()) << (job.errors.empty() ? "" : job.errors.front());
    EXPECT_TRUE(job.pages.empty());
    EXPECT_TRUE(job.reset_at_end);
}

TEST_F(Hostile, StreamdumpReadsAndWritesWithChecks) {
    // A sound stream to list.
    const std::string page = WritePPM("page.ppm", 60, 80).string();
    ASSERT_EQ(Pmhost({"--set", "Quality=12", "-o", (dir_ / "job.prn").string(), page}).exit, 0);
    const Outcome sound = Streamdump((dir_ / "job.prn").string());
    EXPECT_EQ(sound.exit, 0) << sound.err;

    struct Case {
        std::string name;
        std::string file;
        fs::path out;
        int exit;
        std::string message;
    };
    const Case cases[] = {
        {"directory", dir_.string(), "/dev/null", 2, "cannot read"},
        {"unreadable device", "/proc/self/mem", "/dev/null", 2, "cannot read"},
        {"missing file", (dir_ / "none").string(), "/dev/null", 2, "cannot open"},
        {"listing to a full disk", (dir_ / "job.prn").string(), "/dev/full", 2, "cannot write the listing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome r = Streamdump(c.file, c.out);
        EXPECT_EQ(r.exit, c.exit) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

TEST_F(Hostile, StreamdumpBoundsWhatCraftedStreamsAskFor) {
    // The stored fuzz inputs, a few kilobytes each: records that decode to rows far wider than any paper, dots far
    // below the page, pages fed for hundreds of inches, more full pages than the budget holds, pages whose previews
    // one pixel a dot would be gigabytes, a fax page longer than any paper. Each ends with its reason (and the stream
    // offset where the stream is at fault), in bounded memory. (Before, some of them took over a gigabyte, ran out of
    // memory or read on for minutes; the QR6 ones were called sound.) The previews without --scale come out at the
    // smallest scale that fits what the rebuilt pages leave of the budget, with a line that says so, and the exit
    // status is the stream's; at --scale 1 they do not fit, and that is an error (2).
    struct Case {
        const char* file;
        const char* scale;  // --png with this --scale ("" none); null: no --png
        int exit;
        std::string message;
        int pngs = 0;  // page previews written (page.png for one page, page-N.png for several)
    };
    const Case cases[] = {
        {"long_row", nullptr, 1, "offset 2615: record decodes to 25600 bytes, longer than a row of the page (1244 bytes"},
        {"far_rows", nullptr, 1, "offset 2962: page 1 is fed 55.61 inches, more than the 28 inches a page may take"},
        {"many_full_pages", nullptr, 1, "offset 7469: the rows of page 7 would take"},
        {"many_full_pages", "", 1,
         "page 6: previewed at --scale 3, 3072 x 5567 pixels, the smallest scale that fits: at --scale 2 a preview of "
         "4608 x 8351 pixels would take 111 MB more, but only 62 MB of streamdump's 512 MB budget are left\n",
         7},
        {"many_full_pages", "1", 2, "page 1: a preview of 9216 x 16701 pixels would take"},
        {"many_blank_far_pages", nullptr, 1, "offset 2610: page 1 is fed 54.61 inches"},
        {"qnl_long_row", nullptr, 1,
         "offset 2047: record decodes to 25600 bytes, longer than a row of the widest paper (2558 bytes at 1200 dpi)"},
        {"qnl_far_pages", nullptr, 1, "offset 10180: the rows of page 2 would take"},
        {"qnl_far_pages", "", 1, "page 1: previewed at --scale 4, 4800 x 8102 pixels, the smallest scale that fits", 2},
        {"qnl_far_pages", "1", 2, "page 1: a preview of 19200 x 32408 pixels would take"},
        {"qnl_long_page", "", 1, "offset 2351: page 1 is fed 55.61 inches", 1},
        {"qr6_six_long_feeds", "", 1, "offset 555: page 1 is fed 164.01 inches", 1},
        {"qr6_long_row", nullptr, 1, "offset 541: row of 25600 bytes, longer than a row of the widest paper"},
        {"qr6_far_lines", nullptr, 0, ""},
        {"qr6_far_lines", "", 0,
         "streamdump: page 1: previewed at --scale 2, 5100 x 16225 pixels, the smallest scale that fits: at --scale 1 "
         "a preview of 10200 x 32449 pixels would take 948 MB more, but only 511 MB of streamdump's 512 MB budget are "
         "left\n",
         1},
        {"qr6_far_lines", "1", 2,
         "page 1: a preview of 10200 x 32449 pixels would take 948 MB more, but only 511 MB of streamdump's 512 MB "
         "budget are left (a larger --scale makes it smaller"},
        {"fax_long_page", nullptr, 1, "page 1 (data at byte 114): the page has more than 5544 lines"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + (c.scale ? std::string(" --png --scale ") + c.scale : ""));
        const std::string file = std::string(NI_STREAM_INPUTS) + "/" + c.file;
        fs::remove_all(dir_ / "png");
        fs::create_directory(dir_ / "png");
        std::vector<std::string> argv = {NI_STREAMDUMP, file};
        if (c.scale) argv.insert(argv.begin() + 1, {"--png", (dir_ / "png" / "page.png").string()});
        if (c.scale && *c.scale) argv.insert(argv.begin() + 1, {"--scale", c.scale});
        const Outcome r = Exec(argv, "/dev/null", dir_ / "stderr");
        EXPECT_EQ(r.exit, c.exit) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_LT(r.peakKiB, 1024 * 1024);
        if (c.scale) {
            EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "png"), fs::directory_iterator{}), c.pngs);
        }
    }
}

TEST_F(Hostile, StreamdumpReadsNoMoreThanItsBound) {
    // A device without end, and a file longer than the bound (sparse: it takes no room on the disk).
    const fs::path huge = dir_ / "huge.prn";
    {
        std::ofstream o(huge, std::ios::binary);
        o << std::string(2560, '\0');
    }
    fs::resize_file(huge, (std::uintmax_t{256} << 20) + 1);
    for (const std::string& file : {std::string("/dev/zero"), huge.string()}) {
        SCOPED_TRACE(file);
        const Outcome r = Streamdump(file);
        EXPECT_EQ(r.exit, 2) << r.err;
        EXPECT_NE(r.err.find(": the stream is longer than the 256 MB streamdump reads"), std::string::npos) << r.err;
        EXPECT_LT(r.peakKiB, 1024 * 1024);
    }
}

}  // namespace
