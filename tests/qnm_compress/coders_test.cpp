// The row coders: the word-run format and PackBits, checked against the worked examples and against independent
// decoders (a word-run decoder written from the format's description, libtiff's PackBits codec).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "compress.h"
#include "tiff_packbits.h"
#include "wordrun_decoder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Repeat(const Bytes& unit, std::size_t times) {
    Bytes out;
    for (std::size_t i = 0; i < times; ++i) out.insert(out.end(), unit.begin(), unit.end());
    return out;
}

// Codes with a guard zone behind the output and checks that nothing past the returned length was written.
Bytes WordRun(Bytes row) {
    // Coded rows may grow to 4/3 of the row plus four bytes, so this size leaves a guard zone
    // behind every accepted result. Rows must stay below 65536 bytes to fit the WORD length.
    Bytes out(row.size() * 2 + 64, 0xEE);
    const WORD n = advtiffCompress(out.data(), row.data(), static_cast<WORD>(row.size()));
    for (std::size_t i = n; i < out.size(); ++i) EXPECT_EQ(out[i], 0xEE) << "written past the coded length at " << i;
    out.resize(n);
    return out;
}

// len goes in as the row length and comes back as the coded length, which the return value has to
// match. Both entry points share the same guard check.
Bytes PackBits(Bytes row, bool mirrored = false) {
    Bytes out(row.size() * 2 + 64, 0xEE);
    WORD len = static_cast<WORD>(row.size());
    const WORD r = mirrored ? tiffCompMirror(out.data(), row.data(), &len) : tiffComp(out.data(), row.data(), &len);
    EXPECT_EQ(r, len);
    for (std::size_t i = len; i < out.size(); ++i) EXPECT_EQ(out[i], 0xEE) << "written past the coded length at " << i;
    out.resize(len);
    return out;
}

// Byte order and bit order are both reversed, so 01 02 becomes 40 80. It does not use the core's
// tables, which makes it an independent expectation for the mirrored coder.
Bytes Mirrored(const Bytes& row) {
    Bytes out(row.rbegin(), row.rend());
    for (auto& b : out) {
        std::uint8_t r = 0;
        for (int i = 0; i < 8; ++i)
            if (b & (1 << i)) r |= static_cast<std::uint8_t>(0x80 >> i);
        b = r;
    }
    return out;
}

struct Vector {
    const char* name;
    Bytes in;
    Bytes out;
};

TEST(WordRun, WorkedExamples) {
    // 1350 zeros are ten groups FF 00 00 00 00, each 32 four-byte units (1280 bytes), then FD 00
    // 00 for 32 pairs (64), 8C 00 for four bytes and 84 00 for two: 1280 + 64 + 4 + 2 = 1350.
    Bytes zeros1350 = Repeat({0, 0, 0, 0, 0}, 10);
    for (int i = 0; i < 10; ++i) zeros1350[static_cast<std::size_t>(i) * 5] = 0xFF;
    zeros1350.insert(zeros1350.end(), {0xFD, 0, 0, 0x8C, 0, 0x84, 0});
    // A header from 0x80 up holds the count less one in bits 2 to 6 and the unit size in the low
    // two bits: 0 for one byte, 1 for two, 3 for four. So 9C is 8 single bytes, 95 is 6 pairs and
    // 8B is 3 four-byte units. A header below 0x80 starts a literal of header + 1 bytes. The tail
    // is coded apart from the run before it, so twelve zeros give 8 + 4 and not one run of 12.
    const std::vector<Vector> cases = {
        {"one byte", {0x12}, {0x00, 0x12}},
        {"two bytes", {0x12, 0x34}, {0x01, 0x12, 0x34}},
        {"three bytes", {0x61, 0x62, 0x63}, {0x02, 0x61, 0x62, 0x63}},
        {"four equal", {7, 7, 7, 7}, {0x8C, 0x07}},
        {"pair at the end", {1, 2, 3, 3}, {0x01, 0x01, 0x02, 0x84, 0x03}},
        {"nine zeros", Bytes(9, 0), {0x9C, 0, 0, 0}},
        {"twelve zeros", Bytes(12, 0), {0x9C, 0, 0x8C, 0}},
        {"sixteen zeros", Bytes(16, 0), {0xAC, 0, 0x8C, 0}},
        {"1350 zeros", Bytes(1350, 0), zeros1350},
        {"AA 55 x8", Repeat({0xAA, 0x55}, 8), {0x95, 0xAA, 0x55, 0x03, 0xAA, 0x55, 0xAA, 0x55}},
        {"12 34 x5", Repeat({0x12, 0x34}, 5), {0x8D, 0x12, 0x34, 0x01, 0x12, 0x34}},
        {"01 02 03 04 x4", Repeat({1, 2, 3, 4}, 4), {0x8B, 1, 2, 3, 4, 0x03, 1, 2, 3, 4}},
    };
    for (const auto& c : cases) EXPECT_EQ(WordRun(c.in), c.out) << c.name;
}

TEST(WordRun, PatternThatGrowsCodesAboutAThirdLonger) {
    // Each 1 2 2 turns into 00 01 84 02, a one-byte literal and a run of two, so 900 groups cost
    // 3600 bytes. Neighbouring four-byte units differ, which rules out the wider repeats.
    const Bytes row = Repeat({1, 2, 2}, 900);  // 2700 bytes
    const Bytes coded = WordRun(row);
    EXPECT_GT(coded.size(), row.size());
    EXPECT_EQ(coded.size(), 3600u);
    EXPECT_EQ(qnmtest::DecodeWordRun(coded), row);
}

// Rows of many shapes: every one decodes back to itself, and the coding stays within the worst case.
TEST(WordRun, RoundTripsThroughAnIndependentDecoder) {
    std::mt19937 rng(1234);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    for (int trial = 0; trial < 3000; ++trial) {
        // The first 200 rows are 1 to 40 bytes long, so the rules for the tail of a row are met
        // often; later rows reach 2700.
        const std::size_t len = 1 + static_cast<std::size_t>(pick(trial < 200 ? 40 : 2700));
        Bytes row;
        while (row.size() < len) {
            switch (pick(7)) {
                case 0:  // random noise
                    for (int i = pick(20); i >= 0; --i) row.push_back(static_cast<std::uint8_t>(rng()));
                    break;
                case 1:  // a run of one byte
                    row.insert(row.end(), static_cast<std::size_t>(1 + pick(300)), static_cast<std::uint8_t>(pick(3)));
                    break;
                case 2: {  // repeated 2-byte unit
                    Bytes u = {static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng())};
                    auto r = Repeat(u, static_cast<std::size_t>(1 + pick(80)));
                    row.insert(row.end(), r.begin(), r.end());
                    break;
                }
                case 3: {  // repeated 4-byte unit
                    Bytes u = {static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng()),
                               static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng())};
                    auto r = Repeat(u, static_cast<std::size_t>(1 + pick(60)));
                    row.insert(row.end(), r.begin(), r.end());
                    break;
                }
                case 4:  // sparse dots
                    for (int i = pick(40); i >= 0; --i) row.push_back(pick(8) == 0 ? static_cast<std::uint8_t>(rng()) : 0);
                    break;
                case 5:  // pairs
                    for (int i = pick(10); i >= 0; --i) row.insert(row.end(), 2, static_cast<std::uint8_t>(rng()));
                    break;
                default: {  // x y y
                    auto r = Repeat({1, 2, 2}, static_cast<std::size_t>(1 + pick(30)));
                    row.insert(row.end(), r.begin(), r.end());
                    break;
                }
            }
        }
        // The last piece can overshoot len; cutting it lets rows end in the middle of a run or
        // unit.
        row.resize(len);
        const Bytes coded = WordRun(row);
        // 4/3 is the growth of the 1 2 2 pattern, and the extra 4 covers short rows, where one
        // byte already codes to two. 2700 bytes may take 3604.
        ASSERT_LE(coded.size(), row.size() * 4 / 3 + 4) << "trial " << trial;
        const auto decoded = qnmtest::DecodeWordRun(coded);
        ASSERT_TRUE(decoded.has_value()) << "trial " << trial;
        ASSERT_EQ(*decoded, row) << "trial " << trial;
    }
}

TEST(WordRun, BoundedFormStopsAtItsLimit) {
    const Bytes row = Repeat({1, 2, 2}, 900);
    Bytes out(4000, 0xEE);
    // The row needs 3600 bytes, so a limit of 2700 overflows. The coder reports that as limit plus
    // one and leaves the bytes from 2700 on untouched.
    EXPECT_EQ(advtiffCompressBounded(out.data(), 2700, row.data(), 2700), 2701u);
    for (std::size_t i = 2700; i < out.size(); ++i) ASSERT_EQ(out[i], 0xEE);
    // A limit equal to the coded length is enough: 3600 is a real length here, while 3601 would
    // mean overflow.
    EXPECT_EQ(advtiffCompressBounded(out.data(), 3600, row.data(), 2700), 3600u);
    EXPECT_EQ(qnmtest::DecodeWordRun({out.data(), 3600}), row);
}

TEST(PackBits, WorkedExamples) {
    // A run header is one minus the run length as a signed byte: 81 is -127 for 128 bytes, BB is
    // -69 for 70, and 10 x 128 + 70 = 1350.
    Bytes zeros1350;
    for (int i = 0; i < 10; ++i) zeros1350.insert(zeros1350.end(), {0x81, 0x00});
    zeros1350.insert(zeros1350.end(), {0xBB, 0x00});
    // A run needs three equal bytes, so the pair at the end stays in the literal, unlike in the
    // word-run format.
    const std::vector<Vector> cases = {
        {"four equal", {7, 7, 7, 7}, {0xFD, 0x07}},
        {"pair at the end", {1, 2, 3, 3}, {0x03, 1, 2, 3, 3}},
        {"1350 zeros", Bytes(1350, 0), zeros1350},
        {"one byte", {0x12}, {0x00, 0x12}},
    };
    for (const auto& c : cases) EXPECT_EQ(PackBits(c.in), c.out) << c.name;

    // No two neighbours are equal, so the coding is all literals: 21 of 127 bytes and one of 33,
    // with 22 headers, give 2722.
    Bytes distinct(2700);
    for (std::size_t i = 0; i < distinct.size(); ++i) distinct[i] = static_cast<std::uint8_t>(i % 251);
    EXPECT_EQ(PackBits(distinct).size(), 2722u);
}

TEST(PackBits, MirroredWorkedExamples) {
    EXPECT_EQ(PackBits({0x01}, true), (Bytes{0x00, 0x80}));
    EXPECT_EQ(PackBits({0x01, 0x02}, true), (Bytes{0x01, 0x40, 0x80}));
}

// libtiff's decoder gives back every row; the coder keeps literals to 127 bytes and never writes the 0x80 header;
// the mirrored coder equals the plain coder of the mirrored row.
TEST(PackBits, DecodesWithLibtiff) {
    std::mt19937 rng(99);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    for (int trial = 0; trial < 400; ++trial) {
        const std::size_t len = 1 + static_cast<std::size_t>(pick(trial < 100 ? 12 : 2700));
        Bytes row;
        while (row.size() < len) {
            if (pick(3) == 0)
                row.insert(row.end(), static_cast<std::size_t>(1 + pick(300)), static_cast<std::uint8_t>(pick(4)));
            else
                for (int i = pick(200); i >= 0; --i) row.push_back(static_cast<std::uint8_t>(pick(4) ? rng() : 0));
        }
        row.resize(len);
        const Bytes coded = PackBits(row);
        ASSERT_LE(coded.size(), row.size() + row.size() / 127 + 2);
        // Steps from header to header: a literal header h is followed by h + 1 data bytes, a run
        // header by a single one.
        for (std::size_t i = 0; i < coded.size();) {
            const std::uint8_t h = coded[i];
            ASSERT_NE(h, 0x80) << "trial " << trial;
            if (h < 0x80) {
                ASSERT_LE(h, 126) << "literal longer than 127 bytes";
            }
            i += h < 0x80 ? std::size_t{h} + 2 : 2;
        }
        std::string diag;
        const auto decoded = qnmtest::MemTiff::DecodePackBits(coded, row.size(), &diag);
        ASSERT_TRUE(decoded.has_value()) << "trial " << trial << ": " << diag;
        ASSERT_EQ(*decoded, row) << "trial " << trial;

        const Bytes mirror = PackBits(row, true);
        ASSERT_EQ(mirror, PackBits(Mirrored(row))) << "trial " << trial;
        const auto md = qnmtest::MemTiff::DecodePackBits(mirror, row.size(), &diag);
        ASSERT_TRUE(md.has_value()) << diag;
        ASSERT_EQ(*md, Mirrored(row));
    }
}

TEST(PackBits, BoundedFormStopsAtItsLimit) {
    Bytes distinct(300);
    // Values wrap after 255 but neighbours still differ, so the row needs three literals (127, 127
    // and 46 bytes) and 303 bytes in all, more than the limit of 300.
    for (std::size_t i = 0; i < distinct.size(); ++i) distinct[i] = static_cast<std::uint8_t>(i);
    Bytes out(400, 0xEE);
    EXPECT_EQ(tiffCompBounded(out.data(), 300, distinct.data(), 300, false), 301u);
    for (std::size_t i = 300; i < out.size(); ++i) ASSERT_EQ(out[i], 0xEE);
}

// The result is a count, not an index: zeros before the last non-zero byte are included, and a
// length of 0 gives 0.
TEST(Cutright, CountsUpToTheLastNonZeroByte) {
    Bytes a = {0, 5, 0, 0};
    EXPECT_EQ(cutright(a.data(), 4), 2);
    Bytes z(4, 0);
    EXPECT_EQ(cutright(z.data(), 4), 0);
    Bytes full = {1, 0, 0, 9};
    EXPECT_EQ(cutright(full.data(), 4), 4);
    EXPECT_EQ(cutright(full.data(), 0), 0);
}

// The bit-order and stretch tables, each against its rule.
TEST(Tables, FollowTheirRules) {
    for (int v = 0; v < 256; ++v) {
        int bits[8];
        for (int i = 0; i < 8; ++i) bits[i] = (v >> (7 - i)) & 1;  // leftmost dot first
        int mirror = 0;
        for (int i = 0; i < 8; ++i) mirror |= bits[7 - i] << (7 - i);
        EXPECT_EQ(mirrorTbl[static_cast<std::size_t>(v)], mirror) << v;

        int pairs = 0;
        // Pairs change places while the two bits inside a pair keep their order: 1B (pairs 0 1 2
        // 3) becomes E4 (pairs 3 2 1 0).
        for (int g = 0; g < 4; ++g) pairs |= ((v >> (6 - 2 * g)) & 3) << (2 * g);
        EXPECT_EQ(mltimirrorTbl[static_cast<std::size_t>(v)], pairs) << v;

        // Output bytes in order, lowest table byte first; their dots, leftmost first, repeat each source dot.
        const WORD x2 = stretchX2Tbl[static_cast<std::size_t>(v)];
        // Shifts keep the check independent of the host's byte order. For v = 0x80 the first two
        // dots are set, so the first byte is C0 and the word is 0x00C0.
        const std::uint8_t out2[2] = {static_cast<std::uint8_t>(x2), static_cast<std::uint8_t>(x2 >> 8)};
        for (int d = 0; d < 16; ++d) EXPECT_EQ((out2[d / 8] >> (7 - d % 8)) & 1, bits[d / 2]) << v;
        const DWORD x4 = stretchX4Tbl[static_cast<std::size_t>(v)];
        for (int d = 0; d < 32; ++d) EXPECT_EQ((((x4 >> (8 * (d / 8))) & 0xFF) >> (7 - d % 8)) & 1, bits[d / 4]) << v;
    }
}

}  // namespace
