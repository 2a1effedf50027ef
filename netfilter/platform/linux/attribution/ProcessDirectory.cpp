/*
 * Reads one process's /proc directory through a descriptor opened once, so every file, link and
 * subdirectory is resolved inside that process's entry rather than through a path another process
 * may hold later. The static parse functions keep the text handling apart from the system calls.
 * startTime() and uid() pass readFile() output to parseStartTime() and parseRealUid().
 * flatpakApplicationId() passes a checked .flatpak-info to parseFlatpakApplicationId(), and
 * socketInodes() runs each fd link through parseSocketLink(). clockTicksFromNanoseconds() puts
 * nanosecond start stamps into the tick unit of stat's start time so the two can be compared.
 */
#include "platform/linux/attribution/ProcessDirectory.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <string>
#include <utility>

#include "platform/FileDescriptor.h"

namespace varnel::linux_platform {

namespace {

constexpr std::string_view kDeletedSuffix = " (deleted)";
// A .flatpak-info that reaches this size yields no application ID.
constexpr std::size_t kFlatpakInfoLimit = 64 * 1024;


// Reads until end of file. A read error yields nothing, and so does content that reaches limit
// bytes before end of file is seen. Because the size is checked before each read, the text may
// pass limit by up to one buffer first. Example: limit 4096 and a 300-byte file gives one read of
// 300 bytes, then a read of 0 that returns those 300 bytes.
std::optional<std::string> readAll(int fd, std::size_t limit)
{
    std::string content;
    char buffer[4096];
    while (content.size() < limit) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            return content;
        content.append(buffer, static_cast<std::size_t>(n));
    }
    return std::nullopt;  // larger than any genuine file of its kind
}

// Strips spaces, tabs and carriage returns from both ends; all-blank text gives an empty view.
std::string_view trim(std::string_view text)
{
    constexpr std::string_view kSpace = " \t\r";
    auto first = text.find_first_not_of(kSpace);
    if (first == std::string_view::npos)
        return {};
    auto last = text.find_last_not_of(kSpace);
    return text.substr(first, last - first + 1);
}

bool isApplicationIdCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
}

// Accepts only text that is wholly one decimal number within Integer's range. Empty text, leading
// spaces, trailing characters such as "12a" and overflow all give nothing.
template <typename Integer>
std::optional<Integer> parseDecimal(std::string_view text)
{
    Integer value{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

}  // namespace

// The directory is opened by path only here; every later read goes through the returned
// descriptor. This fails for a pid with no entry under procRoot.
std::optional<ProcessDirectory> ProcessDirectory::open(const std::filesystem::path& procRoot, std::uint32_t pid)
{
    auto path = procRoot / std::to_string(pid);
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    return ProcessDirectory(fd);
}

// Taking the descriptor and leaving -1 behind keeps the moved-from object's destructor from
// closing it.
ProcessDirectory::ProcessDirectory(ProcessDirectory&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

// Closes any descriptor this object already held before taking the other's; a move onto itself
// changes nothing.
ProcessDirectory& ProcessDirectory::operator=(ProcessDirectory&& other) noexcept
{
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

ProcessDirectory::~ProcessDirectory()
{
    if (fd_ >= 0)
        ::close(fd_);
}

// name is resolved relative to the process directory. Nothing is returned when the file cannot be
// opened or readAll() fails.
std::optional<std::string> ProcessDirectory::readFile(const char* name, std::size_t limit) const
{
    FileDescriptor file(::openat(fd_, name, O_RDONLY | O_CLOEXEC));
    if (file.get() < 0)
        return std::nullopt;
    return readAll(file.get(), limit);
}

std::optional<std::uint64_t> ProcessDirectory::startTime() const
{
    // stat is a single line; one that reaches 4096 bytes yields nothing.
    auto stat = readFile("stat", 4096);
    return stat ? parseStartTime(*stat) : std::nullopt;
}

std::optional<std::uint32_t> ProcessDirectory::uid() const
{
    auto status = readFile("status", 64 * 1024);
    return status ? parseRealUid(*status) : std::nullopt;
}

std::optional<std::string> ProcessDirectory::executablePath() const
{
    // Leaves room for PATH_MAX plus the deleted marker. A result that fills the buffer may have
    // been cut short, so it is refused.
    char buffer[PATH_MAX + kDeletedSuffix.size()];
    ssize_t n = ::readlinkat(fd_, "exe", buffer, sizeof buffer);
    if (n <= 0 || static_cast<std::size_t>(n) == sizeof buffer)
        return std::nullopt;
    std::string_view path(buffer, static_cast<std::size_t>(n));
    if (path.ends_with(kDeletedSuffix))
        path.remove_suffix(kDeletedSuffix.size());
    // A link target that is not absolute is refused, so only a filesystem path becomes the
    // identity.
    if (!path.starts_with('/'))
        return std::nullopt;
    return std::string(path);
}

std::optional<std::string> ProcessDirectory::flatpakApplicationId() const
{
    // Opening root with O_PATH resolves .flatpak-info inside the filesystem root as the process
    // sees it, not the caller's.
    FileDescriptor root(::openat(fd_, "root", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (root.get() < 0)
        return std::nullopt;
    // O_NOFOLLOW refuses a symbolic link as the final name, and O_NONBLOCK keeps a FIFO placed
    // there from blocking the open.
    FileDescriptor info(::openat(root.get(), ".flatpak-info", O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (info.get() < 0)
        return std::nullopt;
    struct stat status {};
    // The checks run on the opened descriptor, so the file tested is the same file that is read.
    if (::fstat(info.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != 0)
        return std::nullopt;
    auto content = readAll(info.get(), kFlatpakInfoLimit);
    return content ? parseFlatpakApplicationId(*content) : std::nullopt;
}

std::vector<std::uint64_t> ProcessDirectory::socketInodes() const
{
    std::vector<std::uint64_t> inodes;
    // On success fdopendir takes over fdDirectory and closedir below closes it; only on failure is
    // it closed by hand. readlinkat keeps using fdDirectory while the stream is open.
    int fdDirectory = ::openat(fd_, "fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fdDirectory < 0)
        return inodes;
    DIR* directory = ::fdopendir(fdDirectory);
    if (!directory) {
        ::close(fdDirectory);
        return inodes;
    }
    // "socket:[" plus a 20-digit inode and "]" fits in 64 bytes. A link that fills the buffer may
    // be truncated, so it is skipped.
    char link[64];
    while (const dirent* entry = ::readdir(directory)) {
        if (entry->d_name[0] == '.')
            continue;
        ssize_t n = ::readlinkat(fdDirectory, entry->d_name, link, sizeof link);
        if (n <= 0 || static_cast<std::size_t>(n) == sizeof link)
            continue;
        if (auto inode = parseSocketLink(std::string_view(link, static_cast<std::size_t>(n))))
            inodes.push_back(*inode);
    }
    ::closedir(directory);
    return inodes;
}

// Example: "socket:[48213]" gives 48213, while "pipe:[7]" and "socket:[]" give nothing.
std::optional<std::uint64_t> ProcessDirectory::parseSocketLink(std::string_view link)
{
    constexpr std::string_view kPrefix = "socket:[";
    if (!link.starts_with(kPrefix) || !link.ends_with(']'))
        return std::nullopt;
    return parseDecimal<std::uint64_t>(link.substr(kPrefix.size(), link.size() - kPrefix.size() - 1));
}

std::optional<std::uint64_t> ProcessDirectory::parseStartTime(std::string_view stat)
{
    // The command name (field 2) is in parentheses and may itself hold spaces
    // and parentheses, so fields are counted from the last ')'.
    auto close = stat.rfind(')');
    if (close == std::string_view::npos)
        return std::nullopt;
    std::string_view rest = stat.substr(close + 1);
    constexpr int kStartTimeField = 22;
    // rest begins just after the command name, so its first token is field 3. Example: with rest "
    // S 1 1 0 …", "S" is field 3 and the twentieth token is field 22. Text with fewer fields gives
    // nothing.
    int field = 2;
    std::size_t position = 0;
    while (true) {
        position = rest.find_first_not_of(' ', position);
        if (position == std::string_view::npos)
            return std::nullopt;
        // A newline also ends a field, so the line's trailing newline never reaches the number.
        auto end = rest.find_first_of(" \n", position);
        if (end == std::string_view::npos)
            end = rest.size();
        if (++field == kStartTimeField)
            return parseDecimal<std::uint64_t>(rest.substr(position, end - position));
        position = end;
    }
}

// Only the first line beginning "Uid:" counts. Example: "Uid:\t1000\t1001\t1001\t1001" trims to
// "1000\t1001…", and the text before the first tab gives 1000. A value with no tab or space is
// parsed whole.
std::optional<std::uint32_t> ProcessDirectory::parseRealUid(std::string_view status)
{
    constexpr std::string_view kUidLine = "Uid:";
    std::size_t position = 0;
    while (position < status.size()) {
        auto end = status.find('\n', position);
        if (end == std::string_view::npos)
            end = status.size();
        std::string_view line = status.substr(position, end - position);
        if (line.starts_with(kUidLine)) {
            std::string_view values = trim(line.substr(kUidLine.size()));
            auto first = values.find_first_of(" \t");
            return parseDecimal<std::uint32_t>(values.substr(0, first));
        }
        position = end + 1;
    }
    return std::nullopt;
}

// Blank lines and '#' lines are skipped, and each [section] line switches whether the keys after
// it are read, so name= in other sections is ignored. The first name key in [Application] decides:
// an invalid value yields nothing without searching further. Example: "[Application]" then "name =
// a.b-c_1" gives "a.b-c_1".
std::optional<std::string> ProcessDirectory::parseFlatpakApplicationId(std::string_view flatpakInfo)
{
    bool inApplication = false;
    std::size_t position = 0;
    while (position < flatpakInfo.size()) {
        auto end = flatpakInfo.find('\n', position);
        if (end == std::string_view::npos)
            end = flatpakInfo.size();
        std::string_view line = trim(flatpakInfo.substr(position, end - position));
        position = end + 1;
        if (line.empty() || line.front() == '#')
            continue;
        if (line.front() == '[') {
            inApplication = line == "[Application]";
            continue;
        }
        if (!inApplication)
            continue;
        auto equals = line.find('=');
        if (equals == std::string_view::npos || trim(line.substr(0, equals)) != "name")
            continue;
        std::string_view name = trim(line.substr(equals + 1));
        if (name.empty() || name.size() > 255 || !std::all_of(name.begin(), name.end(), isApplicationIdCharacter))
            return std::nullopt;
        return std::string(name);
    }
    return std::nullopt;
}

// The tick rate is read on the first call and kept. If sysconf fails, 100 ticks per second is
// assumed. Example: at 100 per second one tick is 10,000,000 ns, so 2,505,000,000 ns gives 250
// ticks, rounded down by integer division.
std::uint64_t clockTicksFromNanoseconds(std::uint64_t nanoseconds)
{
    static const std::uint64_t nanosecondsPerTick = [] {
        long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
        return 1'000'000'000ull / static_cast<std::uint64_t>(ticksPerSecond > 0 ? ticksPerSecond : 100);
    }();
    return nanoseconds / nanosecondsPerTick;
}

}  // namespace varnel::linux_platform
