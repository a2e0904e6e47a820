// Replays the stored inputs of one fuzz target through its entry function: a crash, sanitizer report, leak or
// failed check inside the target fails the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

std::vector<std::filesystem::path> FilesIn(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> files;
    if (std::filesystem::is_directory(dir)) {
        for (const auto& e : std::filesystem::directory_iterator(dir)) {
            if (e.is_regular_file()) files.push_back(e.path());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

void Replay(const std::filesystem::path& file) {
    SCOPED_TRACE(file.string());
    std::ifstream in(file, std::ios::binary);
    ASSERT_TRUE(in) << "cannot read";
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Copied to an exactly sized heap block, as libFuzzer does, so that reads past the end are caught.
    auto copy = std::make_unique<uint8_t[]>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), copy.get());
    EXPECT_EQ(LLVMFuzzerTestOneInput(copy.get(), bytes.size()), 0);
}

}  // namespace

TEST(FuzzReplay, SeedCorpus) {
    const auto files = FilesIn(NI_FUZZ_CORPUS);
    ASSERT_FALSE(files.empty()) << "no seeds for " NI_FUZZ_TARGET;
    for (const auto& f : files) Replay(f);
}

TEST(FuzzReplay, Findings) {
    for (const auto& f : FilesIn(NI_FUZZ_FINDINGS)) Replay(f);
}

TEST(FuzzReplay, EmptyInput) { EXPECT_EQ(LLVMFuzzerTestOneInput(nullptr, 0), 0); }
