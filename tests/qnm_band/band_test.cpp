// Band driver of the QNM core: work area, inked extent, pass-buffer reset, chunking and page flush.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "band_rig.h"

#if __has_include(<platform/TestSeams.h>)
#include <platform/TestSeams.h>
// Compiles the allocation-failure test only where the header with the seam functions can be found.
#define HAVE_SEAMS 1
#endif

using qnmtest::BandRig;
using qnmtest::JobSettings;

namespace {

// The top byte is zero, not 0xFF, so a blank page made with it also relies on the scans ignoring
// that byte.
constexpr uint32_t kWhite = 0x00FFFFFF;

// A band descriptor over a caller-owned buffer, as setWinParam leaves it.
struct BandView {
    _DEVDATA dev{};
    _SURFOBJ so{};
    std::vector<uint8_t> pixels;

    // The buffer holds `rows` rows while the descriptor claims cy. With NBand 0 of 3 this is not
    // the last band, so cy rows count; a shorter buffer needs NBand = 2 to bring LastBandSz into
    // play. The pointers refer to this object's own vector, so they are set after assign(), and a
    // copied BandView would still point at the original's pixels.
    BandView(int cx, int rows, int bytes_per_pixel, int cy = 512) {
        pixels.assign(static_cast<std::size_t>(cx) * rows * bytes_per_pixel, 0xFF);
        so.sizlBitmap.cx = cx;
        so.sizlBitmap.cy = cy;
        so.lDelta = cx * bytes_per_pixel;
        so.pvScan0 = so.pvBits = pixels.data();
        so.iBitmapFormat = bytes_per_pixel == 4 ? 5 : 3;
        dev.numBands = 3;
        dev.NBand = 0;
        dev.LastBandSz = static_cast<WORD>(rows);
    }
    // Bytes are stored as unused, red, green, blue, the order BandRig::Band writes for colour
    // bands.
    void Ink24(int x, int y, uint32_t xrgb = 0x00000000) {
        uint8_t* p = &pixels[(static_cast<std::size_t>(y) * so.sizlBitmap.cx + x) * 4];
        p[0] = static_cast<uint8_t>(xrgb >> 24);
        p[1] = static_cast<uint8_t>(xrgb >> 16);
        p[2] = static_cast<uint8_t>(xrgb >> 8);
        p[3] = static_cast<uint8_t>(xrgb);
    }
};

// Column-by-column scan, the plain reading of the extent rule.
std::pair<LONG, LONG> NaiveExtent(const BandView& v, int rows) {
    const int cx = v.so.sizlBitmap.cx;
    // Any of the three colour bytes below 0xFF is ink; the first byte is left out on purpose.
    auto inked = [&](int x, int y) {
        const uint8_t* p = &v.pixels[(static_cast<std::size_t>(y) * cx + x) * 4];
        return p[1] != 0xFF || p[2] != 0xFF || p[3] != 0xFF;
    };
    // These start values are the result for a blank band and also the loop conditions: a found
    // column is below cx on the left and at least 1 on the right, so each scan ends at its first
    // hit. The right edge is exclusive, so ink in column 7 alone gives {7, 8}.
    LONG left = cx, right = 0;
    for (int x = 0; x < cx && left == cx; ++x)
        for (int y = 0; y < rows; ++y)
            if (inked(x, y)) {
                left = x;
                break;
            }
    for (int x = cx - 1; x >= 0 && right == 0; --x)
        for (int y = 0; y < rows; ++y)
            if (inked(x, y)) {
                right = x + 1;
                break;
            }
    return {left, right};
}

}  // namespace

// ---- work area ---------------------------------------------------------------------------------------------------

TEST(GrayMemory, RecordsTheBandAndCarvesTheArea) {
    auto dev = std::make_unique<_DEVDATA>();
    auto sp = std::make_unique<sdata>();
    sp->pdev = dev.get();
    char band[16];
    sp->colorOrMono = 1;
    ASSERT_EQ(InitGrayMemory(sp.get(), band, 1275, 512), 1);
    // 1275 pixels of four bytes make 5100, and 1264 is 1275 rounded down to a multiple of 16. A
    // grey row has one byte per pixel, so only the byte length changes in the second half.
    EXPECT_EQ(sp->graySLen, 5100);
    EXPECT_EQ(sp->grayBitWidth, 1264);
    EXPECT_EQ(sp->graySAddress, band);
    ASSERT_NE(sp->grayHandle, nullptr);
    const char* base = *sp->grayHandle;
    // The three buffers share one block: CompBuf at its start, epStretBuff at 5400 and the planes
    // at 16200. The writes to index 86399 touch the last plane byte, so the block must reach at
    // least 16200 + 86400 = 102600 bytes.
    EXPECT_EQ(dev->CompBuf, base);
    EXPECT_EQ(dev->epStretBuff, base + 5400);
    EXPECT_EQ(reinterpret_cast<char*>(dev->CMYKbuffer), base + 16200);
    dev->CMYKbuffer[86399] = 1;  // the whole plane buffer is there
    clearCMYKbuffer(dev.get());
    EXPECT_EQ(dev->CMYKbuffer[86399], 0);
    DisposGrayMemory(sp.get());
    EXPECT_EQ(sp->grayHandle, nullptr);

    sp->colorOrMono = 0;
    ASSERT_EQ(InitGrayMemory(sp.get(), band, 1275, 40), 1);
    EXPECT_EQ(sp->graySLen, 1275);
    EXPECT_EQ(sp->grayBitWidth, 1264);
    DisposGrayMemory(sp.get());
}

TEST(GrayMemory, RefusesRowsLongerThanTheRecordHolds) {
    auto dev = std::make_unique<_DEVDATA>();
    auto sp = std::make_unique<sdata>();
    sp->pdev = dev.get();
    sp->colorOrMono = 1;
    char band[4];
    // 8192 * 4 = 32768 is one above the largest signed 16-bit value; 8191 * 4 = 32764 still fits.
    // The refusal must come before any handle or device pointer is set.
    EXPECT_EQ(InitGrayMemory(sp.get(), band, 8192, 512), 0);  // 32768-byte rows
    EXPECT_EQ(sp->grayHandle, nullptr);
    EXPECT_EQ(dev->CMYKbuffer, nullptr);
    EXPECT_EQ(InitGrayMemory(sp.get(), band, 8191, 512), 1);
    DisposGrayMemory(sp.get());
}

#ifdef HAVE_SEAMS
TEST(GrayMemory, FailsWhenTheBlockCannotBeHad) {
    for (int16_t appHeap : {0, 1}) {
        auto dev = std::make_unique<_DEVDATA>();
        auto sp = std::make_unique<sdata>();
        sp->pdev = dev.get();
        sp->colorOrMono = 1;
        sp->tempOrApple = appHeap;
        char band[4];
        // Arms the seam for the very next allocation. It is reset before the second
        // InitGrayMemory, which has to succeed on the same records and so shows that the failure
        // left nothing in the way.
        NIFailNthAllocation(1);
        EXPECT_EQ(InitGrayMemory(sp.get(), band, 64, 512), 0) << appHeap;
        NIResetAllocationSeam();
        EXPECT_EQ(dev->CMYKbuffer, nullptr);  // the band-buffer pointers keep their old values
        ASSERT_EQ(InitGrayMemory(sp.get(), band, 64, 512), 1) << appHeap;
        DisposGrayMemory(sp.get());
    }
}
#endif

// ---- inked extent ------------------------------------------------------------------------------------------------

TEST(Extent, BlankBandWhateverTheFirstByte) {
    BandView v(64, 512, 4);
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 64; ++x) v.Ink24(x, y, 0x12FFFFFF);
    // The ink bit starts set, so the left scan has to clear it itself. A blank band gives the
    // width on the left and 0 on the right.
    v.dev.epMode = 1;
    EXPECT_EQ(Cutspc_left24(&v.dev, &v.so), 64);
    EXPECT_EQ(v.dev.epMode & 1, 0);
    EXPECT_EQ(Cutspc_right24(&v.dev, &v.so), 0);
    EXPECT_EQ(v.dev.epMode & 1, 0);
}

TEST(Extent, OnePixelInColumn7) {
    BandView v(64, 512, 4);
    // Green is one step below white, the smallest difference that must still count as ink.
    v.Ink24(7, 300, 0x00FFFEFF);
    EXPECT_EQ(Cutspc_left24(&v.dev, &v.so), 7);
    EXPECT_EQ(v.dev.epMode & 1, 1);
    // Cleared between the scans so that the right one is seen to set the bit by itself. It returns
    // 8 because the edge is one past the inked column.
    v.dev.epMode = 0;
    EXPECT_EQ(Cutspc_right24(&v.dev, &v.so), 8);
    EXPECT_EQ(v.dev.epMode & 1, 1);
}

TEST(Extent, GreyBands) {
    BandView v(48, 512, 1);
    EXPECT_EQ(Cutspc_left8(&v.dev, &v.so), 48);
    EXPECT_EQ(Cutspc_right8(&v.dev, &v.so), 0);
    EXPECT_EQ(v.dev.epMode & 1, 0);
    // Ink at 254 in column 3 and in the very last row at column 40: a scan with a threshold below
    // white, or one that stops a row early, would miss one of them. The edges are 3 and 40 + 1.
    v.pixels[5 * 48 + 3] = 254;
    v.pixels[511 * 48 + 40] = 0;
    EXPECT_EQ(Cutspc_left8(&v.dev, &v.so), 3);
    EXPECT_EQ(Cutspc_right8(&v.dev, &v.so), 41);
    EXPECT_EQ(v.dev.epMode & 1, 1);
}

TEST(Extent, ShortLastBandIsNotReadPastItsRows) {
    // The last band's buffer holds only its 17 rows although the band height says 512; reading further would be
    // caught by the address sanitizer.
    BandView v(32, 17, 4);
    // NBand 2 of numBands 3 is the last band, which makes LastBandSz the row limit. The dot sits
    // in row 16, the last one present, so stopping early fails as well.
    v.dev.NBand = 2;
    v.dev.LastBandSz = 17;
    v.Ink24(30, 16);
    EXPECT_EQ(Cutspc_left24(&v.dev, &v.so), 30);
    EXPECT_EQ(Cutspc_right24(&v.dev, &v.so), 31);
    BandView g(32, 1, 1);
    g.dev.NBand = 2;
    g.dev.LastBandSz = 1;
    EXPECT_EQ(Cutspc_left8(&g.dev, &g.so), 32);
}

TEST(Extent, FullBandsMatchTheColumnScan) {
    // A fixed seed makes the run repeatable. Up to four dots are drawn, and none at all is a valid
    // case: the left scan must then return the full width.
    std::mt19937 rng(3);
    for (int n = 0; n < 20; ++n) {
        BandView v(96, 512, 4);
        const int dots = static_cast<int>(rng() % 5);
        for (int d = 0; d < dots; ++d) v.Ink24(static_cast<int>(rng() % 96), static_cast<int>(rng() % 512), rng() & 0xFFFFFF);
        const auto [left, right] = NaiveExtent(v, 512);
        EXPECT_EQ(Cutspc_left24(&v.dev, &v.so), left);
        // The right scan runs only after the left one has found ink, the same order BandRig::Band
        // uses.
        if (v.dev.epMode & 1) {
            EXPECT_EQ(Cutspc_right24(&v.dev, &v.so), right);
        }
    }
}

TEST(BandRowsTest, LastBandUsesItsOwnHeight) {
    BandView v(16, 512, 1);
    EXPECT_EQ(BandRows(&v.dev, &v.so), 512);
    v.dev.NBand = 2;
    v.dev.LastBandSz = 17;
    EXPECT_EQ(BandRows(&v.dev, &v.so), 17);
    // The result for the last band is the smaller of LastBandSz and the bitmap height, so 600
    // gives 512. For other bands LastBandSz has no influence.
    v.dev.LastBandSz = 600;  // never more than the band holds
    EXPECT_EQ(BandRows(&v.dev, &v.so), 512);
}

TEST(PlaneWidth, LimitsByMode) {
    // Codes that differ only in the 0x2000 bit get about half the width: 10800 against 5392 for
    // 0x300 and 0x2300, 5392 against 2688 for 0x205 and 0x2205.
    const std::pair<WORD, LONG> cases[] = {{0x107, 2688}, {0x1137, 2688}, {0x205, 5392}, {0x2205, 2688},
                                           {0x300, 10800}, {0x2300, 5392}, {0x310, 10800}, {0x400, 10800},
                                           {0x410, 10800}, {0x405, 5392}, {0x5405, 5392}};
    for (auto [code, limit] : cases) EXPECT_EQ(PlaneWidthLimit(code), limit) << std::hex << code;
}

// ---- pass buffers ------------------------------------------------------------------------------------------------

TEST(ClearBuf, EmptiesTheBuffersOfTheCode) {
    auto dev = std::make_unique<_DEVDATA>();
    static uint8_t store[32][4];
    for (int k = 0; k < 32; ++k) {
        // The last member is the write position, set three bytes past the start held in the member
        // before it, so a reset shows as saveData1 returning to store[k].
        dev->epintBuf[k] = SENDBUF{5, 2, store[k], store[k] + 3};
    }
    dev->dm.dmPrivate.epInterlace = 0x2300;  // 8 buffers
    clearBuf(dev.get());
    for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(dev->epintBuf[k].writeRasNum, 0);
        EXPECT_EQ(dev->epintBuf[k].marginX, 0);
        EXPECT_EQ(dev->epintBuf[k].saveData1, store[k]);
    }
    // Slot 8 lies just beyond the eight buffers of this code and must keep its count and its
    // position.
    EXPECT_EQ(dev->epintBuf[8].writeRasNum, 5);
    EXPECT_EQ(dev->epintBuf[8].saveData1, store[8] + 3);
}

// ---- chunks and page state ---------------------------------------------------------------------------------------

namespace {

// Every pixel is mid grey, so each band has ink over its full width.
uint32_t Grey(int, int) { return 0x00808080; }
uint32_t White(int, int) { return kWhite; }

}  // namespace

struct ChunkCase {
    const char* name;
    JobSettings job;
    int rows;
    std::vector<int> chunks;
};

class Chunking : public testing::TestWithParam<ChunkCase> {};

// Width is fixed at 64 for each case, as only the row counts matter. BandRig's hook hands each
// halftoned chunk to the recorder, whose list is compared in order.
TEST_P(Chunking, RowsPerChunk) {
    BandRig rig;
    JobSettings s = GetParam().job;
    s.width = 64;
    rig.StartJob(s);
    rig.Page(GetParam().rows, &Grey);
    rig.EndJob();
    EXPECT_EQ(rig.planes().chunk_rows, GetParam().chunks);
}

namespace {
// Builds `full` chunks of `per` rows followed by the tail. Chunks never cross a band: 512 + 17
// rows give 32 chunks of 16 from the first band, then 16 and 1 from the second.
std::vector<int> Chunks(int full, int per, std::vector<int> tail) {
    std::vector<int> v(static_cast<std::size_t>(full), per);
    v.insert(v.end(), tail.begin(), tail.end());
    return v;
}
}  // namespace

INSTANTIATE_TEST_SUITE_P(
    Cases, Chunking,
    testing::Values(ChunkCase{"last_band_17", JobSettings{}, 512 + 17, Chunks(32, 16, {16, 1})},
                    ChunkCase{"last_band_1", JobSettings{}, 512 + 1, Chunks(32, 16, {1})},
                    ChunkCase{"mono_600", JobSettings{.mode = 2, .colour = false}, 40, {16, 16, 8}},
                    ChunkCase{"fine_405", JobSettings{.mode = 4, .doc = 2}, 10, {4, 4, 2}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Colordump, BlankPageKeepsDecidingAndStillFlushes) {
    BandRig rig;
    // Document type 0 leaves the method to the page. With no ink, halftone_auto must still be 0 at
    // the end, meaning undecided.
    rig.StartJob(JobSettings{.doc = 0, .width = 64});
    rig.Page(600, &White);
    const auto bytes = rig.EndJob();
    EXPECT_EQ(rig.dev()->epd_exist, 0);
    EXPECT_EQ(rig.dev()->halftone_auto, 0);
    EXPECT_EQ(rig.dev()->DIBinPage, 0);
    for (BOOL ink : rig.planes().inks) EXPECT_EQ(ink, 0);
    // 600 rows at 0x300 fill eight 75-row steps; the flush sends the ring once more: 16 feeds in all.
    int feeds = 0;
    // Counts the three-byte sequence 'F' 0x96 0x00, 150 with the low byte first, from offset 2567
    // on. The bound i + 2 keeps the last comparison inside the stream.
    for (std::size_t i = 2567; i + 2 < bytes.size(); ++i)
        if (bytes[i] == 'F' && bytes[i + 1] == 0x96 && bytes[i + 2] == 0x00) ++feeds;
    EXPECT_EQ(feeds, 16);
    EXPECT_EQ(rig.dev()->firstF, 1);
}

TEST(Colordump, DitherClearsThePlanesAfterAnInkedChunk) {
    BandRig rig;
    rig.StartJob(JobSettings{.doc = 1, .width = 64});
    auto* sp = rig.sp();
    // The band is driven by hand because Page() releases the work area before the planes could be
    // looked at. With two bands and bandNum 0 this is the first and not the last one.
    sp->bandTotal = 2;
    sp->lastBandH = 10;
    sp->bandNum = 0;
    setWinParam(sp);
    ColorStartPageQr(rig.dev());
    // Keep the band buffers to look at them after the band driver.
    std::vector<uint8_t> band(64 * 512 * 4, 0x40);
    ASSERT_EQ(InitGrayMemory(sp, reinterpret_cast<char*>(band.data()), 64, 512), 1);
    // Called again after InitGrayMemory, as in BandRig::Band: the first call came before the
    // band's address and row length were recorded.
    setWinParam(sp);
    rig.dev()->epRasMini = static_cast<short>(Cutspc_left24(rig.dev(), rig.so()));
    rig.dev()->epRasMax = static_cast<short>(Cutspc_right24(rig.dev(), rig.so()));
    Colordump(rig.dev(), rig.so());
    EXPECT_NE(rig.dev()->epd_exist, 0);
    bool zero = true;
    for (int i = 0; i < 86400; ++i) zero = zero && rig.dev()->CMYKbuffer[i] == 0;
    EXPECT_TRUE(zero);
    // CMYKbuffer points into this area, so the release has to follow the check above.
    DisposGrayMemory(sp);
    rig.EndJob();
}

// The counterpart of the dither case, with the same band and the same calls: after error diffusion
// the planes still hold dots, and halftone_auto records method 2.
TEST(Colordump, DiffusionKeepsThePlanesBetweenChunks) {
    BandRig rig;
    rig.StartJob(JobSettings{.doc = 2, .width = 64});
    auto* sp = rig.sp();
    sp->bandTotal = 2;
    sp->lastBandH = 10;
    sp->bandNum = 0;
    setWinParam(sp);
    ColorStartPageQr(rig.dev());
    std::vector<uint8_t> band(64 * 512 * 4, 0x40);
    ASSERT_EQ(InitGrayMemory(sp, reinterpret_cast<char*>(band.data()), 64, 512), 1);
    setWinParam(sp);
    rig.dev()->epRasMini = static_cast<short>(Cutspc_left24(rig.dev(), rig.so()));
    rig.dev()->epRasMax = static_cast<short>(Cutspc_right24(rig.dev(), rig.so()));
    Colordump(rig.dev(), rig.so());
    bool zero = true;
    for (int i = 0; i < 86400; ++i) zero = zero && rig.dev()->CMYKbuffer[i] == 0;
    EXPECT_FALSE(zero);
    EXPECT_EQ(rig.dev()->halftone_auto, 2);
    DisposGrayMemory(sp);
    rig.EndJob();
}

TEST(Colordump, FirstBandResetsThePageState) {
    BandRig rig;
    rig.StartJob(JobSettings{.width = 64});
    _DEVDATA* d = rig.dev();
    rig.Page(20, &Grey);
    // Spoils the page state between two pages with values the next one must not inherit. epd_exist
    // is the telling one: a white page cannot set it, so reading 0 afterwards means the first band
    // cleared it.
    d->epheadPosition = 999;
    d->epIntPtr = 3;
    d->pickRasNum = 5;
    d->epd_exist = 1;
    d->AutoLUT_Flag = 1;
    d->epChgIntlace = 0;
    rig.Page(20, &White);
    // A blank page after an inked one: the page state started again on its first band.
    EXPECT_EQ(d->epd_exist, 0);
    EXPECT_EQ(d->epChgIntlace, 1);
    EXPECT_EQ(d->firstF, 1);
    rig.EndJob();
}
