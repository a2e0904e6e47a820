// Each member's exact output on one fixed band, pinned by digest: the planes and ink flag of every call, and the
// error rows, row parity and perturbation cursor at the end. A change to the routines that alters a single byte of
// any member in any pixel mode shows here, named by member and mode, before the whole-page digests see it.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "diffCore.h"
#include "rig.h"

namespace difftest {
namespace {

struct Fnv {
    std::uint64_t h = 1469598103934665603ull;
    void byte(std::uint8_t b)
    {
        h ^= b;
        h *= 1099511628211ull;
    }
    void word(std::int64_t v)
    {
        for (int i = 0; i < 8; ++i) byte(static_cast<std::uint8_t>(static_cast<std::uint64_t>(v) >> (8 * i)));
    }
    template <class T>
    void all(const std::vector<T>& v)
    {
        for (T x : v) word(x);
    }
};

// A band with detail: smooth gradients of every ink broken by runs of white, full ink, the perturbation range and
// noise, so that every quantiser branch and the colour cache are exercised many times over.
void fill(Rig& rig, std::uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> any(0, 1023), kind(0, 9), run(1, 12);
    const short special[] = {0, 1023, 31, 165, 100, 1, 1022};
    std::vector<colourstub::Inks> palette;
    for (int r = 0; r < rig.rows(); ++r) {
        for (int x = 0; x < rig.width();) {
            const int k = kind(rng);
            colourstub::Inks inks;
            if (k < 4) {
                const auto g = [&](int a, int b) { return static_cast<short>((a * x + b * r) % 1024); };
                inks = {g(7, 3), g(3, 11), g(5, 1), g(1, 5)};
            } else if (k < 7) {
                inks = {special[kind(rng) % 7], special[kind(rng) % 7], special[kind(rng) % 7], special[kind(rng) % 7]};
            } else {
                inks = {static_cast<short>(any(rng)), static_cast<short>(any(rng)), static_cast<short>(any(rng)),
                        static_cast<short>(any(rng))};
            }
            if (rig.mode() != Mode::Colour) {
                // Grey and composite bands hold at most 255 levels: draw from a fixed set of 120 ink values.
                if (palette.size() < 120) palette.push_back(inks);
                inks = palette[static_cast<std::size_t>(any(rng)) % palette.size()];
            }
            for (int n = run(rng); n > 0 && x < rig.width(); --n, ++x) rig.setInks(x, r, inks);
        }
    }
}

std::uint64_t digestOf(Member member, Mode mode)
{
    const int width = 233, rows = 48;
    Rig rig(member, width, rows, mode);
    fill(rig, 77u);
    rig.seed();
    rig.dev.threPcnt = 1000;
    rig.dev.NBand = 2;
    rig.dev.BandDepth = 101;
    const int maxRows = rig.mi().maxRows;
    // Chunks and spans of fixed, varied sizes, the first few rows run across the whole band.
    const int chunks[] = {3, 1, 4, 2, 16, 5, 7, 16, 2, 9, 11, 3};
    const int offsets[] = {0, 17, 5, 0, 60, 1, 0, 33, 3, 0, 8, 0};
    const int spans[] = {233, 150, 228, 233, 100, 200, 233, 180, 7, 233, 225, 233};
    Fnv f;
    int first = 0;
    for (int i = 0; first < rows; i = (i + 1) % 12) {
        const int n = std::min({chunks[i], maxRows, rows - first});
        std::fill(rig.cmyk.begin(), rig.cmyk.end(), 0);
        f.word(rig.run(first, n, offsets[i], spans[i]));
        f.all(rig.cmyk);
        first += n;
    }
    for (const auto& e : rig.err) f.all(e);
    f.word(rig.dev.errline);
    f.word(rig.dev.threPcnt);
    return f.h;
}

struct Pinned {
    Member member;
    Mode mode;
    std::uint64_t digest;
};

class PinnedOutput : public ::testing::TestWithParam<Pinned> {};

TEST_P(PinnedOutput, DigestUnchanged)
{
    const Pinned p = GetParam();
    EXPECT_EQ(digestOf(p.member, p.mode), p.digest) << std::hex << "0x" << digestOf(p.member, p.mode) << "ull";
}

#if defined(DIFFCORE_VECTOR)
// The line loop exists in more than one instruction encoding; the one the processor does not pick must give the
// same bytes too.
TEST_P(PinnedOutput, PlainLineLoopGivesTheSameDigest)
{
    const Pinned p = GetParam();
    diffcore::vec::lineLoopChoice = 1;
    const std::uint64_t got = digestOf(p.member, p.mode);
    diffcore::vec::lineLoopChoice = 0;
    EXPECT_EQ(got, p.digest);
}
#endif

// clang-format off
const Pinned kPinned[] = {
    {Member::S, Mode::Colour, 0x7112c331a6c087a8ull}, {Member::S, Mode::Composite, 0x672923d1cad40defull}, {Member::S, Mode::Grey, 0xfe2ca1d0c49d90c3ull},
    {Member::S_h2, Mode::Colour, 0x4c7eb1a70a9a9fb2ull}, {Member::S_h2, Mode::Composite, 0x29eb5224784d157eull}, {Member::S_h2, Mode::Grey, 0xfa6752117458a281ull},
    {Member::S_h3, Mode::Colour, 0xb9476e13d688c6d3ull}, {Member::S_h3, Mode::Composite, 0xa3dcb9a3dbac51b0ull}, {Member::S_h3, Mode::Grey, 0x8ff8a02315a06c31ull},
    {Member::S_h4, Mode::Colour, 0x84b29ce77b2612c1ull}, {Member::S_h4, Mode::Composite, 0xb27df3f53f1d68ddull}, {Member::S_h4, Mode::Grey, 0x5e7a8e771d35e865ull},
    {Member::S_v2h2, Mode::Colour, 0xfc0774841be26ed5ull}, {Member::S_v2h2, Mode::Composite, 0xef3028e56a671dd7ull}, {Member::S_v2h2, Mode::Grey, 0x2b15b7e4d96994ffull},
    {Member::S_v2h4, Mode::Colour, 0x719741cac7062767ull}, {Member::S_v2h4, Mode::Composite, 0xa2d34ca32e868aa7ull}, {Member::S_v2h4, Mode::Grey, 0x5ecf517f6a599e46ull},
    {Member::M3, Mode::Colour, 0xebb6e243c471602full}, {Member::M3, Mode::Composite, 0x647842e221433b95ull}, {Member::M3, Mode::Grey, 0x65495207a742a1deull},
    {Member::M3_h2, Mode::Colour, 0x141b5093885e5ce8ull}, {Member::M3_h2, Mode::Composite, 0x9fedc6fa5431e333ull}, {Member::M3_h2, Mode::Grey, 0x6b2a2e97b4553eedull},
    {Member::M3b, Mode::Colour, 0x1dd70bab3fb8cce3ull}, {Member::M3b, Mode::Composite, 0xb7cf75e8aedcf851ull}, {Member::M3b, Mode::Grey, 0x8f30e1468571123bull},
    {Member::M3b_h2, Mode::Colour, 0xdcb6fe3557b9b9e5ull}, {Member::M3b_h2, Mode::Composite, 0x357610cb09fe7347ull}, {Member::M3b_h2, Mode::Grey, 0x66a6b74bb7d880d4ull},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(AllMembers, PinnedOutput, ::testing::ValuesIn(kPinned),
                         [](const ::testing::TestParamInfo<Pinned>& i) {
                             return std::string(difftest::info(i.param.member).name) + "_" + modeName(i.param.mode);
                         });

}  // namespace
}  // namespace difftest
