/*
 * Tests the file manager on real files in a sticky, world-writable folder. It may create, append
 * to, read and remove only regular files it owns that others cannot write. Links, fifos,
 * directories, foreign files and files writable by others planted at a name must be neither read,
 * extended nor followed. Each test gets a fresh fixture with a canary in a second folder whose
 * content must never change.
 */
#include "platform/linux/LinuxFileManager.h"
#include "support/TestWorld.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace varnel::uninstaller;
using namespace varnel::uninstaller::test;

namespace {

class LinuxFileManagerTest : public ::testing::Test {
protected:
    LinuxFileManagerTest()
    {
        ::chmod(folder.path().c_str(), 01777);
        writeFile(canary, "canary\n");
    }

    QString at(const char* name) const { return folder.qpath() + QLatin1Char('/') + QString::fromUtf8(name); }
    std::filesystem::path pathAt(const char* name) const { return folder.path() / name; }

    TemporaryFolder folder;
    TemporaryFolder elsewhere;
    std::filesystem::path canary = elsewhere.path() / "canary";
    // The home is given with a trailing slash, which homeDirectory is expected to drop.
    LinuxFileManager files{QStringLiteral("/home/ana/")};
};

}  // namespace

TEST_F(LinuxFileManagerTest, HomeComesWithoutTrailingSlash)
{
    EXPECT_EQ(files.homeDirectory(), QStringLiteral("/home/ana"));
}

TEST_F(LinuxFileManagerTest, OwnFileIsCreatedOnceAppendedAndRead)
{
    const QString path = at("trace.log");
    EXPECT_FALSE(files.fileExists(path));
    EXPECT_TRUE(files.createFile(path, "one\n"));
    // An existing name is refused rather than overwritten.
    EXPECT_FALSE(files.createFile(path, "again\n"));
    EXPECT_EQ(files.appendToOwnedFile(path, "two\n").outcome, AppendOutcome::appended);
    EXPECT_EQ(files.readOwnedFile(path, 100), QByteArray("one\ntwo\n"));
    // Mask 0022 is the group and other write bits; a created file must have neither.
    EXPECT_EQ(permissionsOf(pathAt("trace.log")) & 0022u, 0u);
    EXPECT_TRUE(files.removeFile(path));
    EXPECT_FALSE(files.fileExists(path));
}

TEST_F(LinuxFileManagerTest, UnsafeFilesAreNeitherReadNorExtendedNorFollowed)
{
    const bool root = ::geteuid() == 0;
    const struct {
        const char* name;
        std::function<void(const std::filesystem::path&)> plant;
        bool needsRoot;
    } cases[] = {
        {"link to a canary", [&](const auto& p) { std::filesystem::create_symlink(canary, p); }, false},
        {"dangling link", [&](const auto& p) { std::filesystem::create_symlink(elsewhere.path() / "new", p); }, false},
        {"hard link to a canary", [&](const auto& p) { std::filesystem::create_hard_link(canary, p); }, false},
        {"fifo", [](const auto& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, false},
        {"writable by others",
         [](const auto& p) {
             writeFile(p, "{}");
             ::chmod(p.c_str(), 0666);
         },
         false},
        {"directory", [](const auto& p) { std::filesystem::create_directory(p); }, false},
        {"another user's file",
         [](const auto& p) {
             writeFile(p, "{}");
             ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && !root) {
            continue;  // only root can give a file away; the others still run
        }
        const std::filesystem::path planted = folder.path() / "planted";
        // remove_all clears whatever the previous case planted, a directory included, so each case
        // starts from a free name.
        std::filesystem::remove_all(planted);
        c.plant(planted);
        const QString path = at("planted");

        // A dangling link must count as existing too, so existence is checked without following
        // links.
        EXPECT_TRUE(files.fileExists(path));
        EXPECT_FALSE(files.readOwnedFile(path, 1 << 20));
        EXPECT_EQ(files.appendToOwnedFile(path, "injected\n").outcome, AppendOutcome::notOpened);
        EXPECT_FALSE(files.createFile(path, "injected\n"));
        EXPECT_EQ(readFile(canary), "canary\n");
        // The dangling link's target must still be absent: no call created a file through the
        // link.
        EXPECT_FALSE(std::filesystem::exists(elsewhere.path() / "new"));
        // symlink_status keeps a link from counting as what it points to, so only the planted
        // directory lands here.
        if (std::filesystem::is_directory(std::filesystem::symlink_status(planted))) {
            EXPECT_FALSE(files.removeFile(path));
        } else {
            // Every other planted entry, link or not, is removed by name without touching what it
            // points to.
            EXPECT_TRUE(files.removeFile(path));
            EXPECT_FALSE(files.fileExists(path));
        }
        EXPECT_EQ(readFile(canary), "canary\n");
    }
}

TEST_F(LinuxFileManagerTest, OversizedFileIsNotRead)
{
    writeFile(pathAt("big"), std::string(4097, 'x'));
    // 4097 bytes against a limit of 4096 fails, while a limit of 4097 reads the whole file: the
    // limit is inclusive.
    EXPECT_FALSE(files.readOwnedFile(at("big"), 4096));
    EXPECT_EQ(files.readOwnedFile(at("big"), 4097)->size(), 4097);
}
