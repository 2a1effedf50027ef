#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnel::linux_platform {

// An open /proc/PID directory. Everything is read relative to the open
// directory, which stays bound to the process it was opened for: once that
// process has exited every read fails, even if a new process has been given
// the same pid since. Callers therefore compare the start time once, after
// opening, and trust every later read of the same object.
class ProcessDirectory {
public:
    // Nothing when procRoot/pid cannot be opened (the process has gone).
    static std::optional<ProcessDirectory> open(const std::filesystem::path& procRoot, std::uint32_t pid);

    ProcessDirectory(ProcessDirectory&& other) noexcept;
    ProcessDirectory& operator=(ProcessDirectory&& other) noexcept;
    ProcessDirectory(const ProcessDirectory&) = delete;
    ProcessDirectory& operator=(const ProcessDirectory&) = delete;
    ~ProcessDirectory();

    // Field 22 of stat: clock ticks since boot when the process started.
    std::optional<std::uint64_t> startTime() const;
    // The real uid (first value of the Uid: line of status).
    std::optional<std::uint32_t> uid() const;
    // The absolute path of the executable; a trailing " (deleted)" (the file
    // was replaced or removed since it was started, as an upgrade does) is
    // dropped, so the process keeps the identity of the path it ran from.
    std::optional<std::string> executablePath() const;
    // The application ID of a Flatpak sandbox: name= of [Application] in
    // /.flatpak-info as the process sees its root. The file is believed only
    // when it is a regular file owned by root, as Flatpak itself places it;
    // a process can otherwise plant one in a root of its own making.
    std::optional<std::string> flatpakApplicationId() const;
    // The inodes of the sockets among the process's open file descriptors
    // ("socket:[N]" links in fd/).
    std::vector<std::uint64_t> socketInodes() const;

    static std::optional<std::uint64_t> parseStartTime(std::string_view stat);
    static std::optional<std::uint32_t> parseRealUid(std::string_view status);
    static std::optional<std::string> parseFlatpakApplicationId(std::string_view flatpakInfo);
    static std::optional<std::uint64_t> parseSocketLink(std::string_view link);

private:
    explicit ProcessDirectory(int fd) : fd_(fd) {}
    std::optional<std::string> readFile(const char* name, std::size_t limit) const;

    int fd_ = -1;
};

// Converts a kernel boot-time stamp in nanoseconds to the clock ticks of
// /proc/PID/stat, rounding down as the kernel does.
std::uint64_t clockTicksFromNanoseconds(std::uint64_t nanoseconds);

}  // namespace varnel::linux_platform
