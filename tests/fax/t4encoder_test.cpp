// The Modified Huffman encoder: exact bit patterns for the small cases, libtiff's decoder as the oracle for the
// rest (random, worst-case and every run length), and the bound on the output area.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "T4Encoder.h"
#include "t4decode.h"

namespace {

constexpr const char* kEOL = "000000000001";

using Line = std::vector<uint8_t>;  // 216 bytes

Line whiteLine() { return Line(kT4LineBytes, 0); }

void setDot(Line& l, uint32_t x, bool black = true) {
    const uint8_t m = static_cast<uint8_t>(0x80u >> (x % 8));
    l[x / 8] = black ? (l[x / 8] | m) : (l[x / 8] & ~m);
}

// Line made of runs, white first.
Line fromRuns(std::initializer_list<uint32_t> runs) {
    Line l = whiteLine();
    uint32_t x = 0;
    bool black = false;
    for (uint32_t r : runs) {
        for (uint32_t i = 0; i < r; ++i) {
            setDot(l, x++, black);
        }
        black = !black;
    }
    EXPECT_EQ(x, kT4LineDots);
    return l;
}

struct Encoded {
    std::vector<uint8_t> bytes;
    bool ok = false;
};

Encoded encode(const std::vector<Line>& lines, int addEOL = 1) {
    std::vector<uint8_t> page;
    for (const Line& l : lines) {
        page.insert(page.end(), l.begin(), l.end());
    }
    const size_t cap = T4MaxPageBytes(kT4LineDots, static_cast<uint32_t>(lines.size()));
    Encoded e;
    e.bytes.assign(cap, 0);
    int32_t size = -1;
    e.ok = RawToG3(kT4LineDots, static_cast<uint32_t>(lines.size()), page.data(), e.bytes.data(), cap, &size, addEOL);
    e.bytes.resize(static_cast<size_t>(size));
    return e;
}

std::string bitString(const std::vector<uint8_t>& b) {
    std::string s;
    for (uint8_t v : b) {
        for (int i = 7; i >= 0; --i) {
            s += ((v >> i) & 1) ? '1' : '0';
        }
    }
    return s;
}

std::string rtc() {
    std::string s;
    for (int i = 0; i < 5; ++i) {
        s += kEOL;
    }
    return s;
}

// The expected bit string padded with zeros to whole bytes.
std::string padded(std::string s) {
    while (s.size() % 8 != 0) {
        s += '0';
    }
    return s;
}

void expectRoundTrip(const std::vector<Line>& lines) {
    const Encoded e = encode(lines);
    ASSERT_TRUE(e.ok);
    t4decode::Page page;
    std::string why;
    ASSERT_TRUE(t4decode::decode_page(e.bytes, &page, &why)) << why;
    ASSERT_EQ(page.lines, lines.size());
    for (size_t y = 0; y < lines.size(); ++y) {
        ASSERT_EQ(0, std::memcmp(&page.bits[y * kT4LineBytes], lines[y].data(), kT4LineBytes)) << "line " << y;
    }
}

TEST(T4Encoder, EmptyPageIsTheSixEOLsOfTheReturnToControl) {
    const Encoded e = encode({});
    ASSERT_TRUE(e.ok);
    EXPECT_EQ(e.bytes, (std::vector<uint8_t>{0x00, 0x10, 0x01, 0x00, 0x10, 0x01, 0x00, 0x10, 0x01}));
}

TEST(T4Encoder, EmptyPageWithoutReturnToControlIsOneEOL) {
    const Encoded e = encode({}, 0);
    ASSERT_TRUE(e.ok);
    EXPECT_EQ(bitString(e.bytes), padded(kEOL));
}

struct LineCase {
    const char* name;
    Line line;
    std::string codes;  // the line's codes between its EOLs
};

class T4ExactLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(T4ExactLine, CodesFollowTheLeadingEOLAndEndWithTheReturnToControl) {
    const LineCase& c = GetParam();
    const Encoded e = encode({c.line});
    ASSERT_TRUE(e.ok);
    EXPECT_EQ(bitString(e.bytes), padded(std::string(kEOL) + c.codes + kEOL + rtc()));
}

Line blackFirstDot() {
    Line l = whiteLine();
    setDot(l, 0);
    return l;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, T4ExactLine,
    ::testing::Values(
        // make-up 1728, terminating 0
        LineCase{"AllWhite", whiteLine(), "010011011" "00110101"},
        // white 0, black 1, white 1727 = make-up 1664 + 63
        LineCase{"StartsBlack", blackFirstDot(), "00110101" "010" "011000" "00110100"},
        // white 2 (0111) straight after the leading EOL
        LineCase{"WhiteRunOfTwo", fromRuns({2, 1, 1725}), "0111" "010" "011000" "00110010"},
        // 63 is a terminating code alone; 64 is make-up 64 then terminating 0
        LineCase{"Runs63And64", fromRuns({63, 64, 1601}),
                 "00110100" "0000001111" "0000110111" "010011010" "000111"},
        // black from dot 1 to the end: black 1727 = make-up 1664 + 63 (ends in a mixed first byte)
        LineCase{"BlackToEndFromMixedByte", fromRuns({1, 1727}),
                 "000111" "0000001100100" "000001100111"},
        // black from dot 8 to the end: whole bytes
        LineCase{"BlackToEndWholeBytes", fromRuns({8, 1720}), "10011" "0000001100100" "000000101000"},
        // an all-black line: white 0, black make-up 1728, black terminating 0
        LineCase{"AllBlack", fromRuns({0, 1728}), "00110101" "0000001100101" "0000110111"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(T4Encoder, EveryRunLengthRoundTripsThroughLibtiff) {
    // For each n: a white run of n, then black to the end; and a black run of n after one white dot.
    std::vector<Line> lines;
    for (uint32_t n = 0; n <= kT4LineDots; ++n) {
        Line l = whiteLine();
        for (uint32_t x = n; x < kT4LineDots; ++x) {
            setDot(l, x);
        }
        lines.push_back(l);
        if (n >= 1 && n < kT4LineDots) {
            Line b = whiteLine();
            for (uint32_t x = 1; x <= n; ++x) {
                setDot(b, x);
            }
            lines.push_back(b);
        }
    }
    expectRoundTrip(lines);
}

TEST(T4Encoder, RandomPagesRoundTripThroughLibtiff) {
    std::mt19937 rng(1234);
    for (double density : {0.02, 0.3, 0.5, 0.9}) {
        std::bernoulli_distribution dot(density);
        std::vector<Line> lines;
        for (int y = 0; y < 60; ++y) {
            Line l = whiteLine();
            for (uint32_t x = 0; x < kT4LineDots; ++x) {
                if (dot(rng)) {
                    setDot(l, x);
                }
            }
            lines.push_back(l);
        }
        // Lines of long random runs too.
        std::uniform_int_distribution<uint32_t> runLen(0, 300);
        for (int y = 0; y < 60; ++y) {
            Line l = whiteLine();
            uint32_t x = 0;
            bool black = false;
            while (x < kT4LineDots) {
                const uint32_t r = runLen(rng);
                for (uint32_t i = 0; i < r && x < kT4LineDots; ++i) {
                    setDot(l, x++, black);
                }
                black = !black;
            }
            lines.push_back(l);
        }
        expectRoundTrip(lines);
    }
}

// Alternating single dots: the most bits a line can take.
Line alternating(bool blackFirst) {
    Line l = whiteLine();
    for (uint32_t x = blackFirst ? 0 : 1; x < kT4LineDots; x += 2) {
        setDot(l, x);
    }
    return l;
}

TEST(T4Encoder, WorstCaseLinesRoundTripAndFitTheBound) {
    const std::vector<Line> lines(50, alternating(true));
    const Encoded e = encode(lines);
    ASSERT_TRUE(e.ok);
    // white 0, 864 black and 863 white runs of 1, white 1, and the EOL: 7796 bits.
    EXPECT_EQ(e.bytes.size(), (12 + 50 * 7796 + 60 + 7) / 8);
    EXPECT_LE(e.bytes.size(), T4MaxPageBytes(kT4LineDots, 50));
    expectRoundTrip(lines);
    expectRoundTrip({alternating(false), alternating(true), whiteLine()});
}

TEST(T4Encoder, StopsAtTheEndOfTheOutputAreaWithoutWritingPastIt) {
    const std::vector<Line> lines(3, alternating(true));
    std::vector<uint8_t> page;
    for (const Line& l : lines) {
        page.insert(page.end(), l.begin(), l.end());
    }
    const Encoded full = encode(lines);
    ASSERT_TRUE(full.ok);
    for (size_t cap : {size_t{0}, size_t{1}, size_t{500}, full.bytes.size() - 1}) {
        // The area is followed by guard bytes that must stay as they are (and ASan sees the heap block's end).
        std::vector<uint8_t> area(cap + 16, 0xA5);
        std::fill(area.begin(), area.begin() + cap, 0);
        int32_t size = -1;
        EXPECT_FALSE(RawToG3(kT4LineDots, 3, page.data(), area.data(), cap, &size, 1)) << cap;
        EXPECT_LE(static_cast<size_t>(size), cap);
        for (size_t i = cap; i < area.size(); ++i) {
            ASSERT_EQ(area[i], 0xA5) << "byte " << i << " written with an area of " << cap;
        }
        // What was completed is the start of the full encoding.
        EXPECT_EQ(0, std::memcmp(area.data(), full.bytes.data(), static_cast<size_t>(size)));
    }
    int32_t size = -1;
    std::vector<uint8_t> exact(full.bytes.size(), 0);
    EXPECT_TRUE(RawToG3(kT4LineDots, 3, page.data(), exact.data(), exact.size(), &size, 1));
    EXPECT_EQ(exact, full.bytes);
}

TEST(T4Encoder, OtherWidthsAreRefused) {
    std::vector<uint8_t> area(64, 0);
    int32_t size = -1;
    Line l = whiteLine();
    EXPECT_FALSE(RawToG3(1727, 1, l.data(), area.data(), area.size(), &size, 1));
    EXPECT_EQ(size, 0);
}

TEST(T4Encoder, DirtyOutputAreaGivesTheSameCodes) {
    const std::vector<Line> lines{fromRuns({5, 7, 1716}), alternating(false)};
    std::vector<uint8_t> page;
    for (const Line& l : lines) {
        page.insert(page.end(), l.begin(), l.end());
    }
    const Encoded clean = encode(lines);
    std::vector<uint8_t> dirty(clean.bytes.size(), 0xFF);
    int32_t size = -1;
    ASSERT_TRUE(RawToG3(kT4LineDots, 2, page.data(), dirty.data(), dirty.size(), &size, 1));
    EXPECT_EQ(dirty, clean.bytes);
}

TEST(T4RunLength, RunsEndAtTheOtherColourOrAtTheLineEnd) {
    // Two lines: white 10, black 6 (ends on a byte boundary), white to the end; then all black.
    std::vector<uint8_t> page = fromRuns({10, 6, 1712});
    const Line black = fromRuns({0, 1728});
    page.insert(page.end(), black.begin(), black.end());
    uint32_t bytes = 0;
    int bits = 0;
    EXPECT_EQ(get_run_length(page.data(), kT4White, &bytes, &bits), 10u);
    EXPECT_EQ(bytes, 1u);
    EXPECT_EQ(bits, 2);
    EXPECT_EQ(get_run_length(page.data(), kT4Black, &bytes, &bits), 6u);
    EXPECT_EQ(bytes, 2u);
    EXPECT_EQ(bits, 0);
    EXPECT_EQ(get_run_length(page.data(), kT4White, &bytes, &bits), 1712u);
    EXPECT_EQ(bytes, 215u);  // left on the line's last byte, bit 0
    EXPECT_EQ(bits, 0);
    bytes = 216;
    EXPECT_EQ(get_run_length(page.data(), kT4White, &bytes, &bits), 0u);
    EXPECT_EQ(get_run_length(page.data(), kT4Black, &bytes, &bits), 1728u);
    EXPECT_EQ(bytes, 431u);
}

TEST(T4WriteMem, CountsTheBytesItCompletes) {
    std::vector<uint8_t> out(4, 0);
    uint16_t wbits = 0;
    EXPECT_EQ(WriteMem(out.data(), out.size(), kT4White, 0, &wbits), 1);  // 8 bits: one full byte
    EXPECT_EQ(wbits, 0);
    EXPECT_EQ(out[0], 0x35);
    EXPECT_EQ(WriteMem(out.data() + 1, 3, kT4Black, 2, &wbits), 0);  // 2 bits
    EXPECT_EQ(wbits, 2);
    EXPECT_EQ(WriteMem(out.data() + 1, 3, kT4Black, 512, &wbits), 1);  // 13 bits from bit 2: 15 bits
    EXPECT_EQ(wbits, 7);
    EXPECT_EQ(bitString(out).substr(8, 15), "11" "0000001101100");
    // A code that would run past the room is refused and writes nothing.
    std::vector<uint8_t> small(1, 0);
    wbits = 4;
    EXPECT_EQ(WriteMem(small.data(), small.size(), kT4White, 0, &wbits), -1);
    EXPECT_EQ(wbits, 4);
    EXPECT_EQ(small[0], 0);
}

// Codes of one colour (with the EOL) must form a prefix-free set, or no decoder could tell them apart.
TEST(T4Tables, CodesOfEachColourArePrefixFree) {
    for (int colour : {0, 1}) {
        std::vector<std::string> codes;
        auto add = [&](const T4Code& c) {
            std::string s;
            const int len = c.len + 8;
            const uint32_t v = c.code >> 8;
            for (int i = len - 1; i >= 0; --i) {
                s += ((v >> i) & 1) ? '1' : '0';
            }
            codes.push_back(s);
        };
        for (int i = 0; i < 64; ++i) {
            add(colour == 0 ? white_table[i] : black_table[i]);
        }
        for (int i = 0; i < 40; ++i) {
            add(colour == 0 ? white_tablee[i] : black_tablee[i]);
        }
        codes.push_back(kEOL);
        for (size_t a = 0; a < codes.size(); ++a) {
            if (a + 1 < codes.size()) {  // no code but the EOL holds eleven 0 bits in a row
                EXPECT_EQ(codes[a].find("00000000000"), std::string::npos) << "code " << a;
            }
            for (size_t b = 0; b < codes.size(); ++b) {
                if (a != b) {
                    EXPECT_NE(codes[b].rfind(codes[a], 0), 0u) << colour << ": " << codes[a] << " / " << codes[b];
                }
            }
        }
    }
    // The two examples of the stored form.
    EXPECT_EQ(white_table[0].len, 0);
    EXPECT_EQ(white_table[0].code, 0x3500u);
    EXPECT_EQ(black_table[2].len, -6);
    EXPECT_EQ(black_table[2].code, 0x300u);
}

// The extended make-up codes (1792 to 2560) are never needed on a 1728-dot line; lines 5120 dots wide, coded run by
// run, check them and the 2560 repetition of Encode against libtiff.
TEST(T4Tables, ExtendedMakeUpCodesDecodeWithLibtiff) {
    constexpr uint32_t kWidth = 5120;
    std::vector<uint32_t> firstRuns;
    for (uint32_t m = 1792; m <= 2560; m += 64) {
        firstRuns.push_back(m);
        firstRuns.push_back(m + 37);
    }
    firstRuns.push_back(2560 + 2560 - 1);  // make-up 2560, make-up 2496, terminating 63
    std::vector<uint8_t> out(firstRuns.size() * 2 * 16 + 64, 0);
    int32_t size = 0;
    uint16_t wbits = 0;
    ASSERT_TRUE(putEOL(out.data(), out.size(), &size, &wbits));
    for (int colour : {kT4White, kT4Black}) {
        for (uint32_t r : firstRuns) {
            // colour first: a black-first line starts with an empty white run
            if (colour == kT4Black) {
                ASSERT_TRUE(Encode(out.data(), out.size(), &size, kT4White, 0, &wbits));
            }
            ASSERT_TRUE(Encode(out.data(), out.size(), &size, colour, r, &wbits));
            ASSERT_TRUE(Encode(out.data(), out.size(), &size, colour == kT4White ? kT4Black : kT4White, kWidth - r,
                               &wbits));
            ASSERT_TRUE(putEOL(out.data(), out.size(), &size, &wbits));
        }
    }
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(putEOL(out.data(), out.size(), &size, &wbits));
    }
    out.resize(static_cast<size_t>(size) + (wbits != 0));
    t4decode::Page page;
    std::string why;
    ASSERT_TRUE(t4decode::decode_page(out, &page, &why, kWidth)) << why;
    ASSERT_EQ(page.lines, 2 * firstRuns.size());
    for (uint32_t y = 0; y < page.lines; ++y) {
        const bool blackFirst = y >= firstRuns.size();
        const uint32_t r = firstRuns[y % firstRuns.size()];
        for (uint32_t x : {0u, r - 1, r, kWidth - 1}) {
            EXPECT_EQ(page.black(x, y), (x < r) == blackFirst) << "line " << y << " dot " << x;
        }
    }
}

}  // namespace
