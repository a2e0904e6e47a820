// streamdump's print-stream reader as the tool runs it.
#include "print_stream.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "stream_builder.h"

using sdtest::StreamBuilder;

namespace {

struct DumpRun {
    int status;
    std::string listing;
};

DumpRun dump(const StreamBuilder& s, const StreamdumpOptions& opts = {}) {
    std::FILE* f = std::tmpfile();
    const int status = dump_print_stream(s.b, opts, f);
    std::string text;
    std::rewind(f);
    for (int c; (c = std::fgetc(f)) != EOF;) text.push_back(static_cast<char>(c));
    std::fclose(f);
    return {status, text};
}

// 150 dpi colour page: after 1192 units the upper head prints the odd rows 1-147 and the lower head the even
// rows 0-148; 8 units later the upper head prints the even rows 0-148 (cyan dots on row 148) and the lower head the
// odd rows 1-149. Every row down to the last dot is printed once in each ink.
StreamBuilder two_pass_page(bool again) {
    StreamBuilder s;
    s.job_header().page_header(2, 0, 0x10).feed(1192).pass().blank(300);
    s.feed(8).pass().blank(296).raw({0x80}).blank(3);
    if (again) s.feed(0).pass().blank(296).raw({0x80}).blank(3);  // the same lines, row 148 again
    s.form_feed().reset();
    return s;
}

}  // namespace

TEST(StreamdumpPrint, SoundStreamListsAndPasses) {
    const DumpRun r = dump(two_pass_page(false));
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.listing.find("job header"), std::string::npos);
    EXPECT_NE(r.listing.find("page 1: 600x150 dpi, 2 passes"), std::string::npos);
}

TEST(StreamdumpPrint, RepeatedRowsFailTheCheck) {
    EXPECT_EQ(dump(two_pass_page(true)).status, 1);
}

TEST(StreamdumpPrint, MalformedStreamFails) {
    StreamBuilder s;
    s.job_header().page_header(2, 0, 0x10).bytes({'i', 0xB1, 'Q'});
    EXPECT_EQ(dump(s).status, 1);
}

TEST(StreamdumpPrint, RendersEveryPageToItsOwnFile) {
    StreamBuilder s = two_pass_page(false);
    s.b.resize(s.b.size() - 2);  // drop the reset: add a second page and a blank third
    s.page_header(2, 0, 0x10).feed(1192).pass().blank(300).feed(8).pass().raw({0xFF}).blank(299).form_feed();
    s.page_header(2, 0, 0x10).form_feed().reset();
    StreamdumpOptions o;
    o.png_out = testing::TempDir() + "sdprint.png";
    const DumpRun r = dump(s, o);
    EXPECT_EQ(r.status, 0);
    for (const char* name : {"sdprint-1.png", "sdprint-2.png"}) {
        const std::string path = testing::TempDir() + name;
        EXPECT_TRUE(std::ifstream(path).good()) << path;
        std::remove(path.c_str());
    }
    EXPECT_FALSE(std::ifstream(testing::TempDir() + "sdprint-3.png").good());
    EXPECT_NE(r.listing.find("page 3: no dots"), std::string::npos);
}

TEST(StreamdumpPrint, UnwritableImageIsAnError) {
    StreamdumpOptions o;
    o.png_out = "/nonexistent-dir/x.png";
    EXPECT_EQ(dump(two_pass_page(false), o).status, 2);
}
