#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace varnel::linux_platform {

// The mount point of the cgroup v2 hierarchy in a /proc/PID/mountinfo text:
// /sys/fs/cgroup on a unified layout, /sys/fs/cgroup/unified on a hybrid one.
// Nothing when no cgroup2 file system is mounted.
std::optional<std::filesystem::path> findCgroup2Mount(std::string_view mountinfo);

// The same for this process's own mount namespace (/proc/self/mountinfo).
std::optional<std::filesystem::path> findCgroup2Mount();

}  // namespace varnel::linux_platform
