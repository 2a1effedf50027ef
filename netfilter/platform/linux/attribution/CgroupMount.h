#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace varnel::linux_platform {

// The mount point of the cgroup v2 hierarchy in a /proc/PID/mountinfo text:
// /sys/fs/cgroup on a unified layout, /sys/fs/cgroup/unified on a hybrid one.
// Nothing when no cgroup2 file system is mounted.
std::optional<std::filesystem::path> findCgroup2Mount(std::string_view mountinfo);

// Where process `pid` can reach the cgroup v2 hierarchy through the /proc at
// `procRoot`: the mount point of its own mount namespace, or, when that has
// none (`ip netns exec` mounts a /sys of its own over the one that held it),
// the mount point of its nearest ancestor that has one, through that
// ancestor's root: PROC/PID/root/sys/fs/cgroup/unified. The hierarchy is the
// same whichever namespace shows it.
std::optional<std::filesystem::path> findCgroup2Mount(const std::filesystem::path& procRoot, int pid);

// The same for this process and the real /proc.
std::optional<std::filesystem::path> findCgroup2Mount();

}  // namespace varnel::linux_platform
