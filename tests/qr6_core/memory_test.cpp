// Job pool sizing and carving, band work area.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "Halftone.h"
#include "sdata.h"

namespace {

TEST(GetBuffnum, ByTheModeNibbleAlone) {
    const struct {
        int mode, want;
    } cases[] = {{0x01, 2}, {0x11, 2}, {0x22, 2}, {0x03, 4}, {0x34, 4}, {0x25, 8}, {0x16, 8},
                 // No such mode: still a count the pool and the pass builder can use.
                 {0x00, 2}, {0x0F, 2}};
    for (auto c : cases) EXPECT_EQ(GetBuffnum(static_cast<BYTE>(c.mode)), c.want) << c.mode;
}

TEST(Qr6PoolSizing, TheStatedExamples) {
    // Mode 0x22 at 2,400 pixels: two buffers of 307,200 bytes, error rows of 19,232 bytes.
    const Qr6PoolLayout a = Qr6PoolSizing(0x22, 2400);
    EXPECT_EQ(a.passCount, 2u);
    EXPECT_EQ(a.passSize, 307200u);
    EXPECT_EQ(a.errorRow, 19232u);
    EXPECT_EQ(a.total, 693120u);
    // Mode 0x16: eight buffers of 614,400 bytes.
    const Qr6PoolLayout b = Qr6PoolSizing(0x16, 4800);
    EXPECT_EQ(b.passCount * b.passSize, 4915200u);
    // Nibble 3: four small buffers; nibble 4: four large ones.
    EXPECT_EQ(Qr6PoolSizing(0x03, 16).passCount, 4u);
    EXPECT_EQ(Qr6PoolSizing(0x03, 16).passSize, 307200u);
    EXPECT_EQ(Qr6PoolSizing(0x04, 16).passCount, 4u);
    EXPECT_EQ(Qr6PoolSizing(0x04, 16).passSize, 614400u);
}

TEST(Qr6PoolSizing, ErrorRowsReachTheEndOfTheLastPixelGroup) {
    // The fine single-drop routine touches entries up to 4 x (span end) + 7, the span ending on a 16-pixel
    // boundary at most 15 pixels past the band: every row holds at least that.
    for (std::uint32_t w : {1u, 15u, 16u, 17u, 100u, 2401u, 4799u}) {
        const std::uint64_t spanEnd = (w + 15) / 16 * 16;
        const std::uint64_t entries = Qr6PoolSizing(0x06, w).errorRow / sizeof(ED_BUF_T);
        EXPECT_GE(entries, 4 * spanEnd + 8) << w;
        // And never less than the rows were sized before.
        EXPECT_GE(Qr6PoolSizing(0x06, w).errorRow, (2ull * w + 8) * 4) << w;
    }
}

TEST(Qr6CarvePool, BuffersCurvesAndErrorRowsInOrder) {
    const Qr6PoolLayout l = Qr6PoolSizing(0x25, 1000);
    std::vector<std::uint8_t> block(l.total);
    auto dev = std::make_unique<_DEVDATA>();
    Qr6CarvePool(dev.get(), block.data(), l);
    std::uint8_t* p = block.data();
    for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(dev->epintBuf[k].sendData1, p + k * l.passSize);
        EXPECT_EQ(dev->epintBuf[k].saveData1, dev->epintBuf[k].sendData1);
        EXPECT_EQ(dev->epintBuf[k].sendDataEnd, p + (k + 1) * l.passSize);
    }
    EXPECT_EQ(dev->epintBuf[8].sendData1, nullptr);
    EXPECT_EQ(dev->RGBadjsut, p + 8 * l.passSize);
    EXPECT_EQ(reinterpret_cast<std::uint8_t*>(dev->ErrorBuff0), dev->RGBadjsut + 1792);
    EXPECT_EQ(reinterpret_cast<std::uint8_t*>(dev->ErrorBuff1), reinterpret_cast<std::uint8_t*>(dev->ErrorBuff0) + l.errorRow);
    EXPECT_EQ(reinterpret_cast<std::uint8_t*>(dev->ErrorBuff3) + l.errorRow, p + l.total);
}

TEST(ClearBuf, EmptiesOneBufferWithTheMarginMark) {
    auto dev = std::make_unique<_DEVDATA>();
    std::uint8_t store[16];
    SENDBUF& b = dev->epintBuf[3];
    b.sendData1 = store;
    b.saveData1 = store + 9;
    b.writeRasNum = 40;
    clearBuf(dev.get(), 3);
    EXPECT_EQ(b.saveData1, store);
    EXPECT_EQ(b.writeRasNum, 0);
    EXPECT_EQ(b.marginX, 720);
}

struct BandJob {
    std::unique_ptr<sdata> s = std::make_unique<sdata>();
    std::unique_ptr<_DEVDATA> dev = std::make_unique<_DEVDATA>();
    BandJob(bool colour) {
        s->pdev = dev.get();
        s->colorOrMono = colour ? 1 : 0;
    }
};

TEST(InitGrayMemory, CarvesTheWorkAreaAndRecordsTheBand) {
    for (bool colour : {true, false}) {
        BandJob j(colour);
        char band[8];
        ASSERT_EQ(InitGrayMemory(j.s.get(), band, 2000, 512), 1);
        EXPECT_EQ(j.s->graySLen, colour ? 8000 : 2000);
        EXPECT_EQ(j.s->grayBitWidth, 2000);
        EXPECT_EQ(j.s->graySAddress, band);
        char* base = j.s->grayHandle[0];
        EXPECT_EQ(j.dev->CompBuf, base);
        EXPECT_EQ(j.dev->epStretBuff, base + 2400);
        EXPECT_EQ(reinterpret_cast<char*>(j.dev->CMYKbuffer), base + 4200);
        EXPECT_EQ(reinterpret_cast<char*>(j.dev->CMYKbuffer1), base + 81000);
        // The whole area is there to be written.
        j.dev->CMYKbuffer1[QR6_CMYKBUF_SIZE - 1] = 1;
        DisposGrayMemory(j.s.get());
        EXPECT_EQ(j.s->grayHandle, nullptr);
    }
}

TEST(InitGrayMemory, RefusesARowLongerThanTheRecordHolds) {
    BandJob j(true);
    char band[8];
    // 8,192 pixels of four bytes do not fit 16 signed bits; 8,191 do.
    EXPECT_EQ(InitGrayMemory(j.s.get(), band, 8192, 512), 0);
    EXPECT_EQ(j.s->grayHandle, nullptr);
    ASSERT_EQ(InitGrayMemory(j.s.get(), band, 8191, 512), 1);
    DisposGrayMemory(j.s.get());
    // The host refuses a page by the same bound before it hands out a band.
    EXPECT_EQ(BandWidthLimit(j.s.get()), 8191u);
}

}  // namespace
