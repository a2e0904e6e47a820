// Flat patches: over a page run band by band in chunks, as the band driver runs it, every member's ink coverage
// follows the ink value (monotone over a ramp), and no output line of an inked patch stays empty.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "rig.h"

namespace difftest {
namespace {

// Ink amount a dot code stands for, on the 0..1023 scale.
int amount(Member m, unsigned code)
{
    if (code == 0) return 0;
    switch (m) {
    case Member::M3:
        return code == 1 ? 398 : code == 2 ? 518 : 1023;
    case Member::M3_h2:
        return code == 1 ? 320 : code == 2 ? 456 : 1023;
    case Member::M3b:
        return code == 2 ? 518 : 1023;
    case Member::M3b_h2:
        return code == 2 ? 456 : 1023;
    default:
        return 1023;  // one drop; the two-bit codes of the two-line member both take a full dot off
    }
}

struct Patch {
    double coverage[4] = {};  // mean ink amount / 1023, per ink
    int emptyLines[4] = {};   // output lines without any dot, per ink, after the start of the page
};

constexpr int kWidth = 96;
constexpr int kBandRows = 48;
constexpr int kBands = 3;
// The first lines after seeding settle from the noise pattern: the second one can come out empty.
constexpr int kSettlingLines = 4;

Patch runPatch(Member member, Mode mode, short ink)
{
    Rig rig(member, kWidth, kBandRows, mode);
    rig.fillInks({ink, ink, ink, ink});
    const MemberInfo& m = rig.mi();
    rig.seed();
    rig.dev.BandDepth = kBandRows;
    long long sum[4] = {};
    long long dots = 0;
    int pageLine = 0;
    Patch p;
    for (int band = 0; band < kBands; ++band) {
        rig.dev.NBand = static_cast<WORD>(band);
        std::fill(rig.cmyk.begin(), rig.cmyk.end(), 0);
        for (int first = 0; first < kBandRows; first += m.maxRows) {
            const int n = std::min(m.maxRows, kBandRows - first);
            rig.run(first, n, 0, kWidth);
            for (int line = 0; line < n * m.linesPerRow(); ++line) {
                for (int k = 0; k < 4; ++k) {
                    long lineSum = 0;
                    for (long j = 0; j < m.N * kWidth; ++j) lineSum += amount(member, rig.code(line, k, j));
                    sum[k] += lineSum;
                    if (lineSum == 0 && pageLine >= kSettlingLines) ++p.emptyLines[k];
                }
                dots += m.N * kWidth;
                ++pageLine;
            }
        }
    }
    for (int k = 0; k < 4; ++k) p.coverage[k] = static_cast<double>(sum[k]) / (1023.0 * static_cast<double>(dots));
    return p;
}

struct Case {
    Member member;
    Mode mode;
};

class FlatPatch : public ::testing::TestWithParam<Case> {};

TEST_P(FlatPatch, CoverageTracksTheInkValue)
{
    const Case c = GetParam();
    const short ramp[] = {0, 4, 16, 32, 64, 96, 128, 192, 256, 320, 384, 448, 512,
                          576, 640, 704, 768, 832, 896, 960, 1000, 1022, 1023};
    const int inkFirst = c.mode == Mode::Grey ? 3 : 0;
    double last[4] = {-1, -1, -1, -1};
    for (const short ink : ramp) {
        const Patch p = runPatch(c.member, c.mode, ink);
        for (int k = inkFirst; k < 4; ++k) {
            const double want = ink / 1023.0;
            EXPECT_NEAR(p.coverage[k], want, 0.02 + 0.03 * want) << "ink " << ink << " plane " << k;
            EXPECT_GE(p.coverage[k], last[k]) << "ink " << ink << " plane " << k;
            last[k] = p.coverage[k];
            if (ink == 0) {
                EXPECT_EQ(p.coverage[k], 0.0);
            }
            if (ink >= 64) {
                EXPECT_EQ(p.emptyLines[k], 0) << "ink " << ink << " plane " << k;
            }
        }
        for (int k = 0; k < inkFirst; ++k) EXPECT_EQ(p.coverage[k], 0.0);
    }
}

std::vector<Case> cases()
{
    std::vector<Case> v;
    for (Member m : kAllMembers)
        for (Mode mode : {Mode::Colour, Mode::Grey}) v.push_back({m, mode});
    return v;
}

INSTANTIATE_TEST_SUITE_P(AllMembers, FlatPatch, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& i) {
                             return std::string(difftest::info(i.param.member).name) + "_" + modeName(i.param.mode);
                         });

}  // namespace
}  // namespace difftest
