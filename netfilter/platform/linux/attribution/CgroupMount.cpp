/*
 * Locates the cgroup v2 mount by parsing mountinfo text and, for a given process, walks up its
 * chain of parents through a /proc tree until one's mount table shows a cgroup2 file system.
 * Parents come from each process's stat file, and an ancestor's mount point is reached through
 * that ancestor's root link. An unreadable mountinfo moves the walk on to the parent; an
 * unreadable stat ends it.
 */
#include "platform/linux/attribution/CgroupMount.h"

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace varnel::linux_platform {

namespace {

std::vector<std::string_view> splitFields(std::string_view line)
{
    std::vector<std::string_view> fields;
    std::size_t position = 0;
    while (true) {
        // Runs of spaces count as one separator, and leading or trailing spaces give no empty
        // field.
        position = line.find_first_not_of(' ', position);
        if (position == std::string_view::npos)
            return fields;
        auto end = line.find(' ', position);
        if (end == std::string_view::npos)
            end = line.size();
        fields.push_back(line.substr(position, end - position));
        position = end;
    }
}

bool isOctalDigit(char c)
{
    return c >= '0' && c <= '7';
}

// The kernel writes space, tab, newline and backslash in mount paths as \ooo.
std::string unescapeMountPath(std::string_view text)
{
    std::string path;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size() && isOctalDigit(text[i + 1]) && isOctalDigit(text[i + 2]) &&
            isOctalDigit(text[i + 3])) {
            // Three octal digits make one byte: "\040" gives 0*64 + 4*8 + 0 = 32, a space.
            path.push_back(static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0')));
            i += 3;
        } else {
            path.push_back(text[i]);
        }
    }
    return path;
}

}  // namespace

std::optional<std::filesystem::path> findCgroup2Mount(std::string_view mountinfo)
{
    // Each line: id parent major:minor root mount-point options [optional
    // fields...] - fstype source super-options
    std::size_t position = 0;
    while (position < mountinfo.size()) {
        auto end = mountinfo.find('\n', position);
        if (end == std::string_view::npos)
            end = mountinfo.size();
        auto fields = splitFields(mountinfo.substr(position, end - position));
        position = end + 1;
        if (fields.size() < 7)
            continue;
        // Optional fields start at index 6 and end at the "-" separator, whose next field is the
        // file system type; the loop requires that next field to exist.
        for (std::size_t i = 6; i + 1 < fields.size(); ++i) {
            if (fields[i] == "-") {
                if (fields[i + 1] == "cgroup2")
                    return std::filesystem::path(unescapeMountPath(fields[4]));
                break;
            }
        }
    }
    return std::nullopt;
}

namespace {

std::optional<std::string> readText(const std::filesystem::path& file)
{
    std::ifstream stream(file);
    if (!stream)
        return std::nullopt;
    std::ostringstream content;
    content << stream.rdbuf();
    return content.str();
}

// Field 4 of PROC/PID/stat; the command name before it may hold anything, so
// the count starts after its closing parenthesis.
std::optional<int> parentOf(const std::filesystem::path& procRoot, int pid)
{
    auto stat = readText(procRoot / std::to_string(pid) / "stat");
    if (!stat)
        return std::nullopt;
    // The last ")" is used because the command name may contain one: in "7 (a) b) S 3 ..." the
    // fields after it are "S" and "3", so the parent is 3.
    auto close = stat->rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    auto fields = splitFields(std::string_view(*stat).substr(close + 1));
    if (fields.size() < 2)
        return std::nullopt;
    int parent = 0;
    for (char c : fields[1]) {
        // Only digits are accepted, and stopping above 100,000,000 before multiplying keeps the
        // value within int.
        if (c < '0' || c > '9' || parent > 100'000'000)
            return std::nullopt;
        parent = parent * 10 + (c - '0');
    }
    return parent;
}

}  // namespace

std::optional<std::filesystem::path> findCgroup2Mount(const std::filesystem::path& procRoot, int pid)
{
    // A bound on the walk, in case a parent link loops in a strange /proc.
    constexpr int kMostAncestors = 64;
    const int self = pid;
    for (int step = 0; step < kMostAncestors && pid > 0; ++step) {
        auto mountinfo = readText(procRoot / std::to_string(pid) / "mountinfo");
        if (mountinfo) {
            if (auto mount = findCgroup2Mount(*mountinfo)) {
                if (pid == self)
                    return mount;
                // For an ancestor, a mount at /sys/fs/cgroup found for pid 1 becomes
                // PROC/1/root/sys/fs/cgroup; relative_path drops the leading slash so the join
                // does not restart at the root.
                return procRoot / std::to_string(pid) / "root" / mount->relative_path();
            }
        }
        if (pid == 1)
            break;
        auto parent = parentOf(procRoot, pid);
        // A missing stat, or a process naming itself as its parent, ends the walk.
        if (!parent || *parent == pid)
            break;
        pid = *parent;
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> findCgroup2Mount()
{
    return findCgroup2Mount("/proc", static_cast<int>(::getpid()));
}

}  // namespace varnel::linux_platform
