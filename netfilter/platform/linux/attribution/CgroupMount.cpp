#include "platform/linux/attribution/CgroupMount.h"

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

std::optional<std::filesystem::path> findCgroup2Mount()
{
    std::ifstream file("/proc/self/mountinfo");
    if (!file)
        return std::nullopt;
    std::ostringstream content;
    content << file.rdbuf();
    return findCgroup2Mount(content.str());
}

}  // namespace varnel::linux_platform
