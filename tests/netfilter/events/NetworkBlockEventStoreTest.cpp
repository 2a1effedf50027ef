#include "events/NetworkBlockEventStore.h"

#include <csignal>
#include <filesystem>
#include <set>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/DataDirectory.h"
#include "support/TestSupport.h"

namespace varnel {
namespace {

using test::permissionsOf;
using test::readFile;
using test::writeFile;

constexpr double kStart = 787654321.25;

NetworkBlockEvent makeEvent(std::string host, double timestamp)
{
    NetworkBlockEvent event;
    event.id = Uuid::random();
    event.timestamp = timestamp;
    event.host = std::move(host);
    event.appIdentifier = "com.example.browser";
    event.decision = NetworkEventDecision::observed;
    event.reason = "scamGuardian";
    event.reasonTitle = "Possible phishing website";
    event.port = 443;
    return event;
}

std::vector<std::string> directoryEntries(const std::filesystem::path& directory)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        names.insert(entry.path().filename().string());
    }
    return {names.begin(), names.end()};
}

class NetworkBlockEventStoreTest : public ::testing::Test {
protected:
    std::filesystem::path dataDirectory() const { return temporary_.path() / "Application Support" / "varnel"; }

    std::vector<NetworkBlockEvent> storedEvents() const
    {
        auto events = decodeEventArray(readFile(store_.fileLocation()));
        EXPECT_TRUE(events) << "the event file does not decode";
        return events.value_or(std::vector<NetworkBlockEvent>{});
    }

    // A directory that exists with the event file holding `bytes`.
    void placeEventFile(std::string_view bytes)
    {
        std::filesystem::create_directories(dataDirectory());
        writeFile(store_.fileLocation(), bytes);
    }

    test::TemporaryDirectory temporary_;
    NetworkBlockEventStore store_{dataDirectory()};
};

TEST_F(NetworkBlockEventStoreTest, FirstAppendCreatesDirectoryAndFileWithFixedModes)
{
    // The modes must not depend on the umask the daemon happens to run with.
    const mode_t previousMask = ::umask(077);
    const NetworkBlockEvent event = makeEvent("phish.example", kStart);
    store_.append(event);
    ::umask(previousMask);

    EXPECT_EQ(store_.fileLocation(), dataDirectory() / kEventFileName);
    EXPECT_EQ(permissionsOf(dataDirectory().parent_path()), 0755u);
    EXPECT_EQ(permissionsOf(dataDirectory()), 0755u);
    EXPECT_EQ(permissionsOf(store_.fileLocation()), 0644u);
    EXPECT_EQ(storedEvents(), std::vector<NetworkBlockEvent>{event});
    EXPECT_EQ(directoryEntries(dataDirectory()), std::vector<std::string>{kEventFileName});
}

struct RepeatCase {
    const char* name;
    double secondsLater;  // of the second event after the first
    void (*vary)(NetworkBlockEvent& first, NetworkBlockEvent& second);
    bool bothKept;
};

TEST_F(NetworkBlockEventStoreTest, RepeatWithinWindowReplacesOlderEvent)
{
    const RepeatCase cases[] = {
        {"same finding 100 s later", 100, [](NetworkBlockEvent&, NetworkBlockEvent&) {}, false},
        {"same finding just inside the window", 299.999, [](NetworkBlockEvent&, NetworkBlockEvent&) {}, false},
        {"same finding exactly 300 s later", 300, [](NetworkBlockEvent&, NetworkBlockEvent&) {}, true},
        {"clock set back: stored one dated 1000 s later", -1000, [](NetworkBlockEvent&, NetworkBlockEvent&) {}, false},
        {"different port", 100, [](NetworkBlockEvent&, NetworkBlockEvent& e) { e.port = 8443; }, false},
        {"different title", 100, [](NetworkBlockEvent&, NetworkBlockEvent& e) { e.reasonTitle = "Other title"; }, false},
        {"both without application", 100,
         [](NetworkBlockEvent& first, NetworkBlockEvent& second) {
             first.appIdentifier.reset();
             second.appIdentifier.reset();
         },
         false},
        {"different decision", 100,
         [](NetworkBlockEvent&, NetworkBlockEvent& e) { e.decision = NetworkEventDecision::blocked; }, true},
        {"application absent against present", 100,
         [](NetworkBlockEvent&, NetworkBlockEvent& e) { e.appIdentifier.reset(); }, true},
        {"different application", 100,
         [](NetworkBlockEvent&, NetworkBlockEvent& e) { e.appIdentifier = "com.example.mail"; }, true},
        {"different reason", 100,
         [](NetworkBlockEvent&, NetworkBlockEvent& e) { e.reason = "knownThreat"; }, true},
        {"different host", 100, [](NetworkBlockEvent&, NetworkBlockEvent& e) { e.host = "other.example"; }, true},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        std::filesystem::remove_all(dataDirectory());
        NetworkBlockEvent first = makeEvent("phish.example", kStart);
        NetworkBlockEvent second = makeEvent("phish.example", kStart + testCase.secondsLater);
        testCase.vary(first, second);
        store_.append(first);
        store_.append(second);

        std::vector<NetworkBlockEvent> expected{second};
        if (testCase.bothKept) {
            expected.push_back(first);
        }
        EXPECT_EQ(storedEvents(), expected);
    }
}

TEST_F(NetworkBlockEventStoreTest, RemovingRepeatsKeepsTheOrderOfOthers)
{
    const auto oldest = makeEvent("a.example", kStart);
    const auto repeated = makeEvent("b.example", kStart + 400);
    const auto middle = makeEvent("c.example", kStart + 450);
    const auto repeat = makeEvent("b.example", kStart + 500);
    for (const auto& event : {oldest, repeated, middle, repeat}) {
        store_.append(event);
    }
    EXPECT_EQ(storedEvents(), (std::vector<NetworkBlockEvent>{repeat, middle, oldest}));
}

TEST_F(NetworkBlockEventStoreTest, KeepsTheNewestFiveHundredNewestFirst)
{
    std::vector<NetworkBlockEvent> appended;
    for (int i = 0; i < 501; ++i) {
        appended.push_back(makeEvent("host-" + std::to_string(i) + ".example", kStart + i));
        store_.append(appended.back());
    }
    const std::vector<NetworkBlockEvent> expected(appended.rbegin(), appended.rbegin() + 500);
    EXPECT_EQ(storedEvents(), expected);
}

TEST_F(NetworkBlockEventStoreTest, UndecodableFileIsSetAsideByteForByte)
{
    struct Case {
        const char* fixture;
    };
    const Case cases[] = {{"truncated-array.json"}, {"element-without-host.json"}};
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.fixture);
        const std::string original = readFile(std::filesystem::path(VARNEL_FIXTURES_DIR) / "events" / testCase.fixture);
        placeEventFile(original);
        writeFile(store_.setAsideLocation(), "an older unreadable file");
        const auto event = makeEvent("phish.example", kStart);

        store_.append(event);

        EXPECT_EQ(readFile(store_.setAsideLocation()), original);
        EXPECT_EQ(storedEvents(), std::vector<NetworkBlockEvent>{event});
        EXPECT_EQ(permissionsOf(store_.fileLocation()), 0644u);
    }
}

TEST_F(NetworkBlockEventStoreTest, EmptyFileIsStartedAfreshWithoutSettingAside)
{
    placeEventFile("");
    const auto event = makeEvent("phish.example", kStart);
    store_.append(event);
    EXPECT_EQ(storedEvents(), std::vector<NetworkBlockEvent>{event});
    EXPECT_FALSE(std::filesystem::exists(store_.setAsideLocation()));
}

TEST_F(NetworkBlockEventStoreTest, FileThatCannotBeReadIsSetAside)
{
    // A FIFO in the file's place cannot be read as a file, by root either.
    std::filesystem::create_directories(store_.fileLocation().parent_path());
    ASSERT_EQ(::mkfifo(store_.fileLocation().c_str(), 0644), 0);
    const auto event = makeEvent("phish.example", kStart);

    store_.append(event);

    struct stat status {};
    ASSERT_EQ(::lstat(store_.setAsideLocation().c_str(), &status), 0);
    EXPECT_TRUE(S_ISFIFO(status.st_mode));
    EXPECT_EQ(storedEvents(), std::vector<NetworkBlockEvent>{event});
}

// Makes every write beyond `bytes` fail with EFBIG for the life of the
// object, as a full disk would; effective for root as well.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &previous_);
        rlimit limited = previous_;
        limited.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previousHandler_);
    }

private:
    rlimit previous_{};
    void (*previousHandler_)(int) = nullptr;
};

TEST_F(NetworkBlockEventStoreTest, FailedWriteLeavesTheFileAsItWas)
{
    store_.append(makeEvent("first.example", kStart));
    const std::string before = readFile(store_.fileLocation());
    {
        FileSizeLimit limit(before.size());
        store_.append(makeEvent("second.example", kStart + 1));
    }
    EXPECT_EQ(readFile(store_.fileLocation()), before);
    // The temporary file of the failed write is gone as well.
    EXPECT_EQ(directoryEntries(dataDirectory()), std::vector<std::string>{kEventFileName});
}

TEST_F(NetworkBlockEventStoreTest, FailedWriteAfterUndecodableFileDestroysNothing)
{
    const std::string corrupt = "[{\"id\": not json";
    placeEventFile(corrupt);
    {
        FileSizeLimit limit(corrupt.size());
        store_.append(makeEvent("phish.example", kStart));
    }
    EXPECT_EQ(readFile(store_.fileLocation()), corrupt);
    EXPECT_EQ(readFile(store_.setAsideLocation()), corrupt);
}

TEST_F(NetworkBlockEventStoreTest, FailedWriteAfterUnreadableFileLeavesItInPlace)
{
    std::filesystem::create_directories(store_.fileLocation().parent_path());
    ASSERT_EQ(::mkfifo(store_.fileLocation().c_str(), 0644), 0);
    {
        FileSizeLimit limit(1);
        store_.append(makeEvent("phish.example", kStart));
    }
    struct stat status {};
    ASSERT_EQ(::lstat(store_.fileLocation().c_str(), &status), 0);
    EXPECT_TRUE(S_ISFIFO(status.st_mode));
}

TEST_F(NetworkBlockEventStoreTest, DirectoryThatCannotBeCreatedLosesTheEventQuietly)
{
    const auto blocker = temporary_.path() / "plain-file";
    writeFile(blocker, "not a directory");
    NetworkBlockEventStore store(blocker / "varnel");

    store.append(makeEvent("phish.example", kStart));

    EXPECT_EQ(readFile(blocker), "not a directory");
    EXPECT_EQ(directoryEntries(temporary_.path()), std::vector<std::string>{"plain-file"});
}

TEST_F(NetworkBlockEventStoreTest, InvalidUtf8InHostStillGivesValidJson)
{
    store_.append(makeEvent("bad\xC3\x28" "byte\xFF.example", kStart));

    const std::string bytes = readFile(store_.fileLocation());
    EXPECT_FALSE(nlohmann::json::parse(bytes, nullptr, false).is_discarded()) << bytes;
    ASSERT_EQ(storedEvents().size(), 1u);
    EXPECT_EQ(storedEvents()[0].host, "bad\xEF\xBF\xBD(byte\xEF\xBF\xBD.example");
}

TEST_F(NetworkBlockEventStoreTest, ConcurrentAppendsAreAllKept)
{
    constexpr int threads = 4;
    constexpr int perThread = 25;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([this, t] {
            for (int i = 0; i < perThread; ++i) {
                store_.append(makeEvent("t" + std::to_string(t) + "-" + std::to_string(i) + ".example", kStart + i));
            }
        });
    }
    for (auto& worker : workers) {
        worker.join();
    }
    std::set<std::string> hosts;
    for (const auto& event : storedEvents()) {
        hosts.insert(event.host);
    }
    EXPECT_EQ(hosts.size(), static_cast<std::size_t>(threads * perThread));
}

}  // namespace
}  // namespace varnel
