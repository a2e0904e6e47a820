// The core's working memory: sizing of the block for the two-head and four-head builds, its carving into the
// device record, and every allocation of a job failing in turn (each raises -108 and leaves nothing behind).
#include "engine_fixture.h"

#include "CommonMemory.h"

namespace {

using namespace enginetest;

// One row of the table: the head count of the build, the core's code, and the factor that
// multiplies the band width when an error row is sized.
struct FactorCase {
    int heads;
    uint16_t code;
    int factor;
};

class MemoryFactor : public ::testing::TestWithParam<FactorCase> {};

TEST_P(MemoryFactor, ByLow12BitsOfTheCode) {
    const FactorCase c = GetParam();
    EXPECT_EQ(CommonMemoryFactor(c.heads, c.code), c.factor) << std::hex << c.code;
}

// Codes that differ only above bit 11 must give the same factor: 0x3107 masks to 0x107 and 0x5300
// to 0x300. The head count matters too, since 0x107 gives 4 with two heads but 1 with four, and
// 0x106 gives 1 and 3. The rows for 0x200 and 0x300 pin the factor of 1.
INSTANTIATE_TEST_SUITE_P(
    Codes, MemoryFactor,
    ::testing::Values(FactorCase{2, 0x107, 4}, FactorCase{2, 0x137, 4}, FactorCase{2, 0x1137, 4},
                      FactorCase{2, 0x3107, 4}, FactorCase{2, 0x106, 1}, FactorCase{2, 0x205, 2},
                      FactorCase{2, 0x215, 2}, FactorCase{2, 0x2205, 2}, FactorCase{2, 0x400, 2},
                      FactorCase{2, 0x405, 2}, FactorCase{2, 0x410, 2}, FactorCase{2, 0x415, 2},
                      FactorCase{2, 0x420, 2}, FactorCase{2, 0x425, 2}, FactorCase{2, 0x200, 1},
                      FactorCase{2, 0x300, 1}, FactorCase{2, 0x5300, 1}, FactorCase{4, 0x106, 3},
                      FactorCase{4, 0x1106, 3}, FactorCase{4, 0x107, 1}, FactorCase{4, 0x137, 1},
                      FactorCase{4, 0x205, 2}, FactorCase{4, 0x425, 2}, FactorCase{4, 0x300, 1}));

// The total is the passes, then 1792 bytes of curves, four error rows and 18432 bytes at the end.
// Here an error row is 4008 x 4 = 16032 bytes, so the block is 1663200 + 1792 + 64128 + 18432 =
// 1747552 bytes.
TEST(MemorySizing, TwoHeadDraftCode) {
    // 0x107, two passes, a band 1000 pixels wide: w' 4000, E (4000 + 8) x 4.
    const CommonMemoryLayout l = CommonMemorySizing(2, 0x107, 2, 1000);
    EXPECT_EQ(l.passSize, 831600u);
    EXPECT_EQ(l.errorRow, (4000u + 8u) * 4u);
    EXPECT_EQ(l.total, 2u * 831600u + 1792u + 4u * (4000u + 8u) * 4u + 18432u);
    // The mono K-only draft code sizes the same.
    EXPECT_EQ(CommonMemorySizing(2, 0x1137, 2, 1000).total, l.total);
}

// With four heads each row is padded by 24 entries instead of 8 and a pass is larger. The factor
// for 0x106 is 3, so 1000 pixels make 3024 entries of four bytes, 12096 bytes a row.
TEST(MemorySizing, FourHeadDraftCode) {
    const CommonMemoryLayout l = CommonMemorySizing(4, 0x106, 3, 1000);
    EXPECT_EQ(l.passSize, 1641600u);
    EXPECT_EQ(l.errorRow, (3000u + 24u) * 4u);
    EXPECT_EQ(l.total, 3u * 1641600u + 1792u + 4u * (3000u + 24u) * 4u + 18432u);
}

TEST(MemorySizing, WidestBandDoesNotOverflow) {
    const CommonMemoryLayout l = CommonMemorySizing(2, 0x107, 32, 0xFFFFFFFFu);
    // The row is 2^36 + 16 bytes. In 32-bit arithmetic it would wrap to 16, and a tiny block would
    // pass for a sufficient one, so the sizing has to widen before it multiplies.
    EXPECT_EQ(l.errorRow, (uint64_t{0xFFFFFFFFu} * 4 + 8) * 4);
}

struct CarveCase {
    uint16_t code;
    short passes;
    uint32_t width;
};

class MemoryCarving : public ::testing::TestWithParam<CarveCase> {};

// Drives the engine directly, without the page loop, so that the device record can be inspected
// while the block is still held. The expected addresses come from the same sizing function the
// recording core uses, with the same code, pass count and width.
TEST_P(MemoryCarving, DeviceRecordPointsIntoTheBlock) {
    const CarveCase c = GetParam();
    Job job;
    // These go in after the Job is built, because its constructor resets the recording core, and
    // before start, which hands the code to the device record.
    rec::core().interlace = c.code;
    rec::core().buffnum = c.passes;
    ASSERT_EQ(job.start(), noErr);
    ASSERT_EQ(Raised([&] { job.engine()->OpenPage(0, 32, &job.sParam()); }), 0);
    // The default job has seven bands, so band 0 is not the last one and the core reads all 512
    // rows; the buffer must hold that many at four bytes a pixel.
    std::vector<uint8_t> band(static_cast<size_t>(c.width) * 512 * 4, 0xFF);
    ASSERT_EQ(Raised([&] { job.engine()->PrintBand(band.data(), static_cast<uint32_t>(band.size()), c.width, 512, 32); }),
              0);
    const auto* base = static_cast<const uint8_t*>(job.engine()->commonMemory());
    ASSERT_NE(base, nullptr);
    const CommonMemoryLayout l = CommonMemorySizing(2, c.code, static_cast<uint32_t>(c.passes), c.width);
    const _DEVDATA& d = job.context->dev_data;
    for (int k = 0; k < c.passes; ++k) {
        EXPECT_EQ(d.epintBuf[k].sendData1, base + k * l.passSize);
        EXPECT_EQ(d.epintBuf[k].saveData1, base + k * l.passSize);
    }
    // Entries past the pass count must stay null, so a pass the block has no room for cannot point
    // into the curves or error rows behind it.
    for (int k = c.passes; k < NI_QNM_SENDBUF_COUNT; ++k) EXPECT_EQ(d.epintBuf[k].sendData1, nullptr);
    const uint8_t* curves = base + c.passes * l.passSize;
    EXPECT_EQ(d.RGBadjsut, curves);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(d.ErrorBuff0), curves + 1792);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(d.ErrorBuff1), curves + 1792 + l.errorRow);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(d.ErrorBuff2), curves + 1792 + 2 * l.errorRow);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(d.ErrorBuff3), curves + 1792 + 3 * l.errorRow);
    EXPECT_EQ(d.lpCalbBuff, curves + 1792 + 4 * l.errorRow);
    // The last piece has to end exactly at the total: any gap or overlap in the carving shows
    // here.
    EXPECT_EQ(d.lpCalbBuff + 18432, base + l.total);
    // The recording core touched both ends of every piece: the block is that long (AddressSanitizer).
    EXPECT_EQ(rec::count("Colordump"), 1);
}

INSTANTIATE_TEST_SUITE_P(Codes, MemoryCarving,
                         ::testing::Values(CarveCase{0x107, 2, 1000}, CarveCase{0x200, 4, 2400},
                                           CarveCase{0x405, 16, 4800}, CarveCase{0x300, 8, 16}));

// A fax job collects its rows in a page buffer made when the page opens, so printing a band
// allocates nothing and the common memory pointer stays null.
TEST(MemorySizing, FaxJobMakesNoBlock) {
    Job job(kEngineFaxLanguage, false, 512);
    ASSERT_EQ(job.start(), noErr);
    sdata& s = job.sParam();
    // The page loop normally sets the height from the ticket; here OpenPage is called directly, so
    // the test has to supply it.
    s.pageHeight = 512;
    ASSERT_EQ(Raised([&] { job.engine()->OpenPage(0, 32, &s); }), 0);
    const long before = NIAllocationCount();
    std::vector<uint8_t> band(16 * 512 * 4, 0xFF);
    ASSERT_EQ(Raised([&] { job.engine()->PrintBand(band.data(), static_cast<uint32_t>(band.size()), 16, 512, 32); }),
              0);
    EXPECT_EQ(NIAllocationCount(), before);
    EXPECT_EQ(job.engine()->commonMemory(), nullptr);
    job.engine()->FreeCommonMemory();  // nothing to release on this path
    ASSERT_EQ(Raised([&] { job.engine()->ClosePage(0); }), 0);
    EXPECT_EQ(job.stop(), noErr);
}

// ---- Allocation failures ------------------------------------------------------------------------------------

TEST(AllocationFailure, EngineObject) {
    Job job;
    // The failure is armed before start. The job must end with no engine in the context, nothing
    // sent, and the core not yet called.
    seams::failEngineAllocation(1);
    EXPECT_EQ(job.start(), memFullErr);
    EXPECT_EQ(job.engine(), nullptr);
    EXPECT_TRUE(job.io.captured().empty());
    EXPECT_EQ(rec::count("setWinDevmode"), 0);
}

TEST(AllocationFailure, Writer) {
    Job job;
    // The engine object already exists when its writer fails, so this checks that start takes it
    // down again instead of leaving a half-built engine in the context.
    seams::failWriterStep("helper", 1);
    EXPECT_EQ(job.start(), memFullErr);
    EXPECT_EQ(job.engine(), nullptr);
    EXPECT_TRUE(job.io.captured().empty());
}

TEST(AllocationFailure, WorkingMemoryBlock) {
    Job job;
    ASSERT_EQ(job.start(), noErr);
    JobTicket ticket(Page(756, 24));
    job.script.width = 100;
    job.script.steps = PageBands(3150);
    // The count begins here, after start, so the allocations made while the job opened do not
    // shift it.
    NIFailNthAllocation(2);  // the writer's fresh buffer after the page header, then the block
    EXPECT_EQ(job.page(ticket), memFullErr);
    EXPECT_EQ(job.engine()->commonMemory(), nullptr);
    // The device record must not keep pointers to a block that was never made.
    EXPECT_EQ(job.context->dev_data.RGBadjsut, nullptr);
    EXPECT_EQ(job.sParam().bandNum, 0);  // the band is not counted
    EXPECT_EQ(rec::count("InitGrayMemory"), 0);
    EXPECT_EQ(job.stop(), noErr);
}

TEST(AllocationFailure, BandBuffers) {
    Job job;
    ASSERT_EQ(job.start(), noErr);
    JobTicket ticket(Page(756, 24));
    job.script.width = 100;
    job.script.steps = PageBands(3150);
    NIFailNthAllocation(3);  // after the writer's buffer and the block: the band work area
    // InitGrayMemory logs its call before it asks for the handle, which is why it counts once
    // although it fails. Its return of 0 becomes memFullErr for the page.
    EXPECT_EQ(job.page(ticket), memFullErr);
    EXPECT_EQ(rec::count("InitGrayMemory"), 1);
    EXPECT_EQ(rec::count("setWinParam 0"), 1);  // only the page's; the band's is not reached
    EXPECT_EQ(rec::count("Colordump"), 0);
    EXPECT_EQ(job.sParam().bandNum, 0);
    EXPECT_NE(job.engine()->commonMemory(), nullptr);  // the job keeps its block until CloseJob
    EXPECT_EQ(job.stop(), noErr);
}

TEST(AllocationFailure, FaxPageBuffer) {
    Job job(kEngineFaxLanguage, false, 512);
    ASSERT_EQ(job.start(), noErr);
    // At the fax resolution, 16 points x 198 / 72 = 44 pixels, which is the width scripted below.
    JobTicket ticket(Page(512 * 72.0 / 198, 16));
    job.script.width = 44;
    job.script.steps = PageBands(512);
    NIFailNthAllocation(1);
    EXPECT_EQ(job.page(ticket), memFullErr);
    // The first band is fetched before the page is opened, so one request has been made by the
    // time the page buffer fails.
    EXPECT_EQ(job.script.calls, 1);  // raised at the page's opening
    EXPECT_EQ(job.stop(), noErr);
    EXPECT_EQ(job.stream().find("PUTDATA"), std::string::npos);
}

TEST(AllocationFailure, FaxNumberText) {
    Job job(kEngineFaxLanguage, false, 512);
    job.addNumber("5551234");
    NIFailNthAllocation(1);
    EXPECT_EQ(job.start(), memFullErr);
    EXPECT_EQ(job.engine(), nullptr);
    // The half-written header never reaches the machine.
    EXPECT_TRUE(job.io.captured().empty());
}

TEST(AllocationFailure, WriterBufferIsReportedWithThePage) {
    Job job;
    // A failed buffer does not stop start, which still returns noErr. The writer keeps the error,
    // so both the page and the stop report it, and no later output is sent without its header.
    seams::failWriterStep("buffer", 1);  // the first buffer: the job header is lost
    ASSERT_EQ(job.start(), noErr);
    JobTicket ticket(Page(756, 24));
    job.script.width = 100;
    job.script.steps = {Step{noErr, 512}};
    EXPECT_EQ(job.page(ticket), memFullErr);
    EXPECT_EQ(job.stop(), memFullErr);
    EXPECT_TRUE(job.io.captured().empty());
}

}  // namespace
