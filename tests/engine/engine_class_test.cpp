// The engine's two paths, end to end against the recording core: what reaches the core and the device stream, in
// which order, and how write failures end pages and jobs.
#include "engine_fixture.h"

#include <span>
#include <thread>

#include "t4decode.h"

namespace {

using namespace enginetest;

std::string Bytes(std::initializer_list<int> b) {
    std::string s;
    for (int c : b) s.push_back(static_cast<char>(c));
    return s;
}

TEST(EnginePrintPath, TwoPagesInOrder) {
    Job job(0, true, 1200);
    ASSERT_EQ(job.start(), noErr);
    EXPECT_EQ(rec::core().calls, (std::vector<std::string>{"setWinDevmode", "ColorFirstPageSetQr"}));
    EXPECT_NE(job.engine()->writer(), nullptr);
    EXPECT_EQ(job.context->dev_data.ioh, job.engine()->writer());
    EXPECT_EQ(job.sParam().pdev, &job.context->dev_data);
    EXPECT_EQ(job.sParam().pso, &job.context->pso_data);

    JobTicket ticket(Page(288, 24));  // 1200 rows: 512, 512, 176
    const long allocations = NIAllocationCount();
    for (int p = 0; p < 2; ++p) {
        job.script.calls = 0;
        job.script.width = 100;
        job.script.steps = PageBands(1200);
        ASSERT_EQ(job.page(ticket), noErr);
    }
    // The working memory once for the whole job, the band work area of each of the six bands, and the writer's
    // fresh buffer after each of the four flushes (page header and page end of each page).
    EXPECT_EQ(NIAllocationCount() - allocations, 1 + 6 + 4);
    ASSERT_EQ(job.stop(), noErr);
    EXPECT_EQ(job.engine(), nullptr);
    EXPECT_EQ(job.context->dev_data.ioh, nullptr);

    const std::string page = Bytes({'P', 'B', 0, 'B', 1, 'B', 2, 'E', 0x0C});
    EXPECT_EQ(job.stream(), "J" + page + page + "\x1B@");
    std::vector<std::string> want = {"setWinDevmode", "ColorFirstPageSetQr"};
    for (int p = 0; p < 2; ++p) {
        // The page's own mapping still sees the band count the last page left; the page then starts it at 0.
        want.insert(want.end(), {p == 0 ? "setWinParam 0" : "setWinParam 3", "ColorStartPageQr"});
        // The first band of the job brings the working memory: the core sizes it for the band width and carves it.
        if (p == 0) want.insert(want.end(), {"CoreMemorySize 100", "CoreMemoryCarve"});
        for (int b = 0; b < 3; ++b) {
            const std::string n = std::to_string(b);
            want.insert(want.end(), {b < 2 ? "InitGrayMemory 100x512" : "InitGrayMemory 100x176", "setWinParam " + n,
                                     "Cutspc_left24", "Cutspc_right24", "Colordump " + n, "DisposGrayMemory"});
        }
        want.push_back("ColorEndPageQr");
    }
    want.push_back("CoreMemoryForget");  // at the job's close, before the block is freed
    EXPECT_EQ(rec::core().calls, want);
}

TEST(EnginePrintPath, BlankBandSkipsTheRightScan) {
    Job job;
    ASSERT_EQ(job.start(), noErr);
    rec::core().bandHasInk = false;
    JobTicket ticket(Page(756, 24));
    job.script.width = 100;
    job.script.steps = {Step{noErr, 512}};
    ASSERT_EQ(job.page(ticket), noErr);
    EXPECT_EQ(rec::count("Cutspc_left24"), 1);
    EXPECT_EQ(rec::count("Cutspc_right"), 0);
    EXPECT_EQ(rec::count("Colordump"), 1);
}

// x, R, G, B = 0, 100, 150, 200 in every pixel: grey (3000 + 8850 + 2200) / 100 = 140.
void PaintPixels(std::vector<uint8_t>& b) {
    for (size_t i = 0; i + 3 < b.size(); i += 4) {
        b[i] = 0;
        b[i + 1] = 100;
        b[i + 2] = 150;
        b[i + 3] = 200;
    }
}

TEST(EnginePrintPath, MonoBandsReachTheCoreAsGrey) {
    Job job(0, /*colour=*/false);
    ASSERT_EQ(job.start(), noErr);
    JobTicket ticket(Page(756, 24));
    job.script.width = 100;
    job.script.paint = PaintPixels;
    job.script.steps = {Step{noErr, 512}};
    ASSERT_EQ(job.page(ticket), noErr);
    EXPECT_EQ(rec::core().bandStartAtGray, (std::vector<uint8_t>{140, 140, 140, 140}));
    EXPECT_EQ(rec::count("Cutspc_left8"), 1);
    EXPECT_EQ(rec::count("Cutspc_right8"), 1);
    EXPECT_EQ(rec::count("Cutspc_left24"), 0);
}

TEST(EnginePrintPath, ColourBandsReachTheCoreAsTheyCame) {
    Job job;
    ASSERT_EQ(job.start(), noErr);
    JobTicket ticket(Page(756, 24));
    job.script.width = 100;
    job.script.paint = PaintPixels;
    job.script.steps = {Step{noErr, 512}};
    ASSERT_EQ(job.page(ticket), noErr);
    EXPECT_EQ(rec::core().bandStartAtGray, (std::vector<uint8_t>{0, 100, 150, 200}));
}

// Direct calls of the engine's operations, as the loop makes them.
struct OpenJobPage : Job {
    OpenJobPage() : Job(0, true, 3150) {
        EXPECT_EQ(start(), noErr);
        EXPECT_EQ(Raised([&] { engine()->OpenPage(0, 32, &sParam()); }), 0);
    }
    int16_t band(uint32_t width, uint32_t height, int16_t depth, std::vector<uint8_t>* keep = nullptr) {
        std::vector<uint8_t> local(static_cast<size_t>(width) * height * 4, 0x40);
        std::vector<uint8_t>& b = keep ? *keep : local;
        if (keep) b = local;
        return Raised([&] {
            engine()->PrintBand(b.empty() ? nullptr : b.data(), static_cast<uint32_t>(b.size()), width, height, depth);
        });
    }
};

TEST(EngineBands, ZeroHeightBandOnlyCountsTheBand) {
    OpenJobPage job;
    ASSERT_EQ(job.band(16, 512, 32), 0);
    const auto calls = rec::core().calls;
    const std::string stream = job.stream();
    const int16_t before = job.sParam().bandNum;
    ASSERT_EQ(job.band(16, 0, 32), 0);
    EXPECT_EQ(job.sParam().bandNum, before + 1);
    EXPECT_EQ(rec::core().calls, calls);
    EXPECT_EQ(job.stream(), stream);
}

// Bands are read as 32-bit xRGB whatever they claim: a band of any other depth is refused, not counted, and leaves
// the working memory the page's tables point into alone. A first band of depth 0 no longer passes for "memory made".
TEST(EngineBands, BandOfAnotherDepthIsRefused) {
    for (int16_t depth : {int16_t(0), int16_t(8), int16_t(24)}) {
        OpenJobPage job;  // interlace 0x200: factor 1, error rows (w + 8) x 4
        ASSERT_EQ(job.band(100, 512, depth), -50) << depth;
        EXPECT_EQ(job.engine()->commonMemory(), nullptr);
        ASSERT_EQ(job.band(100, 512, 32), 0);
        const void* block = job.engine()->commonMemory();
        ASSERT_EQ(job.band(200, 512, depth), -50) << depth;
        EXPECT_EQ(job.engine()->commonMemory(), block);
        EXPECT_EQ(job.sParam().bandNum, 1);
        EXPECT_EQ(rec::core().blockSeenWidth, (std::vector<int>{108 * 4}));
    }
}

// The core places a band by its number and reads the rows the job record announces for it: a band past the page's
// last, or one short of the rows announced, is refused rather than printed below the page or from stale bytes.
TEST(EngineBands, BandsPastThePageOrShortOfTheirRowsAreRefused) {
    OpenJobPage job;
    const int total = job.sParam().bandTotal;
    ASSERT_GT(total, 1);
    ASSERT_EQ(job.band(16, 511, 32), -50);  // a first band one row short
    EXPECT_EQ(job.sParam().bandNum, 0);
    for (int b = 0; b < total - 1; ++b) ASSERT_EQ(job.band(16, 512, 32), 0) << b;
    ASSERT_EQ(job.band(16, 512, 32), 0);    // the last band may bring more than its rows
    EXPECT_EQ(job.band(16, 512, 32), -50);  // one past the last
    EXPECT_EQ(job.band(16, 0, 32), 0);      // empty bands still only count
}

TEST(EngineBands, MemoryIsMadeOnceOnTheFirstBand) {
    OpenJobPage job;
    EXPECT_EQ(job.engine()->commonMemory(), nullptr);
    const long before = NIAllocationCount();
    ASSERT_EQ(job.band(16, 512, 32), 0);
    const void* block = job.engine()->commonMemory();
    ASSERT_NE(block, nullptr);
    ASSERT_NE(job.sParam().intBufHan, nullptr);
    EXPECT_EQ(*job.sParam().intBufHan, block);
    for (int i = 0; i < 4; ++i) ASSERT_EQ(job.band(16, 512, 32), 0);
    EXPECT_EQ(job.engine()->commonMemory(), block);
    // One block and one band work area per band (the recording core's own allocation).
    EXPECT_EQ(NIAllocationCount() - before, 1 + 5);
    ASSERT_EQ(Raised([&] { job.engine()->ClosePage(0); }), 0);
    ASSERT_EQ(job.stop(), noErr);
}

TEST(EngineBands, FreeingTwiceReleasesOnce) {
    OpenJobPage job;
    ASSERT_EQ(job.band(16, 512, 32), 0);
    job.engine()->FreeCommonMemory();
    EXPECT_EQ(job.engine()->commonMemory(), nullptr);
    EXPECT_EQ(job.context->dev_data.RGBadjsut, nullptr);
    EXPECT_EQ(job.context->dev_data.epintBuf[0].sendData1, nullptr);
    EXPECT_EQ(job.sParam().intBufHan, nullptr);
    job.engine()->FreeCommonMemory();
    EXPECT_EQ(job.stop(), noErr);  // CloseJob and the destructor free once more: nothing left to free
}

// ---- Write failures --------------------------------------------------------------------------------------------

// Lets the writer's thread store the failure of a buffer already handed over: waits for the condition, not for a
// time.
void AwaitStoredError(TEngineNCL* engine) {
    while (PMIOGetStoredError(engine->writer()) == 0) std::this_thread::yield();
}

TEST(EngineWriteFailure, PageEndReportsAFailedWrite) {
    Job job;
    job.io.failWriteAt(0, -36);
    ASSERT_EQ(job.start(), noErr);  // the job header's write fails on the writer's thread
    AwaitStoredError(job.engine());
    JobTicket ticket(Page(756, 24));
    job.script.width = 100;
    job.script.steps = {Step{noErr, 512}};
    EXPECT_EQ(job.page(ticket), -36);
    EXPECT_EQ(job.stop(), -36);
    EXPECT_EQ(job.engine(), nullptr);
}

TEST(EngineWriteFailure, EndJobReportsAFailureOfTheLastBytes) {
    // Only the job's very last byte fails: no host-side write sees it, the end of the writer does.
    size_t length = 0;
    {
        Job job;
        ASSERT_EQ(job.start(), noErr);
        ASSERT_EQ(job.stop(), noErr);
        length = job.io.captured().size();
    }
    Job job;
    job.io.failWriteAt(length - 1, -36);
    ASSERT_EQ(job.start(), noErr);
    EXPECT_EQ(job.stop(), -36);
    EXPECT_EQ(job.engine(), nullptr);
    EXPECT_EQ(job.context->dev_data.ioh, nullptr);
    EXPECT_EQ(job.io.captured().size(), length - 1);
}

TEST(EngineWriteFailure, RaiseInsideEndJobStillReleasesEverything) {
    // A failure that the end command's own write raises: a full page of data fills the buffers, and every
    // buffer after the first fails.
    Job job;
    // The job header, one page of one band and its end take 6 bytes; the next write fails.
    job.io.failWriteAt(6, -36);
    ASSERT_EQ(job.start(), noErr);
    JobTicket ticket(Page(756, 24));
    job.script.width = 100;
    job.script.steps = {Step{noErr, 512}};
    ASSERT_EQ(job.page(ticket), noErr);
    ASSERT_NE(job.engine()->commonMemory(), nullptr);  // memory held at the end
    std::vector<uint8_t> filler(32768, 0x55);
    ASSERT_EQ(PMIOWrite(job.engine()->writer(), filler.data(), 100), 0);
    ASSERT_EQ(PMIOFlush(job.engine()->writer()), 0);
    AwaitStoredError(job.engine());
    // One byte short of a full buffer: the end command's two bytes make its write hand the buffer over, and the
    // write raises the stored failure.
    ASSERT_EQ(PMIOWrite(job.engine()->writer(), filler.data(), 32767), 0);
    EXPECT_EQ(job.stop(), -36);
    EXPECT_EQ(job.engine(), nullptr);  // deleted: writer joined, memory released (the leak check would see it)
}

TEST(EngineLifecycle, AbandonedJobSendsNothingMore) {
    Job job;
    ASSERT_EQ(job.start(), noErr);  // the job header is flushed by the core
    JobTicket ticket(Page(756, 576));
    ASSERT_EQ(Raised([&] { job.engine()->OpenPage(0, 32, &job.sParam()); }), 0);  // page header flushed too
    const size_t sent = 2;
    ASSERT_EQ(PMIOWrite(job.engine()->writer(), "xyz", 3), 0);  // still in the buffer
    nvDisposeEngine(job.pm());  // joins the writer's thread: everything handed over is written
    EXPECT_EQ(job.engine(), nullptr);
    EXPECT_EQ(job.io.captured().size(), sent);
    nvDisposeEngine(job.pm());  // nothing left
}

// ---- Fax path -----------------------------------------------------------------------------------------------------

TEST(EngineFaxPath, WholeJob) {
    Job job(kEngineFaxLanguage, false, 0);
    job.addNumber("5551234");
    // A4 paper at 198 dpi: paper 842 x 595 points, page inset 12 / 18 points.
    sdata& s = job.sParam();
    s.pPrint.rPaper = prRect{-12, -18, 830, 577};
    s.pPrint.prInfo.rPage = prRect{0, 0, 818, 559};
    ASSERT_EQ(job.start(), noErr);
    const uint32_t height = static_cast<uint32_t>(818.0f * 198.0f / 72.0f);
    const uint32_t width = static_cast<uint32_t>(559.0f * 198.0f / 72.0f);
    job.setRows(height);
    JobTicket ticket(Page(818, 559));
    job.script.width = width;
    job.script.fill = 0;  // black
    job.script.steps = PageBands(height);
    ASSERT_EQ(job.page(ticket), noErr);
    EXPECT_EQ(job.sParam().pageHeight, static_cast<int32_t>(height));
    ASSERT_EQ(job.stop(), noErr);

    // The core maps the settings on both paths and is not used otherwise; no working memory is made.
    EXPECT_EQ(rec::core().calls, (std::vector<std::string>{"setWinDevmode"}));
    const std::string s2 = job.stream();
    const std::string header = std::string("\0", 1) + "\x1B%-12345X@PJL\n@PJL ENTER LANGUAGE=FCL\n";
    ASSERT_EQ(s2.substr(0, header.size()), header);
    EXPECT_NE(s2.find("\x1B" "DIALNUM[5551234]\n\x1B" "SENDFAX[]\n"), std::string::npos);
    const size_t put = s2.find("\x1BPUTDATA[");
    ASSERT_NE(put, std::string::npos);
    const size_t comma = s2.find(',', put);
    const size_t count = std::stoul(s2.substr(put + 9, comma - put - 9));
    EXPECT_EQ(s2.substr(comma + 1 + count), "]\n\x1B%-12345X");
    std::span<const uint8_t> data(reinterpret_cast<const uint8_t*>(s2.data()) + comma + 1, count);
    t4decode::Page page;
    std::string why;
    ASSERT_TRUE(t4decode::decode_page(data, &page, &why)) << why;
    EXPECT_EQ(page.width, 1728u);
    EXPECT_EQ(page.lines, height);  // no margin inside the top and bottom 12 points: nothing dropped
    EXPECT_TRUE(page.black(864, height / 2));
    EXPECT_FALSE(page.black(0, height / 2));
}

}  // namespace
