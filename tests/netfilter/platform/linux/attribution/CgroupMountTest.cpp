#include "platform/linux/attribution/CgroupMount.h"

#include <gtest/gtest.h>

namespace varnel::linux_platform {
namespace {

TEST(CgroupMount, FindsTheCgroup2MountPointInEveryLayout)
{
    struct Case {
        const char* name;
        const char* mountinfo;
        std::optional<std::filesystem::path> expected;
    };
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

}  // namespace
}  // namespace varnel::linux_platform
