/*
 * Tests the on-disk event store. Each test drives `store_.append` and then checks the result from
 * outside: it decodes the event file, lists the data directory, reads file modes, and reads what
 * the capturing sink logged. The fixture gives every test a fresh temporary directory and a store
 * rooted two levels below it. The store is reused across the cases of a looping test, which stay
 * apart only because each case deletes the directory first. Failure paths are forced through real
 * file-system states: FIFOs, links, directories in the way, a lowered file-size limit and flock on
 * the data directory.
 */
#include "events/NetworkBlockEventStore.h"

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <set>
#include <string>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/DataDirectory.h"
#include "platform/Logger.h"
#include "support/TestSupport.h"

namespace varnel {
namespace {

using test::permissionsOf;
using test::readFile;
using test::writeFile;

// Base time for every event here. Repeat-window offsets, the 500-event ordering and the numbered
// set-aside names (see kStartSeconds) are all measured from it.
constexpr double kStart = 787654321.25;

// Each call gets a fresh random id, so two events built with the same host and time are still
// distinct values. The other members are fixed, so a repeat case differs only in what its `vary`
// function changes.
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

// Names go through a std::set, so the result is sorted and comparisons with expected lists do not
// depend on the order in which the directory is read.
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
    // Two levels below the temporary root, so the first append has to create both the parent and
    // the data directory. The first test checks the mode of each.
    std::filesystem::path dataDirectory() const { return temporary_.path() / "Application Support" / "varnel"; }

    // A file that fails to decode records a non-fatal failure and yields an empty vector, so the
    // calling test goes on to report its other expectations.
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

    // Every name in the data directory that is a numbered set-aside.
    std::vector<std::string> numberedSetAsides() const
    {
        // Numbered set-asides are named by the set-aside file name, a dash and then a suffix; the
        // tests below see the seconds of kStart there.
        const std::string prefix = store_.setAsideLocation().filename().string() + "-";
        std::vector<std::string> names;
        for (const auto& name : directoryEntries(dataDirectory())) {
            if (name.starts_with(prefix)) {
                names.push_back(name);
            }
        }
        return names;
    }

    // temporary_ is declared first so that it exists when store_'s initializer calls
    // dataDirectory(). sink_ is declared before store_ because it is passed into it.
    test::TemporaryDirectory temporary_;
    // Collects every log record, so tests can require silence on success or an exact message on
    // failure.
    std::shared_ptr<CapturingLogSink> sink_ = std::make_shared<CapturingLogSink>();
    NetworkBlockEventStore store_{dataDirectory(), sink_};
};

// The seconds since 1970 of kStart, as numbered set-aside names carry them.
const std::string kStartSeconds = "1765961521";

// Under a 077 mask, any mode left to the mask would lose its group and other bits. Getting 0755
// and 0644 therefore shows that the store sets modes itself.
TEST_F(NetworkBlockEventStoreTest, FirstAppendCreatesDirectoryAndFileWithFixedModes)
{
    // The modes must not depend on the umask the daemon happens to run with.
    const mode_t previousMask = ::umask(077);
    // The event is built after the mask is narrowed, and the mask is restored right after the
    // append, so only the store's own file creation runs under it.
    const NetworkBlockEvent event = makeEvent("phish.example", kStart);
    store_.append(event);
    ::umask(previousMask);

    EXPECT_EQ(store_.fileLocation(), dataDirectory() / kEventFileName);
    EXPECT_EQ(permissionsOf(dataDirectory().parent_path()), 0755u);
    EXPECT_EQ(permissionsOf(dataDirectory()), 0755u);
    EXPECT_EQ(permissionsOf(store_.fileLocation()), 0644u);
    EXPECT_EQ(storedEvents(), std::vector<NetworkBlockEvent>{event});
    // A directory holding only the event file shows that no temporary file is left behind after a
    // successful append.
    EXPECT_EQ(directoryEntries(dataDirectory()), std::vector<std::string>{kEventFileName});
    EXPECT_TRUE(sink_->records().empty());
}

// secondsLater may be negative, for a clock set back. bothKept tells whether the second event is
// stored as a repeat of the first or alongside it.
struct RepeatCase {
    const char* name;
    double secondsLater;  // of the second event after the first
    void (*vary)(NetworkBlockEvent& first, NetworkBlockEvent& second);
    bool bothKept;
};

// The window is 300 s and its end is exclusive: 299.999 s is a repeat and 300 s is not. A stored
// event dated later also counts. Host, application (two absent ones match), decision and reason
// decide sameness; port and reasonTitle do not.
TEST_F(NetworkBlockEventStoreTest, RepeatWithinWindowReplacesOlderEvent)
{
    const RepeatCase cases[] = {
        {"same finding 100 s later", 100, [](NetworkBlockEvent&, NetworkBlockEvent&) {}, false},
        {"same finding just inside the window", 299.999, [](NetworkBlockEvent&, NetworkBlockEvent&) {}, false},
        {"same finding exactly 300 s later", 300, [](NetworkBlockEvent&, NetworkBlockEvent&) {}, true},
        {"clock set back: stored one dated 1000 s later", -1000, [](NetworkBlockEvent&, NetworkBlockEvent&) {}, false},
        {"different port", 100, [](NetworkBlockEvent&, NetworkBlockEvent& e) { e.port = 8443; }, false},
        {"different title", 100, [](NetworkBlockEvent&, NetworkBlockEvent& e) { e.reasonTitle = "Other title"; },
         false},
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
        {"different reason", 100, [](NetworkBlockEvent&, NetworkBlockEvent& e) { e.reason = "knownThreat"; }, true},
        {"different host", 100, [](NetworkBlockEvent&, NetworkBlockEvent& e) { e.host = "other.example"; }, true},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // The same store_ serves every case, so removing the directory gives each case a store
        // with no events on disk.
        std::filesystem::remove_all(dataDirectory());
        NetworkBlockEvent first = makeEvent("phish.example", kStart);
        NetworkBlockEvent second = makeEvent("phish.example", kStart + testCase.secondsLater);
        testCase.vary(first, second);
        store_.append(first);
        store_.append(second);

        // The expected list is newest first: the second event leads, and the first follows only
        // when it was not replaced.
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

// 501 distinct hosts, one second apart. Reading newest first, the 500 kept are events 500 down to
// 1, so only event 0, the oldest, is dropped.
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

// An undecodable file is copied to the set-aside name with its bytes and mode unchanged, and then
// a fresh file holding only the new event is written.
TEST_F(NetworkBlockEventStoreTest, UndecodableFileIsSetAsideByteForByte)
{
    struct Case {
        const char* fixture;
        mode_t mode;               // of the undecodable file
        bool setAsideIsDirectory;  // something at the set-aside location that cannot be replaced
        std::string keptAt;        // the name the old bytes are kept under
    };
    // The usual set-aside name: the event file name with ".unreadable" appended.
    const std::string usual = std::string(kEventFileName) + ".unreadable";
    const Case cases[] = {
        {"truncated-array.json", 0644, false, usual},
        {"element-without-host.json", 0644, false, usual},
        // A private file stays private in its copy.
        {"truncated-array.json", 0600, false, usual},
        {"truncated-array.json", 0640, false, usual},
        // The set-aside is best effort; the new event is written regardless.
        {"truncated-array.json", 0644, true, usual + "-" + kStartSeconds},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(std::string(testCase.fixture) + " mode " + std::to_string(testCase.mode) +
                     (testCase.setAsideIsDirectory ? " with a directory at the set-aside location" : ""));
        // Each case starts from an empty state: no directory, then the fixture bytes placed as the
        // event file.
        std::filesystem::remove_all(dataDirectory());
        const std::string original = readFile(std::filesystem::path(VARNEL_FIXTURES_DIR) / "events" / testCase.fixture);
        placeEventFile(original);
        // Setting the mode after writing means the file keeps exactly the case's mode, whatever
        // the umask is.
        ASSERT_EQ(::chmod(store_.fileLocation().c_str(), testCase.mode), 0);
        if (testCase.setAsideIsDirectory) {
            // A non-empty directory at the set-aside name cannot be overwritten by a file, so the
            // copy must go to the numbered name with kStart's seconds.
            std::filesystem::create_directories(store_.setAsideLocation() / "occupied");
        } else {
            // An earlier set-aside file is present and must be replaced by the newer bytes.
            writeFile(store_.setAsideLocation(), "an older unreadable file");
        }
        const auto event = makeEvent("phish.example", kStart);

        store_.append(event);

        const auto keptAt = dataDirectory() / testCase.keptAt;
        EXPECT_EQ(readFile(keptAt), original);
        // The copy keeps the original mode, so a 0600 file does not become readable to others
        // through its set-aside.
        EXPECT_EQ(permissionsOf(keptAt), testCase.mode);
        EXPECT_EQ(storedEvents(), std::vector<NetworkBlockEvent>{event});
        // The new event file is 0644 even when the file it replaced was 0600 or 0640.
        EXPECT_EQ(permissionsOf(store_.fileLocation()), 0644u);
    }
    // Setting a file aside is a handled case, so none of these rounds logs anything.
    EXPECT_TRUE(sink_->records().empty());
}

TEST_F(NetworkBlockEventStoreTest, NumberedSetAsidesAreBoundedKeepingTheNewest)
{
    // The occupied set-aside directory forces every round onto a numbered name.
    std::filesystem::create_directories(store_.setAsideLocation() / "occupied");
    // Three rounds more than the bound, so exactly the three oldest numbered set-asides must be
    // removed.
    const std::size_t rounds = NetworkBlockEventStore::maxNumberedSetAsides + 3;
    for (std::size_t i = 0; i < rounds; ++i) {
        // Each round overwrites the event file with distinct non-JSON text, so every append sets
        // aside one new file.
        writeFile(store_.fileLocation(), "not json " + std::to_string(i));
        store_.append(makeEvent("phish.example", kStart));
    }
    // All carry the same second, so they are told apart by a counter.
    const auto kept = numberedSetAsides();
    ASSERT_EQ(kept.size(), NetworkBlockEventStore::maxNumberedSetAsides);
    std::set<std::string> contents;
    for (const auto& name : kept) {
        contents.insert(readFile(dataDirectory() / name));
    }
    std::set<std::string> newest;
    // The newest are the rounds from rounds minus the bound up to the last round. With rounds
    // equal to the bound plus 3, that is from round 3 on.
    for (std::size_t i = rounds - NetworkBlockEventStore::maxNumberedSetAsides; i < rounds; ++i) {
        newest.insert("not json " + std::to_string(i));
    }
    EXPECT_EQ(contents, newest);
    // Each round replaced the previous file, so only the last round's event remains.
    EXPECT_EQ(storedEvents().size(), 1u);
}

// An empty event file is read as holding no events, so there is nothing to keep and no set-aside
// file is created.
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
    // Whatever stands in the file's place is kept as it is, under the
    // set-aside name; a link is never followed, so nothing it points to is
    // read, copied or replaced.
    const auto elsewhere = temporary_.path() / "private.json";
    // For the link case to a valid event file: even decodable JSON reached through a link must not
    // be read into the store.
    const std::string validArray = encodeEventArray({makeEvent("elsewhere.example", kStart - 10)});
    struct Case {
        const char* name;
        std::string linkedContent;  // for a link: what its target holds
        // Compared with st_mode & S_IFMT, so it holds a file-type value, not permission bits.
        mode_t kind;                // S_IFIFO or S_IFLNK
        bool setAsideIsDirectory;
    };
    const Case cases[] = {
        // A FIFO cannot be read as a file, by root either.
        {"FIFO", "", S_IFIFO, false},
        {"link to a private file that is not JSON", "secret, not json", S_IFLNK, false},
        {"link to a private event file", validArray, S_IFLNK, false},
        {"FIFO with a directory at the set-aside location", "", S_IFIFO, true},
        {"link with a directory at the set-aside location", "secret, not json", S_IFLNK, true},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        std::filesystem::remove_all(dataDirectory());
        std::filesystem::create_directories(dataDirectory());
        // Each case puts either a FIFO or a symbolic link at the event file's path.
        if (testCase.kind == S_IFIFO) {
            ASSERT_EQ(::mkfifo(store_.fileLocation().c_str(), 0644), 0);
        } else {
            writeFile(elsewhere, testCase.linkedContent);
            // The link target is private (0600), so any copy of its content would widen who can
            // read it.
            ASSERT_EQ(::chmod(elsewhere.c_str(), 0600), 0);
            std::filesystem::create_symlink(elsewhere, store_.fileLocation());
        }
        if (testCase.setAsideIsDirectory) {
            std::filesystem::create_directories(store_.setAsideLocation() / "occupied");
        }
        const auto event = makeEvent("phish.example", kStart);

        store_.append(event);

        // With a directory at the set-aside name, the FIFO or link is moved to the numbered name
        // with kStart's seconds.
        const auto keptAt = testCase.setAsideIsDirectory ? store_.setAsideLocation().string() + "-" + kStartSeconds
                                                         : store_.setAsideLocation().string();
        struct stat status {};
        // lstat does not follow links, so this checks the entry that was set aside, not what it
        // points to.
        ASSERT_EQ(::lstat(keptAt.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & S_IFMT, testCase.kind);
        ASSERT_EQ(::lstat(store_.fileLocation().c_str(), &status), 0);
        // The new event file is a regular file, not the old FIFO or link reused.
        EXPECT_TRUE(S_ISREG(status.st_mode));
        EXPECT_EQ(storedEvents(), std::vector<NetworkBlockEvent>{event});
        // For links, the target keeps its content and its 0600 mode.
        if (testCase.kind == S_IFLNK) {
            EXPECT_EQ(readFile(elsewhere), testCase.linkedContent);
            EXPECT_EQ(permissionsOf(elsewhere), 0600u);
            // No copy of the linked file's bytes anywhere in the directory.
            for (const auto& entry : std::filesystem::directory_iterator(dataDirectory())) {
                // Links are skipped because reading through them would find the target's content
                // without it having been copied.
                if (entry.is_regular_file() && !entry.is_symlink()) {
                    EXPECT_NE(readFile(entry.path()), testCase.linkedContent) << entry.path();
                }
            }
        }
    }
    // Setting these entries aside is a handled case, so nothing is logged.
    EXPECT_TRUE(sink_->records().empty());
}

// Makes every write beyond `bytes` fail with EFBIG for the life of the
// object, as a full disk would; effective for root as well.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        // With SIGXFSZ ignored, a write past the limit returns EFBIG instead of the process being
        // killed by the signal.
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &previous_);
        // Only the soft limit changes; the hard limit stays as it was, so the destructor can raise
        // the soft limit back.
        rlimit limited = previous_;
        limited.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limited);
    }
    // Undoes the constructor's steps in reverse order, restoring the limit before the signal
    // handler.
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previousHandler_);
    }

private:
    rlimit previous_{};
    void (*previousHandler_)(int) = nullptr;
};

// The limit equals the current file's size, and the new file would be larger, so the second
// append's write must fail.
TEST_F(NetworkBlockEventStoreTest, FailedWriteLeavesTheFileAsItWas)
{
    store_.append(makeEvent("first.example", kStart));
    const std::string before = readFile(store_.fileLocation());
    {
        FileSizeLimit limit(before.size());
        store_.append(makeEvent("second.example", kStart + 1));
    }
    // The old file is byte-for-byte intact, so the failed write cannot have written into it.
    EXPECT_EQ(readFile(store_.fileLocation()), before);
    // The temporary file of the failed write is gone as well.
    EXPECT_EQ(directoryEntries(dataDirectory()), std::vector<std::string>{kEventFileName});
    // The logged reason is the system's text for EFBIG.
    EXPECT_EQ(sink_->messages(),
              std::vector<std::string>{"NetworkBlockEventStore: event dropped, the event file cannot be written: "
                                       "File too large"});
}

// The limit equals the corrupt file's size, so a same-size set-aside copy can be written while the
// larger new event file cannot. After the failure, the corrupt bytes survive in both places.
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

// A one-byte limit makes the write fail. The FIFO must still be at the event file's path, not
// moved to the set-aside name.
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

TEST_F(NetworkBlockEventStoreTest, DirectoryThatCannotBeCreatedLosesTheEventWithALogLine)
{
    // A regular file where a directory is needed, so creating blocker/varnel fails with ENOTDIR.
    const auto blocker = temporary_.path() / "plain-file";
    writeFile(blocker, "not a directory");
    NetworkBlockEventStore store(blocker / "varnel", sink_);

    store.append(makeEvent("phish.example", kStart));

    // Nothing is created or changed: the blocker keeps its content, and no other entry appears
    // next to it.
    EXPECT_EQ(readFile(blocker), "not a directory");
    EXPECT_EQ(directoryEntries(temporary_.path()), std::vector<std::string>{"plain-file"});
    const auto records = sink_->records();
    // Exactly one error record, with the store's name as category and the system's reason at the
    // end of the message.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, LogLevel::error);
    EXPECT_EQ(records[0].category, "NetworkBlockEventStore");
    EXPECT_EQ(records[0].message,
              "NetworkBlockEventStore: event dropped, the data directory cannot be created: Not a directory");
}

// Sets a file's modification time, without following a link.
void setModified(const std::filesystem::path& path, time_t seconds)
{
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Constructing a store removes leftover temporaries: a dot, the event file name, a dot, then six
// letters or digits, as mkstemp makes. Only regular files of exactly that form go. Here the stale
// file is fresh, and no lock is held on the directory, so its age does not save it.
TEST_F(NetworkBlockEventStoreTest, StartRemovesTemporariesThatKilledWritersLeft)
{
    store_.append(makeEvent("first.example", kStart));
    const std::string events = readFile(store_.fileLocation());
    const std::string stale = ".network-block-events.json.Ab3dE9";
    const std::vector<std::string> notOurs = {
        ".network-block-events.json.unreadable",  // not a temporary name
        ".network-block-events.json.Ab3dE",       // too short
        ".network-block-events.json.Ab3d-9",      // not mkstemp's letters
        ".network-filter-health.json.Ab3dE9",     // another writer's
        "network-block-events.json.Ab3dE9",       // no leading dot
    };
    writeFile(dataDirectory() / stale, "[{\"id\":");
    for (const auto& name : notOurs) {
        writeFile(dataDirectory() / name, "someone else's");
    }
    // A link or directory under a temporary's name is not one of ours
    // either, and a link is not followed.
    const auto outside = temporary_.path() / "outside";
    writeFile(outside, "outside");
    // Both names have the temporary's form; they are kept only because one is a link and the other
    // a directory.
    std::filesystem::create_symlink(outside, dataDirectory() / ".network-block-events.json.Link00");
    std::filesystem::create_directory(dataDirectory() / ".network-block-events.json.Dir000");

    NetworkBlockEventStore restarted(dataDirectory(), sink_);

    // Expected is sorted to match directoryEntries, which returns names in sorted order.
    std::vector<std::string> expected = notOurs;
    expected.push_back(".network-block-events.json.Dir000");
    expected.push_back(".network-block-events.json.Link00");
    expected.push_back(kEventFileName);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(directoryEntries(dataDirectory()), expected);
    EXPECT_EQ(readFile(outside), "outside");
    // The event file itself is left untouched by the cleanup.
    EXPECT_EQ(readFile(store_.fileLocation()), events);
}

// While another process holds a shared flock on the data directory, cleanup spares a recent
// temporary, since it may be a write in progress. It still removes one whose age shows it was left
// by a crash.
TEST_F(NetworkBlockEventStoreTest, StartSparesTheTemporaryOfAWriteUnderWay)
{
    store_.append(makeEvent("first.example", kStart));
    const auto inFlight = dataDirectory() / ".network-block-events.json.Fresh1";
    const auto old = dataDirectory() / ".network-block-events.json.Old001";
    writeFile(inFlight, "being written");
    writeFile(old, "left by a crash");
    // An hour before the test runs: older than any write takes.
    setModified(old, ::time(nullptr) - 3600);
    // Another process's write under way holds the directory's shared lock.
    const int directory = ::open(dataDirectory().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(directory, 0);
    ASSERT_EQ(::flock(directory, LOCK_SH), 0);

    // The lock is released only after construction, so the whole cleanup runs while it is held.
    NetworkBlockEventStore restarted(dataDirectory(), sink_);
    ::close(directory);

    EXPECT_TRUE(std::filesystem::exists(inFlight));
    EXPECT_FALSE(std::filesystem::exists(old));
}

// Each invalid UTF-8 sequence is written as U+FFFD (EF BF BD). A lead byte followed by a
// non-continuation byte becomes one replacement, and the following '(' is kept.
TEST_F(NetworkBlockEventStoreTest, InvalidUtf8InHostStillGivesValidJson)
{
    store_.append(
        makeEvent("bad\xC3\x28"
                  "byte\xFF.example",
                  kStart));

    const std::string bytes = readFile(store_.fileLocation());
    // The third argument turns off exceptions, so a parse failure shows as a discarded value and
    // the raw bytes are printed.
    EXPECT_FALSE(nlohmann::json::parse(bytes, nullptr, false).is_discarded()) << bytes;
    ASSERT_EQ(storedEvents().size(), 1u);
    EXPECT_EQ(storedEvents()[0].host, "bad\xEF\xBF\xBD(byte\xEF\xBF\xBD.example");
}

// 4 threads by 25 gives 100 events with distinct hosts: under the 500 cap, and never repeats of
// each other. Losing any of them would mean two appends read and wrote the file over each other.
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
    // Counting distinct hosts, not events, also catches one event being written twice.
    EXPECT_EQ(hosts.size(), static_cast<std::size_t>(threads * perThread));
}

}  // namespace
}  // namespace varnel
