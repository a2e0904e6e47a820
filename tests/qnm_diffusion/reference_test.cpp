// Every member against the literal model, over random content, spans, chunk sizes and carried-over state.
#include <gtest/gtest.h>

#include <random>

#include "reference.h"

namespace difftest {
namespace {

struct Case {
    Member member;
    Mode mode;
};

class AgainstReference : public ::testing::TestWithParam<Case> {};

// Random content in runs of 1..maxRun pixels, run through random row chunks and spans, each call held against the
// model; salt varies the content between tests.
void matchModel(const Case& c, int width, int rows, int maxRun, unsigned salt)
{
    std::mt19937 rng(1234u + static_cast<unsigned>(c.member) * 7u + static_cast<unsigned>(c.mode) + salt);
    Rig rig(c.member, width, rows, c.mode);
    const MemberInfo& m = rig.mi();

    // Content: runs of a few colours, with white, full ink and the perturbation range all present.
    const short levels[] = {0, 1, 7, 31, 50, 100, 165, 166, 400, 420, 530, 800, 1022, 1023};
    std::uniform_int_distribution<int> pick(0, std::size(levels) - 1), run(1, maxRun), which(0, 39);
    std::vector<colourstub::Inks> palette;
    for (int i = 0; i < 40; ++i)
        palette.push_back({levels[pick(rng)], levels[pick(rng)], levels[pick(rng)], levels[pick(rng)]});
    for (int r = 0; r < rows; ++r) {
        for (int x = 0; x < width;) {
            const colourstub::Inks inks = palette[which(rng)];
            for (int n = run(rng); n > 0 && x < width; --n, ++x) rig.setInks(x, r, inks);
        }
    }
    rig.seed();
    rig.dev.threPcnt = 1020;  // the cursor wraps within the band
    rig.dev.NBand = 3;
    rig.dev.BandDepth = 37;

    RefState st = snapshot(rig);
    std::uniform_int_distribution<int> chunk(1, m.maxRows);
    std::uniform_int_distribution<int> start(0, width - 1);
    for (int first = 0; first < rows;) {
        const int n = std::min(chunk(rng), rows - first);
        const int o = start(rng);
        std::uniform_int_distribution<int> len(1, width - o);
        const int l = len(rng);
        const BOOL want = reference(rig, st, first, n, o, l);
        const BOOL got = rig.run(first, n, o, l);
        ASSERT_EQ(got, want) << "rows " << first << "+" << n << " span " << o << "+" << l;
        for (int k = 0; k < 4; ++k) ASSERT_EQ(rig.err[k], st.err[k]) << "ink " << k << " rows " << first;
        ASSERT_EQ(rig.cmyk, st.cmyk) << "rows " << first << "+" << n << " span " << o << "+" << l;
        ASSERT_EQ(rig.dev.errline, st.errline);
        ASSERT_EQ(rig.dev.threPcnt, st.threPcnt);
        const LONG* pairs[4] = {rig.dev.EDLineC, rig.dev.EDLineM, rig.dev.EDLineY, rig.dev.EDLineK};
        for (int k = 0; k < 4; ++k) {
            ASSERT_EQ(pairs[k][0], st.edline[k][0]);
            ASSERT_EQ(pairs[k][1], st.edline[k][1]);
        }
        first += n;
    }
}

TEST_P(AgainstReference, RandomBandsMatchTheModel) { matchModel(GetParam(), 150, 40, 9, 0); }

// Lines longer than the members convert at once, with runs of one colour across the joins: the colour cache
// carries over from one run of conversions to the next in either line direction.
TEST_P(AgainstReference, WideBandsMatchTheModel) { matchModel(GetParam(), 700, 10, 300, 99); }

std::vector<Case> allCases()
{
    std::vector<Case> v;
    for (Member m : kAllMembers)
        for (Mode mode : {Mode::Colour, Mode::Composite, Mode::Grey}) v.push_back({m, mode});
    return v;
}

INSTANTIATE_TEST_SUITE_P(AllMembers, AgainstReference, ::testing::ValuesIn(allCases()),
                         [](const ::testing::TestParamInfo<Case>& i) {
                             return std::string(difftest::info(i.param.member).name) + "_" + modeName(i.param.mode);
                         });

}  // namespace
}  // namespace difftest
