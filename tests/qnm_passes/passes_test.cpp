// Pass building: table choice, buffer counts, per-call state, the commands pass building writes, and the guarded
// and page-close forms of the flush.
#include <gtest/gtest.h>

#include "qnm_pass_tables.h"
#include "stream_decoder.h"

namespace {

using qnmtest::Bytes;
using qnmtest::Layout;
using qnmtest::Page;
using qnmtest::PassRig;

Bytes Prefix(const Bytes& s, std::size_t n) { return Bytes(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(std::min(n, s.size()))); }

TEST(GetBuffnum, PassesPerCode) {
    const std::pair<WORD, short> cases[] = {
        {0x107, 2}, {0x1107, 2}, {0x100, 2}, {0x103, 2}, {0x104, 0}, {0x105, 2}, {0x106, 2},
        {0x1137, 1}, {0x130, 1}, {0x134, 0}, {0x205, 4}, {0x2205, 4}, {0x200, 4}, {0x201, 4},
        {0x210, 8}, {0x211, 8}, {0x215, 8}, {0x300, 8}, {0x5300, 8}, {0x310, 16}, {0x320, 16},
        {0x400, 16}, {0x405, 16}, {0x5405, 16}, {0x410, 32}, {0x415, 32}, {0x420, 32}, {0x425, 32},
        {0x000, 0}, {0x301, 0}, {0x999, 0}, {0xFFFF, 0},
    };
    for (auto [code, n] : cases) EXPECT_EQ(GetBuffnum(code), n) << std::hex << code;
}

TEST(SetInterlaceTable, ChoosesTheSetByCodeAndNozzleFlags) {
    struct Case {
        WORD code;
        BYTE sf;
        const std::uint16_t* feed;
        const std::uint8_t* const* pick;  // null: left as it was
        int useNzlMax, pitch, edgePitch, passes;
    };
    const Case cases[] = {
        {0x107, 16, FeedTbl_QN_2H_0150, PickTbl_QN_2H_0150, 75, 8, 1, 2},
        {0x1137, 0, FeedTbl_QN_2H_0150KC, nullptr, 75, 8, 1, 1},
        {0x205, 0, FeedTbl_QN_2H_0300, PickTbl_QN_2H_0300, 75, 4, 1, 4},
        {0x3205, 16, FeedTbl_QN_2H_0300E, PickTbl_QN_2H_0300E, 75, 4, 1, 4},
        {0x300, 1, FeedTbl_QN_2H_0600, PickTbl_QN_2H_0600, 75, 2, 1, 8},
        {0x5300, 17, FeedTbl_QN_2H_0600E, PickTbl_QN_2H_0600E, 75, 2, 1, 8},
        {0x1310, 0, FeedTbl_QN_2H_0600B, PickTbl_QN_2H_0600B, 66, 2, 1, 16},
        {0x400, 0, FeedTbl_QN_2H_1200, PickTbl_QN_2H_1200, 73, 1, 1, 16},
        {0x405, 1, FeedTbl_QN_2H_1200S, PickTbl_QN_2H_1200S, 41, 1, 3, 16},
        {0x5405, 17, FeedTbl_QN_2H_1200E, PickTbl_QN_2H_1200E, 75, 1, 1, 16},  // envelope before reduced nozzles
        {0x410, 1, FeedTbl_QN_2H_1200B, PickTbl_QN_2H_1200B, 66, 1, 3, 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.code << "/" << int(c.sf));
        _DEVDATA dev{};
        dev.dm.dmPrivate.epInterlace = c.code;
        dev.dm.dmPrivate.pdSFQuality = c.sf;
        auto ii = std::make_unique<INTERINFO>();
        InitializeInterInfo(&dev, nullptr, 1, ii.get());
        const std::uint8_t* const* before = PickTbl_QN_2H_0600B;
        ii->PickTblAdd = before;
        EXPECT_EQ(SetInterlaceTable(&dev, ii.get()), c.passes);
        EXPECT_EQ(ii->FeedTbl, c.feed);
        EXPECT_EQ(ii->PickTblAdd, c.pick ? c.pick : before);
        EXPECT_EQ(ii->UseNzlMax, c.useNzlMax);
        EXPECT_EQ(ii->baseLFPitch, c.pitch);
        EXPECT_EQ(ii->edgeLFPitch, c.edgePitch);
        EXPECT_EQ(ii->PrtPassNum, c.passes);
        EXPECT_NE(ii->PrtBufTbl, nullptr);
        EXPECT_NE(ii->EdgeBufTbl, nullptr);
        EXPECT_NE(ii->NzlCountTbl, nullptr);
    }
    _DEVDATA dev{};
    dev.dm.dmPrivate.epInterlace = 0x215;  // a buffer count but no table set
    auto ii = std::make_unique<INTERINFO>();
    InitializeInterInfo(&dev, nullptr, 1, ii.get());
    EXPECT_EQ(SetInterlaceTable(&dev, ii.get()), 8);
    EXPECT_EQ(ii->FeedTbl, nullptr);
}

TEST(InitializeInterInfo, RowWidthsAndPlanes) {
    struct Case {
        WORD code;
        short color;
        LONG cx;
        short rasMini, rasMax;
        short width, widthPlane, rasMiniOut, rasMaxOut;
        int planeOffset;  // of srcBitmap0 from CMYKbuffer
    };
    const Case cases[] = {
        {0x107, 2, 100, 9, 17, 13 * 4, 1350, 1 * 4, 3 * 4, 0},
        {0x1107, 1, 100, 9, 17, 13 * 4, 1350, 4, 12, 3 * 1350},
        {0x1137, 1, 100, 0, 0, 13 * 4, 1350, 0, 0, 3 * 1350},
        {0x205, 2, 100, 0, 100, 13 * 2, 1350, 0, 13 * 2, 0},
        {0x2205, 2, 100, 0, 100, 13 * 4, 1350, 0, 13 * 4, 0},
        {0x300, 2, 1000, -1, 1000, 125, 1350, -1, 125, 0},
        {0x5300, 1, 1000, 0, 0, 125, 1350, 0, 0, 0},
        {0x3300, 1, 1000, 0, 0, 250, 1350, 0, 0, 3 * 1350},
        {0x400, 2, 1000, 0, 0, 250, 2700, 0, 0, 0},
        {0x405, 2, 1000, 0, 0, 500, 2700, 0, 0, 0},
        {0x1405, 1, 1000, 0, 0, 500, 2700, 0, 0, 3 * 2700},
        {0x106, 2, 16, 0, 0, 6, 1350, 0, 0, 0},
        // Bands wider than the planes are filed up to the plane's end.
        {0x300, 2, 20000, 0, 0, 1350, 1350, 0, 0, 0},
        {0x2300, 2, 6000, 0, 0, 1350, 1350, 0, 0, 0},
        {0x405, 2, 6000, 0, 0, 2700, 2700, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.code << std::dec << " cx " << c.cx);
        _DEVDATA dev{};
        BYTE planes[4];
        BYTE comp[1], stret[1];
        dev.CMYKbuffer = planes;
        dev.CompBuf = reinterpret_cast<PCHAR>(comp);
        dev.epStretBuff = reinterpret_cast<PCHAR>(stret);
        dev.dm.dmPublic.dmColor = c.color;
        dev.dm.dmPrivate.epInterlace = c.code;
        dev.dm.dmPrivate.epCompression = 2;
        dev.dm.dmPrivate.epMirror = 1;
        dev.epRasMini = c.rasMini;
        dev.epRasMax = c.rasMax;
        _SURFOBJ so{};
        so.sizlBitmap.cx = c.cx;
        auto ii = std::make_unique<INTERINFO>();
        InitializeInterInfo(&dev, &so, 5, ii.get());
        EXPECT_EQ(ii->interMode, c.code);
        EXPECT_EQ(ii->compMode, 2);
        EXPECT_EQ(ii->mirrorMode, 1);
        EXPECT_EQ(ii->skipFlg, 5);
        EXPECT_EQ(ii->colorMode, c.color == 2 ? 1 : 0);
        EXPECT_EQ(ii->srcWidth, c.width);
        EXPECT_EQ(ii->WidthPlane, c.widthPlane);
        EXPECT_EQ(ii->RasMini, c.rasMiniOut);
        EXPECT_EQ(ii->RasMax, c.rasMaxOut);
        EXPECT_EQ(ii->srcBitmap0, planes + c.planeOffset);
        EXPECT_EQ(ii->compBuf, comp);
        EXPECT_EQ(ii->stretBuf0, stret);
    }
}

Bytes NozzleCommand(WORD code, BYTE sf) {
    PassRig rig(code, sf, 2, 16);
    SendUseNozzleCommand(rig.dev());
    return rig.Finish();
}

TEST(SendUseNozzleCommand, BottomNozzlesOfTheMode) {
    EXPECT_EQ(NozzleCommand(0x300, 0), (Bytes{'P', 0x80, 0x00, 0x4A}));
    EXPECT_EQ(NozzleCommand(0x1107, 16), (Bytes{'P', 0x80, 0x00, 0x4A}));
    EXPECT_EQ(NozzleCommand(0x400, 0), (Bytes{'P', 0x80, 0x02, 0x4A}));
    EXPECT_EQ(NozzleCommand(0x405, 1), (Bytes{'P', 0x80, 34, 0x4A}));
    EXPECT_EQ(NozzleCommand(0x405, 17), (Bytes{'P', 0x80, 0x00, 0x4A}));
    EXPECT_EQ(NozzleCommand(0x310, 0), (Bytes{'P', 0x80, 9, 0x4A}));
    EXPECT_EQ(NozzleCommand(0x1410, 0), (Bytes{'P', 0x80, 9, 0x4A}));
}

// Colour job at 600 dpi: after 75 rows the first feed (150 units) goes out, followed by the pass of buffer 1 with
// its 150 slots of two records.
TEST(MakeSendData, FirstFeedAfter75RowsAt600Dpi) {
    PassRig rig(0x300, 0, 2, 64);
    Page page(80, 8);
    for (int r = 0; r < 80; ++r)
        for (int p = 0; p < 4; ++p) page.row(p, r)[0] = static_cast<std::uint8_t>(0x80 | r);
    rig.StartPage();
    for (int r = 0; r < 64; r += 16) rig.Chunk(page, r, 16);
    rig.Chunk(page, 64, 11);  // 75 rows filed: nothing sent before the last of them
    const Bytes s = rig.Finish();
    ASSERT_EQ(Prefix(s, 5), (Bytes{'F', 0x96, 0x00, 'i', 0xB1}));
    const auto d = qnmtest::DecodePasses(s, Layout::Colour, 75, 2, 80, 8);
    EXPECT_EQ(d.error, "");
    EXPECT_EQ(d.passes, 1);
    EXPECT_EQ(d.feeds, (std::vector<WORD>{150}));
    // Buffer 1 prints rows 3, 11, 19, ... with the upper head and rows 7, 15, ... with the lower head.
    ASSERT_EQ(d.hits[0].count(3), 1u);
    EXPECT_EQ(d.hits[0].at(3)[0], page.row(0, 3));
    EXPECT_EQ(d.hits[3].count(7), 1u);
}

TEST(MakeSendData, PlainMonoPassesHoldOneRecordPerNozzle) {
    PassRig rig(0x1300, 0, 1, 64);
    Page page(75, 8);
    for (int r = 0; r < 75; ++r) page.row(3, r)[1] = 0x11;
    rig.StartPage();
    for (int r = 0; r < 75; r += 16) rig.Chunk(page, r, std::min(16, 75 - r));
    const Bytes s = rig.Finish();
    // The lower head's buffer 1 holds rows 7, 15, ..., 71 at nozzles 28 + k*... ; every slot is one record.
    const auto d = qnmtest::DecodePasses(s, Layout::Mono, 75, 2, 75, 8);
    EXPECT_EQ(d.error, "");
    EXPECT_EQ(d.passes, 1);
    std::size_t records = 0;
    for (std::size_t i = 5; i < s.size();) records++, i += s[i] == 'Z' ? 1 : 3 + (s[i + 1] | (s[i + 2] << 8));
    EXPECT_EQ(records, 75u);
}

struct ColourCase {
    WORD code;
    BYTE halftone;
    short media;
    BYTE announced;
    int skip;
    Bytes want;  // what the first chunk writes before any feed
};

TEST(MakeSendData, AnnouncesAChangedColourMode) {
    const ColourCase cases[] = {
        {0x2300, 2, 0, 0x10, 1, {'I', 0x31}},
        {0x2300, 2, 1, 0x10, 1, {'I', 0x31, 'J', 0x10}},
        {0x3300, 2, 0, 0x10, 1, {'I', 0x30}},
        {0x2300, 1, 0, 0x31, 1, {'I', 0x10}},  // ordered dither never announces multi-level drops
        {0x1300, 1, 0, 0x10, 1, {'I', 0x00}},
        {0x1137, 1, 0, 0x00, 1, {'I', 0x10}},  // the K-only draft is not plain mono here
        {0x300, 1, 1, 0x10, 1, {}},
        {0x2300, 2, 0, 0x10, 0, {}},  // a chunk without ink announces nothing
    };
    for (const ColourCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.code << " announced " << int(c.announced));
        PassRig rig(c.code, 0, (c.code & 0x1000) ? 1 : 2, 64);
        rig.dev()->halftone_auto = c.halftone;
        rig.dev()->dm.dmPrivate.epMedia = c.media;
        rig.dev()->epCrntMulti = c.announced;
        rig.StartPage();
        const Page page(16, 8);
        rig.Chunk(page, 0, 16, c.skip);
        rig.Chunk(page, 0, 16, c.skip);  // no change the second time
        EXPECT_EQ(rig.Finish(), c.want);
        EXPECT_EQ(rig.dev()->epCrntMulti, c.skip ? c.want.empty() ? c.announced : c.want[1] : c.announced);
    }
}

TEST(MakeSendData, CatchUpFeedForAPageThatStartsInALaterBand) {
    PassRig rig(0x300, 0, 2, 64);
    rig.StartPage();
    rig.dev()->NBand = 2;
    const Page page(16, 8);
    rig.Chunk(page, 0, 16, 0);
    EXPECT_EQ(rig.dev()->epheadPosition, 2048);
    // Once the page has started, no catch-up feed.
    rig.dev()->NBand = 3;
    rig.Chunk(page, 0, 16, 0);
    EXPECT_EQ(rig.Finish(), (Bytes{'F', 0x00, 0x08}));

    PassRig behind(0x205, 0, 2, 64);  // the head is already further down: never fed back
    behind.StartPage();
    behind.dev()->epheadPosition = 5000;
    behind.dev()->NBand = 2;  // 512 rows x 4 units x 2 = 4096
    behind.Chunk(page, 0, 16, 0);
    EXPECT_EQ(behind.Finish(), Bytes{});
}

// The flush at a page's close runs without band buffers: nothing of them is read when no row is filed.
TEST(MakeSendData, FlushNeedsNoBandBuffers) {
    PassRig rig(0x405, 0, 2, 40);
    Page page(100, 20);
    for (int r = 0; r < 100; ++r)
        for (int p = 0; p < 4; ++p) page.row(p, r)[r % 20] = static_cast<std::uint8_t>(r + 1);
    rig.StartPage();
    for (int r = 0; r < 100; r += 8) rig.Chunk(page, r, std::min(8, 100 - r));
    rig.dev()->CompBuf = nullptr;
    rig.dev()->epStretBuff = nullptr;
    rig.dev()->CMYKbuffer = nullptr;
    rig.EndPage(nullptr);
    const auto d = qnmtest::DecodePasses(rig.Finish(), Layout::Colour, 73, 1, 100, 20);
    EXPECT_EQ(qnmtest::CheckRebuilt(d, page, Layout::Colour), "");
}

// A shift carried over from an earlier flushed pass that is larger than a later pass's empty tail: the trailing
// blank count stops at zero instead of wrapping.
TEST(SendBottomData2HeadEnvelope, TrailingCountNeverWraps) {
    PassRig rig(0x400, 16, 2, 16);
    _DEVDATA* dev = rig.dev();
    auto ii = std::make_unique<INTERINFO>();
    InitializeInterInfo(dev, rig.pso(), 1, ii.get());
    ASSERT_EQ(SetInterlaceTable(dev, ii.get()), 16);
    dev->epIntPtr = 0;
    // Buffer 1 (flushed first, after the 1185-unit feed) has 10 slots: a shift of 70 nozzles. Buffer 2 has 100.
    auto fill = [&](int b, int slots) {
        SENDBUF* B = &dev->epintBuf[b];
        for (int i = 0; i < slots; ++i) *B->saveData1++ = 'Z';
        *B->saveData1++ = 'G';  // not blank
        B->writeRasNum = static_cast<short>(slots);
    };
    fill(1, 10);
    fill(2, 100);
    sendBottomData2HeadEnvelope(dev, ii.get());
    const Bytes s = rig.Finish();
    // Pass 1: feed 1185 - 16*70 = 65, "i" B1, 70 x "ZZZZ", its 11 bytes, 2*(75-70)-10 = 0 "ZZ".
    Bytes want = {'F', 65, 0, 'i', 0xB1};
    want.insert(want.end(), 280, 'Z');
    want.insert(want.end(), 10, 'Z');
    want.push_back('G');
    // Pass 2: feed 1 (no new shift), the carried shift of 70, its 101 bytes, and a trailing count of
    // 2*(75-70)-100 < 0: nothing.
    want.insert(want.end(), {'F', 1, 0, 'i', 0xB1});
    want.insert(want.end(), 280, 'Z');
    want.insert(want.end(), 100, 'Z');
    want.push_back('G');
    for (int k = 3; k < 17; ++k) want.insert(want.end(), {'F', 1, 0});
    EXPECT_EQ(s, want);
    for (int b = 0; b < 16; ++b) EXPECT_EQ(dev->epintBuf[b].saveData1, dev->epintBuf[b].sendData1) << b;
}

// Envelope page end at 1200 dpi: the first flushed pass has the nominal feed of 1185 units and its data moves to
// the bottom of the heads; the later passes keep that shift.
TEST(SendBottomData2HeadEnvelope, ShortensTheFirstFeedAndKeepsTheShift) {
    PassRig rig(0x405, 16, 2, 40);
    Page page(40, 20);
    for (int r = 0; r < 40; ++r)
        for (int p = 0; p < 4; ++p) page.row(p, r)[0] = 0x81;
    rig.PrintPage(page);
    const auto d = qnmtest::DecodePasses(rig.Finish(), Layout::Colour, 75, 1, 40, 20);
    ASSERT_EQ(qnmtest::CheckRebuilt(d, page, Layout::Colour), "");
    ASSERT_EQ(d.feeds.size(), 16u);
    EXPECT_LT(d.feeds[0], 1185);
    EXPECT_EQ(d.feeds[0] % 16, 1185 % 16);
    for (std::size_t i = 1; i < d.feeds.size(); ++i) EXPECT_EQ(d.feeds[i], 1);
}

}  // namespace
