// The page and band loop: page size, the first band, the loop's ends, cancel, copies, and bands the loop must not
// trust (empty, repeated, shorter than they claim).
#include "engine_fixture.h"

namespace enginetest {
BandScript*& CurrentScript() {
    static BandScript* script = nullptr;
    return script;
}
}  // namespace enginetest

namespace {

using namespace enginetest;

// Width in pixels the core was handed on its first band ("InitGrayMemory WxH").
std::string FirstGrayCall() {
    for (const auto& c : rec::core().calls)
        if (c.rfind("InitGrayMemory", 0) == 0) return c;
    return "";
}

TEST(PageLoop, LetterAt300DpiInSevenBands) {
    Job job;  // 3150 rows: bandTotal 7, last band 78
    ASSERT_EQ(job.start(), noErr);
    JobTicket ticket(Page(756, 576));
    job.script.width = 2400;
    job.script.steps = PageBands(3150);
    ASSERT_EQ(job.script.steps.size(), 7u);
    ASSERT_EQ(job.script.steps.back().height, 78u);

    EXPECT_EQ(job.page(ticket), noErr);
    EXPECT_EQ(rec::count("Colordump"), 7);
    EXPECT_EQ(rec::core().rowsRead, (std::vector<long>{512, 512, 512, 512, 512, 512, 78}));
    EXPECT_EQ(FirstGrayCall(), "InitGrayMemory 2400x512");
    // The seventh band reaches 3150 rows exactly, so the procedure is asked once more and ends the page.
    EXPECT_EQ(job.script.calls, 8);
    EXPECT_EQ(job.sParam().bandNum, 7);
    EXPECT_EQ(job.stop(), noErr);
    EXPECT_EQ(job.engine(), nullptr);
    // Each band's marker, the last band's flush, the form feed, the job end.
    EXPECT_EQ(job.stream(), std::string("JPB\0B\1B\2B\3B\4B\5B\6E\x0C\x1B@", 20));
}

struct ResolutionCase {
    SInt32 quality;  // 0: no quality item
    int16_t language;
    uint32_t dpi;
};

class PageResolution : public ::testing::TestWithParam<ResolutionCase> {};

TEST_P(PageResolution, PageSizeInDots) {
    const ResolutionCase c = GetParam();
    Job job(c.language);
    // One inch wide, half an inch high: one band of dpi / 2 rows.
    job.setRows(c.dpi / 2);
    ASSERT_EQ(job.start(), noErr);
    JobTicket ticket(Page(36, 72));
    if (c.quality != 0) ticket.setQuality(c.quality);
    job.script.width = c.dpi;
    job.script.steps = {Step{noErr, c.dpi / 2}};
    EXPECT_EQ(job.page(ticket), noErr);
    EXPECT_EQ(job.stop(), noErr);
    if (c.language == kEngineFaxLanguage) {
        EXPECT_EQ(job.sParam().pageHeight, static_cast<int32_t>(c.dpi / 2));
        EXPECT_EQ(rec::count("Colordump"), 0);
        EXPECT_NE(job.stream().find("PUTDATA["), std::string::npos);
    } else {
        EXPECT_EQ(FirstGrayCall(), "InitGrayMemory " + std::to_string(c.dpi) + "x" + std::to_string(c.dpi / 2));
        EXPECT_EQ(rec::core().rowsRead, (std::vector<long>{static_cast<long>(c.dpi / 2)}));
    }
}

INSTANTIATE_TEST_SUITE_P(Quality, PageResolution,
                         ::testing::Values(ResolutionCase{8, 0, 300}, ResolutionCase{0, 0, 300},
                                           ResolutionCase{13, 0, 600}, ResolutionCase{15, 0, 600},
                                           ResolutionCase{11, 0, 600}, ResolutionCase{12, 0, 150},
                                           ResolutionCase{9, 0, 150}, ResolutionCase{15, kEngineFaxLanguage, 198},
                                           ResolutionCase{8, kEngineFaxLanguage, 198}));

TEST(PageLoop, SinglePrecisionPageSize) {
    // 2.9 points are truncated to 2 before scaling: 2 x 600 / 72 = 16.67, truncated to 16 dots.
    Job job;
    job.setRows(16);
    ASSERT_EQ(job.start(), noErr);
    JobTicket ticket(PMRect{0, 0, 2.9, 2.9});
    ticket.setQuality(15);
    job.script.width = 16;
    job.script.steps = {Step{noErr, 16}};
    EXPECT_EQ(job.page(ticket), noErr);
    EXPECT_EQ(FirstGrayCall(), "InitGrayMemory 16x16");
}

TEST(PageLoop, LastBandWithEndOfPageIsPrinted) {
    Job job(0, true, 1050);
    ASSERT_EQ(job.start(), noErr);
    JobTicket ticket(Page(252, 24));  // 1050 rows
    job.script.width = 100;
    job.script.steps = {Step{noErr, 512}, Step{kPMEndOfPage, 512}};
    EXPECT_EQ(job.page(ticket), noErr);
    EXPECT_EQ(rec::count("Colordump"), 2);
}

TEST(PageLoop, FirstBandWithEndOfPageAndDataOpensThePage) {
    Job job(0, true, 100);
    ASSERT_EQ(job.start(), noErr);
    JobTicket ticket(Page(24, 24));
    job.script.width = 100;
    job.script.steps = {Step{kPMEndOfPage, 100}};
    EXPECT_EQ(job.page(ticket), noErr);
    EXPECT_EQ(rec::count("ColorStartPageQr"), 1);
    EXPECT_EQ(rec::count("Colordump"), 1);
}

TEST(PageLoop, EndOfPageWithoutDataAtOnceNeitherOpensNorClosesThePage) {
    Job job;
    ASSERT_EQ(job.start(), noErr);
    JobTicket ticket(Page(756, 576));
    job.script.steps = {Step{kPMEndOfPage, 0}};
    EXPECT_EQ(job.page(ticket), noErr);
    EXPECT_EQ(rec::count("ColorStartPageQr"), 0);
    EXPECT_EQ(rec::count("setWinParam"), 0);
    EXPECT_EQ(rec::count("ColorEndPageQr"), 0);
    EXPECT_EQ(job.stop(), noErr);
    EXPECT_EQ(job.stream(), "J\x1B@");  // no page header, no form feed
}

TEST(PageLoop, FailingFirstRequestSendsNothingForThePage) {
    Job job;
    ASSERT_EQ(job.start(), noErr);
    JobTicket ticket(Page(756, 576));
    job.script.steps = {Step{-36, 512}};
    EXPECT_EQ(job.page(ticket), -36);
    EXPECT_EQ(rec::count("ColorStartPageQr"), 0);
    EXPECT_EQ(job.stop(), noErr);
    EXPECT_EQ(job.stream(), "J\x1B@");
}

TEST(PageLoop, FailingLaterRequestClosesThePageAndReportsTheFailure) {
    Job job;
    ASSERT_EQ(job.start(), noErr);
    JobTicket ticket(Page(756, 24));
    job.script.width = 100;
    job.script.steps = {Step{noErr, 512}, Step{-36, 512}};
    EXPECT_EQ(job.page(ticket), -36);
    EXPECT_EQ(rec::count("Colordump"), 1);
    EXPECT_EQ(job.stop(), noErr);
    // The pending passes go out before the form feed.
    EXPECT_EQ(job.stream(), std::string("JPB\0E\x0C\x1B@", 8));
}

TEST(PageLoop, MissingPageRectangleIsThePageResult) {
    Job job;
    ASSERT_EQ(job.start(), noErr);
    JobTicket ticket(Page(756, 576), /*withPaperInfo=*/false);
    job.script.steps = PageBands(3150);
    EXPECT_EQ(job.page(ticket), kPMKeyNotFound);
    EXPECT_EQ(job.script.calls, 0);
}

TEST(PageLoop, CancelBetweenBandsClosesThePage) {
    Job job;
    ASSERT_EQ(job.start(), noErr);
    JobTicket ticket(Page(756, 24));
    job.script.width = 100;
    job.script.steps = PageBands(3150);
    job.script.onCall = [&](int call) {
        if (call == 3) job.context->abort = 1;
    };
    EXPECT_EQ(job.page(ticket), noErr);
    EXPECT_EQ(rec::count("Colordump"), 2);
    EXPECT_EQ(job.script.calls, 3);  // bands not yet fetched are never asked for

    // A page that starts after the cancel is opened with its first band and closed at once.
    rec::core().calls.clear();
    job.script.calls = 0;
    job.script.onCall = nullptr;
    EXPECT_EQ(job.page(ticket), noErr);
    EXPECT_EQ(job.script.calls, 1);
    EXPECT_EQ(rec::count("ColorStartPageQr"), 1);
    EXPECT_EQ(rec::count("Colordump"), 0);
    EXPECT_EQ(rec::count("ColorEndPageQr"), 1);
    EXPECT_EQ(job.stop(), noErr);
    // The cancelled page: two bands, its pending passes, the form feed; the next page: header and form feed.
    EXPECT_EQ(job.stream(), std::string("JPB\0B\1E\x0CP\x0C\x1B@", 12));
}

TEST(PageLoop, CopyCount) {
    for (SInt32 copies : {0, 3}) {
        Job job;
        ASSERT_EQ(job.start(), noErr);
        JobTicket ticket(Page(756, 24));
        if (copies != 0) ticket.setCopies(copies);  // 0: no copy item at all
        job.script.width = 100;
        job.script.steps = {Step{noErr, 512}};
        EXPECT_EQ(job.page(ticket), noErr);
        EXPECT_EQ(job.engine()->lastPageCopies(), copies);
    }
}

TEST(PageLoop, EmptyBandsCannotKeepTheLoopGoing) {
    // The procedure answers every request with a band of no rows.
    Job job(0, true, 150);
    ASSERT_EQ(job.start(), noErr);
    JobTicket ticket(Page(72, 72));
    ticket.setQuality(12);  // 150 dpi: 150 rows
    job.script.width = 150;
    job.script.steps.assign(100000, Step{noErr, 0});
    EXPECT_EQ(job.page(ticket), noErr);
    EXPECT_LE(job.script.calls, 152);
    EXPECT_EQ(rec::count("Colordump"), 0);
    EXPECT_EQ(rec::count("ColorEndPageQr"), 1);
}

// An empty band keeps its slot on the page (the core places a band by its number): the loop goes on past it, and
// the rows of a later band print as long as its slot lies on the page; past the page's last slot they would land
// below the page, and the band is refused instead.
TEST(PageLoop, EmptyBandsBetweenFullOnesKeepTheirSlots) {
    struct Case {
        std::vector<Step> steps;
        OSStatus result;
        int dumps;
    };
    const Case cases[] = {
        {{Step{noErr, 512}, Step{noErr, 0}, Step{noErr, 512}}, noErr, 2},
        {{Step{noErr, 512}, Step{noErr, 0}, Step{noErr, 0}, Step{noErr, 512}}, -50, 1},
    };
    for (const Case& c : cases) {
        Job job(0, true, 1050);
        ASSERT_EQ(job.start(), noErr);
        JobTicket ticket(Page(252, 24));  // 1050 rows: slots of 512, 512 and 26 rows
        job.script.width = 100;
        job.script.steps = c.steps;
        EXPECT_EQ(job.page(ticket), c.result) << c.steps.size();
        EXPECT_EQ(rec::count("Colordump"), c.dumps) << c.steps.size();
    }
}

struct RepeatCase {
    uint32_t order;
    uint32_t height;
    int prints;  // bands handed to the engine
};

class RepeatedBand : public ::testing::TestWithParam<RepeatCase> {};

TEST_P(RepeatedBand, IsHandedAgainOnlyUntilThePageIsFull) {
    const RepeatCase c = GetParam();
    Job job;
    ASSERT_EQ(job.start(), noErr);
    JobTicket ticket(Page(756, 24));
    job.script.width = 100;
    job.script.steps = {Step{noErr, c.height, c.order}};
    EXPECT_EQ(job.page(ticket), noErr);
    EXPECT_EQ(job.script.calls, 1);
    EXPECT_EQ(job.sParam().bandNum, c.prints);
}

// 512-row bands: 512, 1024, ... 3072 rows are within 3150, so six hand-overs. A band of no rows: at most one per
// row of the page and one more.
INSTANTIATE_TEST_SUITE_P(Orders, RepeatedBand,
                         ::testing::Values(RepeatCase{2, 512, 6}, RepeatCase{3, 512, 6}, RepeatCase{2, 0, 3151},
                                           RepeatCase{3, 0, 3151}));

TEST(PageLoop, BandShorterThanItsRowsIsRefused) {
    Job job;
    ASSERT_EQ(job.start(), noErr);
    JobTicket ticket(Page(756, 24));
    job.script.width = 100;
    job.script.steps = {Step{noErr, 512, 0, 32, 100 * 511 * 4}};
    EXPECT_EQ(job.page(ticket), paramErr);
    EXPECT_EQ(rec::count("InitGrayMemory"), 0);
    EXPECT_EQ(rec::count("Colordump"), 0);
    EXPECT_EQ(job.sParam().bandNum, 0);  // not counted
}

TEST(PageLoop, BandWithoutBufferIsRefused) {
    Job job;
    ASSERT_EQ(job.start(), noErr);
    JobTicket ticket(Page(756, 24));
    job.script.width = 100;
    job.script.steps = {Step{noErr, 512, 0, 32, 0}};
    EXPECT_EQ(job.page(ticket), paramErr);
    EXPECT_EQ(rec::count("InitGrayMemory"), 0);
}

TEST(PageLoop, BandShorterThanTheCoreReadsIsRefused) {
    // A middle band of 100 rows: the band driver would read the 512 rows the job record announces.
    Job job;
    ASSERT_EQ(job.start(), noErr);
    JobTicket ticket(Page(756, 24));
    job.script.width = 100;
    job.script.steps = {Step{noErr, 100}};
    EXPECT_EQ(job.page(ticket), paramErr);
    EXPECT_EQ(rec::count("Colordump"), 0);
    EXPECT_EQ(rec::count("DisposGrayMemory"), 1);  // the band buffers are given back
    EXPECT_EQ(job.stop(), noErr);
}

TEST(PageLoop, WithoutContextOrEngine) {
    EXPECT_EQ(nvPrintPageBands(nullptr, nullptr, nullptr, &BandScript::Next), paramErr);
    EXPECT_EQ(nvStartEngine(nullptr, nullptr, 1, 8), paramErr);
    EXPECT_EQ(nvStopEngine(nullptr), paramErr);
    Job job;
    JobTicket ticket(Page(756, 576));
    EXPECT_EQ(job.page(ticket), paramErr);  // no engine: nothing to print with
    EXPECT_EQ(job.script.calls, 0);
    EXPECT_EQ(job.stop(), noErr);  // no engine: nothing to do
    EXPECT_TRUE(job.stream().empty());
}

}  // namespace
