#include "platform/FileIO.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "support/TestSupport.h"

namespace varnel {
namespace {

TEST(FileIOTest, AtomicWriteReplacesTheFileWithTheRequestedModeWhateverTheUmask)
{
    test::TemporaryDirectory directory;
    const auto path = directory.path() / "file.json";
    test::writeFile(path, "old");
    ::chmod(path.c_str(), 0600);
    const mode_t previous = ::umask(077);
    const bool written = writeFileAtomically(path, "new content", 0644);
    ::umask(previous);
    ASSERT_TRUE(written);
    EXPECT_EQ(test::readFile(path), "new content");
    EXPECT_EQ(test::permissionsOf(path), 0644u);
    // Nothing but the file itself is left in the directory.
    EXPECT_EQ(
        std::distance(std::filesystem::directory_iterator(directory.path()), std::filesystem::directory_iterator()), 1);
}

TEST(FileIOTest, FailedWriteLeavesNothingBehind)
{
    test::TemporaryDirectory directory;
    const auto blocker = directory.path() / "plain-file";
    test::writeFile(blocker, "x");
    EXPECT_FALSE(writeFileAtomically(blocker / "file.json", "content", 0644));
    EXPECT_FALSE(createDirectories(blocker / "sub", 0755));
    EXPECT_EQ(test::readFile(blocker), "x");
}

TEST(FileIOTest, CreatedDirectoriesGetTheRequestedMode)
{
    test::TemporaryDirectory directory;
    const auto nested = directory.path() / "a" / "b";
    const mode_t previous = ::umask(077);
    const bool created = createDirectories(nested, 0755);
    ::umask(previous);
    ASSERT_TRUE(created);
    EXPECT_EQ(test::permissionsOf(directory.path() / "a"), 0755u);
    EXPECT_EQ(test::permissionsOf(nested), 0755u);
    EXPECT_TRUE(createDirectories(nested, 0755));
}

TEST(FileIOTest, ReadTellsAMissingFileFromAnUnreadableOne)
{
    test::TemporaryDirectory directory;
    EXPECT_EQ(readWholeFile(directory.path() / "none").failure, ReadFailure::missing);
    EXPECT_EQ(readWholeFile(directory.path()).failure, ReadFailure::unreadable);
    // A FIFO in the file's place is refused at once instead of waiting for a writer.
    ASSERT_EQ(::mkfifo((directory.path() / "fifo").c_str(), 0644), 0);
    EXPECT_EQ(readWholeFile(directory.path() / "fifo").failure, ReadFailure::unreadable);
    test::writeFile(directory.path() / "f", std::string(10000, 'z'));
    EXPECT_EQ(readWholeFile(directory.path() / "f").bytes, std::string(10000, 'z'));
}

TEST(FileIOTest, ReadRefusingLinksTakesOnlyTheFileItself)
{
    test::TemporaryDirectory directory;
    const auto file = directory.path() / "f";
    const auto link = directory.path() / "link";
    test::writeFile(file, "bytes");
    ::chmod(file.c_str(), 0640);
    std::filesystem::create_symlink(file, link);

    const ReadResult followed = readWholeFile(link);
    EXPECT_EQ(followed.bytes, "bytes");
    EXPECT_EQ(followed.permissions, 0640u);
    EXPECT_EQ(followed.owner, ::getuid());
    EXPECT_EQ(followed.group, ::getgid());
    EXPECT_EQ(readWholeFile(file, Links::refuse).bytes, "bytes");
    const ReadResult refused = readWholeFile(link, Links::refuse);
    EXPECT_FALSE(refused.bytes);
    EXPECT_EQ(refused.failure, ReadFailure::unreadable);
    std::filesystem::create_symlink(directory.path() / "nowhere", directory.path() / "dangling");
    EXPECT_EQ(readWholeFile(directory.path() / "dangling", Links::refuse).failure, ReadFailure::unreadable);
}

TEST(FileIOTest, WriteWithoutReplacingLeavesAnExistingFileAlone)
{
    test::TemporaryDirectory directory;
    const auto path = directory.path() / "copy";
    const AtomicWriteOptions keep{false, {}};
    ASSERT_TRUE(writeFileAtomically(path, "first", 0600, keep));
    EXPECT_EQ(test::readFile(path), "first");
    EXPECT_EQ(test::permissionsOf(path), 0600u);
    EXPECT_FALSE(writeFileAtomically(path, "second", 0600, keep));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(test::readFile(path), "first");
    std::filesystem::create_directory(directory.path() / "dir");
    EXPECT_FALSE(writeFileAtomically(directory.path() / "dir", "third", 0600, keep));
    EXPECT_EQ(
        std::distance(std::filesystem::directory_iterator(directory.path()), std::filesystem::directory_iterator()), 2);
}

std::set<std::string> namesIn(const std::filesystem::path& directory)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

void setModified(const std::filesystem::path& path, time_t seconds)
{
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

TEST(FileIOTest, StaleTemporariesOfTheTargetAloneAreRemoved)
{
    test::TemporaryDirectory directory;
    const auto target = directory.path() / "health.json";
    test::writeFile(target, "{}");
    const std::set<std::string> others = {
        "health.json",         ".health.json.tmp",   ".health.json.abc12", ".health.json.abc1234",
        ".health.json.ab_123", "health.json.abc123", ".other.json.abc123", ".health.jsonXabc123",
    };
    for (const auto& name : others) {
        test::writeFile(directory.path() / name, "x");
    }
    test::writeFile(directory.path() / ".health.json.aB3xY9", "stale");
    test::writeFile(directory.path() / ".health.json.000000", "stale");
    const auto outside = directory.path() / "outside";
    test::writeFile(outside, "kept");
    std::set<std::string> expected = others;
    for (const char* name : {".health.json.Link01", ".health.json.Dir001", "outside"}) {
        expected.insert(name);
    }
    std::filesystem::create_symlink(outside, directory.path() / ".health.json.Link01");
    std::filesystem::create_directory(directory.path() / ".health.json.Dir001");

    EXPECT_EQ(removeStaleTemporaries(target, 0), 2u);
    EXPECT_EQ(namesIn(directory.path()), expected);
    EXPECT_EQ(test::readFile(outside), "kept");
    EXPECT_EQ(removeStaleTemporaries(directory.path() / "missing" / "x.json", 0), 0u);
}

TEST(FileIOTest, WhileAWriteIsUnderWayOnlyOldTemporariesAreRemoved)
{
    test::TemporaryDirectory directory;
    const auto target = directory.path() / "events.json";
    const auto young = directory.path() / ".events.json.Young1";
    const auto old = directory.path() / ".events.json.Old001";
    test::writeFile(young, "in flight");
    test::writeFile(old, "stale");
    constexpr time_t modified = 1'800'000'000;
    setModified(young, modified);
    setModified(old, modified - 2);
    const int lock = ::open(directory.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_SH), 0);

    // Just under the age for the younger one, just over for the older one.
    EXPECT_EQ(removeStaleTemporaries(target, modified + kStaleTemporaryAge - 1), 1u);
    EXPECT_TRUE(std::filesystem::exists(young));
    EXPECT_FALSE(std::filesystem::exists(old));
    EXPECT_EQ(removeStaleTemporaries(target, modified + kStaleTemporaryAge - 0.5), 0u);

    ::close(lock);
    EXPECT_EQ(removeStaleTemporaries(target, modified), 1u);
    EXPECT_FALSE(std::filesystem::exists(young));
}

TEST(FileIOTest, SideFileWritesUseTheMainFilesTemporaries)
{
    test::TemporaryDirectory directory;
    const auto main = directory.path() / "events.json";
    const auto side = directory.path() / "events.json.aside";
    // Every name created in the directory, to see the temporary's.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, directory.path().c_str(), IN_CREATE), 0);

    ASSERT_TRUE(writeFileAtomically(side, "copy", 0644, {true, main}));

    std::vector<std::string> created;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t length; (length = ::read(watch, buffer, sizeof buffer)) > 0;) {
        for (ssize_t at = 0; at < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            created.emplace_back(event->name);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    ::close(watch);
    ASSERT_EQ(created.size(), 1u);
    EXPECT_TRUE(created[0].starts_with(".events.json.")) << created[0];
    EXPECT_EQ(created[0].size(), std::string(".events.json.XXXXXX").size()) << created[0];
    EXPECT_EQ(test::readFile(side), "copy");
    EXPECT_EQ(namesIn(directory.path()), std::set<std::string>{"events.json.aside"});
}

}  // namespace
}  // namespace varnel
