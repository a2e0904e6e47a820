// Raster records: blank, coded, raw fallback, two-plane records, widening at the 150-dpi step, and the pass
// buffer's own size. Coded data is read back with the stream decoder's word-run reader and libtiff's PackBits.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>

#include "print_decode.h"
#include "rig.h"
#include "compress.h"
#include "records.h"
#include "tiff_packbits.h"

namespace {

using qr6test::Bytes;
using qr6test::Rig;

struct RecordRig {
    Rig rig;
    INTERINFO ii{};
    explicit RecordRig(BYTE mode, BYTE comp = 2) : rig(mode, 2, 4800, comp) {
        _DEVDATA* d = rig.dev();
        ii.interMode = mode;
        ii.compMode = comp;
        ii.colorMode = 1;
        ii.compBuf = reinterpret_cast<LPBYTE>(d->CompBuf);
        ii.stretBuf0 = reinterpret_cast<LPBYTE>(d->epStretBuff);
        ii.stretBuf1 = ii.stretBuf0 + 900;
        ii.skipFlg = 1;
    }
    SENDBUF* buf() { return &rig.dev()->epintBuf[0]; }
    Bytes filed() { return Bytes(buf()->sendData1, buf()->saveData1); }
};

std::uint16_t le16(const Bytes& b, size_t at) { return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8)); }

Bytes decodeWordRun(const Bytes& coded) {
    Bytes out;
    std::string why;
    EXPECT_TRUE(streamdump::print::decode_wordrun(coded, out, &why)) << why;
    return out;
}

TEST(SaveSendData, BlankRowsAndStripsWithoutDots) {
    RecordRig r(0x04);
    Bytes zero(300, 0), ink(300, 0);
    ink[299] = 1;
    saveSendData(r.buf(), zero.data(), 300, &r.ii);
    r.ii.skipFlg = 0;
    saveSendData(r.buf(), ink.data(), 300, &r.ii);  // not even looked at
    r.ii.skipFlg = 1;
    saveSendDataM(r.buf(), zero.data(), zero.data(), 300, &r.ii);
    EXPECT_EQ(r.filed(), (Bytes{'Z', 'Z', 'Z'}));
}

TEST(SaveSendData, AllInkWithTheWordRunCoder) {
    RecordRig r(0x04);
    Bytes row(600, 0xFF);
    r.buf()->marginX = 720;
    saveSendData(r.buf(), row.data(), 600, &r.ii);
    const Bytes f = r.filed();
    // The word run stops with four bytes left: FF and the word four times, FD FF FF, CC FF; then 8C FF.
    Bytes want = {'G', 0x1B, 0x00};
    for (int i = 0; i < 4; ++i) want.insert(want.end(), 5, 0xFF);
    want.insert(want.end(), {0xFD, 0xFF, 0xFF, 0xCC, 0xFF, 0x8C, 0xFF});
    EXPECT_EQ(f, want);
    EXPECT_EQ(decodeWordRun(Bytes(f.begin() + 3, f.end())), row);
    EXPECT_EQ(r.buf()->marginX, 0);
}

// Bytes that no coder can shorten.
Bytes noise(size_t n) {
    Bytes b(n);
    std::uint32_t s = 12345;
    for (auto& v : b) {
        s = s * 1103515245 + 12345;
        v = static_cast<std::uint8_t>(s >> 16);
    }
    for (size_t i = 1; i < n; ++i)
        if (b[i] == b[i - 1]) b[i] ^= 0x55;
    return b;
}

TEST(SaveSendData, RawWhenCodingWouldBeLonger) {
    for (BYTE comp : {BYTE{1}, BYTE{2}}) {
        RecordRig r(0x04, comp);
        Bytes row = noise(600);
        saveSendData(r.buf(), row.data(), 600, &r.ii);
        const Bytes f = r.filed();
        ASSERT_EQ(f.size(), 603u);
        EXPECT_EQ((Bytes{f[0], f[1], f[2]}), (Bytes{'G', 0x58, 0x82}));
        EXPECT_EQ(Bytes(f.begin() + 3, f.end()), row);
    }
}

TEST(SaveSendData, PackBitsAndUncompressedRecords) {
    Bytes row(320, 0);
    for (size_t i = 0; i < row.size(); ++i) row[i] = i < 100 ? 0xAA : static_cast<std::uint8_t>(i);
    {
        RecordRig r(0x04, 1);
        saveSendData(r.buf(), row.data(), 320, &r.ii);
        const Bytes f = r.filed();
        ASSERT_EQ(f[0], 'G');
        const std::uint16_t n = le16(f, 1);
        ASSERT_LT(n, 0x8000);
        ASSERT_EQ(f.size(), n + 3u);
        std::string diag;
        const auto back = qnmtest::MemTiff::DecodePackBits(Bytes(f.begin() + 3, f.end()), 320, &diag);
        ASSERT_TRUE(back) << diag;
        EXPECT_EQ(*back, row);
    }
    {
        RecordRig r(0x04, 0);
        saveSendData(r.buf(), row.data(), 320, &r.ii);
        const Bytes f = r.filed();
        EXPECT_EQ(le16(f, 1), 320);
        EXPECT_EQ(Bytes(f.begin() + 3, f.end()), row);
    }
}

TEST(SaveSendData, DotsDoubledAtTheCoarsestStep) {
    RecordRig r(0x01, 0);
    Bytes row(150, 0);
    row[0] = 0x80;
    row[149] = 0x01;
    saveSendData(r.buf(), row.data(), 150, &r.ii);
    const Bytes f = r.filed();
    ASSERT_EQ(f.size(), 303u);
    EXPECT_EQ(le16(f, 1), 300);
    EXPECT_EQ(f[3], 0xC0);
    EXPECT_EQ(f[4], 0x00);
    EXPECT_EQ(f[301], 0x00);
    EXPECT_EQ(f[302], 0x03);
}

TEST(SaveSendDataM, BothPlanesInOneRecord) {
    Bytes zero(300, 0), ink(300, 0);
    ink[10] = 0x18;
    {
        // Only the second plane has dots: the record still holds both parts.
        RecordRig r(0x24, 0);
        saveSendDataM(r.buf(), zero.data(), ink.data(), 300, &r.ii);
        const Bytes f = r.filed();
        EXPECT_EQ(le16(f, 1), 600);
        EXPECT_EQ(Bytes(f.begin() + 3, f.begin() + 303), zero);
        EXPECT_EQ(Bytes(f.begin() + 303, f.end()), ink);
    }
    {
        // Coded: each plane coded on its own, the second stream right after the first.
        RecordRig r(0x24, 2);
        saveSendDataM(r.buf(), ink.data(), zero.data(), 300, &r.ii);
        const Bytes f = r.filed();
        const std::uint16_t n = le16(f, 1);
        ASSERT_LT(n, 0x8000);
        ASSERT_EQ(f.size(), n + 3u);
        Bytes both = ink;
        both.insert(both.end(), zero.begin(), zero.end());
        EXPECT_EQ(decodeWordRun(Bytes(f.begin() + 3, f.end())), both);
    }
    {
        // Raw when the two codings together are longer than both rows.
        RecordRig r(0x24, 2);
        Bytes a = noise(600), b = noise(600);
        std::reverse(b.begin(), b.end());
        saveSendDataM(r.buf(), a.data(), b.data(), 600, &r.ii);
        const Bytes f = r.filed();
        EXPECT_EQ(le16(f, 1), 1200 | 0x8000);
        EXPECT_EQ(Bytes(f.begin() + 3, f.begin() + 603), a);
        EXPECT_EQ(Bytes(f.begin() + 603, f.end()), b);
    }
    {
        // At the coarsest step both planes are widened.
        RecordRig r(0x21, 0);
        Bytes one(150, 0);
        one[0] = 0x80;
        saveSendDataM(r.buf(), zero.data(), one.data(), 150, &r.ii);
        const Bytes f = r.filed();
        EXPECT_EQ(le16(f, 1), 600);
        EXPECT_EQ(f[303], 0xC0);
    }
}

TEST(Qr6Append, EachBufferHoldsItsOwnSizeAndNoMore) {
    // Small buffers (nibble 2): an append that would pass the buffer's end writes nothing, neither here nor into the
    // next buffer (the pass builder cuts rows so that it does not occur).
    Rig rig(0x22, 2, 16);
    SENDBUF* b = &rig.dev()->epintBuf[0];
    SENDBUF* next = &rig.dev()->epintBuf[1];
    ASSERT_EQ(b->sendDataEnd - b->sendData1, 307200);
    Bytes chunk(60000, 'Z');
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(Qr6Append(b, chunk.data(), 60000));
    Bytes rest(7200, 'Z');
    EXPECT_TRUE(Qr6Append(b, rest.data(), 7200));  // exactly full
    EXPECT_EQ(b->saveData1, b->sendDataEnd);
    EXPECT_FALSE(Qr6Append(b, rest.data(), 1));
    EXPECT_EQ(b->saveData1, b->sendDataEnd);
    EXPECT_EQ(next->sendData1[0], 0);
}

}  // namespace

namespace {

TEST(WordRunCoder, ALoneFinalByteIsALiteral) {
    // Rows of odd length end with a single byte: it goes out as a one-byte literal, never dropped.
    for (Bytes row : {Bytes{0x42}, Bytes{1, 2, 3, 4, 5}, Bytes(9, 0xAA), Bytes{7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 9}}) {
        if (row.size() % 2 == 0) row.push_back(0x5C);
        Bytes coded(2 * row.size() + 8);
        const DWORD n = advtiffCompressBounded(coded.data(), static_cast<DWORD>(coded.size()), row.data(),
                                               static_cast<WORD>(row.size()));
        ASSERT_LE(n, coded.size());
        coded.resize(n);
        EXPECT_EQ(decodeWordRun(coded), row);
    }
}

}  // namespace
