// Runs one fuzz target's entry point on every committed seed and every input
// a fuzz run found worth keeping (fuzz/corpus/<target>/), as one test per
// file. A property the target checks aborts the test program, so a fault
// that fuzzing once found stays fixed on every build, sanitizers included.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/TestSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace varnel {
namespace {

std::vector<std::filesystem::path> corpusFiles()
{
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(VARNEL_FUZZ_CORPUS_DIR)) {
        if (entry.is_regular_file()) {
            files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

class FuzzCorpusTest : public ::testing::TestWithParam<std::filesystem::path> {};

TEST_P(FuzzCorpusTest, EntryPointHoldsItsProperties)
{
    const std::string bytes = test::readFile(GetParam());
    EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), 0);
}

TEST(FuzzCorpus, HasSeeds)
{
    EXPECT_FALSE(corpusFiles().empty()) << VARNEL_FUZZ_CORPUS_DIR;
}

INSTANTIATE_TEST_SUITE_P(Seeds, FuzzCorpusTest, ::testing::ValuesIn(corpusFiles()),
                         [](const ::testing::TestParamInfo<std::filesystem::path>& info) {
                             std::string name = info.param.filename().string();
                             std::replace_if(
                                 name.begin(), name.end(),
                                 [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
                             return name + "_" + std::to_string(info.index);
                         });

}  // namespace
}  // namespace varnel
