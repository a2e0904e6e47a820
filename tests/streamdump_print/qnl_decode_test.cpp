// streamdump's QNL reader on crafted streams: which rows count as never printed, and the bounds every stream meets.
#include "qnl_decode.h"

#include <gtest/gtest.h>

#include <string>

#include "qnl_stream_builder.h"

using sdtest::QnlStream;
namespace sp = streamdump::print;
namespace qnl = streamdump::qnl;

namespace {

std::string allErrors(const sp::Job& job) {
    std::string s;
    for (const auto& e : job.errors) s += e + "\n";
    return s;
}

// Twelve passes from the top of the page print every line of ink down to line 300 x 9 - 16 = 2684 (rows 0 to 671 at
// 300 dpi); the last three finish the rows between their nozzles, below the ink.
constexpr int64_t kInkTo = 2684;

struct CoverageCase {
    const char* name;
    QnlStream stream;
    size_t missing;  // rows of the first printed plane (cyan, or black on a mono page)
    size_t firstMissing;
};

std::vector<CoverageCase> coverageCases() {
    std::vector<CoverageCase> cases;
    {
        QnlStream s;
        s.job().page().passes(12, 0, kInkTo).form_feed().reset();
        cases.push_back({"a run of passes from the top", s, 0, 0});
    }
    {
        // The module feeds over a white top in one feed and starts its passes there: the passes' upper nozzles reach
        // above the first inked row, where only some of the lines between nozzles get a (blank) record.
        QnlStream s;
        s.job().page().feed(2048).passes(12, 2048, 2048 + kInkTo).form_feed().reset();
        cases.push_back({"a white top fed over", s, 0, 0});
    }
    {
        // After the first run has finished its rows, the paper is carried over the white and a second run starts.
        QnlStream s;
        s.job().page().passes(12, 0, kInkTo).feed(8000);
        s.passes(12, s.fed, s.fed + kInkTo).form_feed().reset();
        cases.push_back({"a white gap between two runs", s, 0, 0});
    }
    {
        // The same gap, but a short one: the second run's ramp reaches up into the first run's ramp.
        QnlStream s;
        s.job().page().passes(12, 0, kInkTo).feed(100);
        s.passes(12, s.fed, s.fed + kInkTo).form_feed().reset();
        cases.push_back({"a short white gap between two runs", s, 0, 0});
    }
    {
        // The pass at 1800 is left out, its feed added to the next: its 75 lines of the first head (600 to 1784, rows
        // 150 to 446) lie amid ink and no other pass prints them.
        QnlStream s;
        s.job().page().passes(5, 0, kInkTo).pass(600, 0, kInkTo).passes(5, 0, kInkTo).form_feed().reset();
        cases.push_back({"a pass left out amid ink", s, 75, 150});
    }
    {
        // The same pass left out from a mono page (the second head's lines only).
        QnlStream s;
        s.job(2, 1, 0x00).page();
        for (int i = 1; i <= 12; ++i) {
            if (i == 6) continue;
            s.feed(i == 7 ? 600 : 300);
            s.bytes({0x69, 0xB1});
            for (int n = 0; n < 75; ++n) {
                const int64_t line = s.fed + 16 * n - 1192;
                if (line >= 0 && line <= kInkTo)
                    s.bytes({'G', 0x02, 0x80, 0x80, 0x00});
                else
                    s.bytes({'Z'});
            }
        }
        s.form_feed().reset();
        cases.push_back({"a pass left out amid the ink of a mono page", s, 75, 152});
    }
    {
        // The run ends three passes early: the last lines of three of the four lines between two nozzles are never
        // reached. The machine leaves a run's last passes out when they have nothing to print, and the stream cannot
        // show whether these had: rows after the last pass on their lines are not counted.
        QnlStream s;
        s.job().page().passes(9, 0, kInkTo).form_feed().reset();
        cases.push_back({"a run whose last passes are left out", s, 0, 0});
    }
    return cases;
}

TEST(QnlCoverage, RowsAmidInkMustBePrintedRowsFedOverNeedNot) {
    for (const CoverageCase& c : coverageCases()) {
        SCOPED_TRACE(c.name);
        const sp::Job job = qnl::decode_qnl_stream(c.stream.b);
        ASSERT_TRUE(job.errors.empty()) << allErrors(job);
        ASSERT_EQ(job.pages.size(), 1u);
        const sp::Page& page = job.pages[0];
        const sp::Coverage first = qnl::coverage(page, sp::printed_planes(page).front());
        EXPECT_EQ(first.missing, c.missing);
        if (c.missing) {
            EXPECT_EQ(first.first_missing, c.firstMissing);
        }
        for (int k : sp::printed_planes(page)) {
            const sp::Coverage cov = qnl::coverage(page, k);
            EXPECT_EQ(cov.repeated, 0u) << "plane " << k;
            EXPECT_EQ(cov.missing == 0, c.missing == 0) << "plane " << k;
        }
    }
}

TEST(QnlCoverage, TheToolRejectsAStreamThatLosesRowsAmidInk) {
    QnlStream s;
    s.job().page().passes(5, 0, kInkTo).pass(600, 0, kInkTo).passes(5, 0, kInkTo).form_feed().reset();
    std::FILE* out = std::fopen("/dev/null", "w");
    ASSERT_NE(out, nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(qnl::dump_qnl_stream(s.b, StreamdumpOptions{}, out), 1);
    const std::string err = testing::internal::GetCapturedStderr();
    std::fclose(out);
    EXPECT_NE(err.find("page 1: 75 cyan rows never printed, the first is row 150"), std::string::npos) << err;
    EXPECT_NE(err.find("page 1: 75 black rows never printed, the first is row 152"), std::string::npos) << err;
}

TEST(QnlCoverage, ARowPrintedTwiceIsReported) {
    QnlStream s;
    s.job().page().passes(12, 0, kInkTo);
    s.pass(0, 0, kInkTo);  // the last pass again, at the same place
    s.form_feed().reset();
    const sp::Job job = qnl::decode_qnl_stream(s.b);
    ASSERT_TRUE(job.errors.empty()) << allErrors(job);
    const sp::Coverage c = qnl::coverage(job.pages.at(0), sp::kCyan);
    EXPECT_EQ(c.missing, 0u);
    // The pass at 3600 prints its lines 2400 to 3584; those down to the ink's end are rows 600 to 668.
    EXPECT_EQ(c.repeated, 18u);
    EXPECT_EQ(c.first_repeated, 600u);
}

// ---- Bounds -----------------------------------------------------------------------------------------------------

struct BoundCase {
    const char* name;
    QnlStream stream;
    size_t budget;
    std::string error;  // the first error the reader records, with its offset
};

std::vector<BoundCase> boundCases() {
    std::vector<BoundCase> cases;
    {
        QnlStream s;
        s.job().page().pass(1200, 0, 0);
        const size_t at = s.b.size();
        s.feed(36 * 1200).form_feed().reset();
        cases.push_back({"a page fed for 37 inches", s, streamdump::kBudgetBytes,
                         "offset " + std::to_string(at) +
                             ": page 1 is fed 37.00 inches, more than the 28 inches a page may take"});
    }
    {
        // 600 dpi: 8.5 inches are 5100 dots, 5132 with the rounding to whole groups, two bits each.
        QnlStream s;
        s.job().page().feed(1200).bytes({0x69, 0xB1});
        const size_t at = s.b.size();
        s.bytes({'G', 0x04, 0x85});  // 1284 raw bytes
        s.b.insert(s.b.end(), 1284, 0xFF);
        s.form_feed().reset();
        cases.push_back({"a row wider than any paper", s, streamdump::kBudgetBytes,
                         "offset " + std::to_string(at) +
                             ": record decodes to 1284 bytes, longer than a row of the widest paper (1283 bytes at "
                             "600 dpi)"});
    }
    {
        // Rows of 1000 bytes down to line 10800: 2700 rows of four planes, about 10 MB.
        QnlStream s;
        s.job().page().feed(12000).bytes({0x69, 0xB1});
        const size_t at = s.b.size();
        s.bytes({'G', 0xE8, 0x83});
        s.b.insert(s.b.end(), 1000, 0xFF);
        s.b.insert(s.b.end(), 299, 'Z');
        s.form_feed().reset();
        cases.push_back({"rows beyond the budget", s, 4u << 20,
                         "offset " + std::to_string(at) + ": the rows of page 1 would take"});
    }
    {
        QnlStream s;
        s.job().page();
        const size_t at = s.b.size();
        for (int i = 0; i < 500; ++i) s.bytes({0x49, 0x55});
        s.form_feed().reset();
        cases.push_back({"a colour mode wrong 500 times", s, streamdump::kBudgetBytes,
                         "offset " + std::to_string(at) + ": colour mode 55 unknown"});
    }
    return cases;
}

TEST(QnlBounds, EveryStreamEndsWithinTheLimitsWithItsOffset) {
    for (const BoundCase& c : boundCases()) {
        SCOPED_TRACE(c.name);
        streamdump::Budget budget(c.budget);
        const sp::Job job = qnl::decode_qnl_stream(c.stream.b, true, &budget);
        ASSERT_FALSE(job.errors.empty());
        EXPECT_EQ(job.errors.front().rfind(c.error, 0), 0u) << allErrors(job);
        EXPECT_LE(job.errors.size(), sp::kMaxErrors);
        EXPECT_LE(budget.used(), c.budget);
    }
}

TEST(QnlBounds, ErrorsStopAtTheirLimit) {
    QnlStream s;
    s.job().page();
    for (int i = 0; i < 500; ++i) s.bytes({0x49, 0x55});
    const sp::Job job = qnl::decode_qnl_stream(s.b);
    ASSERT_EQ(job.errors.size(), sp::kMaxErrors);
    EXPECT_NE(job.errors.back().find("too many errors, the rest of the stream is not read"), std::string::npos);
}

TEST(QnlBounds, TheListingComesOutOfTheBudget) {
    QnlStream s;
    s.job().page();
    for (int i = 0; i < 2000; ++i) s.feed(1);
    s.form_feed().reset();
    streamdump::Budget budget(64u << 10);
    const sp::Job job = qnl::decode_qnl_stream(s.b, true, &budget);
    ASSERT_FALSE(job.errors.empty());
    EXPECT_NE(job.errors.front().find("the listing would take"), std::string::npos) << allErrors(job);
    EXPECT_LT(job.listing.size(), 2000u);
    EXPECT_LE(budget.used(), budget.limit());
}

}  // namespace

namespace {

// Rows are counted in the resolution in force when the pass lands; one the feed unit cannot step (2400 rows per inch)
// makes the pass an error, and a resolution command that comes only after the page start is the page's.
TEST(QnlBounds, PassesLandOnTheResolutionInForce) {
    {
        QnlStream s;
        s.job(4, 4).page().feed(1200);
        const size_t at = s.b.size();
        s.bytes({0x69, 0xB1}).form_feed().reset();
        const sp::Job job = qnl::decode_qnl_stream(s.b);
        ASSERT_FALSE(job.errors.empty());
        EXPECT_EQ(job.errors.front(), "offset " + std::to_string(at) +
                                          ": pass without nozzle command or without a resolution of 150 to 1200 rows "
                                          "per inch");
    }
    {
        QnlStream s;
        s.job(4, 4).page().bytes({0x52, 0x02, 0x01}).passes(12, 0, kInkTo).form_feed().reset();
        const sp::Job job = qnl::decode_qnl_stream(s.b);
        ASSERT_TRUE(job.errors.empty()) << allErrors(job);
        const sp::Page& page = job.pages.at(0);
        EXPECT_EQ(page.v_dpi(), 300);
        EXPECT_EQ(page.inked_rows(), static_cast<size_t>(kInkTo / 4 + 1));
        EXPECT_EQ(qnl::coverage(page, sp::kCyan).missing, 0u);
    }
}

}  // namespace
