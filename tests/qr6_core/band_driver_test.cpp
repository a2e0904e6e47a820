// The band driver: strips of a band, a short last band, blank bands between inked ones, ink only in the last band,
// the set-up on the first band that reaches the core, and the passes a page close still finds open. Read back by the
// stream decoder.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Halftone.h"
#include "page_rig.h"


namespace {

using qr6test::Bytes;
using qr6test::Rig;

struct BandJob {
    Rig rig;
    LONG width;
    std::vector<std::vector<BYTE>> bands;  // each exactly its rows
    BandJob(BYTE mode, LONG w, int doc) : rig(mode, 2, w), width(w) {
        _DEVDATA* d = rig.dev();
        d->dm.dmPrivate.epDocmodeType = static_cast<BYTE>(doc);
        d->dm.dmPrivate.epPrintDensity = 1;
        d->dm.dmPrivate.epBidir = 0;
        d->pageSetUp = 0;
        d->epCrntMulti = 0x10;
    }
    // Runs a page whose band b is black when inked(b), white otherwise; the last band has lastRows rows.
    template <class Inked>
    void Page(int count, int lastRows, Inked inked, int firstBand = 0) {
        _DEVDATA* d = rig.dev();
        _SURFOBJ* pso = rig.pso();
        d->numBands = static_cast<WORD>(count);
        d->LastBandSz = static_cast<WORD>(lastRows);
        for (int b = firstBand; b < count; ++b) {
            const int rows = b == count - 1 ? lastRows : 512;
            bands.emplace_back(static_cast<size_t>(width * rows * 4), inked(b) ? 0 : 255);
            d->NBand = static_cast<WORD>(b);
            d->DIBinPage = 1;
            pso->pvScan0 = bands.back().data();
            pso->lDelta = width * 4;
            pso->iBitmapFormat = 5;
            d->epRasMini = 0;
            d->epRasMax = static_cast<short>(inked(b) ? (width + 15) / 16 * 16 : 0);
            d->epMode = static_cast<short>(inked(b) ? 1 : 0);
            Colordump(d, pso);
        }
    }
    streamdump::qr6::Page Decode() {
        const Bytes body = rig.Finish();
        Bytes j(500, 0);
        const Bytes head = {0x1B, 0x7C, 1, 0, 3, 0x1B, 0x40, 0x1B, 0x7C, 1, 0, 3, 'R', 1, 1, 'I', 0x10, 'M', 5,
                            0x00, 'T', 1, 's', 1, 'Y', 0, 0, 'X', 0, 0};
        j.insert(j.end(), head.begin(), head.end());
        j.insert(j.end(), body.begin(), body.end());
        j.insert(j.end(), {0x0C, 0x1B, 0x40});
        streamdump::qr6::Job job;
        std::string why;
        EXPECT_TRUE(streamdump::qr6::decode_qr6(j, job, &why)) << why;
        return job.pages.empty() ? streamdump::qr6::Page{} : job.pages[0];
    }
};

// Lines carrying black, as page rows from the first one.
std::vector<long> blackRows(const streamdump::qr6::Page& p) {
    std::vector<long> rows;
    if (p.lines.empty()) return rows;
    const long first = p.lines.begin()->first;
    for (const auto& [line, l] : p.lines) {
        EXPECT_LE(l.writes[3], 1) << line;
        if (l.writes[3] == 1) rows.push_back((line - first) / 4);
    }
    return rows;
}

TEST(Colordump, ShortLastBandFilesOnlyItsRows) {
    // 512 + 97 rows: the last strip is halftoned at 16 rows (reading nothing past the band's 97) and filed as 1.
    BandJob j(0x02, 64, 1);
    j.Page(2, 97, [](int) { return true; });
    const auto rows = blackRows(j.Decode());
    ASSERT_EQ(rows.size(), 609u);
    EXPECT_EQ(rows.back(), 608);
}

TEST(Colordump, InkedBlankInked) {
    // The blank band sends the open passes with their normal feeds; the third band starts a new sequence, whose
    // rows land 1/1200 inch high (band 2's top, 2 x 512 x 4 / 3 of 1/400 inch, is no whole unit).
    BandJob j(0x02, 64, 1);
    j.Page(3, 512, [](int b) { return b != 1; });
    const streamdump::qr6::Page p = j.Decode();
    long n = 0;
    for (const auto& [line, l] : p.lines) n += l.writes[3];
    EXPECT_EQ(n, 1024);
    const long first = p.lines.begin()->first;
    EXPECT_EQ(p.lines.count(first + 511 * 4), 1u);
    EXPECT_EQ(p.lines.count(first + 1024 * 4 - 1), 1u);
}

TEST(Colordump, InkOnlyInTheLastBandStillEndsThePage) {
    BandJob j(0x04, 64, 1);
    j.Page(3, 40, [](int b) { return b == 2; });
    const streamdump::qr6::Page p = j.Decode();
    long n = 0;
    for (const auto& [line, l] : p.lines) n += l.writes[3];
    EXPECT_EQ(n, 40);
    EXPECT_EQ(j.rig.dev()->eptermFlag, 0);
    EXPECT_EQ(j.rig.dev()->firstF, 1);
}

TEST(Colordump, SetUpOnTheFirstBandThatReachesTheCore) {
    // Bands 0 and 1 never reach the core; band 2 sets the page up all the same, once.
    BandJob j(0x02, 64, 1);
    j.rig.dev()->LUTpointer = nullptr;
    j.Page(4, 512, [](int) { return true; }, 2);
    EXPECT_NE(j.rig.dev()->LUTpointer, nullptr);
    const streamdump::qr6::Page p = j.Decode();
    long n = 0;
    for (const auto& [line, l] : p.lines) n += l.writes[3];
    EXPECT_EQ(n, 1024);
}

TEST(Colordump, PageCloseSendsWhatIsStillOpen) {
    // Announced 3 bands, only 2 came (the page ended early, or was cancelled): the page close sends the open passes.
    // It comes after the last band's work area was given back, and must not reach it.
    BandJob j(0x02, 64, 1);
    j.Page(3, 512, [](int) { return true; });  // runs all three...
    BandJob k(0x02, 64, 1);
    k.rig.dev()->numBands = 3;
    // ...and this one stops after band 1.
    _DEVDATA* d = k.rig.dev();
    d->numBands = 3;
    d->LastBandSz = 512;
    for (int b = 0; b < 2; ++b) {
        k.bands.emplace_back(static_cast<size_t>(64 * 512 * 4), 0);
        d->NBand = static_cast<WORD>(b);
        d->DIBinPage = 1;
        k.rig.pso()->pvScan0 = k.bands.back().data();
        k.rig.pso()->lDelta = 64 * 4;
        d->epRasMini = 0;
        d->epRasMax = 64;
        d->epMode = 1;
        Colordump(d, k.rig.pso());
    }
    EXPECT_EQ(d->eptermFlag, 1);
    k.rig.ReleaseWorkArea();
    ColorEndPageQr(d, k.rig.pso());
    EXPECT_EQ(d->eptermFlag, 0);
    const streamdump::qr6::Page p = k.Decode();
    long n = 0;
    for (const auto& [line, l] : p.lines) n += l.writes[3];
    EXPECT_EQ(n, 1024);
    (void)j.Decode();
}

}  // namespace
