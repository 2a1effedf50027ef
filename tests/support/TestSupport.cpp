/*
 * Helpers for files and child processes in tests. runProgram ties them together: it creates a
 * TemporaryDirectory, has posix_spawn send the child's standard output and error into two files
 * there with standard input from /dev/null, waits for the child, and reads both files back before
 * the directory deletes itself. Failing to create a directory, open a file, start a program or
 * stat a path throws std::runtime_error.
 */
#include "support/TestSupport.h"

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

#include <stdlib.h>

namespace varnel::test {

TemporaryDirectory::TemporaryDirectory()
{
    // mkdtemp rewrites the trailing XXXXXX in place, so the pattern is copied into a writable,
    // NUL-terminated buffer and the created name is read back from it.
    std::string pattern = (std::filesystem::temp_directory_path() / "varnel-test-XXXXXX").string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = name.data();
}

TemporaryDirectory::~TemporaryDirectory()
{
    // Every call below uses its error_code or C form, so a failing cleanup is dropped instead of
    // throwing out of the destructor.
    std::error_code ignored;
    // Tests may have taken permissions away; give them back so removal works.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        // Only directories need it: deleting an entry takes write and search permission on the
        // directory that holds it, not on the entry itself.
        if (it->is_directory(ignored)) {
            ::chmod(it->path().c_str(), 0755);
        }
    }
    ::chmod(path_.c_str(), 0755);
    std::filesystem::remove_all(path_, ignored);
}

std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path.string());
    }
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void writeFile(const std::filesystem::path& path, std::string_view bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string systemTool(const std::string& tool)
{
    for (const char* directory : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"}) {
        std::string path = directory + tool;
        if (::access(path.c_str(), X_OK) == 0) {
            return path;
        }
    }
    return tool;
}

int spawnProgram(const std::vector<std::string>& argv, posix_spawn_file_actions_t& actions, pid_t& pid)
{
    std::vector<char*> arguments;
    for (const auto& argument : argv) {
        arguments.push_back(const_cast<char*>(argument.c_str()));
    }
    arguments.push_back(nullptr);
    // argv[0] is both the executable's path, used as given with no PATH search, and the child's
    // first argument.
    const int spawned = ::posix_spawn(&pid, arguments[0], &actions, nullptr, arguments.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return spawned;
}

ProgramResult runProgram(const std::vector<std::string>& argv)
{
    TemporaryDirectory scratch;
    const auto outPath = scratch.path() / "out";
    const auto errPath = scratch.path() / "err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    if (spawnProgram(argv, actions, pid) != 0) {
        throw std::runtime_error("cannot start " + argv[0]);
    }
    int status = 0;
    // Retried until waitpid succeeds, so an interrupted wait does not leave the status unread.
    while (::waitpid(pid, &status, 0) < 0) {
    }
    ProgramResult result;
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Both files are read before returning, because scratch deletes them when it goes out of
    // scope.
    result.out = readFile(outPath);
    result.err = readFile(errPath);
    return result;
}

unsigned permissionsOf(const std::filesystem::path& path)
{
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        throw std::runtime_error("cannot stat " + path.string());
    }
    // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
    // file-type bits, so a regular file created 0644 yields 0644, not 0100644.
    return status.st_mode & 07777;
}

}  // namespace varnel::test
