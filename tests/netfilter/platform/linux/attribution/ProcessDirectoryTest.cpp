/*
 * Tests how ProcessDirectory parses /proc entries. The stat start time, real uid, Flatpak
 * application ID and socket link inode are each fed in as text, so these cases need no live
 * process. Other cases open this test process's own /proc directory and compare what it reads with
 * what getpid, getuid, fstat and the clocks report. Still others build a fake proc root with
 * FakeProcRoot to check executable paths and a process that is not there. The last case checks the
 * conversion from boot nanoseconds to clock ticks against the tick rate sysconf reports.
 */
#include "platform/linux/attribution/ProcessDirectory.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>

#include "FakeProcRoot.h"

namespace varnel::linux_platform {
namespace {

// The command name sits in parentheses and may itself hold spaces and parentheses, as in "a) (b c)
// 9 9". These cases expect the fields to be counted only after the last closing parenthesis.
TEST(ProcessDirectory, ParsesTheStartTimeFromField22WhateverTheCommandName)
{
    struct Case {
        const char* name;
        std::string stat;
        std::optional<std::uint64_t> expected;
    };
    // A stat line with no closing parenthesis, fewer than 22 fields or a non-numeric field 22
    // gives nothing. The last case shows that field 22 may end the string without a newline.
    const Case cases[] = {
        {"plain", test::FakeProcRoot::statLine(7, "curl", 42165), 42165},
        {"spaces and parentheses in the name", test::FakeProcRoot::statLine(7, "a) (b c) 9 9", 77), 77},
        {"no closing parenthesis", "7 (curl S 1 2 3", std::nullopt},
        {"too few fields", "7 (curl) S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18\n", std::nullopt},
        {"not a number", "7 (x) S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 abc 1\n", std::nullopt},
        {"field 22 last, no newline", "7 (x) S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 99", 99},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ProcessDirectory::parseStartTime(c.stat), c.expected) << c.name;
}

TEST(ProcessDirectory, ParsesTheRealUidOfTheStatusFile)
{
    // The real uid is the first of the four numbers on the Uid line, so 1000 here. A status text
    // with no Uid line, or a non-numeric value, gives nothing.
    EXPECT_EQ(ProcessDirectory::parseRealUid("Name:\tx\nUid:\t1000\t0\t0\t0\nGid:\t5\n"), 1000u);
    EXPECT_EQ(ProcessDirectory::parseRealUid("Name:\tx\nGid:\t5\n"), std::nullopt);
    EXPECT_EQ(ProcessDirectory::parseRealUid("Uid:\tnope\n"), std::nullopt);
}

// Only the name key inside the [Application] section counts. Blanks around key and value are
// trimmed, a name under any other section is ignored, and an empty name or one with characters
// such as slashes is refused.
TEST(ProcessDirectory, ReadsTheApplicationIdOfTheApplicationSectionOnly)
{
    struct Case {
        const char* name;
        const char* content;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"usual file", "[Application]\nname=org.example.Browser\nruntime=runtime/org.gnome.Platform\n",
         "org.example.Browser"},
        {"spaces around the key and value", "# comment\n[Application]\n name = org.example.App \n", "org.example.App"},
        {"name in another section first", "[Runtime]\nname=org.gnome.Platform\n[Application]\nname=org.x.Y\n",
         "org.x.Y"},
        {"name only in another section", "[Instance]\nname=org.x.Y\n", std::nullopt},
        {"no name", "[Application]\nruntime=x\n", std::nullopt},
        {"empty name", "[Application]\nname=\n", std::nullopt},
        {"characters no application ID has", "[Application]\nname=org.x/../../bin\n", std::nullopt},
        {"empty file", "", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ProcessDirectory::parseFlatpakApplicationId(c.content), c.expected) << c.name;
}

TEST(ProcessDirectory, ParsesSocketLinksOnly)
{
    // Only a link of the form "socket:[N]" with all digits in the brackets yields the inode N.
    // Pipes, paths and malformed numbers give nothing.
    EXPECT_EQ(ProcessDirectory::parseSocketLink("socket:[123456]"), 123456u);
    EXPECT_EQ(ProcessDirectory::parseSocketLink("pipe:[123456]"), std::nullopt);
    EXPECT_EQ(ProcessDirectory::parseSocketLink("socket:[12x]"), std::nullopt);
    EXPECT_EQ(ProcessDirectory::parseSocketLink("/dev/null"), std::nullopt);
}

TEST(ProcessDirectory, ReadsThisProcess)
{
    auto self = ProcessDirectory::open("/proc", static_cast<std::uint32_t>(::getpid()));
    ASSERT_TRUE(self);

    timespec sinceBoot{};
    ::clock_gettime(CLOCK_BOOTTIME, &sinceBoot);
    // CLOCK_BOOTTIME counts from boot, as the stat start time does, so this process's start time
    // in ticks can be no later than the tick count since boot now.
    auto ticksSinceBoot = clockTicksFromNanoseconds(static_cast<std::uint64_t>(sinceBoot.tv_sec) * 1'000'000'000u +
                                                    static_cast<std::uint64_t>(sinceBoot.tv_nsec));
    auto startTime = self->startTime();
    ASSERT_TRUE(startTime);
    EXPECT_LE(*startTime, ticksSinceBoot);

    EXPECT_EQ(self->uid(), ::getuid());
    EXPECT_EQ(self->executablePath(), std::filesystem::read_symlink("/proc/self/exe").string());

    // A socket opened here must then appear among the process's socket inodes, matched against the
    // inode fstat reports for its descriptor.
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    struct stat status {};
    ASSERT_EQ(::fstat(fd, &status), 0);
    auto inodes = self->socketInodes();
    EXPECT_NE(std::find(inodes.begin(), inodes.end(), status.st_ino), inodes.end());
    ::close(fd);
}

TEST(ProcessDirectory, DropsTheDeletedMarkOfAReplacedExecutable)
{
    test::FakeProcRoot proc;
    // When the executable has been replaced, its link target ends in " (deleted)". That mark is
    // expected to be stripped, and a relative target gives no path at all.
    proc.addProcess(4242, 100, "/opt/app/bin/tool (deleted)");
    proc.addProcess(4243, 100, "relative/path");
    EXPECT_EQ(ProcessDirectory::open(proc.path(), 4242)->executablePath(), "/opt/app/bin/tool");
    EXPECT_EQ(ProcessDirectory::open(proc.path(), 4243)->executablePath(), std::nullopt);
}

TEST(ProcessDirectory, NothingOpensForAProcessThatDoesNotExist)
{
    test::FakeProcRoot proc;
    // The fake root is empty, so there is no directory for pid 4242 and open gives nothing.
    EXPECT_FALSE(ProcessDirectory::open(proc.path(), 4242));
}

TEST(ProcessDirectory, ConvertsBootNanosecondsToTicksRoundingDown)
{
    // For example, at 100 ticks a second one tick is 10,000,000 ns. Then 9,999,999 ns is still
    // tick 0, and 421652670184 ns is tick 42165, rounded down.
    auto nanosecondsPerTick = 1'000'000'000u / static_cast<std::uint64_t>(::sysconf(_SC_CLK_TCK));
    EXPECT_EQ(clockTicksFromNanoseconds(0), 0u);
    EXPECT_EQ(clockTicksFromNanoseconds(nanosecondsPerTick - 1), 0u);
    EXPECT_EQ(clockTicksFromNanoseconds(nanosecondsPerTick), 1u);
    EXPECT_EQ(clockTicksFromNanoseconds(421652670184), 421652670184 / nanosecondsPerTick);
}

}  // namespace
}  // namespace varnel::linux_platform
