// What streamdump's readers hold, whatever a stream asks for: the input bound, the page limit, the budget that the
// print, QR6 and fax readers and the previews draw on, and the bound on errors.
#include "stream_limits.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fax_stream.h"
#include "print_decode.h"
#include "print_png.h"
#include "print_qr6.h"
#include "qnl_decode.h"
#include "qnl_stream_builder.h"
#include "stream_builder.h"

namespace fs = std::filesystem;
namespace sp = streamdump::print;
namespace q = streamdump::qr6;
using sdtest::StreamBuilder;

namespace {

// Gives the streamdump readers input that asks for too much and checks that they stop at a fixed
// bound, say why, and charge no more than their budget. The streams are built in memory, by
// StreamBuilder and QnlStream for the print readers and by local helpers for QR6 and fax. The
// budget is the common thread: readers and previews draw on it, a refusal takes nothing, and a
// written preview gives its share back. One part stands apart: it recounts nozzle by nozzle where
// blank passes land and compares that with the reader's row counts.
std::string allErrors(const sp::Job& job) {
    std::string s;
    for (const auto& e : job.errors) s += e + "\n";
    return s;
}

// ---- Input ----------------------------------------------------------------------------------------------------------

TEST(StreamInput, ReadsUpToTheBoundAndNoFurther) {
    const fs::path dir = fs::path(testing::TempDir()) / "stream_input";
    fs::create_directories(dir);
    // Makes a file of exactly size bytes; the temporary stream closes it before the reader opens
    // it.
    auto file = [&](const char* name, size_t size) {
        const fs::path p = dir / name;
        std::ofstream(p, std::ios::binary) << std::string(size, 'x');
        return p.string();
    };
    struct Case {
        const char* name;
        std::string path;
        size_t max;
        bool ok;
        std::string why;
    };
    // The message names the bound in whole MB, rounded up, so 4096 bytes read as 1 MB. /dev/zero
    // never ends, so its case passes only if the reader stops by the number of bytes it has read.
    const Case cases[] = {
        {"a file of the bound's length", file("at", 4096), 4096, true, ""},
        {"a file one byte longer", file("over", 4097), 4096, false, "the stream is longer than the 1 MB streamdump reads"},
        {"a device without end", "/dev/zero", 3u << 20, false, "the stream is longer than the 3 MB streamdump reads"},
        {"an empty file", file("empty", 0), 4096, true, ""},
        {"a directory", dir.string(), 4096, false, "cannot read"},
        {"no file", (dir / "none").string(), 4096, false, "cannot open"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Filled beforehand, so that a failed read is seen to empty the vector and not merely to
        // leave it alone.
        std::vector<uint8_t> bytes{1, 2, 3};
        std::string why;
        EXPECT_EQ(streamdump::read_stream_file(c.path.c_str(), &bytes, &why, c.max), c.ok) << why;
        if (c.ok) {
            EXPECT_EQ(bytes.size(), fs::file_size(c.path));
        } else {
            EXPECT_TRUE(bytes.empty());
            // rfind from position 0 matches only at the start, so why may go on after the expected
            // text.
            EXPECT_EQ(why.rfind(c.why, 0), 0u) << why;
        }
    }
}

// ---- Budget ---------------------------------------------------------------------------------------------------------

TEST(Budget, TakesWhatFitsAndNamesWhatDoesNot) {
    // 6 of 10 MB are taken, so 5 more do not fit and 4 are left. Once the 6 are given back, the
    // full 10 fit exactly, and then a single byte is too much.
    streamdump::Budget b(10u << 20);
    EXPECT_TRUE(b.take(6u << 20));
    EXPECT_FALSE(b.take(5u << 20));  // nothing is taken on a refusal
    EXPECT_EQ(b.used(), 6u << 20);
    EXPECT_EQ(b.refusal("the rows of page 2", 5u << 20),
              "the rows of page 2 would take 5 MB more, but only 4 MB of streamdump's 10 MB budget are left");
    b.give(6u << 20);
    EXPECT_EQ(b.left(), 10u << 20);
    EXPECT_TRUE(b.take(10u << 20));
    EXPECT_FALSE(b.take(1));
}

// Use in MB goes 3, 7, 2, stays at 2 when 9 are refused (8 are left), then 3. The peak remains the
// 7 reached before the give.
TEST(Budget, KeepsItsHighWaterMark) {
    streamdump::Budget b(10u << 20);
    EXPECT_EQ(b.peak(), 0u);
    EXPECT_TRUE(b.take(3u << 20));
    EXPECT_TRUE(b.take(4u << 20));
    b.give(5u << 20);
    EXPECT_FALSE(b.take(9u << 20));  // a refusal leaves it as it was
    EXPECT_TRUE(b.take(1u << 20));
    EXPECT_EQ(b.used(), 3u << 20);
    EXPECT_EQ(b.peak(), 7u << 20);
}

// A preview whose size halves its side with each scale step: 100 x 100 pixels at scale 1, 3 bytes a pixel.
streamdump::PreviewSize halving(int scale) {
    // Rounds up, so the side never becomes 0: scale 3 gives 34 and 34 * 34 * 3 = 3468 bytes, scale
    // 4 gives 25 and 1875 bytes, scale 64 gives 2 and 12 bytes.
    const std::size_t side = (100 + scale - 1) / scale;
    return {side, side, side * side * 3};
}

TEST(PreviewScale, AnAskedScaleOrTheSmallestThatFits) {
    struct Case {
        const char* name;
        std::size_t left;  // what the budget has left
        int asked;         // --scale, 0 none
        int scale;         // 0 refused
        std::string note;
        std::string why;
    };
    // In the messages the bytes needed and the whole budget are rounded up to KB of 1024 bytes and
    // what is left is rounded down: 29999 bytes are 29.3 KB, so a budget of 30 KB with 29 left.
    // With 3000 bytes scale 3 needs 3468 and is refused, while scale 4 fits with 1875. The note
    // quotes the last scale that did not fit, here 3, and not scale 1.
    const Case cases[] = {
        {"asked, and it fits", 30000, 1, 1, "", ""},
        {"asked, and it does not fit", 29999, 1, 0, "",
         "a preview of 100 x 100 pixels would take 30 KB more, but only 29 KB of streamdump's 30 KB budget are left (a "
         "larger --scale makes it smaller; without --scale the smallest scale that fits is taken)"},
        {"asked coarser than needed", 30000, 4, 4, "", ""},
        {"none asked, one pixel a dot fits", 30000, 0, 1, "", ""},
        {"none asked, one pixel a dot does not fit", 29999, 0, 2,
         "previewed at --scale 2, 50 x 50 pixels, the smallest scale that fits: at --scale 1 a preview of 100 x 100 "
         "pixels would take 30 KB more, but only 29 KB of streamdump's 30 KB budget are left",
         ""},
        {"none asked, two steps down", 3000, 0, 4,
         "previewed at --scale 4, 25 x 25 pixels, the smallest scale that fits: at --scale 3 a preview of 34 x 34 "
         "pixels would take 4 KB more, but only 2 KB of streamdump's 3 KB budget are left",
         ""},
        {"none asked, and nothing fits", 2, 0, 0, "",
         "a preview of 2 x 2 pixels even at --scale 64, the coarsest, would take 1 KB more, but only 0 KB of "
         "streamdump's 1 KB budget are left"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        streamdump::Budget budget(c.left);
        streamdump::PreviewSize taken;
        // note holds text beforehand to show that it is cleared where there is nothing to say.
        std::string note = "stale", why;
        EXPECT_EQ(streamdump::take_preview(budget, c.asked, halving, &taken, &note, &why), c.scale);
        EXPECT_EQ(note, c.note);
        EXPECT_EQ(why, c.why);
        if (c.scale) {
            // What the chosen scale takes is held until the caller gives it back.
            EXPECT_EQ(taken.bytes, halving(c.scale).bytes);
            EXPECT_EQ(budget.used(), taken.bytes);
        } else {
            EXPECT_EQ(budget.used(), 0u);
        }
    }
}

// ---- Print streams of the QNM machines ------------------------------------------------------------------------------

TEST(PrintBounds, APageFedPastTheLimitEndsTheReadingAtItsFeed) {
    StreamBuilder s;
    // With the long feed below, the page is fed 1200 + 65535 = 66735 lines of 1/1200 inch, which
    // makes the 55.61 inches.
    s.job_header().page_header(2, 2, 0x10).feed(1200).pass().raw({0x80}).blank(299);
    s.feed(0xFFFF);  // 55.61 inches in all
    // A feed takes 3 bytes, so this is the offset of its first one. It must be worked out here,
    // before the form feed makes the stream longer.
    const size_t at = s.b.size() - 3;
    s.form_feed().reset();
    const sp::Job job = sp::decode_print_stream(s.b);
    // Exactly one error: the reading ends at the feed, so nothing after it may add another.
    ASSERT_EQ(job.errors.size(), 1u) << allErrors(job);
    EXPECT_EQ(job.errors[0], "offset " + std::to_string(at) +
                                 ": page 1 is fed 55.61 inches, more than the 28 inches a page may take (twice the "
                                 "longest paper, 14 inches)");
}

TEST(PrintBounds, TheJobsPagesComeOutOfTheCallersBudget) {
    // Four A4 pages at 1200 dpi, each with a dot 11 inches down: some 11 MB of rows a page.
    StreamBuilder s;
    s.job_header();
    for (int page = 0; page < 4; ++page)
        s.page_header(3, 3, 0x10).feed(1200).pass().raw(std::vector<uint8_t>(200, 0xFF)).blank(299).feed(13200)
            .pass().raw(std::vector<uint8_t>(200, 0xFF)).blank(299).form_feed();
    s.reset();
    // Two pages of some 11 MB fit into 24 MB and a third does not. The refused page still stands
    // in job.pages, hence 3 and not 2, and the fourth is not reached.
    streamdump::Budget budget(24u << 20);
    sp::DecodeOptions o;
    o.budget = &budget;
    const sp::Job job = sp::decode_print_stream(s.b, o);
    ASSERT_FALSE(job.ok());
    EXPECT_NE(job.errors.back().find("the rows of page 3 would take"), std::string::npos) << allErrors(job);
    EXPECT_NE(job.errors.back().find("of streamdump's 24 MB budget are left"), std::string::npos);
    EXPECT_EQ(job.pages.size(), 3u);
    EXPECT_LE(budget.used(), budget.limit());
    // What the pages hold is what the budget paid for, at most.
    size_t held = 0;
    // Adds up capacity and not size, because the memory a vector has reserved is what the budget
    // has to cover.
    for (const sp::Page& p : job.pages)
        for (int k = 0; k < sp::kPlanes; ++k)
            held += p.planes[k].capacity() + p.writes[k].capacity() + p.data[k].capacity() + p.inked[k].capacity();
    EXPECT_LE(held, budget.used());
}

TEST(PrintBounds, ErrorsStopAtTheirLimit) {
    StreamBuilder s;
    s.job_header().page_header(2, 2, 0x10);
    // The 300 rejected commands have to outnumber kMaxErrors for the limit to show. The closing
    // notice takes the last place in the list and so counts towards the limit.
    for (int i = 0; i < 300; ++i) s.bytes({'I', 0x55});
    const sp::Job job = sp::decode_print_stream(s.b);
    ASSERT_EQ(job.errors.size(), sp::kMaxErrors);
    EXPECT_NE(job.errors.back().find("too many errors"), std::string::npos);
}

// ---- Feeds without their pass ----------------------------------------------------------------------------------------

// A feed that no pass follows stands for a pass without a dot: a blank record under every nozzle in use. The readers
// count them as runs of rows; here every record is counted one by one, the way a pass of blank records lands.
struct Nozzles {
    int plane;
    // Negative where the nozzle still lies above the top of the page until enough paper has been
    // fed.
    int64_t offset;  // the line of the first nozzle in use, from the paper fed
    int64_t step;    // lines between two nozzles
    int count;
};

struct BlankCase {
    const char* name;
    std::vector<uint8_t> bytes;
    bool qnl;
    // A line is 1/1200 inch, so this is 4 at 300 dpi, 2 at 600 dpi and 1 at 1200 dpi.
    int pitch;                   // lines between two rows
    std::vector<int64_t> feeds;  // every feed of the page; none is followed by a pass
    std::vector<Nozzles> heads;
};

std::vector<BlankCase> blankCases() {
    // The mix has a feed of less than a row at 300 dpi, one of 0 that lays a second record on the
    // same rows, and long ones. At 300 dpi only the first feed meets the rows: 500 is a multiple
    // of 4, while the later totals (502, 1102, 2302, 3502, 4702) all leave 2, which puts their
    // nozzles between rows.
    const std::vector<int64_t> feeds = {500, 2, 600, 0, 1200, 1200, 1200};
    std::vector<BlankCase> cases;
    auto qnm = [&](StreamBuilder s) {
        for (int64_t f : feeds) s.feed(static_cast<uint16_t>(f));
        return s.form_feed().reset().b;
    };
    auto qnl = [&](sdtest::QnlStream s) {
        // The length goes low byte first: 500 becomes 46 F4 01.
        for (int64_t f : feeds) s.bytes({0x46, static_cast<uint8_t>(f & 0xFF), static_cast<uint8_t>(f >> 8)});
        return s.form_feed().reset().b;
    };
    {
        StreamBuilder s;
        // Nozzles 10 to 74 are 65, and the first lies 10 * 16 = 160 lines below the head's top
        // one. Black and yellow sit 8 lines lower, at -1192 and not -1200, midway between the
        // nozzles of the other two inks.
        s.job_header().page_header(2, 1, 0x10, 10);
        cases.push_back({"two heads in colour, 300 dpi, nozzles 10 to 74", qnm(s), false, 4, feeds,
                         {{sp::kCyan, 160 - 1200, 16, 65}, {sp::kMagenta, 160 - 1200, 16, 65},
                          {sp::kBlack, 160 - 1192, 16, 65}, {sp::kYellow, 160 - 1192, 16, 65}}});
    }
    {
        StreamBuilder s;
        s.job_header().page_header(2, 2, 0x00);
        cases.push_back({"two heads in plain mono, 600 dpi", qnm(s), false, 2, feeds, {{sp::kBlack, -1192, 16, 75}}});
    }
    {
        StreamBuilder s;
        s.b.insert(s.b.end(), 2560, 0);
        s.bytes({0x1B, 0x7C, 0x01, 0x00, 0x05, 0x1B, 0x40, 0x1B, 0x7C, 0x01, 0x00, 0x05, 'R', 2, 2, 'I', 0x10, 'M', 0x06,
                 'D', 0xFF, 'N', 0x04, 0x00, 'N', 0x05, 0x00, 'P', 0x80, 3, 149, 'T', 0x01, 's', 0x01, 'Y', 0, 0, 'X', 0,
                 0});
        // Rows 3 to 149 are 147 nozzles, 8 lines apart, which puts the first one 3 * 8 = 24 lines
        // down.
        std::vector<Nozzles> heads;
        for (int k : {sp::kBlack, sp::kCyan, sp::kYellow, sp::kMagenta}) heads.push_back({k, 24 - 1200 + 6, 8, 147});
        cases.push_back({"four heads in colour, 600 dpi, nozzle rows 3 to 149", qnm(s), false, 2, feeds, heads});
    }
    {
        sdtest::QnlStream s;
        s.job(2, 1, 0x10).page();
        cases.push_back({"QNL in colour, 300 dpi", qnl(s), true, 4, feeds,
                         {{sp::kCyan, -1200, 16, 75}, {sp::kMagenta, -1200, 16, 75}, {sp::kBlack, -1192, 16, 75},
                          {sp::kYellow, -1192, 16, 75}}});
    }
    {
        // The rows of the finest class sit seven lines lower on the heads.
        sdtest::QnlStream s;
        s.job(3, 3, 0x00).page();
        cases.push_back({"QNL in black, 1200 dpi", qnl(s), true, 1, feeds, {{sp::kBlack, -1192 + 7, 16, 75}}});
    }
    return cases;
}

// Adds one write for each nozzle that is over a row after a feed, so the expected counts owe
// nothing to the reader's way of counting in runs.
TEST(FeedsWithoutPasses, LayABlankRecordUnderEveryNozzle) {
    for (const BlankCase& c : blankCases()) {
        SCOPED_TRACE(c.name);
        const sp::Job job = c.qnl ? streamdump::qnl::decode_qnl_stream(c.bytes) : sp::decode_print_stream(c.bytes);
        ASSERT_TRUE(job.errors.empty()) << allErrors(job);
        const sp::Page& page = job.pages.at(0);
        EXPECT_EQ(page.blank_passes, static_cast<int>(c.feeds.size()));
        std::array<std::vector<int>, sp::kPlanes> want;
        int64_t fed = 0;
        for (int64_t f : c.feeds) {
            fed += f;
            for (const Nozzles& h : c.heads)
                for (int i = 0; i < h.count; ++i) {
                    // In the first case, with 500 lines fed, the 35th cyan nozzle (i = 34) is at
                    // 500 - 1040 + 16 * 34 = 4, so on row 1 at a pitch of 4; the 34 before it are
                    // still above the page.
                    const int64_t line = fed + h.offset + h.step * i;
                    // A nozzle above the page or between two rows leaves no record. Negative lines
                    // must be dropped before the cast to size_t below, which would turn them into
                    // huge row numbers.
                    if (line < 0 || line % c.pitch != 0) continue;
                    auto& w = want[h.plane];
                    const auto row = static_cast<size_t>(line / c.pitch);
                    if (w.size() <= row) w.resize(row + 1, 0);
                    ++w[row];
                }
        }
        size_t rows = 0;
        // The planes may end at different rows, but the page has one row count, that of the
        // longest. A shorter plane is expected to hold 0 from its end on.
        for (const auto& w : want) rows = std::max(rows, w.size());
        ASSERT_EQ(page.rows, rows);
        for (int k = 0; k < sp::kPlanes; ++k)
            for (size_t r = 0; r < rows; ++r)
                ASSERT_EQ(page.writes[k][r], r < want[k].size() ? want[k][r] : 0) << "plane " << k << " row " << r;
    }
}

// ---- Previews -------------------------------------------------------------------------------------------------------

// A 600 x 300 dpi page, multi-level, 40 rows of 25 bytes: previews fold or repeat its rows to keep its proportions.
sp::Page previewPage() {
    StreamBuilder s;
    s.job_header().page_header(2, 1, 0x31).feed(1200);
    s.pass();
    // A pass is 300 records, filled here by 150 slots of two equal rows. The byte that is set
    // moves along, so neighbouring slots differ.
    for (int slot = 0; slot < 150; ++slot) {
        std::vector<uint8_t> row(25, 0);
        row[slot % 25] = 0xC3;
        s.raw(row).raw(row);
    }
    s.form_feed().reset();
    const sp::Job job = sp::decode_print_stream(s.b);
    EXPECT_TRUE(job.ok()) << allErrors(job);
    return job.pages.at(0);
}

TEST(PreviewBudget, ThePreviewIsPaidForBeforeItIsMade) {
    const sp::Page page = previewPage();
    for (int scale : {1, 2, 3, 4})
        for (bool aspect : {false, true}) {
            SCOPED_TRACE("scale " + std::to_string(scale) + (aspect ? ", proportions kept" : ""));
            const sp::Preview img = sp::render_preview(page, scale, 0, aspect);
            // The price may exceed the finished picture but must not fall below it, or a preview
            // could pass the budget and then use more than it paid for.
            const size_t bytes = sp::preview_bytes(page, scale, 0, aspect);
            EXPECT_GE(bytes, img.rgb.size());
            EXPECT_LE(bytes, img.rgb.size() + img.width * 24);  // and a row of sums while it is made
        }
    const std::string path = (fs::path(testing::TempDir()) / "preview_budget.png").string();
    // One byte less than scale 1 costs, so that scale is refused by the narrowest margin.
    streamdump::Budget small(sp::preview_bytes(page, 1, 0, true) - 1);
    std::string why;
    EXPECT_FALSE(sp::write_preview(page, 1, sp::Proportions::kKept, small, path, &why));
    const sp::Preview img = sp::render_preview(page, 1, 0, true);
    EXPECT_EQ(why.rfind("a preview of " + std::to_string(img.width) + " x " + std::to_string(img.height) +
                            " pixels would take",
                        0),
              0u)
        << why;
    EXPECT_NE(why.find("a larger --scale makes it smaller"), std::string::npos);
    EXPECT_EQ(small.used(), 0u);
    streamdump::Budget enough(sp::preview_bytes(page, 1, 0, true));
    EXPECT_TRUE(sp::write_preview(page, 1, sp::Proportions::kKept, enough, path, &why)) << why;
    EXPECT_EQ(enough.used(), 0u);  // given back once written

    // Without --scale the budget that one pixel a dot does not fit renders it at scale 2, and says so.
    std::string note;
    // Scale 0 means none was asked for. small can serve again because the refusal above left
    // nothing taken from it.
    EXPECT_TRUE(sp::write_preview(page, 0, sp::Proportions::kKept, small, path, &why, &note)) << why;
    const sp::Preview half = sp::render_preview(page, 2, 0, true);
    EXPECT_EQ(note.rfind("previewed at --scale 2, " + std::to_string(half.width) + " x " + std::to_string(half.height) +
                             " pixels, the smallest scale that fits: at --scale 1 a preview of " +
                             std::to_string(img.width) + " x " + std::to_string(img.height) + " pixels would take",
                         0),
              0u)
        << note;
    EXPECT_EQ(small.used(), 0u);
    // The peak is the cost of scale 2 alone, so the refused try at scale 1 was never charged.
    EXPECT_EQ(small.peak(), sp::preview_bytes(page, 2, 0, true));
    // With room for one pixel a dot there is nothing to say.
    EXPECT_TRUE(sp::write_preview(page, 0, sp::Proportions::kKept, enough, path, &why, &note)) << why;
    // note still held the text of the earlier call, so this also shows that it is cleared.
    EXPECT_EQ(note, "");
    // And where no scale fits, the preview is refused.
    streamdump::Budget none(8);
    EXPECT_FALSE(sp::write_preview(page, 0, sp::Proportions::kKept, none, path, &why, &note));
    EXPECT_NE(why.find("even at --scale 64, the coarsest, would take"), std::string::npos) << why;
}

// ---- QR6 streams ----------------------------------------------------------------------------------------------------

std::vector<uint8_t> qr6Job(const std::vector<uint8_t>& body) {
    // 500 zero bytes and the 30 bytes of head put the first command of the body at offset 530, on
    // which the expected offsets further down are built.
    std::vector<uint8_t> b(500, 0);
    const uint8_t head[] = {0x1B, 0x7C, 0x01, 0x00, 0x03, 0x1B, 0x40, 0x1B, 0x7C, 0x01, 0x00, 0x03, 'R', 3, 3,
                            'I',  0x10, 'M',  0x00, 'D',  0x00, 'N',  4,    0,    'N',  5,    0,    0x00, 'T', 1};
    b.insert(b.end(), std::begin(head), std::end(head));
    b.insert(b.end(), body.begin(), body.end());
    b.insert(b.end(), {0x0C, 0x1B, 0x40});
    return b;
}

// One colour raster: an uncompressed record of `row` for black, blank records for the other inks.
std::vector<uint8_t> qr6Raster(const std::vector<uint8_t>& row) {
    // The length goes low byte first: 1279 becomes FF 04. With 3 bytes in front and the three Z
    // behind, a 16-byte row makes a raster of 22 bytes.
    std::vector<uint8_t> b = {'G', static_cast<uint8_t>(row.size() & 0xFF), static_cast<uint8_t>(row.size() >> 8)};
    b.insert(b.end(), row.begin(), row.end());
    b.insert(b.end(), {'Z', 'Z', 'Z'});
    return b;
}

std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(Qr6Bounds, EveryStreamEndsWithinTheLimitsWithItsOffset) {
    const std::vector<uint8_t> feed70 = {'F', 70, 0};
    const std::vector<uint8_t> row(16, 0xFF);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        size_t budget;
        std::string why;
    };
    const size_t body = 530;  // where the page's commands start
    // The overlong feeds are reported at the first of the two: 530 + 3 for the short feed + 22 for
    // the raster = 555. A row of 1279 bytes is still accepted, so the second case fails only at
    // its second raster, while the third fails at its first, at 533. In the last case four lines
    // of 1000 bytes do not fit into 3000.
    const Case cases[] = {
        {"a page fed for 164 inches",
         qr6Job(cat({feed70, qr6Raster(row), {'F', 0xFF, 0xFF}, {'F', 0xFF, 0xFF}, qr6Raster(row)})),
         streamdump::kBudgetBytes,
         "offset " + std::to_string(body + 3 + 22) +
             ": page 1 is fed 164.01 inches, more than the 28 inches a page may take"},
        {"a row wider than any paper (8.5 inches at 1200 dpi, 1279 bytes)",
         qr6Job(cat({feed70, qr6Raster(std::vector<uint8_t>(1279, 0xFF)), qr6Raster(std::vector<uint8_t>(1280, 0))})),
         streamdump::kBudgetBytes, "row of 1280 bytes in a page of 1279-byte rows"},
        {"a first row wider than any paper",
         qr6Job(cat({feed70, qr6Raster(std::vector<uint8_t>(1280, 0xFF))})), streamdump::kBudgetBytes,
         "offset " + std::to_string(body + 3) +
             ": row of 1280 bytes, longer than a row of the widest paper (1279 bytes at 1200 dpi)"},
        {"lines beyond the budget",
         qr6Job(cat({feed70, qr6Raster(std::vector<uint8_t>(1000, 1)), qr6Raster(std::vector<uint8_t>(1000, 1)),
                     qr6Raster(std::vector<uint8_t>(1000, 1)), qr6Raster(std::vector<uint8_t>(1000, 1))})),
         3000, ": the rebuilt lines would take"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        streamdump::Budget budget(c.budget);
        q::Job job;
        std::string why;
        EXPECT_FALSE(q::decode_qr6(c.bytes, job, &why, &budget));
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
        EXPECT_EQ(why.rfind("offset ", 0), 0u) << why;
        EXPECT_LE(budget.used(), c.budget);
    }
}

TEST(Qr6Bounds, ThePreviewIsPaidForBeforeItIsMade) {
    const std::vector<uint8_t> feed70 = {'F', 70, 0};
    q::Job job;
    std::string why;
    ASSERT_TRUE(q::decode_qr6(qr6Job(cat({feed70, qr6Raster({0xF0, 0x0F}), qr6Raster({0x0F, 0xF0}), feed70,
                                          qr6Raster({0xFF, 0xFF})})),
                              job, &why))
        << why;
    const q::Page& page = job.pages.at(0);
    for (int scale : {1, 2, 3}) {
        std::vector<uint8_t> rgb;
        uint32_t w = 0, h = 0;
        ASSERT_TRUE(q::render_qr6_page(page, scale, rgb, w, h));
        const size_t bytes = q::qr6_preview_bytes(page, scale);
        EXPECT_GE(bytes, rgb.size()) << scale;
        // Allows for working data while the picture is made, but at most 16 bytes a pixel of
        // width, so that the price stays close to the real size.
        EXPECT_LE(bytes, rgb.size() + w * 16) << scale;
    }
}

// ---- Fax streams ------------------------------------------------------------------------------------------------------

std::string bitsToBytes(std::string bits) {
    // The outer % 8 keeps a string that already ends on a byte from getting 8 more bits: 101 bits
    // get 3, and 104 would get none.
    bits.append((8 - bits.size() % 8) % 8, '0');
    std::string out;
    for (size_t i = 0; i < bits.size(); i += 8) out.push_back(static_cast<char>(std::stoi(bits.substr(i, 8), nullptr, 2)));
    return out;
}

// A fax job of one page of `lines` white lines, dialling `numbers` numbers.
std::vector<uint8_t> faxJob(int lines, int numbers = 1) {
    const std::string eol = "000000000001", white = std::string("010011011") + "00110101";
    std::string page = eol;
    for (int i = 0; i < lines; ++i) page += white + eol;
    // Five more after the EOL of the last line make the six of a return to control.
    for (int i = 0; i < 5; ++i) page += eol;
    const std::string data = bitsToBytes(page);
    std::string s = std::string(1, '\0') + "\x1b%-12345X@PJL\n@PJL ENTER LANGUAGE=FCL\n\x1bRESOLUTION[FINE]\n\x1b" +
                    "COLOR[MONO]\n";
    for (int i = 0; i < numbers; ++i) s += "\x1b" "DIALNUM[5551234]\n\x1bSENDFAX[]\n";
    s += "\x1bPUTDATA[" + std::to_string(data.size()) + "," + data + "]\n\x1b%-12345X";
    return {s.begin(), s.end()};
}

TEST(FaxBounds, PagesAndCommandsStayWithinTheLimits) {
    namespace fx = streamdump::fax;
    std::FILE* sink = std::fopen("/dev/null", "w");
    ASSERT_NE(sink, nullptr);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        size_t budget;
        int status;
        std::string message;
    };
    // The byte in the messages is where the page data starts: 70 of header, 29 for one number, 9
    // for ESC PUTDATA[, then the digits of the count and a comma. A page has 72 + 29 * lines bits,
    // so 2000 lines are 7259 bytes, 4 digits, giving 113, and 5545 lines are 20110 bytes, 5
    // digits, giving 114.
    const Case cases[] = {
        {"a page as long as the limit", faxJob(static_cast<int>(fx::kFaxPageLines)), streamdump::kBudgetBytes, 0, ""},
        {"a page one line longer", faxJob(static_cast<int>(fx::kFaxPageLines) + 1), streamdump::kBudgetBytes, 1,
         "page 1 (data at byte 114): the page has more than 5544 lines"},
        {"a page beyond the budget", faxJob(2000), 256u << 10, 1,
         "page 1 (data at byte 113): decoding the page would take"},
        {"more numbers than the budget keeps", faxJob(1, 4000), 256u << 10, 1, ": the commands would take"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StreamdumpOptions opts;
        opts.budget_bytes = c.budget;
        std::FILE* err = std::tmpfile();
        EXPECT_EQ(fx::dump_fax_stream(c.bytes, opts, sink, err), c.status);
        std::string text;
        // The position is at the end after the dump has written, so reading starts only after
        // going back.
        std::rewind(err);
        // ch is an int so that EOF stays distinct from a byte of FF.
        for (int ch; (ch = std::fgetc(err)) != EOF;) text.push_back(static_cast<char>(ch));
        std::fclose(err);
        if (c.status) {
            EXPECT_NE(text.find(c.message), std::string::npos) << text;
        } else {
            EXPECT_EQ(text, "");
        }
    }
    std::fclose(sink);
}

// ---- The tool's dumps, through the budget of their options ------------------------------------------------------------

TEST(DumpBudget, EachReaderRefusesAJobBeyondTheOptionsBudget) {
    StreamdumpOptions opts;
    opts.budget_bytes = 64u << 10;
    std::FILE* sink = std::fopen("/dev/null", "w");
    ASSERT_NE(sink, nullptr);
    StreamBuilder print;
    print.job_header().page_header(3, 3, 0x10).feed(4000).pass().raw(std::vector<uint8_t>(100, 1)).blank(299);
    print.form_feed().reset();
    EXPECT_EQ(dump_print_stream(print.b, opts, sink), 1);
    const std::vector<uint8_t> feed70 = {'F', 70, 0};
    std::vector<uint8_t> qr6Body = feed70;
    // 100 lines of 1000 bytes come to 100000 bytes, more than the 65536 of the budget, though the
    // page itself is well formed.
    for (int i = 0; i < 100; ++i) {
        const auto r = qr6Raster(std::vector<uint8_t>(1000, 1));
        qr6Body.insert(qr6Body.end(), r.begin(), r.end());
    }
    EXPECT_EQ(q::dump_qr6_stream(qr6Job(qr6Body), opts, sink), 1);
    std::fclose(sink);
}

}  // namespace
