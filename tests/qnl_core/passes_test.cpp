// Pass engine: the pass tables, single passes and whole pages read back by streamdump's QNL decoder.
#include <gtest/gtest.h>

#include <string>

#include "band_page.h"
#include "page_rig.h"
#include "qnl_decode.h"
#include "qnl_pass_tables.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using qnltest::PageRig;
namespace sp = streamdump::print;

// ---- tables ----

TEST(QnlPassTables, StatedRows) {
    using namespace qnl;
    const BYTE p0300[] = {0, 0, 2, 37, 3, 19, 1, 56, 2, 38, 0, 0, 1, 57, 3, 19, 0, 1, 2, 38};
    EXPECT_EQ(Bytes(PickQN_2H_0300_0, PickQN_2H_0300_0 + 20), Bytes(std::begin(p0300), std::end(p0300)));
    const BYTE p0150[] = {0, 0, 1, 0, 1, 1, 0, 0, 0, 1, 1, 1};
    EXPECT_EQ(Bytes(PickQN_2H_0150_0, PickQN_2H_0150_0 + 12), Bytes(std::begin(p0150), std::end(p0150)));
    EXPECT_EQ(Bytes(PickQN_2H_0150_1, PickQN_2H_0150_1 + 4), (Bytes{1, 0, 0, 74}));
    const BYTE p1200G[] = {5, 36, 13, 9, 2, 46, 10, 19, 15, 3, 7, 29};
    EXPECT_EQ(Bytes(PickQN_2H_1200G_0, PickQN_2H_1200G_0 + 12), Bytes(std::begin(p1200G), std::end(p1200G)));
    EXPECT_EQ(Bytes(EdgeBufTbl_QN_2H_1200, EdgeBufTbl_QN_2H_1200 + 16),
              (Bytes{0, 9, 2, 11, 4, 13, 6, 15, 8, 1, 10, 3, 12, 5, 14, 7}));
    EXPECT_EQ(Bytes(EdgeBufTbl_QN_2H_0600, EdgeBufTbl_QN_2H_0600 + 8), (Bytes{0, 3, 6, 1, 4, 7, 2, 5}));
    EXPECT_EQ(Bytes(PrtBufTbl_QN_2H_0300, PrtBufTbl_QN_2H_0300 + 4), (Bytes{1, 2, 3, 0}));
    EXPECT_EQ(PrtBufTbl_QN_2H_0150KC[0], 0);
    EXPECT_EQ(FeedTbl_QN_2H_0150KC[0], 150);
}

TEST(QnlPassTables, ModeGeometry) {
    struct M {
        WORD code;
        WORD passes, rows, nozzles, base, edge;
    };
    const M ms[] = {{0x103, 2, 149, 75, 8, 1}, {0x1133, 1, 150, 75, 8, 1}, {0x2205, 4, 75, 75, 4, 1},
                    {0x5300, 8, 75, 75, 2, 1}, {0x3310, 16, 33, 66, 2, 1}, {0x1400, 16, 75, 75, 1, 3},
                    {0x405, 16, 53, 53, 1, 3}, {0x410, 32, 33, 66, 1, 3}, {0x0999, 8, 75, 75, 2, 1}};
    for (const M& m : ms) {
        auto info = std::make_unique<INTERINFO>();
        info->interMode = m.code;
        EXPECT_EQ(SetInterlaceTable(nullptr, info.get()), m.passes);
        EXPECT_EQ(info->PrtPassNum, GetBuffnum(m.code)) << std::hex << m.code;
        EXPECT_EQ(info->NzlCountTbl[0], m.rows);
        EXPECT_EQ(info->FeedTbl[0], m.rows);
        EXPECT_EQ(info->UseNzlMax, m.nozzles);
        EXPECT_EQ(info->UseNzlMax, 75 - FirstNozzle(m.code));
        EXPECT_EQ(info->baseLFPitch, m.base);
        EXPECT_EQ(info->edgeLFPitch, m.edge);
    }
}

// ---- single passes ----

// Finds the first pass command of a stream after `from`.
std::size_t findPass(const Bytes& s, std::size_t from) {
    for (std::size_t i = from; i + 1 < s.size(); ++i)
        if (s[i] == 0x69 && s[i + 1] == 0xB1) return i;
    return s.size();
}

TEST(QnlPasses, FirstPassOf0300) {
    PageRig rig(0x300, 64, 0);
    // 75 rows: pass 0 completes, feeds 150 units and sends buffer 1.
    const Bytes s = rig.page(75, [](PageRig& p, int, int n) {
        for (int r = 0; r < n; ++r) p.row(r, 0)[0] = 0x80;
    });
    EXPECT_EQ(rig.dev->epIntPtr, 1);
    // The first command after the page header is that feed: 46 96 00.
    const Bytes header(s.begin() + 2000 + 12 + 19 + 11, s.begin() + 2000 + 12 + 19 + 14);
    EXPECT_EQ(header, (Bytes{0x46, 0x96, 0x00}));
}

TEST(QnlPasses, BlankPassSendsOnlyItsFeed) {
    PageRig rig(0x300, 64, 2);
    const Bytes s = rig.page(75, [](PageRig&, int, int) {});
    EXPECT_EQ(findPass(s, 2000), s.size());
}

// The first row's second-head records go into an empty buffer after blank slots up to their nozzle: at 150 dpi
// nozzle 0 of buffer 1 (one blank slot, two blank bytes), at 300 dpi nozzle 37 of buffer 2.
TEST(QnlPasses, SecondHeadRecordsAfterBlankSlots) {
    struct C {
        WORD code;
        int buffer, nozzle;
        size_t recordBytes;
    };
    for (const C& c : {C{0x103, 1, 0, 32}, C{0x205, 2, 37, 16}}) {
        PageRig rig(c.code, 64, 0);
        _DEVDATA& d = *rig.dev;
        d.firstF = 1;
        clearBuf(&d);
        rig.row(0, 3)[0] = 0x80;
        makeSendData(&d, 1, &rig.so, 1);
        const SENDBUF& b = d.epintBuf[c.buffer];
        const size_t blanks = 2 * (2 * c.nozzle + 1);
        EXPECT_EQ(b.writeRasNum, 2 * c.nozzle + 2);
        const Bytes stored(b.sendData1, b.saveData1);
        ASSERT_EQ(stored.size(), blanks + 3 + c.recordBytes + 1);
        EXPECT_EQ(Bytes(stored.begin(), stored.begin() + static_cast<long>(blanks)), Bytes(blanks, 'Z'));
        EXPECT_EQ(stored[blanks], 'G');
        EXPECT_EQ(stored[blanks + 1], c.recordBytes);
        EXPECT_EQ(stored.back(), 'Z');  // yellow
    }
}

// ---- whole pages through the decoder ----

// Expected content of output row R in plane k: a marker bit, the plane, the row number; then widened (0x103 by 4,
// 0x201 by 2) or merged with the second plane as the stream carries it.
BYTE cell(int R, int k, int i) {
    switch (i) {
    case 0: return static_cast<BYTE>(0x80 | (k << 4) | ((R >> 16) & 0x0F));
    case 1: return static_cast<BYTE>(R & 0xFF);
    case 2: return static_cast<BYTE>(R >> 8);
    default: return static_cast<BYTE>(0x11 * (i & 7));
    }
}
BYTE cellHigh(int R, int k, int i) { return i == 3 ? static_cast<BYTE>(0x40 | k | (R & 7) << 3) : 0; }

struct PageCheck {
    WORD code;
    int comp;
};

// The first fault of the page read back, or "" when every row is where it belongs.
std::string pageFault(PageRig& rig, int sourceRows) {
    const WORD code = rig.code();
    const bool multi = (code & QNL_MULTILEVEL) != 0;
    const Bytes s = rig.page(sourceRows, [multi](PageRig& p, int R0, int n) {
        for (int r = 0; r < n; ++r)
            for (int k = 0; k < 4; ++k)
                for (int i = 0; i < p.srcWidth(); ++i) {
                    p.row(r, k)[i] = cell(R0 + r, k, i);
                    if (multi) p.row(r, k, true)[i] = cellHigh(R0 + r, k, i);
                }
    });
    const sp::Job job = streamdump::qnl::decode_qnl_stream(s);
    if (!job.errors.empty()) return job.errors.front();
    if (job.pages.size() != 1) return "not one page";
    const sp::Page& page = job.pages[0];
    const int outRows = sourceRows * (rig.finest() ? 2 : 1);
    const WORD low = code & QNL_MODE_MASK;
    const int f = (low & 0x0F) == 3 ? 4 : (low & 0x0F) == 1 ? 2 : 1;
    const bool blackOnly = (code & QNL_GLOSSY_GREY) == QNL_MONO && (code & 0x30) != 0x30;
    const bool draft = (code & 0x30) == 0x30;
    if (page.rows < static_cast<size_t>(outRows)) return "page too short: " + std::to_string(page.rows);
    auto at = [](int R, int k) { return " at row " + std::to_string(R) + " plane " + std::to_string(k); };
    for (int R = 0; R < static_cast<int>(page.rows); ++R) {
        for (int k = 0; k < 4; ++k) {
            const int data = R < static_cast<int>(page.data[k].size()) ? page.data[k][R] : 0;
            bool sent = R < outRows && (!blackOnly || k == 3);
            int source = k;
            if (draft) {
                // Every slot carries black: the first head's slots read back as cyan, the second head's as black.
                sent = R < outRows && (k == 0 || k == 3);
                source = 3;
            }
            if (!sent) {
                if (data != 0) return "data where none was sent" + at(R, k);
                continue;
            }
            if (draft) {
                const int other = k == 0 ? 3 : 0;
                if (data + page.data[other][R] != 1) return "draft row not once" + at(R, k);
                if (data == 0) continue;
            } else if (data != 1) {
                return std::to_string(data) + " records" + at(R, k);
            }
            Bytes lo, hi;
            for (int i = 0; i < rig.srcWidth(); ++i) {
                lo.push_back(cell(R, source, i));
                hi.push_back(cellHigh(R, source, i));
            }
            const Bytes want = multi ? qnltest::mergeRows(lo, hi) : qnltest::widenRow(lo, f);
            if (page.row_bytes != want.size()) return "row length " + std::to_string(page.row_bytes);
            if (Bytes(page.row(k, R), page.row(k, R) + page.row_bytes) != want) {
                int got = page.row(k, R)[1] | page.row(k, R)[2] << 8;
                return "wrong row (holds " + std::to_string(got) + ")" + at(R, k);
            }
        }
    }
    return "";
}

// Page lengths that end at every phase of the ring: on and around every pass boundary of a round and a half.
class QnlPages : public ::testing::TestWithParam<WORD> {};

TEST_P(QnlPages, EveryRowOnceOnItsLine) {
    const WORD code = GetParam();
    auto info = std::make_unique<INTERINFO>();
    info->interMode = code;
    const int passes = SetInterlaceTable(nullptr, info.get());
    const int per = (code & QNL_RESO_MASK) >= 0x400 ? 2 : 1;
    std::vector<int> lengths;
    int boundary = 0;
    for (int k = 0; k < passes + passes / 2 + 1; ++k) {
        for (int d : {-1, 0, 1})
            if (boundary + d > 0) lengths.push_back((boundary + d + per - 1) / per);
        boundary += info->NzlCountTbl[k % passes];
    }
    std::sort(lengths.begin(), lengths.end());
    lengths.erase(std::unique(lengths.begin(), lengths.end()), lengths.end());
    PageRig rig(code, 64, code % 3);
    for (int n : lengths) EXPECT_EQ(pageFault(rig, n), "") << n << " source rows";
}

INSTANTIATE_TEST_SUITE_P(EveryCode, QnlPages,
                         ::testing::Values(0x103, 0x1103, 0x1133, 0x201, 0x205, 0x2205, 0x3205, 0x1201, 0x1205,
                                           0x300, 0x2300, 0x3300, 0x5300, 0x7300, 0x1300, 0x310, 0x2310, 0x1310,
                                           0x3310, 0x400, 0x1400, 0x5400, 0x405, 0x410, 0x1410),
                         [](const ::testing::TestParamInfo<WORD>& i) {
                             char name[8];
                             std::snprintf(name, sizeof name, "x%04X", i.param);
                             return std::string(name);
                         });

}  // namespace

namespace {

// The colour mode the passes announce follows the code's multi-level bit, as the page's colour command does, and
// not the resolution class: a single-level code stays single-level under diffusion.
TEST(QnlPasses, ColourModeFollowsTheMultiLevelBit) {
    struct C {
        WORD code;
        BYTE halftone;
        BYTE before;
        Bytes want;  // what the chunk writes before its first feed or pass
    };
    const C cases[] = {
        {0x1300, 2, 0x00, {}},           {0x205, 2, 0x10, {}},           {0x2205, 1, 0x31, {}},
        {0x3300, 2, 0x00, {0x49, 0x30}}, {0x1300, 2, 0x30, {0x49, 0x00}}, {0x7300, 2, 0x10, {0x49, 0x31}},
    };
    for (const C& c : cases) {
        PageRig rig(c.code, 64, 0);
        _DEVDATA& d = *rig.dev;
        d.firstF = 1;
        d.halftone_auto = c.halftone;
        d.epCrntMulti = c.before;
        clearBuf(&d);
        rig.row(0, 3)[0] = 0x80;
        qnltest::clearWritten();
        makeSendData(&d, 1, &rig.so, 1);
        EXPECT_EQ(qnltest::written(), c.want) << std::hex << c.code;
    }
}

// A band that follows a flush starts where it lies on the page: the feed brings the heads there, and never runs
// backwards.
TEST(QnlPasses, BandAfterAFlushStartsAtItsPlace) {
    PageRig rig(0x300, 64, 0);
    _DEVDATA& d = *rig.dev;
    d.firstF = 1;
    d.NBand = 2;
    d.epheadPosition = 100;
    qnltest::clearWritten();
    makeSendData(&d, 0, &rig.so, 0);
    EXPECT_EQ(qnltest::written(), (Bytes{0x46, 0x9C, 0x07}));  // 512 x 2 x 2 - 100 = 1948
    EXPECT_EQ(d.epheadPosition, 2048);
    d.epheadPosition = 3000;
    qnltest::clearWritten();
    makeSendData(&d, 0, &rig.so, 0);
    EXPECT_EQ(qnltest::written(), (Bytes{0x46, 0x00, 0x00}));
    EXPECT_EQ(d.epheadPosition, 3000);
}

}  // namespace
