#pragma once

#include <spawn.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace varnel::test {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes away.
class TemporaryDirectory {
public:
    TemporaryDirectory();
    ~TemporaryDirectory();
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, std::string_view bytes);

struct ProgramResult {
    int exitStatus = -1;  // the exit code, or -1 when the program did not exit normally
    std::string out;
    std::string err;
};

// Starts argv[0] with the arguments `argv` and the file actions, which it
// destroys; the child's id in `pid`. Returns posix_spawn's error number, 0 on
// success.
int spawnProgram(const std::vector<std::string>& argv, posix_spawn_file_actions_t& actions, pid_t& pid);

// Runs a program to completion with the given arguments (argv[0] is the
// program's path), capturing standard output and standard error.
ProgramResult runProgram(const std::vector<std::string>& argv);

// The first of /usr/sbin, /sbin, /usr/bin, /bin that holds `tool`, or `tool`
// itself when none does.
std::string systemTool(const std::string& tool);

// POSIX permission bits of a file or directory.
unsigned permissionsOf(const std::filesystem::path& path);

}  // namespace varnel::test
