#include "rules/NetworkBlocklist.h"

#include <thread>

#include <gtest/gtest.h>

#include "RuleTestSupport.h"
#include "platform/DataDirectory.h"
#include "support/TestSupport.h"

namespace varnel {
namespace {

// The process-wide blocklist can be created only once per process, so this
// file holds its one test.
TEST(NetworkBlocklistSharedTest, CreatedOnceFromTheDataDirectoryWithTheBuiltInKey)
{
    test::TemporaryDirectory directory;
    setProcessDataDirectory(directory.path());
    auto sink = std::make_shared<CapturingLogSink>();
    setDefaultLogSink(sink);
    // Signed with a key made here, which cannot be the key built into the
    // filter (by default there is none): the file is found and rejected.
    const auto keys = test::TestKeyPair::generate();
    test::writeFile(directory.path() / kRuleFileName, test::signedFile(test::makePayload(), keys));

    std::vector<NetworkBlocklist*> instances(4);
    std::vector<std::thread> threads;
    for (auto& instance : instances) {
        threads.emplace_back([&instance] { instance = &NetworkBlocklist::shared(); });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(&NetworkBlocklist::shared(), instances[0]);
    for (auto* instance : instances) {
        EXPECT_EQ(instance, instances[0]);
    }
    EXPECT_EQ(sink->messages(), std::vector<std::string>{"NetworkBlocklist: rejected invalid or expired signed rules"});
    {
        EXPECT_FALSE(NetworkBlocklist::shared().isBlocked("bad.example"));
    }
    setDefaultLogSink(nullptr);
}

}  // namespace
}  // namespace varnel
