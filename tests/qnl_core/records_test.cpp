// Raster records: blank, raw, coded and raw-fallback records, widening, two-plane merge and mirroring.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <span>
#include <vector>

#include "print_decode.h"
#include "records.h"
#include "shared.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Everything one record call needs, owned in one place. The info and buf pointers lead into the
// rig's own vectors, so they hold only as long as the rig lives.
struct Rig {
    std::vector<BYTE> pass = std::vector<BYTE>(400000);
    std::vector<BYTE> stret = std::vector<BYTE>(2552);
    std::vector<BYTE> comp = std::vector<BYTE>(2552);
    SENDBUF buf{};
    std::unique_ptr<INTERINFO> info = std::make_unique<INTERINFO>();
    Rig(WORD code, int comp, bool mirror, bool multi = false) {
        buf.sendData1 = buf.saveData1 = pass.data();
        info->interMode = code;
        info->compMode = static_cast<BYTE>(comp);
        info->mirrorMode = mirror;
        info->multiMode = multi ? 2 : 0;
        info->skipFlg = 1;
        // The constructor's parameter hides the member of the same name, so the buffer needs
        // this->.
        info->compBuf = this->comp.data();
        info->stretBuf0 = stret.data();
        // The second stretch buffer is the upper half of the same vector: 2552 = 2 * 1276.
        info->stretBuf1 = stret.data() + 1276;
    }
    // The bytes written so far lie between sendData1, the start, and saveData1, which the record
    // calls move forward.
    Bytes out() const { return Bytes(buf.sendData1, buf.saveData1); }
    // Rewinds the write position first, so one rig can make several records and each result holds
    // just the latest. The row is taken by value, which leaves the caller's copy untouched for
    // later comparison.
    Bytes record(Bytes row) {
        buf.saveData1 = buf.sendData1;
        saveSendDataBinary(&buf, row.data(), static_cast<WORD>(row.size()), info.get());
        return out();
    }
};

// Payload of one 'G' record, decoded with streamdump's coders.
Bytes payload(const Bytes& rec, int comp) {
    EXPECT_GE(rec.size(), 3u);
    EXPECT_EQ(rec[0], 'G');
    // The length is stored low byte first. With compression on, bit 15 marks a row stored raw:
    // 0x8280 means 0x280 = 640 plain bytes.
    const unsigned len = rec[1] | (rec[2] << 8);
    const std::span<const std::uint8_t> data(rec.data() + 3, rec.size() - 3);
    if (comp == 0 || (len & 0x8000)) {
        EXPECT_EQ(data.size(), len & 0x7FFF);
        return Bytes(data.begin(), data.end());
    }
    EXPECT_EQ(data.size(), len);
    Bytes out;
    std::string why;
    const bool ok = comp == 2 ? streamdump::print::decode_wordrun(data, out, &why)
                              : streamdump::print::decode_packbits(data, out, &why);
    EXPECT_TRUE(ok) << why;
    return out;
}

// Mirrors the eight one-bit dots of a byte: 0x12 becomes 0x48.
BYTE reverseBits(BYTE b) {
    BYTE r = 0;
    for (int i = 0; i < 8; ++i)
        if (b & (1 << i)) r |= static_cast<BYTE>(0x80 >> i);
    return r;
}
// Swaps the order of the four two-bit dots but not the bits within a dot: 0x1B (0, 1, 2, 3)
// becomes 0xE4 (3, 2, 1, 0).
BYTE reverseDots2(BYTE b) {
    return static_cast<BYTE>(((b & 3) << 6) | ((b & 0x0C) << 2) | ((b & 0x30) >> 2) | ((b & 0xC0) >> 6));
}

TEST(QnlRecords, BlankRows) {
    Rig r(0x300, 2, false);
    EXPECT_EQ(r.record(Bytes(640, 0)), Bytes{'Z'});
    // With skipFlg at 0 even a fully inked row must come out as the one-byte blank record.
    r.info->skipFlg = 0;
    EXPECT_EQ(r.record(Bytes(640, 0xFF)), Bytes{'Z'});
}

TEST(QnlRecords, RawRecords) {
    for (bool mirror : {false, true}) {
        Rig r(0x300, 0, mirror);
        // This row is its own mirror image, so both settings must give the same record; the uneven
        // row below tells them apart.
        EXPECT_EQ(r.record({0x80, 0, 0, 0x01}), (Bytes{'G', 4, 0, 0x80, 0, 0, 0x01}));
    }
    Rig m(0x300, 0, true);
    EXPECT_EQ(m.record({0xC0, 0x00, 0x12, 0x34}), (Bytes{'G', 4, 0, 0x2C, 0x48, 0x00, 0x03}));
}

TEST(QnlRecords, IncompressibleRowsGoRaw) {
    Bytes row(640);
    // Neighbouring bytes differ by 7 or 8 (mod 256), so there are no runs to code.
    for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<BYTE>(i * 7 + (i >> 3));
    for (int comp : {1, 2}) {
        for (bool mirror : {false, true}) {
            Rig r(0x300, comp, mirror);
            const Bytes rec = r.record(row);
            ASSERT_EQ(rec.size(), 643u);
            EXPECT_EQ(rec[1], 0x80);
            // 640 is 0x0280; with the raw flag 0x8000 it is 0x8280, stored as 0x80, 0x82.
            EXPECT_EQ(rec[2], 0x82);
            Bytes want = row;
            if (mirror) {
                for (size_t i = 0; i < row.size(); ++i) want[i] = reverseBits(row[row.size() - 1 - i]);
            }
            EXPECT_EQ(Bytes(rec.begin() + 3, rec.end()), want);
        }
    }
    // The widest rows of the finest mode, incompressible, stay within a raw record.
    Bytes wide(2552);
    for (size_t i = 0; i < wide.size(); ++i) wide[i] = static_cast<BYTE>(i * 13 + (i >> 2));
    Rig r(0x405, 2, false);
    EXPECT_EQ(r.record(wide).size(), 2555u);
}

TEST(QnlRecords, CodedRowsDecodeBack) {
    std::mt19937 rng(7);
    for (int comp : {1, 2}) {
        for (bool mirror : {false, true}) {
            for (int n = 0; n < 60; ++n) {
                Bytes row(2 * (1 + rng() % 320));
                // About three bytes in four are zero, which mixes blank runs with noise. payload()
                // accepts coded and raw records alike, so a row that does not shrink passes too.
                for (auto& b : row) b = (rng() % 4 == 0) ? static_cast<BYTE>(rng()) : 0;
                // One byte is forced to be inked, since a blank row would give 'Z' and payload()
                // expects 'G'.
                row[rng() % row.size()] = 0x55;
                Rig r(0x300, comp, mirror);
                const Bytes got = payload(r.record(row), comp);
                Bytes want = row;
                if (mirror)
                    for (size_t i = 0; i < row.size(); ++i) want[i] = reverseBits(row[row.size() - 1 - i]);
                EXPECT_EQ(got, want);
            }
        }
    }
}

TEST(QnlRecords, LowResolutionWidening) {
    Bytes row(160, 0);
    row[0] = 0x80;
    row[159] = 0x01;
    Rig r(0x103, 0, false);
    const Bytes rec = r.record(row);
    ASSERT_EQ(rec.size(), 3u + 640u);
    EXPECT_EQ(rec[1] | (rec[2] << 8), 640);
    // Each dot becomes four: 0x80 widens to 0xF0 and 160 bytes to 640. The last byte, 0x01, ends
    // as 0x0F at index 3 + 639 = 642.
    EXPECT_EQ(rec[3], 0xF0);
    EXPECT_EQ(rec[642], 0x0F);
    Rig d(0x201, 0, false);
    const Bytes doubled = d.record(row);
    EXPECT_EQ(doubled.size(), 3u + 320u);
    // Mode 0x201 doubles each dot, so 0x80 gives 0xC0; 0x205 below keeps the row's width.
    EXPECT_EQ(doubled[3], 0xC0);
    Rig n(0x205, 0, false);
    EXPECT_EQ(n.record(row).size(), 3u + 160u);
}

TEST(QnlRecords, TwoPlaneMerge) {
    auto merge = [](BYTE low, BYTE high) {
        Rig r(0x2300, 0, false, true);
        Bytes lo{low, 0}, hi{high, 0};
        saveSendDataMulti(&r.buf, lo.data(), hi.data(), 2, r.info.get());
        return r.out();
    };
    EXPECT_EQ(merge(0x80, 0x00), (Bytes{'G', 4, 0, 0x40, 0x00, 0, 0}));
    EXPECT_EQ(merge(0x00, 0x80), (Bytes{'G', 4, 0, 0x80, 0x00, 0, 0}));
    EXPECT_EQ(merge(0x01, 0x01), (Bytes{'G', 4, 0, 0x00, 0x03, 0, 0}));
    // The low plane supplies the lower bit of each two-bit dot and the high plane the upper: four
    // low dots give 01 01 01 01 = 0x55, four high dots 10 10 10 10 = 0xAA.
    EXPECT_EQ(merge(0xF0, 0x0F), (Bytes{'G', 4, 0, 0x55, 0xAA, 0, 0}));
    EXPECT_EQ(stretchX2TblHL[0x80], 0x0040);
    // The high plane's entries follow the low plane's 256. The low-order byte of an entry holds
    // the first four dots, matching the 0x40 and 0x80 that lead the merged rows above.
    EXPECT_EQ(stretchX2TblHL[256 + 0x80], 0x0080);
}

TEST(QnlRecords, FastMergeEqualsThePlainOne) {
    std::mt19937 rng(7);
    for (WORD len : {0, 1, 15, 16, 17, 33, 200, 638}) {
        Bytes lo(len), hi(len);
        for (WORD i = 0; i < len; ++i) {
            lo[i] = static_cast<BYTE>(rng());
            hi[i] = static_cast<BYTE>(i % 3 ? rng() : 0);
        }
        // The output takes 2 * len bytes; the two spare 0xEE bytes reveal a write past the end by
        // either form alone.
        Bytes fast(2u * len + 2, 0xEE), plain(2u * len + 2, 0xEE);
        MergeDotPairs(fast.data(), lo.data(), hi.data(), len);
        MergeDotPairsPlain(plain.data(), lo.data(), hi.data(), len);
        EXPECT_EQ(fast, plain) << len;
    }
}

// Mirrored rows of two-bit dots keep each dot's two bits together: reversing the bits of a byte would turn small
// drops into medium ones and back.
TEST(QnlRecords, MirroredTwoBitDotsKeepTheirSize) {
    std::mt19937 rng(11);
    for (int comp : {0, 1, 2}) {
        Bytes lo(64), hi(64);
        for (size_t i = 0; i < lo.size(); ++i) {
            lo[i] = static_cast<BYTE>(rng());
            // Just one high byte in five can be non-zero, so most dots use the low plane alone.
            hi[i] = static_cast<BYTE>(i % 5 ? 0 : rng());
        }
        Rig plain(0x2310, comp, false, true);
        saveSendDataMulti(&plain.buf, lo.data(), hi.data(), 64, plain.info.get());
        const Bytes merged = payload(plain.out(), comp);
        // Must stop here on a wrong size, because the loop below indexes up to merged[127].
        ASSERT_EQ(merged.size(), 128u);
        Rig mirrored(0x2310, comp, true, true);
        saveSendDataMulti(&mirrored.buf, lo.data(), hi.data(), 64, mirrored.info.get());
        const Bytes got = payload(mirrored.out(), comp);
        Bytes want(128);
        // The unmirrored record serves as reference: byte order and dot order are reversed, so a
        // 0x40 must come back as 0x01, where a plain bit reversal would give 0x02.
        for (size_t i = 0; i < 128; ++i) want[i] = reverseDots2(merged[127 - i]);
        EXPECT_EQ(got, want) << "compression " << comp;
    }
}

TEST(QnlRecords, MirrorHelpers) {
    auto info = std::make_unique<INTERINFO>();
    info->interMode = 0x300;
    info->multiMode = 0;
    Bytes src = {0x01, 0x02, 0x03, 0x80};
    set_mirrorbuff(info.get(), src.data(), 4, 0);
    EXPECT_EQ(Bytes(info->epMirrorBuff, info->epMirrorBuff + 4), (Bytes{0x01, 0xC0, 0x40, 0x80}));
    set_mirrorbuff(info.get(), src.data(), 4, 1);
    // With 1 as last argument the source's final byte, 0x80, comes out as 0x00 instead of 0x01;
    // the other three are mirrored as before.
    EXPECT_EQ(Bytes(info->epMirrorBuff, info->epMirrorBuff + 4), (Bytes{0x00, 0xC0, 0x40, 0x80}));
    std::vector<BYTE> store(8);
    SENDBUF b{0, 0, store.data(), store.data()};
    saveToBufMirror(info.get(), &b, src.data(), 4);
    EXPECT_EQ(Bytes(store.begin(), store.begin() + 4), (Bytes{0x01, 0xC0, 0x40, 0x80}));
    // The write position must advance by the four bytes stored, so that a following write lands
    // behind them.
    EXPECT_EQ(b.saveData1, store.data() + 4);
}

}  // namespace
