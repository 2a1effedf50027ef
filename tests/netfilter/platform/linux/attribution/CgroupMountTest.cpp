/*
 * Tests the two forms of findCgroup2Mount. One parses mountinfo text and gives the mount point of
 * a filesystem whose type is cgroup2. The other takes a /proc root and a pid, reads that process's
 * mountinfo and, when it shows no cgroup2, follows the parent pid from each stat file to the
 * nearest ancestor that does, giving the path through that ancestor's root directory. ProcessTree
 * builds such a /proc in a temporary directory.
 */
#include "platform/linux/attribution/CgroupMount.h"

#include <gtest/gtest.h>

#include "support/TestSupport.h"

namespace varnel::linux_platform {
namespace {

TEST(CgroupMount, FindsTheCgroup2MountPointInEveryLayout)
{
    struct Case {
        const char* name;
        const char* mountinfo;
        std::optional<std::filesystem::path> expected;
    };
    // The type is the field after the " - " separator, wherever the optional fields such as
    // shared:4 end; \040 in a mount point is decoded to a space. A cgroup2 word in the mount point
    // or source does not count, and a line cut off after the separator or empty input gives
    // nothing.
    const Case cases[] = {
        {"hybrid",
         "32 23 0:29 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
         "33 32 0:30 / /sys/fs/cgroup/cpu rw,relatime - cgroup cgroup rw,cpu\n"
         "42 32 0:39 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n",
         "/sys/fs/cgroup/unified"},
        {"unified with optional fields",
         "22 1 0:21 / /proc rw,nosuid - proc proc rw\n"
         "30 24 0:26 / /sys/fs/cgroup rw,nosuid,nodev shared:4 master:1 - cgroup2 cgroup2 rw,nsdelegate\n",
         "/sys/fs/cgroup"},
        {"escaped space in the mount point", "42 32 0:39 / /mnt/my\\040cgroups rw - cgroup2 none rw\n",
         "/mnt/my cgroups"},
        {"v1 only", "33 32 0:30 / /sys/fs/cgroup/cpu rw,relatime - cgroup cgroup rw,cpu\n", std::nullopt},
        {"a cgroup2 word outside the type field", "50 1 0:40 / /cgroup2 rw - tmpfs cgroup2 rw\n", std::nullopt},
        {"truncated line", "42 32 0:39 / /x rw - \n", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(findCgroup2Mount(c.mountinfo), c.expected) << c.name;
}

// A /proc with the two files the walk reads for each process.
class ProcessTree {
public:
    static constexpr const char* kCgroup2 = "42 32 0:39 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n";
    // What `ip netns exec` leaves: a sysfs of its own and no cgroup2.
    static constexpr const char* kPrivateSys = "60 50 0:55 / /sys rw,relatime - sysfs sysfs rw\n";

    // The command in the stat line is "a) b", so the parent pid must be read after the last
    // closing parenthesis and not the first.
    void add(int pid, int parent, const char* mountinfo)
    {
        auto directory = root_.path() / std::to_string(pid);
        std::filesystem::create_directories(directory);
        test::writeFile(directory / "stat",
                        std::to_string(pid) + " (a) b) S " + std::to_string(parent) + " 1 1 0 -1 4194304\n");
        // A null mountinfo leaves the file out, like a process that has exited or cannot be read.
        if (mountinfo)
            test::writeFile(directory / "mountinfo", mountinfo);
    }
    const std::filesystem::path& path() const { return root_.path(); }

private:
    test::TemporaryDirectory root_;
};

TEST(CgroupMount, ReachesTheHierarchyThroughTheNearestAncestorWhenItsOwnNamespaceHidesIt)
{
    // Chain 1 to 300 to 400 to 500 to 600: 400 and 500 have private mounts and show no cgroup2.
    ProcessTree tree;
    tree.add(1, 0, ProcessTree::kCgroup2);
    tree.add(300, 1, ProcessTree::kCgroup2);
    tree.add(400, 300, ProcessTree::kPrivateSys);
    tree.add(500, 400, ProcessTree::kPrivateSys);
    tree.add(600, 500, ProcessTree::kCgroup2);

    // 600 sees the hierarchy itself, so its mount point is returned as written; 500 reaches it
    // through 300, the nearest ancestor that shows it, under 300's root directory.
    EXPECT_EQ(findCgroup2Mount(tree.path(), 600), "/sys/fs/cgroup/unified");
    EXPECT_EQ(findCgroup2Mount(tree.path(), 500), tree.path() / "300/root/sys/fs/cgroup/unified");
}

TEST(CgroupMount, GivesUpWhenNoAncestorShowsTheHierarchy)
{
    ProcessTree tree;
    tree.add(1, 0, ProcessTree::kPrivateSys);
    tree.add(300, 1, ProcessTree::kPrivateSys);
    tree.add(400, 300, nullptr);                   // gone, or not readable
    tree.add(700, 700, ProcessTree::kPrivateSys);  // its own parent
    tree.add(800, 900, ProcessTree::kPrivateSys);  // parent gone

    // 300 has only private ancestors, 400 has no mountinfo and private ancestors, 700 is its own
    // parent and must not loop, 800's parent does not exist and 1000 has no directory at all; each
    // gives nothing.
    for (int pid : {300, 400, 700, 800, 1000})
        EXPECT_EQ(findCgroup2Mount(tree.path(), pid), std::nullopt) << pid;
}

}  // namespace
}  // namespace varnel::linux_platform
