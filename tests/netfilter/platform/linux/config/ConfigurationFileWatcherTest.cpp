/*
 * Drives a ConfigurationFileWatcher on a file in a temporary folder. Each test replaces, spoils or
 * removes the file, then waits on reloadCount until the watcher's thread has read the change. The
 * tests check that a good JSON object becomes the vendor configuration and that bad contents are
 * logged and leave the last good one in place. They also check that a missing file means no
 * configuration and that start fails when the folder is missing.
 */
#include "platform/linux/config/ConfigurationFileWatcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "platform/FileIO.h"
#include "support/TestSupport.h"

namespace varnel::linux_platform {
namespace {

using Json = nlohmann::json;

// Waits for the watcher's thread to have read the file `count` times in all.
// Bounded, so that a change that is never noticed fails instead of hanging.
bool waitForReloads(const ConfigurationFileWatcher& watcher, std::uint64_t count)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // reloadCount counts every read since construction, so callers pass the count they had plus
    // one for each change they expect.
    while (watcher.reloadCount() < count) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

class ConfigurationFileWatcherTest : public ::testing::Test {
protected:
    void replace(const std::string& text) { ASSERT_TRUE(writeFileAtomically(file, text, 0644)); }

    test::TemporaryDirectory directory;
    // Declared after directory, whose path it uses, because members are initialised in declaration
    // order.
    std::filesystem::path file = directory.path() / "filter-configuration.json";
    std::shared_ptr<CapturingLogSink> logs = std::make_shared<CapturingLogSink>();
};

TEST_F(ConfigurationFileWatcherTest, FollowsReplacementsKeepsTheLastGoodOneAndTreatsMissingAsNone)
{
    ConfigurationFileWatcher watcher(file, logs);
    EXPECT_EQ(watcher.vendorConfiguration(), nullptr);
    ASSERT_TRUE(watcher.start());
    // Taken after start, since start may itself read the file and raise the count.
    std::uint64_t reloads = watcher.reloadCount();

    replace(R"({"configurationVersion":5,"protectionEnabled":true})");
    ASSERT_TRUE(waitForReloads(watcher, ++reloads));
    const auto good = watcher.vendorConfiguration();
    ASSERT_NE(good, nullptr);
    EXPECT_EQ((*good)["protectionEnabled"], true);
    // Two calls with no change between them return the same pointer rather than a new parse.
    EXPECT_EQ(watcher.vendorConfiguration(), good);  // unchanged: the same snapshot

    // Not an object, and an object followed by a NUL byte: logged, ignored.
    for (const std::string& bad : {std::string("[1,2]"), std::string("{}\0junk", 7)}) {
        replace(bad);
        ASSERT_TRUE(waitForReloads(watcher, ++reloads));
        EXPECT_EQ(watcher.vendorConfiguration(), good);
    }
    // One log record for each of the two bad files.
    EXPECT_EQ(logs->records().size(), 2u);

    // Files of other names in the folder are not ours.
    test::writeFile(directory.path() / "other.json", "{}");
    replace(R"({"configurationVersion":5,"protectionEnabled":false})");
    ASSERT_TRUE(waitForReloads(watcher, ++reloads));
    EXPECT_EQ((*watcher.vendorConfiguration())["protectionEnabled"], false);

    // Removing the file drops the configuration, unlike bad contents, which keep the last good
    // one.
    std::filesystem::remove(file);
    ASSERT_TRUE(waitForReloads(watcher, ++reloads));
    EXPECT_EQ(watcher.vendorConfiguration(), nullptr);
    watcher.stop();
}

TEST_F(ConfigurationFileWatcherTest, UnparsableFileAtStartMeansNoConfiguration)
{
    test::writeFile(file, "{\"configurationVersion\":");
    ConfigurationFileWatcher watcher(file, logs);
    // The constructor has already read the file, before start is ever called.
    EXPECT_EQ(watcher.vendorConfiguration(), nullptr);
    EXPECT_EQ(logs->messages(),
              std::vector<std::string>{"VarnelNetFilter: the configuration file <private> is not a JSON object; the "
                                       "last good configuration stays"});
}

TEST_F(ConfigurationFileWatcherTest, StartFailsQuietlyWithoutTheFolder)
{
    ConfigurationFileWatcher watcher(directory.path() / "missing" / "filter-configuration.json", logs);
    EXPECT_FALSE(watcher.start());
    EXPECT_EQ(watcher.vendorConfiguration(), nullptr);
}

}  // namespace
}  // namespace varnel::linux_platform
