// Golden stream digests of the QR6 core: one job per print mode (the jobs of the end-to-end test, whose streams are
// checked there against the core's own halftoned rows by the stream decoder) run in process, and the FNV-1a digest
// of each whole job stream compared with the one recorded. Speed work must leave every byte as it is; a deliberate
// change of output re-records the digests (run with NI_GOLDEN_PRINT=1 to print them).
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "mode_jobs.h"
#include "test_image.h"

namespace {

bool PrintDigests() {
    const char* v = std::getenv("NI_GOLDEN_PRINT");
    return v && *v && *v != '0';
}

const std::map<std::string, uint64_t> kDigests = {
    {"dither_150_colour", 0x313BAD9A43117165ull},  // 69118 bytes
    {"dither_150_mono", 0x07B456F5B44E7D84ull},  // 25327 bytes
    {"dither_300_colour", 0x970728CF934BE3FDull},  // 143281 bytes
    {"dither_300_mono", 0xC4917FA0AD119412ull},  // 50285 bytes
    {"dither_300_media5", 0x6DCB143D0EE45746ull},  // 146753 bytes
    {"dither_300_mono_media5", 0x24BC4BD227A49D94ull},  // 51417 bytes
    {"dither_600_colour", 0x0C1925033FB50EE8ull},  // 507819 bytes
    {"dither_600_mono", 0xE67A875ACE1F55D1ull},  // 187754 bytes
    {"dither_600_mirror", 0xE200E5569FA0D844ull},  // 487347 bytes
    {"dither_600_mono_mirror", 0x2304DE73F83AB894ull},  // 188998 bytes
    {"dither_custom_300", 0x01E9308D55977CA8ull},  // 137277 bytes
    {"dither_fine_colour", 0x4507CDDDA47FFD20ull},  // 2294757 bytes
    {"dither_fine_mono", 0xAF2E019167F37E53ull},  // 715560 bytes
    {"diffusion_150_colour", 0x148DE9573D51F5E4ull},  // 79317 bytes
    {"diffusion_150_mono", 0x54C1A885C5379D9Eull},  // 25555 bytes
    {"diffusion_300_colour", 0xDBB2FA40DAD46111ull},  // 267613 bytes
    {"diffusion_300_mono", 0x9C84BD2B43003CBDull},  // 79311 bytes
    {"diffusion_300_media5", 0xA3000A794E4814D0ull},  // 226671 bytes
    {"diffusion_600_colour", 0x37460B3C2E69AF5Bull},  // 723336 bytes
    {"diffusion_600_mono", 0x18EE3766BA3AAA7Full},  // 228830 bytes
    {"diffusion_600_mirror", 0x312F1F1AB3B59FC8ull},  // 594063 bytes
    {"diffusion_600_mono_mirror", 0xACFE777BF5199299ull},  // 231447 bytes
    {"diffusion_fine_colour", 0xB3A13D6F72FE7619ull},  // 2296090 bytes
    {"diffusion_fine_mono", 0xAF2E019167F37E53ull},  // 715560 bytes
    {"diffusion_custom_600", 0x37460B3C2E69AF5Bull},  // 723336 bytes
};

class Qr6Golden : public testing::TestWithParam<qr6test::ModeJob> {};

TEST_P(Qr6Golden, StreamDigestUnchanged) {
    const qr6test::ModeJob& m = GetParam();
    qr6test::JobRig rig(qr6test::JobSetup::Custom(m.settings, m.sheetW, m.sheetH));
    const qr6test::Bytes bytes = qr6test::RunModeJob(rig);
    ASSERT_GT(bytes.size(), 100u);
    const uint64_t d = qnmtest::Fnv1a64(bytes.data(), bytes.size());
    if (PrintDigests()) std::printf("GOLDEN {\"%s\", 0x%016" PRIX64 "ull},  // %zu bytes\n", m.name.c_str(), d, bytes.size());
    const auto it = kDigests.find(m.name);
    ASSERT_NE(it, kDigests.end()) << m.name << ": no digest recorded; its stream now has 0x" << std::hex << d;
    EXPECT_EQ(d, it->second) << m.name << ": stream of " << std::dec << bytes.size() << " bytes now has digest 0x"
                             << std::hex << d;
}

INSTANTIATE_TEST_SUITE_P(EveryMode, Qr6Golden, testing::ValuesIn(qr6test::ModeJobs()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
