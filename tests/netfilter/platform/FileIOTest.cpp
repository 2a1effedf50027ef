#include "platform/FileIO.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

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
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(directory.path()),
                            std::filesystem::directory_iterator()),
              1);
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

}  // namespace
}  // namespace varnel
