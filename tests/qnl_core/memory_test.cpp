// Memory of the QNL core: pass counts, pool and band-area sizes, carving, width limits.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include <platform/TestSeams.h>

#include "memory.h"
#include "shared.h"
#include "sdata.h"
#include "../support/reach_scan.h"

namespace {

// The resolution class sets the base count: 2, 4, 8 and 16 for 0x100 to 0x400. In the listed
// codes, 0x10 or 0x20 in the low byte doubles it and 0x30 halves it, so 0x410 gives 32 and 0x1133
// gives 1. The bits 0x1000 and 0x2000 change nothing.
TEST(QnlMemory, PassCountsOfEveryCode) {
    const std::pair<WORD, WORD> cases[] = {
        {0x103, 2},  {0x1103, 2}, {0x1133, 1}, {0x201, 4},  {0x205, 4},  {0x1201, 4},  {0x2205, 4},
        {0x3205, 4}, {0x300, 8},  {0x2300, 8}, {0x5300, 8}, {0x7300, 8}, {0x310, 16},  {0x3310, 16},
        {0x400, 16}, {0x405, 16}, {0x5400, 16}, {0x410, 32}, {0x1410, 32}, {0x210, 8},  {0x320, 16},
        {0x425, 32}, {0x100, 2},  {0x130, 1},
    };
    for (auto [code, want] : cases) EXPECT_EQ(GetBuffnum(code), want) << std::hex << code;
    // Codes no mapping produces still give a count the device record holds.
    for (unsigned code = 0; code < 0x10000; code += 7) {
        const WORD n = GetBuffnum(static_cast<WORD>(code));
        EXPECT_GE(n, 1);
        EXPECT_LE(n, QNL_SENDBUF_COUNT);
    }
}

TEST(QnlMemory, PoolSizes) {
    const QnlPoolLayout wide = QnlPoolSizing(0x405, 2400);
    EXPECT_EQ(wide.passCount, 16u);
    EXPECT_EQ(wide.passSize, 765600u);
    const QnlPoolLayout b = QnlPoolSizing(0x410, 2400);
    EXPECT_EQ(b.passCount, 32u);
    EXPECT_EQ(b.passSize, 382800u);
    // 0x405 has half the passes of 0x410 but buffers twice as large, so both need the same pass
    // memory.
    EXPECT_EQ(wide.passCount * wide.passSize, 12249600u);
    EXPECT_EQ(b.passCount * b.passSize, 12249600u);

    // An error row has four bytes per pixel plus eight spare pixels: (2400 + 8) x 4 = 9632. For
    // 0x400 and 0x2205 the width is doubled first: (4800 + 8) x 4 = 19232.
    EXPECT_EQ(QnlPoolSizing(0x400, 2400).errorRow, 19232u);
    EXPECT_EQ(QnlPoolSizing(0x300, 2400).errorRow, 9632u);
    EXPECT_EQ(QnlPoolSizing(0x2205, 2400).errorRow, 19232u);
    const QnlPoolLayout draft = QnlPoolSizing(0x1133, 1240);
    EXPECT_EQ(draft.passCount, 1u);
    EXPECT_EQ(draft.total, 382800u + 1792u + 4u * (1240u + 8u) * 4u);
}

// The block is laid out as pass buffers, curves and four error rows, without gaps. At width 100 an
// error row is (100 + 8) x 4 = 432 bytes, and the last one must end exactly at the end of the
// block.
TEST(QnlMemory, PoolCarving) {
    const QnlPoolLayout l = QnlPoolSizing(0x300, 100);
    std::vector<BYTE> block(l.total);
    auto dev = std::make_unique<_DEVDATA>();
    QnlCarvePool(dev.get(), block.data(), l);
    for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(dev->epintBuf[k].sendData1, block.data() + k * 382800);
        // The write pointer starts at the buffer's beginning, which means the pass is empty.
        EXPECT_EQ(dev->epintBuf[k].saveData1, dev->epintBuf[k].sendData1);
    }
    // 0x300 has eight passes, so the ninth entry must keep the null it was created with.
    EXPECT_EQ(dev->epintBuf[8].sendData1, nullptr);
    EXPECT_EQ(dev->RGBadjsut, block.data() + 8 * 382800);
    EXPECT_EQ(reinterpret_cast<BYTE*>(dev->ErrorBuff0), dev->RGBadjsut + 1792);
    EXPECT_EQ(reinterpret_cast<BYTE*>(dev->ErrorBuff3), dev->RGBadjsut + 1792 + 3 * 432);
    EXPECT_EQ(reinterpret_cast<BYTE*>(dev->ErrorBuff3) + 432, block.data() + block.size());
}

// The area is two equal plane buffers plus 5104 bytes, which are the compression and stretch
// buffers of 2552 each.
TEST(QnlMemory, BandAreaSizes) {
    EXPECT_EQ(QnlBandAreaSize(0x400), 2 * 81664u + 5104u);
    EXPECT_EQ(QnlBandAreaSize(0x1410), 2 * 81664u + 5104u);
    EXPECT_EQ(QnlBandAreaSize(0x405), 2 * 163328u + 5104u);
    EXPECT_EQ(QnlBandAreaSize(0x2300), 2 * 40832u + 5104u);
    EXPECT_EQ(QnlBandAreaSize(0x1133), 2 * 40832u + 5104u);
}

// The widest band each code takes: its plane rows, the stretch halves after widening or merging, and a pass full of
// raw records must all fit.
TEST(QnlMemory, WidthLimits) {
    const std::pair<WORD, unsigned long> cases[] = {
        {0x103, 2544},  {0x1133, 2544}, {0x201, 5088}, {0x205, 2544}, {0x2205, 2544}, {0x300, 5104},
        {0x2300, 5088}, {0x7300, 5088}, {0x310, 5104}, {0x2310, 5088}, {0x400, 5088}, {0x5400, 5088},
        {0x405, 5088},  {0x410, 5088},
    };
    for (auto [code, want] : cases) EXPECT_EQ(QnlWidthLimit(code), want) << std::hex << code;
}

struct Band {
    sdata s{};
    std::unique_ptr<_DEVDATA> dev = std::make_unique<_DEVDATA>();
    // Far smaller than the bands the tests announce, so InitGrayMemory may store this address but
    // must not read pixels through it.
    std::vector<char> pixels = std::vector<char>(16);
    Band(WORD code, bool colour, bool appHeap) {
        s.pdev = dev.get();
        s.colorOrMono = colour;
        s.tempOrApple = appHeap;
        dev->dm.dmPrivate.epInterlace = code;
    }
};

TEST(QnlMemory, BandAreaIsCarvedAndReleased) {
    for (bool appHeap : {false, true}) {
        Band b(0x405, true, appHeap);
        ASSERT_EQ(InitGrayMemory(&b.s, b.pixels.data(), 4961, 512), 1);
        // The row length keeps all 4961 pixels at four bytes each, while the printed width drops
        // to 4960, a whole number of plane bytes.
        EXPECT_EQ(b.s.graySLen, 4961 * 4);
        EXPECT_EQ(b.s.grayBitWidth, 4960);
        EXPECT_EQ(b.s.graySAddress, b.pixels.data());
        ASSERT_NE(b.s.grayHandle, nullptr);
        // Saved now because the release clears the handle. After that, base serves only as an
        // address range for the pointer search and must not be read through.
        const LPBYTE base = reinterpret_cast<LPBYTE>(b.s.grayHandle[0]);
        EXPECT_EQ(b.dev->CompBuf, base);
        EXPECT_EQ(b.dev->epStretBuff, base + 2552);
        EXPECT_EQ(b.dev->CMYKbuffer, base + 5104);
        EXPECT_EQ(b.dev->CMYKbuffer1, base + 5104 + 163328);
        b.dev->CMYKbuffer1[163327] = 1;  // the whole area is there
        DisposGrayMemory(&b.s);
        EXPECT_EQ(b.s.grayHandle, nullptr);
        // Nothing still points into the released area (a page close after the band must not reach it).
        EXPECT_TRUE(testsupport::PointersInto(*b.dev, base, 5104 + 2 * 163328).empty());
        EXPECT_TRUE(testsupport::PointersInto(b.s, base, 5104 + 2 * 163328).empty());
    }
}

TEST(QnlMemory, BandWidthIsLimitedPerCode) {
    Band b(0x205, false, true);
    ASSERT_EQ(InitGrayMemory(&b.s, b.pixels.data(), 5100, 512), 1);
    EXPECT_EQ(b.s.graySLen, 5100);
    // The code's limit of 2544 cuts the printed width, but the row length still steps over the
    // full 5100 source pixels, one byte each in mono.
    EXPECT_EQ(b.s.grayBitWidth, 2544);
    DisposGrayMemory(&b.s);
}

TEST(QnlMemory, BandAreaFailureReturnsZero) {
    for (bool appHeap : {false, true}) {
        Band b(0x300, true, appHeap);
        // Makes the next allocation fail, for either heap. The seam is reset straight after the
        // call so that the failure cannot reach later tests.
        NIFailNthAllocation(1);
        EXPECT_EQ(InitGrayMemory(&b.s, b.pixels.data(), 1000, 512), 0);
        NIResetAllocationSeam();
        EXPECT_EQ(b.s.grayHandle, nullptr);
        DisposGrayMemory(&b.s);  // nothing to release, and safe
    }
    // A row longer than the record's 16-bit row length is refused.
    Band wide(0x300, true, true);
    // 9000 x 4 = 36000 does not fit a signed 16-bit length. The widest row that does is 8191
    // pixels, 32764 bytes, which is the bound checked below.
    EXPECT_EQ(InitGrayMemory(&wide.s, wide.pixels.data(), 9000, 512), 0);
    // The host refuses a page by the same bound before it hands out a band.
    EXPECT_EQ(BandWidthLimit(&wide.s), 8191u);
}

}  // namespace

namespace {

TEST(QnlMemory, HostViewOfThePool) {
    auto dev = std::make_unique<_DEVDATA>();
    dev->dm.dmPrivate.epInterlace = 0x2205;
    const std::uint64_t size = CoreMemorySize(dev.get(), 2400);
    EXPECT_EQ(size, 4u * 382800u + 1792u + 4u * 19232u);
    std::vector<char> block(size);
    // The width must be the one used for sizing, or the error rows would not end at the end of the
    // block.
    CoreMemoryCarve(dev.get(), block.data(), 2400);
    EXPECT_EQ(reinterpret_cast<char*>(dev->epintBuf[3].sendData1), block.data() + 3 * 382800);
    EXPECT_EQ(reinterpret_cast<char*>(dev->ErrorBuff3) + 19232, block.data() + block.size());
    // Forgetting clears the record's pointers; the block itself belongs to the caller, here the
    // vector.
    CoreMemoryForget(dev.get());
    EXPECT_EQ(dev->epintBuf[0].sendData1, nullptr);
    EXPECT_EQ(dev->RGBadjsut, nullptr);
    EXPECT_EQ(dev->ErrorBuff0, nullptr);
}

}  // namespace
