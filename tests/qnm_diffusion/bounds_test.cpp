// Reads and writes stay inside the band rows, the planes of CMYKbuffer and the error rows for every span the band
// driver can pass, up to the widest band a plane holds. Every buffer of the rig is exactly as large as the routine
// may use, so the address sanitizer reports any step outside; sentinels show that nothing outside the span moves.
#include <gtest/gtest.h>

#include <random>

#include "rig.h"

namespace difftest {
namespace {

constexpr std::uint8_t kSentinel = 0xA5;

// Bytes of line `line` that a call over output columns c0..c1 may write.
bool inSpan(const MemberInfo& m, long offsetInLine, long c0, long c1)
{
    const long b = offsetInLine % m.planeBytes();
    const int perByte = 8 / m.bits;
    return b >= c0 / perByte && b <= c1 / perByte;
}

void fillRandom(Rig& rig, std::mt19937& rng)
{
    const short levels[] = {0, 1, 40, 100, 165, 400, 530, 900, 1022, 1023};
    std::uniform_int_distribution<int> pick(0, std::size(levels) - 1), run(1, 200);
    std::vector<colourstub::Inks> palette;
    for (int i = 0; i < 30; ++i) palette.push_back({levels[pick(rng)], levels[pick(rng)], levels[pick(rng)], levels[pick(rng)]});
    std::uniform_int_distribution<int> which(0, 29);
    for (int r = 0; r < rig.rows(); ++r)
        for (int x = 0; x < rig.width();) {
            const colourstub::Inks inks = palette[which(rng)];
            for (int n = run(rng); n > 0 && x < rig.width(); --n, ++x) rig.setInks(x, r, inks);
        }
}

// One call, checked: nothing outside the span's bytes and error slots changes.
void checkedRun(Rig& rig, LONG height, int n, LONG offset, LONG span, LONG c0, LONG c1, int linesWritten)
{
    const MemberInfo& m = rig.mi();
    std::fill(rig.cmyk.begin(), rig.cmyk.end(), kSentinel);
    const auto before = rig.err;
    rig.run(height, n, offset, span);
    for (std::size_t i = 0; i < rig.cmyk.size(); ++i) {
        const long line = static_cast<long>(i) / m.lineBytes;
        const bool mayWrite = line < linesWritten && inSpan(m, static_cast<long>(i) % m.lineBytes, c0, c1);
        if (!mayWrite) {
            ASSERT_EQ(rig.cmyk[i], kSentinel) << m.name << " byte " << i << " span " << offset << "+" << span;
        }
    }
    for (int k = 0; k < 4; ++k)
        for (std::size_t s = 0; s < rig.err[k].size(); ++s) {
            const long col = (static_cast<long>(s) - 4) / 2;
            const bool mayWrite = s >= 4 && col >= c0 && col <= c1;
            if (!mayWrite) {
                ASSERT_EQ(rig.err[k][s], before[k][s]) << m.name << " slot " << s;
            }
        }
}

class Bounds : public ::testing::TestWithParam<Member> {};

// The widest band whose dots fit a plane, every kind of span, first and last rows of the band, full chunks.
TEST_P(Bounds, FullWidthSweep)
{
    const MemberInfo& m = info(GetParam());
    const int width = static_cast<int>(m.maxDots() / m.N);
    const int rows = m.maxRows + 3;
    std::mt19937 rng(static_cast<unsigned>(GetParam()) + 11u);
    for (const Mode mode : {Mode::Colour, Mode::Grey}) {
        Rig rig(GetParam(), width, rows, mode);
        fillRandom(rig, rng);
        rig.seed();
        const LONG spans[][2] = {{0, width}, {0, 1}, {width - 1, 1}, {1, width - 2}, {width / 2, width - width / 2}, {7, 9}};
        for (const auto& sp : spans) {
            for (const int n : {1, m.maxRows}) {
                for (const LONG height : {0, rows - n}) {
                    for (const short parity : {0, 1}) {
                        rig.dev.errline = parity;
                        const LONG c0 = m.N * sp[0], c1 = m.N * (sp[0] + sp[1]) - 1;
                        checkedRun(rig, height, n, sp[0], sp[1], c0, c1, n * m.linesPerRow());
                        if (HasFatalFailure()) return;
                    }
                }
            }
        }
        // Extreme errors: the sums wrap, and nothing else changes.
        for (auto& e : rig.err)
            for (std::size_t i = 0; i < e.size(); ++i) e[i] = static_cast<short>(i % 2 ? 32767 : -32768);
        checkedRun(rig, 0, m.maxRows, 0, width, 0, m.N * width - 1, m.maxRows * m.linesPerRow());
    }
}

// What the band driver never passes is still kept inside the buffers: a band wider than a plane, more rows than
// CMYKbuffer holds or than the band has, an empty or negative span.
TEST_P(Bounds, OutOfRangeArgumentsAreClipped)
{
    const MemberInfo& m = info(GetParam());
    const int fit = static_cast<int>(m.maxDots() / m.N);
    const int width = fit + 40;
    Rig rig(GetParam(), width, m.maxRows + 2);
    rig.fillInks({500, 500, 500, 500});
    rig.seed();

    // Columns beyond the plane's capacity are not halftoned.
    checkedRun(rig, 0, 1, 0, width, 0, m.N * fit - 1, m.linesPerRow());
    checkedRun(rig, 0, 1, fit - 5, 45, m.N * (fit - 5), m.N * fit - 1, m.linesPerRow());

    // More rows than the buffer holds.
    const short e0 = rig.dev.errline;
    checkedRun(rig, 0, m.maxRows + 1, 0, 8, 0, m.N * 8 - 1, m.maxRows * m.linesPerRow());
    if (!m.twoLine) {
        EXPECT_EQ(rig.dev.errline, (e0 + m.maxRows) % 2);
    }
    // Rows past the end of the band.
    checkedRun(rig, m.maxRows, 4, 0, 8, 0, m.N * 8 - 1, 2 * m.linesPerRow());

    // Nothing to do: no write, no dot.
    for (const auto& sp : {std::pair<LONG, LONG>{5, 0}, {5, -3}, {width, 4}, {-20, 10}}) {
        std::fill(rig.cmyk.begin(), rig.cmyk.end(), kSentinel);
        const auto before = rig.err;
        EXPECT_EQ(rig.run(0, 2, sp.first, sp.second), 0);
        EXPECT_TRUE(std::all_of(rig.cmyk.begin(), rig.cmyk.end(), [](auto b) { return b == kSentinel; }));
        EXPECT_EQ(rig.err, before);
    }
    // A negative offset starts at column 0.
    checkedRun(rig, 0, 1, -3, 10, 0, m.N * 7 - 1, m.linesPerRow());
    std::fill(rig.cmyk.begin(), rig.cmyk.end(), kSentinel);
    EXPECT_EQ(rig.run(0, 0, 0, 8), 0);
    EXPECT_EQ(rig.run(-1, 2, 0, 8), 0);
}

INSTANTIATE_TEST_SUITE_P(All, Bounds, ::testing::ValuesIn(kAllMembers),
                         [](const ::testing::TestParamInfo<Member>& i) { return difftest::info(i.param).name; });

}  // namespace
}  // namespace difftest
