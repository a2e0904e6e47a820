// Golden stream digests of the QNL core: one chart page per interlace code the settings produce (each printed by
// error diffusion where its settings or its class ask for it), compared with the FNV-1a digest recorded once the
// diffusion page tests had checked the same pages with the stream decoder. A faster form of a routine must leave
// every byte as it is; run with NI_GOLDEN_PRINT=1 to print the digests.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "diffusion_pages.h"

namespace {

using namespace qnldifftest;

std::uint64_t fnv1a(const Bytes& b) {
    std::uint64_t h = 0xCBF29CE484222325ull;
    for (std::uint8_t v : b) h = (h ^ v) * 0x100000001B3ull;
    return h;
}

struct Golden {
    WORD code;
    std::uint64_t digest;
};

void PrintTo(const Golden& g, std::ostream* os) { *os << std::hex << "0x" << g.code; }

const Golden kGolden[] = {
#include "qnl_golden_digests.inc"
};

// The job of a golden entry's mode code.
const Job* jobOf(const Golden& g) {
    const Job* j = std::find_if(std::begin(kJobs), std::end(kJobs), [&](const Job& x) { return x.code == g.code; });
    return j == std::end(kJobs) ? nullptr : j;
}

// The job's stream against its digest; NI_GOLDEN_PRINT=1 prints the entry as the digest file holds it.
void expectDigest(const Golden& g, const Printed& p) {
    ASSERT_TRUE(p.job.ok());
    const Bytes& bytes = qnltest::written();
    const std::uint64_t d = fnv1a(bytes);
    const char* env = std::getenv("NI_GOLDEN_PRINT");
    if (env && *env && *env != '0') std::printf("    {0x%04X, 0x%016" PRIX64 "ull},\n", g.code, d);
    EXPECT_EQ(d, g.digest) << std::hex << g.code << ": stream of " << std::dec << bytes.size() << " bytes";
}

std::string codeName(const ::testing::TestParamInfo<Golden>& i) {
    char name[16];
    std::snprintf(name, sizeof name, "code%04X", i.param.code);
    return std::string(name);
}

class QnlGolden : public ::testing::TestWithParam<Golden> {};

TEST_P(QnlGolden, StreamDigestUnchanged) {
    const Golden g = GetParam();
    const Job* j = jobOf(g);
    ASSERT_NE(j, nullptr);
    const Printed p = print(*j, chart(j->quality == 0 ? 208 : 336, 150));
    expectDigest(g, p);
}

INSTANTIATE_TEST_SUITE_P(EveryCode, QnlGolden, ::testing::ValuesIn(kGolden), codeName);

// The same chart with its inked part narrower on each band (the first band from column 16, the next from 48, the
// last from 80), and each band's span found by the extent search as the host finds it: the spans move from band
// to band and start past the band's first column.
const Golden kGoldenMovingSpans[] = {
#include "qnl_golden_digests_moving_spans.inc"
};

class QnlGoldenMovingSpans : public ::testing::TestWithParam<Golden> {};

TEST_P(QnlGoldenMovingSpans, StreamDigestUnchanged) {
    const Golden g = GetParam();
    const Job* j = jobOf(g);
    ASSERT_NE(j, nullptr);
    Image img = chart(j->quality == 0 ? 208 : 336, 150);
    for (LONG y = 0; y < img.rows; ++y) {
        const LONG band = y / 64, left = 16 + 32 * band, right = img.cx - 16 - 16 * band;
        for (LONG x = 0; x < img.cx; ++x)
            if (x < left || x >= right) std::fill_n(img.px.begin() + (y * img.cx + x) * 4 + 1, 3, BYTE{0xFF});
    }
    const Printed p = print(*j, img, qnltest::kSpanFromExtent);
    expectDigest(g, p);
}

INSTANTIATE_TEST_SUITE_P(EveryCode, QnlGoldenMovingSpans, ::testing::ValuesIn(kGoldenMovingSpans), codeName);

}  // namespace
