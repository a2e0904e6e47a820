#include "print_decode.h"

#include <gtest/gtest.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "stream_builder.h"

namespace sp = streamdump::print;
using Bytes = std::vector<uint8_t>;
using sdtest::StreamBuilder;

namespace {

// Appends the whole unit times over, so {1, 2} taken 3 times gives 6 bytes; zero times gives an
// empty row.
Bytes repeat(std::initializer_list<uint8_t> unit, int times) {
    Bytes out;
    for (int i = 0; i < times; ++i) out.insert(out.end(), unit);
    return out;
}

// Decodes data that is expected to be well formed. The check does not stop the test: on failure
// the decoder's reason is printed and the caller goes on to compare whatever was decoded.
Bytes wordrun(const Bytes& in) {
    Bytes out;
    std::string why;
    EXPECT_TRUE(sp::decode_wordrun(in, out, &why)) << why;
    return out;
}

// Joins the errors into one text, one per line, so that a test can search it for a phrase without
// knowing which error holds it.
std::string all_errors(const sp::Job& job) {
    std::string s;
    for (const auto& e : job.errors) s += e + "\n";
    return s;
}

}  // namespace

// ---- word-run data -------------------------------------------------------------------------------------------

struct WordRunCase {
    // Becomes the suffix of the test's name, so it must be unique in the list and made of letters,
    // digits and underscores only, as GoogleTest requires.
    const char* name;
    Bytes coded;
    Bytes row;
};

class WordRunDecode : public testing::TestWithParam<WordRunCase> {};

TEST_P(WordRunDecode, DecodesTheCodedRow) { EXPECT_EQ(wordrun(GetParam().coded), GetParam().row); }

// A header below 0x80 is followed by header + 1 literal bytes. From 0x80 up, the low two bits hold
// the unit size less one and the next five bits the repeat count less one. 0x95 is 1 00101 01: six
// copies of a 2-byte unit, and the literal of four bytes after it brings the row to eight units.
// 0x9C gives eight copies of one byte, so nine zeros need one more literal.
INSTANTIATE_TEST_SUITE_P(
    CommandExamples, WordRunDecode,
    testing::Values(
        WordRunCase{"single_literal", {0x00, 0x12}, {0x12}},
        WordRunCase{"two_literal", {0x01, 0x12, 0x34}, {0x12, 0x34}},
        WordRunCase{"three_literal", {0x02, 0x61, 0x62, 0x63}, {0x61, 0x62, 0x63}},
        WordRunCase{"four_equal_bytes", {0x8C, 0x07}, {7, 7, 7, 7}},
        WordRunCase{"literal_then_pair", {0x01, 0x01, 0x02, 0x84, 0x03}, {1, 2, 3, 3}},
        WordRunCase{"nine_zero", {0x9C, 0x00, 0x00, 0x00}, Bytes(9, 0)},
        WordRunCase{"twelve_zero", {0x9C, 0x00, 0x8C, 0x00}, Bytes(12, 0)},
        WordRunCase{"sixteen_zero", {0xAC, 0x00, 0x8C, 0x00}, Bytes(16, 0)},
        WordRunCase{"two_byte_units", {0x95, 0xAA, 0x55, 0x03, 0xAA, 0x55, 0xAA, 0x55}, repeat({0xAA, 0x55}, 8)},
        WordRunCase{"two_byte_units_odd", {0x8D, 0x12, 0x34, 0x01, 0x12, 0x34}, repeat({0x12, 0x34}, 5)},
        WordRunCase{"four_byte_units", {0x8B, 1, 2, 3, 4, 0x03, 1, 2, 3, 4}, repeat({1, 2, 3, 4}, 4)},
        WordRunCase{"largest_commands", {0xFF, 9, 8, 7, 6, 0xFD, 5, 4, 0xFC, 3},
                    [] {
                        // 0xFF and 0xFD carry the highest count, 32, with units of 4 and 2 bytes,
                        // and 0xFC the same with single bytes: 128 + 64 + 32 = 224 bytes from
                        // three commands.
                        Bytes r = repeat({9, 8, 7, 6}, 32);
                        Bytes b = repeat({5, 4}, 32);
                        r.insert(r.end(), b.begin(), b.end());
                        r.insert(r.end(), 32, 3);
                        return r;
                    }()},
        WordRunCase{"empty", {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WordRunDecode, BlankPlaneRowOf1350Bytes) {
    Bytes coded;
    // Ten commands of 32 four-byte units make 1280 zeros. The tail adds 64 with 0xFD, 4 with 0x8C
    // and 2 with 0x84, which gives 1350.
    for (int i = 0; i < 10; ++i) coded.insert(coded.end(), {0xFF, 0, 0, 0, 0});
    coded.insert(coded.end(), {0xFD, 0, 0, 0x8C, 0, 0x84, 0});
    EXPECT_EQ(wordrun(coded), Bytes(1350, 0));
}

TEST(WordRunDecode, LiteralOf128Bytes) {
    // 0x7F is the highest literal header and stands for 127 + 1 bytes; one more would set the top
    // bit and turn it into a repeat.
    Bytes coded{0x7F};
    for (int i = 0; i < 128; ++i) coded.push_back(static_cast<uint8_t>(i));
    const Bytes row = wordrun(coded);
    ASSERT_EQ(row.size(), 128u);
    EXPECT_EQ(row[127], 127);
}

TEST(WordRunDecode, RejectsMalformedData) {
    // The truncated entries each promise more than they hold: 0x03 announces four literal bytes
    // and gets two, 0x83 needs a unit of four and gets two, 0x81 needs two and gets one.
    const Bytes bad[] = {
        {0x82, 0x00},        // unit size code 2 is not used
        {0x03, 0x01, 0x02},  // literal runs past the record
        {0x83, 0x01, 0x02},  // 4-byte unit cut short
        {0x81, 0x01},        // 2-byte unit cut short
        {0x80},              // repeat without its unit
    };
    for (const auto& b : bad) {
        Bytes out;
        std::string why;
        EXPECT_FALSE(sp::decode_wordrun(b, out, &why)) << testing::PrintToString(b);
        // A refusal must also come with a reason, since the text is what a failing caller such as
        // wordrun prints.
        EXPECT_FALSE(why.empty());
    }
}

// ---- PackBits, checked against libtiff ---------------------------------------------------------------------------

namespace {

// A one-row, 8-bit TIFF strip through libtiff: encode (raw=false) or decode (raw=true) with the PackBits codec.
class TiffPackBits {
public:
    TiffPackBits() {
        // mkstemp writes the chosen name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/sdpbXXXXXX";
        const int fd = mkstemp(tmpl);
        EXPECT_GE(fd, 0);
        // Only the unique name is needed: libtiff opens the file again by its path for each write
        // and read.
        close(fd);
        path_ = tmpl;
    }
    ~TiffPackBits() { std::remove(path_.c_str()); }

    // libtiff's PackBits coding of a row.
    Bytes encode(const Bytes& row) {
        // Writing through the codec and then reading the raw strip gives the coded bytes as
        // libtiff stored them. The image is a single strip, so strip 0 holds the whole row.
        write(row, false);
        TIFF* t = TIFFOpen(path_.c_str(), "r");
        const tmsize_t n = TIFFRawStripSize(t, 0);
        Bytes out(static_cast<std::size_t>(n));
        TIFFReadRawStrip(t, 0, out.data(), n);
        TIFFClose(t);
        return out;
    }
    // libtiff's decoding of PackBits data that makes a row of width bytes.
    Bytes decode(const Bytes& coded, std::size_t width) {
        // The reverse of encode: the coded bytes are stored untouched and libtiff's codec runs on
        // reading. The width has to be passed in, because the length of the coded data does not
        // tell the length of the row.
        write(coded, true, width);
        TIFF* t = TIFFOpen(path_.c_str(), "r");
        Bytes out(width);
        const tmsize_t n = TIFFReadEncodedStrip(t, 0, out.data(), static_cast<tmsize_t>(width));
        TIFFClose(t);
        // TIFFReadEncodedStrip returns -1 on failure. That becomes an empty row, so a failed read
        // shows up as a mismatch with a row that has bytes.
        out.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
        return out;
    }

private:
    std::string path_;

    void write(const Bytes& data, bool raw, std::size_t width = 0) {
        // For plain data the row is as wide as its bytes, one 8-bit sample per pixel, so the width
        // argument counts only in raw mode.
        if (!raw) width = data.size();
        TIFF* t = TIFFOpen(path_.c_str(), "w");
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(width));
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, 1u);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 1u);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_PACKBITS);
        // libtiff's write calls take a pointer to non-const data; the copy keeps the caller's row
        // unchanged for the comparison that follows.
        Bytes copy = data;
        if (raw) TIFFWriteRawStrip(t, 0, copy.data(), static_cast<tmsize_t>(copy.size()));
        else TIFFWriteEncodedStrip(t, 0, copy.data(), static_cast<tmsize_t>(copy.size()));
        // Closing writes out the directory, without which the file could not be opened for reading
        // next.
        TIFFClose(t);
    }
};

// The PackBits counterpart of wordrun, with the same non-stopping check.
Bytes packbits(const Bytes& in) {
    Bytes out;
    std::string why;
    EXPECT_TRUE(sp::decode_packbits(in, out, &why)) << why;
    return out;
}

}  // namespace

TEST(PackBitsDecode, AgreesWithLibtiffOnRowsLibtiffCodes) {
    TiffPackBits tiff;
    // The fixed seed gives the same 40 rows on each run of a build, so a row number in a failure
    // message can be reproduced.
    std::mt19937 rng(7);
    for (int n = 0; n < 40; ++n) {
        // Rows with runs, literals and long stretches, of lengths around the 128-byte limits.
        const std::size_t len = 1 + rng() % 700;
        Bytes row(len);
        for (std::size_t i = 0; i < len;) {
            // The upper bound is 200 about one time in three and 4 otherwise, so stretches longer
            // than 128 bytes come up among many short ones.
            const std::size_t run = 1 + rng() % (rng() % 3 == 0 ? 200 : 4);
            const uint8_t v = static_cast<uint8_t>(rng() % 4 == 0 ? 0 : rng());
            for (std::size_t k = 0; k < run && i < len; ++k, ++i) row[i] = rng() % 2 ? v : static_cast<uint8_t>(rng());
        }
        const Bytes coded = tiff.encode(row);
        EXPECT_EQ(packbits(coded), row) << "row " << n;
    }
}

TEST(PackBitsDecode, AgreesWithLibtiffOnHandCodedData) {
    TiffPackBits tiff;
    // PackBits repeats the next byte 257 - header times for headers above 0x80, so 0xFD gives four
    // copies and 0x81 gives 128. In the third case the two 0x80 bytes yield nothing and the row is
    // 12 05 05. In the last two, 0x80 is literal data and must not be taken for a header.
    const Bytes cases[] = {
        {0xFD, 0x07},                          // four 07
        {0x03, 0x01, 0x02, 0x03, 0x03},        // literal of four
        {0x80, 0x00, 0x12, 0x80, 0xFF, 0x05},  // no-op headers are skipped
        {0x81, 0x00},                          // longest run, 128 bytes
        {0x00, 0x80},                          // mirrored single byte
        {0x01, 0x40, 0x80},
    };
    for (const auto& c : cases) {
        const Bytes ours = packbits(c);
        // The hand-coded data carries no row width, so libtiff is given the size of our own
        // output.
        EXPECT_EQ(tiff.decode(c, ours.size()), ours) << testing::PrintToString(c);
    }
}

TEST(PackBitsDecode, RejectsTruncatedData) {
    Bytes out;
    // Header 0x05 announces six literal bytes and two follow; 0xFE is a repeat with no byte to
    // repeat. The reason argument may be left out.
    EXPECT_FALSE(sp::decode_packbits(Bytes{0x05, 1, 2}, out));
    EXPECT_FALSE(sp::decode_packbits(Bytes{0xFE}, out));
}

// ---- job structure -----------------------------------------------------------------------------------------------

TEST(PrintStream, EmptyJobHasHeaderAndReset) {
    StreamBuilder s;
    s.job_header().reset();
    const sp::Job job = sp::decode_print_stream(s.b);
    EXPECT_TRUE(job.ok()) << all_errors(job);
    EXPECT_EQ(job.leading_nuls, 2560u);
    EXPECT_TRUE(job.job_header);
    EXPECT_EQ(job.marker_last, 0x06);
    EXPECT_TRUE(job.reset_at_end);
    EXPECT_TRUE(job.pages.empty());
    EXPECT_TRUE(sp::looks_like_print_stream(s.b));
}

TEST(PrintStream, ReadsThePageHeader) {
    StreamBuilder s;
    s.job_header()
        .bytes({0x1B, 0x7C, 0x01, 0x00, 0x06, 'R', 2, 2, 'I', 0x10, 'J', 0x01, 'M', 0x06, 'D', 0x00, 'N', 4, 2, 'N', 5,
                1, 'P', 0x80, 9, 0x4A, 'T', 1, 's', 0xFF, 0xE8, 0x02, 'S', 11, 0, 12, 0, 0xF6, 0xFF, 14, 0, 'Y', 0, 0,
                'X', 0, 0})
        .form_feed()
        .reset();
    // Multi-byte values are little-endian: E8 02 is 0x02E8 = 744, and the margin F6 FF is the
    // signed value -10. N is sent twice, its first byte telling the fields apart: 4 sets the
    // thickness, 5 the medium.
    const sp::Job job = sp::decode_print_stream(s.b);
    ASSERT_TRUE(job.ok()) << all_errors(job);
    ASSERT_EQ(job.pages.size(), 1u);
    const sp::Page& p = job.pages[0];
    EXPECT_EQ(p.h_dpi(), 600);
    EXPECT_EQ(p.v_dpi(), 600);
    EXPECT_EQ(p.colour, 0x10);
    EXPECT_EQ(p.media_sub, 0x01);
    EXPECT_EQ(p.compression, 0x06);
    EXPECT_EQ(p.direction, 0x00);
    EXPECT_EQ(p.thickness, 2);
    EXPECT_EQ(p.medium, 1);
    EXPECT_EQ((*p.nozzles)[1], 9);
    EXPECT_EQ(p.tray, 1);
    EXPECT_EQ(p.paper_width_90, 744);
    EXPECT_EQ(*p.margins, (std::array<int16_t, 4>{11, 12, -10, 14}));
    EXPECT_TRUE(p.origin_x && p.origin_y && p.form_feed);
}

struct BadStream {
    const char* name;
    std::vector<uint8_t> bytes;
    // A phrase expected somewhere in the joined errors, not a full message.
    const char* error;
};

// One test per BadStream, each expecting the decoder to report the fault in Job::errors.
class MalformedStream : public testing::TestWithParam<BadStream> {};

TEST_P(MalformedStream, IsReported) {
    const sp::Job job = sp::decode_print_stream(GetParam().bytes);
    ASSERT_FALSE(job.ok());
    // Several cases stop short after their fault, without form feed or reset. Searching all the
    // errors lets further ones be reported without failing the case.
    EXPECT_NE(all_errors(job).find(GetParam().error), std::string::npos) << all_errors(job);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedStream,
    testing::Values(
        BadStream{"short_filler", StreamBuilder().job_header(100).reset().b, "filler"},
        BadStream{"no_reset", StreamBuilder().job_header().b, "not ended"},
        BadStream{"unknown_byte", StreamBuilder().job_header().page_header(2, 2, 0x10).bytes({'Q'}).b, "unknown command"},
        BadStream{"page_not_closed", StreamBuilder().job_header().page_header(2, 2, 0x10).reset().b, "no form feed"},
        BadStream{"truncated_feed", StreamBuilder().job_header().page_header(2, 2, 0x10).bytes({'F', 1}).b, "truncated"},
        BadStream{"feed_outside_page", StreamBuilder().job_header().feed(2).reset().b, "outside a page"},
        BadStream{"bytes_after_reset", StreamBuilder().job_header().reset().bytes({0x0C}).b, "after the job"},
        BadStream{"short_pass", StreamBuilder().job_header().page_header(2, 2, 0x00).feed(1200).pass().blank(74).form_feed().reset().b,
                  "raster record expected"},
        BadStream{"bad_pass_header", StreamBuilder().job_header().page_header(2, 2, 0x00).bytes({'i', 0xB2}).b,
                  "pass header"},
        BadStream{"row_length_changes",
                  StreamBuilder().job_header().page_header(2, 2, 0x00).feed(1200).pass().raw({1, 2}).raw({1, 2, 3})
                      .blank(73).form_feed().reset().b,
                  "row is 2 bytes"},
        BadStream{"bad_coded_record",
                  StreamBuilder().job_header().page_header(2, 2, 0x00).feed(1200).pass().coded({0x82, 0}).blank(74)
                      .form_feed().reset().b,
                  "bad coded record"},
        // The page header's paper bounds the planes: A4 (paper 1) at 600 x 150 dpi holds rows of 4994 dots and
        // 1754 rows.
        BadStream{"row_longer_than_the_paper",
                  StreamBuilder().job_header().page_header(2, 0, 0x00).feed(1200).pass().raw(Bytes(625, 0x80))
                      .blank(74).form_feed().reset().b,
                  "record decodes to 625 bytes, longer than a row of the page (624 bytes"},
        BadStream{"dots_below_the_paper",
                  StreamBuilder().job_header().page_header(2, 0, 0x00).feed(1200).pass().raw({0x80}).blank(74)
                      .feed(14024).pass().raw({0x80}).blank(74).form_feed().reset().b,
                  "dots on row 1754, below the page (1754 rows: paper 1 at 150 dpi)"},
        BadStream{"dots_above_page",
                  StreamBuilder().job_header().page_header(2, 2, 0x00).feed(0).pass().raw({0x80}).blank(74)
                      .form_feed().reset().b,
                  "above the page"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- passes and geometry -----------------------------------------------------------------------------------------

TEST(PrintStream, PlainMonoPassLandsOnTheLowerHeadLines) {
    // 600 dpi: one row is 2 feed units. After 1200 units, lower nozzle n prints line 16n + 8, row 8n + 4.
    StreamBuilder s;
    // Feeds add up until the pass, so the two halves put it at 1200 units.
    s.job_header().page_header(2, 2, 0x00).feed(600).feed(600).pass();
    // Records go to nozzles 0, 1 and 2, so rows 4, 12 and 20. The third is word-run data, a
    // literal of two bytes, and 3 + 72 records fill the 75 nozzles.
    s.raw({0x80, 0x01}).blank().coded({0x01, 0x0F, 0xF0}).blank(72);
    s.form_feed().reset();
    const sp::Job job = sp::decode_print_stream(s.b);
    ASSERT_TRUE(job.ok()) << all_errors(job);
    const sp::Page& p = job.pages.at(0);
    ASSERT_EQ(p.passes.size(), 1u);
    EXPECT_EQ(p.passes[0].feed, 1200);
    EXPECT_EQ(p.passes[0].records, 75);
    EXPECT_EQ(p.passes[0].data_records, 2);
    EXPECT_TRUE(p.plain_mono);
    EXPECT_EQ(p.row_bytes, 2u);
    EXPECT_EQ(p.row(sp::kBlack, 4)[0], 0x80);
    EXPECT_EQ(p.row(sp::kBlack, 4)[1], 0x01);
    EXPECT_EQ(p.row(sp::kBlack, 20)[0], 0x0F);
    EXPECT_EQ(p.row(sp::kBlack, 20)[1], 0xF0);
    // Counts up to and including the last row with dots, not the rows that have some: row 20 gives
    // 21.
    EXPECT_EQ(p.inked_rows(), 21u);
    EXPECT_EQ(p.writes[sp::kBlack][12], 1);  // the blank slot between them
    EXPECT_EQ(p.writes[sp::kBlack][5], 0);   // between nozzles
    // The colour planes keep a counter for each row even in plain mono, where nothing is written
    // to them.
    EXPECT_EQ(p.writes[sp::kCyan].size(), p.rows);
    EXPECT_EQ(p.writes[sp::kCyan][4], 0);
}

TEST(PrintStream, ColourSlotsCarryCyanMagentaThenBlackYellow) {
    // 150 dpi: 8 units per row. After 1200 units upper nozzle n prints row 2n, lower nozzle n row 2n + 1.
    StreamBuilder s;
    s.job_header().page_header(2, 0, 0x10).feed(1200).pass();
    s.raw({0xC0}).raw({0x30}).raw({0x0C}).raw({0x03});  // slot 0: C, M; slot 1: K, Y
    s.blank(2).raw({0x01}).blank();  // slot 2 blank; slot 3: K on row 3
    // Eight records are already written, and a colour pass needs 300: 75 nozzles times four
    // colours.
    s.blank(4 * 75 - 8);
    s.form_feed().reset();
    const sp::Job job = sp::decode_print_stream(s.b);
    ASSERT_TRUE(job.ok()) << all_errors(job);
    const sp::Page& p = job.pages.at(0);
    EXPECT_FALSE(p.plain_mono);
    EXPECT_EQ(p.passes.at(0).records, 300);
    EXPECT_EQ(p.row(sp::kCyan, 0)[0], 0xC0);
    EXPECT_EQ(p.row(sp::kMagenta, 0)[0], 0x30);
    EXPECT_EQ(p.row(sp::kBlack, 1)[0], 0x0C);
    EXPECT_EQ(p.row(sp::kYellow, 1)[0], 0x03);
    EXPECT_EQ(p.row(sp::kBlack, 3)[0], 0x01);
    EXPECT_EQ(p.row(sp::kYellow, 3)[0], 0x00);
    // Each pass covers 150 rows: C and M the even ones, K and Y the odd ones.
    const auto c = sp::coverage(p, sp::kCyan, 150);
    // Coverage looks at rows 0 to 149 here. Cyan reached the 75 even ones, blank records included,
    // so the odd ones are missing, starting with row 1.
    EXPECT_EQ(c.missing, 75u);
    EXPECT_EQ(c.first_missing, 1u);
}

TEST(PrintStream, TwoInterleavedPassesCoverEveryRowOnce) {
    StreamBuilder s;
    // The 8 units between the passes are one row at 150 dpi, so the second pass moves the upper
    // head from the even rows to the odd ones. All records are blank, which shows that coverage
    // counts the rows nozzles passed over, not those with dots.
    s.job_header().page_header(2, 0, 0x10).feed(1200).pass().blank(300).feed(8).pass().blank(300);
    s.form_feed().reset();
    const sp::Job job = sp::decode_print_stream(s.b);
    ASSERT_TRUE(job.ok()) << all_errors(job);
    const sp::Page& p = job.pages.at(0);
    for (int k : {sp::kCyan, sp::kMagenta}) {
        const auto c = sp::coverage(p, k, 150);
        EXPECT_EQ(c.missing, 0u);
        EXPECT_EQ(c.repeated, 0u);
    }
    // The lower head is one row further down: its row 0 is never printed, row 150 is.
    const auto k = sp::coverage(p, sp::kBlack, 151);
    EXPECT_EQ(k.missing, 1u);
    EXPECT_EQ(k.first_missing, 0u);
    // A third pass on the same lines with blank records only: rows under two slots are still printed once.
    StreamBuilder blank_again = s;
    blank_again.b.resize(blank_again.b.size() - 3);  // drop form feed and reset
    // With a feed of 0 this pass lies on the lines of the second one, at 1208 units.
    blank_again.feed(0).pass().blank(300).form_feed().reset();
    const sp::Job once = sp::decode_print_stream(blank_again.b);
    ASSERT_TRUE(once.ok()) << all_errors(once);
    EXPECT_EQ(sp::coverage(once.pages[0], sp::kCyan, 150).repeated, 0u);
    // With data in both, the rows are printed twice.
    StreamBuilder twice_s;
    twice_s.job_header().page_header(2, 0, 0x10).feed(1200).pass();
    for (int i = 0; i < 300; ++i) twice_s.raw({0x01});
    twice_s.feed(0).pass();
    for (int i = 0; i < 300; ++i) twice_s.raw({0x02});
    twice_s.form_feed().reset();
    const sp::Job twice = sp::decode_print_stream(twice_s.b);
    ASSERT_TRUE(twice.ok()) << all_errors(twice);
    const auto r = sp::coverage(twice.pages[0], sp::kCyan, 150);
    // Both passes are at 1200 units, so cyan meets the 75 even rows twice, from row 0 on.
    EXPECT_EQ(r.repeated, 75u);
    EXPECT_EQ(r.first_repeated, 0u);
    // 0x01 from the first pass and 0x02 from the second merge to 0x03; the later pass does not
    // replace the earlier one.
    EXPECT_EQ(twice.pages[0].row(sp::kCyan, 0)[0], 0x03);  // both passes' dots are kept
}

TEST(PrintStream, NozzleCommandSetsTheFirstNozzleOfTheSlots) {
    // A pass using the bottom 41 nozzles (first 34): slot n is nozzle 34 + n.
    StreamBuilder s;
    // Nozzles 34 to 74 are 41 records: the one with dots and 40 blanks. A pass of the usual 75
    // would not fit this header.
    s.job_header().page_header(3, 3, 0x00, 34).feed(1200).pass().raw({0xFF}).blank(40).form_feed().reset();
    const sp::Job job = sp::decode_print_stream(s.b);
    ASSERT_TRUE(job.ok()) << all_errors(job);
    const sp::Page& p = job.pages.at(0);
    // 1200 dpi: one unit per row; lower nozzle 34 prints line 1200 + 544 - 1192 = 552.
    EXPECT_EQ(p.inked_rows(), 553u);
    EXPECT_EQ(p.row(sp::kBlack, 552)[0], 0xFF);
}

TEST(PrintStream, ColourChangeInTheBodyChangesTheSlotLayout) {
    StreamBuilder s;
    // Colour 0x30 in the body makes the next pass plain mono with 75 records, although the header
    // said 0x10; 0x31 brings back the 300 of a colour pass. The second pass has no feed before it
    // and is accepted at the same position.
    s.job_header().page_header(2, 2, 0x10).bytes({'I', 0x30}).feed(1200).pass().raw({0xC0}).blank(74);
    s.bytes({'I', 0x31}).pass().blank(300).form_feed().reset();
    const sp::Job job = sp::decode_print_stream(s.b);
    ASSERT_TRUE(job.ok()) << all_errors(job);
    const sp::Page& p = job.pages.at(0);
    EXPECT_EQ(p.colour, 0x10);
    EXPECT_EQ(p.colour_commands, 2);
    EXPECT_EQ(p.bits_per_dot, 2);
    // One byte per row at 2 bits per dot holds four dots.
    EXPECT_EQ(p.dots_per_row(), 4u);
    EXPECT_EQ(p.passes.at(0).records, 75);
    EXPECT_EQ(p.passes.at(1).records, 300);
}

TEST(PrintStream, UncompressedModeTakesTheLengthAsRaw) {
    StreamBuilder s;
    // Written by hand to set M to 0x07. The nozzle range 0 to 0x4A is the full 75, and the
    // commands left out of this header are not required for a valid page.
    s.job_header()
        .bytes({0x1B, 0x7C, 0x01, 0x00, 0x06, 'R', 2, 2, 'I', 0x00, 'M', 0x07, 'P', 0x80, 0, 0x4A})
        .feed(1200)
        .pass()
        .coded({0x12, 0x34})
        .blank(74)
        .form_feed()
        .reset();
    const sp::Job job = sp::decode_print_stream(s.b);
    ASSERT_TRUE(job.ok()) << all_errors(job);
    // As word-run data 0x12 would announce 19 literal bytes and fail. Here both bytes are the row
    // itself, so byte 1 is 0x34.
    EXPECT_EQ(job.pages[0].row(sp::kBlack, 4)[1], 0x34);
}

TEST(PrintStream, PackBitsRecordsWhenAskedFor) {
    StreamBuilder s;
    s.job_header().page_header(2, 2, 0x00).feed(1200).pass().coded({0xFD, 0x07}).blank(74).form_feed().reset();
    sp::DecodeOptions o;
    // The coder comes from the options. Under word-run coding 0xFD would start a 2-byte unit and
    // the single 0x07 would be cut short; as PackBits the record is four bytes of 07.
    o.coder = sp::Coder::PackBits;
    const sp::Job job = sp::decode_print_stream(s.b, o);
    ASSERT_TRUE(job.ok()) << all_errors(job);
    EXPECT_EQ(job.pages[0].row_bytes, 4u);
    EXPECT_EQ(job.pages[0].row(sp::kBlack, 4)[3], 0x07);
}

TEST(PrintStream, ExpectedRowWidthIsChecked) {
    StreamBuilder s;
    s.job_header().page_header(2, 2, 0x00).feed(1200).pass().raw({1, 2, 3}).blank(74).form_feed().reset();
    sp::DecodeOptions o;
    // Fixes the row length in advance, so the very first data record, three bytes long, is already
    // an error. Left unset, the first data record sets the length that later ones must match.
    o.row_bytes = 4;
    const sp::Job job = sp::decode_print_stream(s.b, o);
    EXPECT_FALSE(job.ok());
    EXPECT_NE(all_errors(job).find("row is 4 bytes"), std::string::npos);
}

TEST(PrintStream, ListingNamesEveryCommand) {
    StreamBuilder s;
    s.job_header().page_header(2, 2, 0x10).feed(150).form_feed().reset();
    sp::DecodeOptions o;
    o.keep_listing = true;
    const sp::Job job = sp::decode_print_stream(s.b, o);
    ASSERT_TRUE(job.ok()) << all_errors(job);
    // job header, page header, 12 header commands, feed, form feed, reset
    EXPECT_EQ(job.listing.size(), 17u);
    EXPECT_NE(job.listing[14].find("feed 150"), std::string::npos);
}

TEST(PrintStream, FeedWithoutPassIsABlankPass) {
    // After 1192 units the upper head would print the odd rows; that pass has no dot and is sent as its feed alone.
    StreamBuilder s;
    s.job_header().page_header(2, 0, 0x10).feed(1192).feed(8).pass().blank(300).feed(8).form_feed().reset();
    const sp::Job job = sp::decode_print_stream(s.b);
    ASSERT_TRUE(job.ok()) << all_errors(job);
    const sp::Page& p = job.pages.at(0);
    EXPECT_EQ(p.passes.size(), 1u);
    EXPECT_EQ(p.blank_passes, 2);  // the first feed, and the last one before the form feed
    // The pass at 1200 units covers the even rows 0 to 148 only. Nothing is missing because the
    // feeds sent without a pass count as covering the odd rows, and blank rows met twice are not
    // counted as repeated.
    const auto c = sp::coverage(p, sp::kCyan, 149);
    EXPECT_EQ(c.missing, 0u);
    EXPECT_EQ(c.repeated, 0u);
}
