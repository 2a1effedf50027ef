// Every committed seed of the DNS answer fuzz target, run through the target's
// own checks on every build, so that an input fuzzing once found stays fixed.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/TestSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

std::vector<std::filesystem::path> seeds()
{
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(VARNEL_FUZZ_CORPUS_DIR "/DnsAnswerFuzzer")) {
        files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

class DnsCorpusTest : public ::testing::TestWithParam<std::filesystem::path> {};

TEST_P(DnsCorpusTest, SeedKeepsEveryPromise)
{
    const std::string bytes = varnel::test::readFile(GetParam());
    EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), 0);
}

INSTANTIATE_TEST_SUITE_P(Seeds, DnsCorpusTest, ::testing::ValuesIn(seeds()), [](const auto& info) {
    std::string name = info.param.stem().string();
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) {
            c = '_';
        }
    }
    return name;
});

}  // namespace
