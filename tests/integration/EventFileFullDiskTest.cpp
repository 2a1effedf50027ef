// Runs the real varnel-netfilter with its data directory on a small
// filesystem that the test fills: appends fail cleanly, with the old file
// intact and a log line, and work again once there is room.
//
// The filesystem is a tmpfs mounted in a mount namespace of this test
// program's own, so nothing of it is seen outside and it goes away with the
// program; the programs it starts inherit the namespace.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include "events/NetworkBlockEvent.h"
#include "platform/DataDirectory.h"
#include "support/TestSupport.h"

namespace varnel {
namespace {

const std::string binary = VARNEL_NETFILTER_BINARY;

constexpr const char* kDropped =
    "NetworkBlockEventStore: event dropped, the event file cannot be written: No space left on device";

class EventFileFullDiskTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "needs root to mount a filesystem of its own";
        }
        if (::unshare(CLONE_NEWNS) != 0) {
            GTEST_SKIP() << "cannot make a mount namespace: " << std::strerror(errno);
        }
        // Mounts made below must not travel back to the parent namespace.
        ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << std::strerror(errno);
        ASSERT_EQ(::mount("varnel-test", mountPoint().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=256k,mode=0755"), 0)
            << std::strerror(errno);
        mounted_ = true;
    }

    void TearDown() override
    {
        if (mounted_) {
            ::umount2(mountPoint().c_str(), MNT_DETACH);
        }
    }

    std::filesystem::path mountPoint() const { return directory.path(); }
    std::filesystem::path dataDirectory() const { return mountPoint() / "data"; }
    std::filesystem::path eventFile() const { return dataDirectory() / kEventFileName; }
    std::filesystem::path filler() const { return mountPoint() / "filler"; }

    // A flow file outside the small filesystem: one port finding per host.
    std::filesystem::path flows(const std::string& name, int first, int count) const
    {
        std::string text;
        for (int i = first; i < first + count; ++i) {
            text += R"({"type":"flow","remoteHostname":"host-)" + std::to_string(i) +
                    R"(.example","remoteEndpoint":{"host":"192.0.2.1","port":4444}})"
                    "\n";
            text += R"({"type":"advance","seconds":301})"
                    "\n";
        }
        const auto path = flowDirectory.path() / name;
        test::writeFile(path, text);
        return path;
    }

    test::ProgramResult replay(const std::filesystem::path& flowFile, long long start) const
    {
        return test::runProgram({binary, "replay", "--data-dir", dataDirectory().string(), "--start",
                                 std::to_string(start), flowFile.string()});
    }

    // Writes until the filesystem has no room left.
    void fill() const
    {
        const int fd = ::open(filler().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        const std::string block(4096, 'f');
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        const int error = errno;
        // Whatever is left is smaller than a block: fill it byte by byte.
        while (::write(fd, "f", 1) > 0) {
        }
        ::close(fd);
        ASSERT_EQ(error, ENOSPC);
    }

    std::vector<std::string> namesInDataDirectory() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dataDirectory())) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    test::TemporaryDirectory directory;
    test::TemporaryDirectory flowDirectory;
    bool mounted_ = false;
};

TEST_F(EventFileFullDiskTest, AppendsFailCleanlyWhileFullAndWorkAgainOnceSpaceIsFreed)
{
    const auto first = replay(flows("first.jsonl", 0, 40), 1'800'000'000);
    ASSERT_EQ(first.exitStatus, 0) << first.err;
    ASSERT_NE(first.out.find("events written: 40\n"), std::string::npos) << first.out;
    const std::string before = test::readFile(eventFile());

    fill();
    const auto whileFull = replay(flows("second.jsonl", 100, 3), 1'800'100'000);
    EXPECT_EQ(whileFull.exitStatus, 0) << whileFull.err;
    EXPECT_NE(whileFull.out.find("events written: 0\n"), std::string::npos) << whileFull.out;
    // One line for each event dropped.
    std::size_t lines = 0;
    for (std::size_t at = whileFull.err.find(kDropped); at != std::string::npos;
         at = whileFull.err.find(kDropped, at + 1)) {
        ++lines;
    }
    EXPECT_EQ(lines, 3u) << whileFull.err;
    EXPECT_EQ(test::readFile(eventFile()), before);
    EXPECT_EQ(namesInDataDirectory(), std::vector<std::string>{kEventFileName});

    std::filesystem::remove(filler());
    const auto afterwards = replay(flows("third.jsonl", 200, 2), 1'800'200'000);
    EXPECT_EQ(afterwards.exitStatus, 0) << afterwards.err;
    EXPECT_NE(afterwards.out.find("events written: 2\n"), std::string::npos) << afterwards.out;
    EXPECT_EQ(afterwards.err.find(kDropped), std::string::npos) << afterwards.err;
    const auto events = decodeEventArray(test::readFile(eventFile()));
    ASSERT_TRUE(events);
    ASSERT_EQ(events->size(), 42u);
    EXPECT_EQ((*events)[0].host, "host-201.example");
    EXPECT_EQ((*events)[1].host, "host-200.example");
    EXPECT_EQ((*events)[2].host, "host-39.example");
    EXPECT_EQ(namesInDataDirectory(), std::vector<std::string>{kEventFileName});
}

}  // namespace
}  // namespace varnel
