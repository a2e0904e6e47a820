// Raster records: blank, coded, raw fallback, uncompressed and mirrored rows, dot stretching, and the pass-buffer
// primitives.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include "compress.h"
#include "sendbuf.h"
#include "tiff_packbits.h"
#include "wordrun_decoder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Repeat(const Bytes& unit, std::size_t times) {
    Bytes out;
    for (std::size_t i = 0; i < times; ++i) out.insert(out.end(), unit.begin(), unit.end());
    return out;
}

std::uint8_t Reverse1(std::uint8_t b) {
    std::uint8_t r = 0;
    for (int i = 0; i < 8; ++i)
        if (b & (1 << i)) r |= static_cast<std::uint8_t>(0x80 >> i);
    return r;
}
// The two bits of a dot keep their order: 1B becomes E4, where Reverse1 gives D8.
std::uint8_t Reverse2(std::uint8_t b) {
    return static_cast<std::uint8_t>(((b & 3) << 6) | ((b & 0xC) << 2) | ((b & 0x30) >> 2) | ((b & 0xC0) >> 6));
}
Bytes Mirror(const Bytes& row, bool twoBitDots) {
    Bytes out(row.rbegin(), row.rend());
    for (auto& b : out) b = twoBitDots ? Reverse2(b) : Reverse1(b);
    return out;
}

// One pass buffer and the band buffers a record is built with.
struct RecordRig {
    std::unique_ptr<INTERINFO> ii = std::make_unique<INTERINFO>();
    Bytes comp = Bytes(PASS_COMPBUF_SIZE);
    Bytes stret = Bytes(PASS_STRETBUF_SIZE);
    Bytes pass = Bytes(64 * 1024);
    SENDBUF buf{};

    // As the tests use them, compMode 0 stores rows uncompressed, 1 codes with PackBits and 2 with
    // word runs. interMode 0x101 and 0x103 stretch two and four times, 0x300 leaves the width
    // alone, and bit 0x2000 marks two-bit dots. The raw pointers lead into the rig's own vectors,
    // which must not be resized afterwards.
    explicit RecordRig(WORD interMode = 0x300, char compMode = 2, BOOL mirror = 0, BOOL skip = 1) {
        ii->interMode = interMode;
        ii->compMode = compMode;
        ii->mirrorMode = mirror;
        ii->skipFlg = skip;
        ii->compBuf = comp.data();
        ii->stretBuf0 = stret.data();
        buf.sendData1 = buf.saveData1 = pass.data();
    }
    Bytes Record(Bytes row) {
        // Rewinding starts each record at the front of the pass buffer, so a rig can be reused and
        // the bytes from sendData1 to saveData1 are this record alone.
        buf.saveData1 = buf.sendData1;
        saveSendDataBinary(&buf, row.data(), static_cast<WORD>(row.size()), ii.get());
        EXPECT_EQ(buf.writeRasNum, 0) << "records do not count slots";
        return Bytes(buf.sendData1, buf.saveData1);
    }
};

// The row a word-run record carries (coded or raw), or nothing for a malformed record.
std::optional<Bytes> RowOf(const Bytes& rec) {
    if (rec.size() < 3 || rec[0] != 'G') return std::nullopt;
    // The length is stored low byte first. Its top bit marks a raw row and the other 15 bits count
    // the bytes that follow: 8C 8A is 0x8A8C, a raw row of 0x0A8C = 2700 bytes.
    const std::size_t L = rec[1] | (rec[2] << 8);
    const std::size_t n = L & 0x7FFF;
    if (rec.size() != n + 3) return std::nullopt;
    if (L & 0x8000) return Bytes(rec.begin() + 3, rec.end());
    return qnmtest::DecodeWordRun({rec.data() + 3, n});
}

Bytes Header(std::size_t len) { return {'G', static_cast<std::uint8_t>(len & 0xFF), static_cast<std::uint8_t>(len >> 8)}; }
Bytes Cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(Record, BlankRowsAreOneByte) {
    RecordRig rig;
    EXPECT_EQ(rig.Record(Bytes(1350, 0)), Bytes{'Z'});
    RecordRig noInk(0x300, 2, 0, /*skip*/ 0);
    EXPECT_EQ(noInk.Record({1, 2, 3}), Bytes{'Z'}) << "a chunk without ink files blank records";
}

TEST(Record, CodedRowKeepsItsTrailingZeros) {
    RecordRig rig;
    Bytes row(64, 0);
    // The 60 zeros behind the single inked byte have to come back from the decoder as well.
    row[3] = 0x40;
    const Bytes rec = rig.Record(row);
    ASSERT_EQ(rec[0], 'G');
    const std::size_t L = rec[1] | (rec[2] << 8);
    ASSERT_LT(L, 0x8000u);
    ASSERT_EQ(rec.size(), L + 3);
    EXPECT_EQ(qnmtest::DecodeWordRun({rec.data() + 3, L}), row);
}

TEST(Record, LongerCodingFallsBackToRaw) {
    const Bytes row = Repeat({1, 2, 2}, 900);
    RecordRig rig;
    const Bytes rec = rig.Record(row);
    EXPECT_EQ(rec, Cat({'G', 0x8C, 0x8A}, row));

    RecordRig packbits(0x300, 1);
    Bytes distinct(2700);
    // Without equal neighbours, 2700 bytes need 22 literals and 2722 bytes, so the PackBits form
    // is longer than the row and gives way to it.
    for (std::size_t i = 0; i < distinct.size(); ++i) distinct[i] = static_cast<std::uint8_t>(1 + i % 250);
    EXPECT_EQ(packbits.Record(distinct), Cat({'G', 0x8C, 0x8A}, distinct));
}

TEST(Record, CodingNoLongerThanTheRowIsKept) {
    RecordRig rig;
    EXPECT_EQ(rig.Record({0x12}), (Bytes{'G', 0x01, 0x80, 0x12})) << "00 12 is longer than the row: raw";
    EXPECT_EQ(rig.Record({0x05, 0x05}), (Bytes{'G', 0x02, 0x00, 0x84, 0x05})) << "equal length keeps the coding";
    EXPECT_EQ(rig.Record(Bytes(8, 0x33)), (Bytes{'G', 0x02, 0x00, 0x9C, 0x33}));
}

TEST(Record, UncompressedRows) {
    RecordRig rig(0x300, 0);
    const Bytes row = {0, 0, 9, 0};
    // In this mode the raw bit stays clear, unlike in the fallback for a coding that grew, where
    // the same row length would carry 0x8000.
    EXPECT_EQ(rig.Record(row), Cat(Header(4), row));
    RecordRig mirrored(0x300, 0, 1);
    EXPECT_EQ(mirrored.Record({0x01, 0x80, 0x03}), (Bytes{'G', 3, 0, 0xC0, 0x01, 0x80}));
}

TEST(Record, PackBitsRowsDecodeWithLibtiff) {
    RecordRig rig(0x300, 1);
    Bytes row(300, 0);
    // Lone inked bytes with six zeros between them keep the coding shorter than the row, so the
    // record is coded and not raw.
    for (std::size_t i = 0; i < row.size(); i += 7) row[i] = static_cast<std::uint8_t>(i);
    const Bytes rec = rig.Record(row);
    ASSERT_EQ(rec[0], 'G');
    const std::size_t L = rec[1] | (rec[2] << 8);
    ASSERT_LT(L, 0x8000u);
    EXPECT_EQ(qnmtest::MemTiff::DecodePackBits({rec.data() + 3, L}, row.size(), nullptr), row);

    RecordRig mirrored(0x300, 1, 1);
    const Bytes mrec = mirrored.Record(row);
    const std::size_t ML = mrec[1] | (mrec[2] << 8);
    ASSERT_LT(ML, 0x8000u);
    EXPECT_EQ(qnmtest::MemTiff::DecodePackBits({mrec.data() + 3, ML}, row.size(), nullptr), Mirror(row, false));
}

// Mirrored word-run rows code the mirrored row; multi-level rows mirror dot pairs; the raw fallback is mirrored
// too.
TEST(Record, MirroredRows) {
    Bytes row(40, 0);
    row[0] = 0x01;
    // 1B tells the two mirrorings apart: D8 dot by dot, E4 by pairs. The C0 below gives 03 either
    // way.
    row[1] = 0x1B;
    row[5] = 0xC0;
    for (WORD mode : {WORD{0x300}, WORD{0x2300}}) {
        RecordRig rig(mode, 2, 1);
        const Bytes rec = rig.Record(row);
        ASSERT_EQ(rec[0], 'G');
        const std::size_t L = rec[1] | (rec[2] << 8);
        ASSERT_LT(L, 0x8000u);
        EXPECT_EQ(qnmtest::DecodeWordRun({rec.data() + 3, L}), Mirror(row, mode & 0x2000)) << std::hex << mode;
    }
    // Mirrored, this row repeats 40 40 80, or 80 80 40 by pairs. Both still cost four bytes for
    // three, so the raw fallback is taken and has to hold the mirrored bytes.
    const Bytes grow = Repeat({1, 2, 2}, 900);
    for (WORD mode : {WORD{0x300}, WORD{0x2300}}) {
        RecordRig rig(mode, 2, 1);
        EXPECT_EQ(rig.Record(grow), Cat({'G', 0x8C, 0x8A}, Mirror(grow, mode & 0x2000))) << std::hex << mode;
    }
}

TEST(Record, StretchedRowsDoubleOrQuadrupleEveryDot) {
    const Bytes row = {0x80, 0x01};
    RecordRig x2(0x101);
    // The outermost dots are set, so both ends show the doubling: C0 at the front, 03 at the back.
    EXPECT_EQ(RowOf(x2.Record(row)), (Bytes{0xC0, 0x00, 0x00, 0x03}));
    RecordRig x4(0x103);
    EXPECT_EQ(RowOf(x4.Record(row)), (Bytes{0xF0, 0, 0, 0, 0, 0, 0, 0x0F}));
    RecordRig none(0x107);  // the 150-dpi draft code is not stretched here
    // As a literal the row would be 01 80 01, three bytes against two, so it is stored raw with
    // length 0x8002.
    EXPECT_EQ(none.Record(row), (Bytes{'G', 0x02, 0x80, 0x80, 0x01}));
    // A stretched row codes as a whole: 0xFF 0xFF quadrupled is eight equal bytes.
    EXPECT_EQ(x4.Record({0xFF, 0xFF}), (Bytes{'G', 0x02, 0x00, 0x9C, 0xFF}));
}

TEST(Record, StretchLeavesTheRowInTheStretchBuffer) {
    RecordRig rig(0x101);
    Bytes row = {0xA5, 0x3C};
    LPBYTE p = row.data();
    WORD len = 2;
    // The call redirects p to the stretch buffer and doubles len. A5 is 1010 0101, which doubles
    // to CC 33.
    stretchDataX2(rig.ii.get(), &p, &len);
    EXPECT_EQ(p, rig.stret.data());
    EXPECT_EQ(len, 4);
    EXPECT_EQ(Bytes(p, p + 4), (Bytes{0xCC, 0x33, 0x0F, 0xF0}));
    // The first call changed both p and len, so they are set back to the source row before the
    // second.
    p = row.data();
    len = 2;
    stretchDataX4(rig.ii.get(), &p, &len);
    EXPECT_EQ(len, 8);
    EXPECT_EQ(Bytes(p, p + 8), (Bytes{0xF0, 0xF0, 0x0F, 0x0F, 0x00, 0xFF, 0xFF, 0x00}));
}

TEST(Mirror, BufferAndPassCopies) {
    RecordRig rig(0x300);
    Bytes row = {0x01, 0x02, 0x80};
    set_mirrorbuff(rig.ii.get(), row.data(), 3, 0);
    EXPECT_EQ(Bytes(rig.ii->epMirrorBuff, rig.ii->epMirrorBuff + 3), (Bytes{0x01, 0x40, 0x80}));
    set_mirrorbuff(rig.ii.get(), row.data(), 3, 1);  // one cleared byte, then the first two bytes mirrored
    EXPECT_EQ(Bytes(rig.ii->epMirrorBuff, rig.ii->epMirrorBuff + 3), (Bytes{0x00, 0x40, 0x80}));

    rig.ii->interMode = 0x2300;
    // By pairs, 80 becomes 02, 02 becomes 80 and 01 becomes 40. The copy advances saveData1, which
    // marks the end of the bytes compared.
    saveToBufMirror(rig.ii.get(), &rig.buf, row.data(), 3);
    EXPECT_EQ(Bytes(rig.buf.sendData1, rig.buf.saveData1), (Bytes{0x02, 0x80, 0x40}));
}

// The mirrored copies work eight bytes at a time: every length (whole words and a rest), both dot depths and
// cleared prefixes against the byte-by-byte rule through the tables.
TEST(Mirror, EveryLengthMatchesTheTables) {
    std::mt19937 rng(8);
    for (WORD mode : {WORD{0x300}, WORD{0x2300}}) {
        RecordRig rig(mode);
        const auto& tbl = (mode & 0x2000) ? mltimirrorTbl : mirrorTbl;
        // Divided by eight, these lengths leave every rest from 0 to 7; length 0 has to leave
        // saveData1 where it was.
        for (std::size_t len : {0u, 1u, 2u, 7u, 8u, 9u, 15u, 16u, 17u, 23u, 31u, 33u, 621u, 1350u, 2699u, 2700u}) {
            Bytes row(len);
            for (auto& b : row) b = static_cast<std::uint8_t>(rng());
            Bytes want(len);
            for (std::size_t j = 0; j < len; ++j) want[j] = tbl[row[len - 1 - j]];
            rig.buf.saveData1 = rig.buf.sendData1;
            saveToBufMirror(rig.ii.get(), &rig.buf, row.data(), static_cast<WORD>(len));
            EXPECT_EQ(Bytes(rig.buf.sendData1, rig.buf.saveData1), want) << "pass copy, mode " << mode << " len " << len;
            for (short offset : {0, 1, 5, 8, 13}) {
                if (static_cast<std::size_t>(offset) > len) continue;
                // Overwriting the previous round with 77 means that the zero prefix and the
                // mirrored bytes have to come from this call.
                std::fill(rig.ii->epMirrorBuff, rig.ii->epMirrorBuff + sizeof rig.ii->epMirrorBuff, 0x77);
                set_mirrorbuff(rig.ii.get(), row.data(), static_cast<WORD>(len), offset);
                Bytes expect(static_cast<std::size_t>(offset), 0);
                // The last offset bytes of the row are left out: length 9 with offset 5 gives five
                // zeros, then row bytes 3 down to 0 mirrored.
                const std::size_t n = len - static_cast<std::size_t>(offset);
                for (std::size_t j = 0; j < n; ++j) expect.push_back(tbl[row[n - 1 - j]]);
                EXPECT_EQ(Bytes(rig.ii->epMirrorBuff, rig.ii->epMirrorBuff + len), expect)
                    << "mirror buffer, mode " << mode << " len " << len << " offset " << offset;
            }
        }
    }
}

// A buffer is sent when it holds anything but blank records; past the limit it is sent without looking.
TEST(PassBuffer, BlankCheckAndClear) {
    Bytes store(1000, 'Z');
    SENDBUF b{};
    b.sendData1 = store.data();
    struct Case {
        std::size_t used;
        std::size_t inkAt;  // index of a non-blank byte, or npos
        BOOL sent;
    };
    const std::size_t none = static_cast<std::size_t>(-1);
    // 300 blank records are looked through and held back, while 301 are sent. Ink in the first and
    // in the last used byte shows that the check covers both ends.
    const Case cases[] = {
        {0, none, FALSE},
        {1, none, FALSE},
        {PASS_BLANK_LIMIT, none, FALSE},
        {PASS_BLANK_LIMIT + 1, none, TRUE},
        {PASS_BLANK_LIMIT, 0, TRUE},
        {5, 4, TRUE},
    };
    for (const auto& c : cases) {
        std::fill(store.begin(), store.end(), 'Z');
        if (c.inkAt != none) store[c.inkAt] = 'G';
        b.saveData1 = store.data() + c.used;
        EXPECT_EQ(checkSendBuf(&b), c.sent) << c.used << " bytes";
    }
    // The cases above move with the constant, so its value is pinned here.
    EXPECT_EQ(PASS_BLANK_LIMIT, 300);

    // All three fields start away from their cleared state, so the checks below show that each one
    // is reset.
    b.writeRasNum = 12;
    b.marginX = 3;
    b.saveData1 = store.data() + 40;
    clearOneBuf(&b);
    EXPECT_EQ(b.writeRasNum, 0);
    EXPECT_EQ(b.marginX, 0);
    EXPECT_EQ(b.saveData1, b.sendData1);
}

}  // namespace
