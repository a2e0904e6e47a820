// Every print mode of the two two-head bundles as a whole job through pmhost: each quality, colour mode, medium and
// document type (ordered dither and error diffusion, the 1200-dpi and multi-level codes) on real papers. The stream
// is read back by streamdump's print decoder: it parses, and every row of every printed plane is written once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "print_modes.h"

namespace {

using namespace e2e::modes;

class PrintMode : public ::testing::TestWithParam<Mode> {};

TEST_P(PrintMode, StreamParsesAndEveryPlaneRowIsWrittenOnce) {
    const Mode m = GetParam();
    Job job;
    std::vector<uint8_t> bytes;
    sp::Job decoded;
    Expect e;
    e.rows = PageRows(m);
    PrintAndCheck(job, m, e, &bytes, &decoded);
}

// Whole A4 pages take seconds each under the sanitizers (the 1200-dpi classes over ten), so the cross product is not
// run here (the core's own page tests run it on narrow pages). Every quality in both colour modes with error
// diffusion and with ordered dither, the media taking turns so that each comes with several qualities; the custom
// document type with both halftones; composite grey; Letter for the quick modes.
std::vector<Mode> Modes() {
    std::vector<Mode> v;
    const int media[] = {1, 2, 4, 3, 5, 6};
    for (const char* bundle : {"printmod-qnmini", "printmod-qnmini-jp"}) {
        int turn = 0;
        for (int quality : {12, 8, 13})
            for (int colorMode : {3, 2})
                for (int document : {1, 2}) v.push_back({bundle, quality, colorMode, media[turn++ % 6], document, 1, "A4"});
        // The 1200-dpi classes: colour and mono, both document types, composite grey among them.
        v.push_back({bundle, 15, 3, media[turn++ % 6], 1, 1, "A4"});
        v.push_back({bundle, 15, 2, media[turn++ % 6], 2, 1, "A4"});
        v.push_back({bundle, 11, 3, media[turn++ % 6], 2, 1, "A4"});
        v.push_back({bundle, 11, 2, 3, 1, 1, "A4"});
        for (int quality : {8, 13})
            for (int colorMode : {3, 2})
                for (int halfTone : {1, 2}) v.push_back({bundle, quality, colorMode, 1, 3, halfTone, "A4"});
        v.push_back({bundle, 13, 2, 3, 1, 1, "A4"});
        for (int quality : {12, 8})
            for (int colorMode : {3, 2})
                for (int document : {1, 2}) v.push_back({bundle, quality, colorMode, 1, document, 1, "Letter"});
    }
    return v;
}

INSTANTIATE_TEST_SUITE_P(Pages, PrintMode, ::testing::ValuesIn(Modes()),
                         [](const ::testing::TestParamInfo<Mode>& i) { return Name(i.param); });

// printmod-qnmini-jp has its own colour-table set: on the first coated medium its colour table and 600-dpi
// calibration are not printmod-qnmini's, so the same colour page prints differently; on plain paper the two share
// their tables and the pages are the same dot for dot.
TEST(ColourTables, JpBundleCarriesItsOwnSet) {
    struct Pair {
        int mediaType;
        bool differ;
    };
    for (const Pair p : {Pair{2, true}, Pair{1, false}}) {
        SCOPED_TRACE("MediaType " + std::to_string(p.mediaType));
        std::vector<sp::Page> pages;
        for (const char* bundle : {"printmod-qnmini", "printmod-qnmini-jp"}) {
            Job job;
            std::vector<uint8_t> bytes;
            const e2e::Result r = job.Print({bundle, 13, 3, p.mediaType, 2, 1, "Letter"}, &bytes);
            ASSERT_EQ(r.exit, 0) << r.err;
            sp::Job decoded = sp::decode_print_stream(bytes);
            ASSERT_TRUE(decoded.ok()) << Errors(decoded);
            ASSERT_EQ(decoded.pages.size(), 1u);
            pages.push_back(std::move(decoded.pages[0]));
        }
        ASSERT_EQ(pages[0].row_bytes, pages[1].row_bytes);
        ASSERT_EQ(pages[0].rows, pages[1].rows);
        bool differ = false;
        for (int k = 0; k < sp::kPlanes; ++k) differ = differ || pages[0].planes[k] != pages[1].planes[k];
        EXPECT_EQ(differ, p.differ);
    }
}

}  // namespace
