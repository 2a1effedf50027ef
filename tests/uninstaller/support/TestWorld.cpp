/*
 * Helpers for tests that act on real files and processes: a self-removing temporary folder, small
 * read, write and permission helpers, builders for application bundles and the fixture's
 * instruction file, a World laid out under one temporary folder, and process launching through
 * posix_spawn. runProgram captures both output streams and waits for the exit status, while
 * startProgram leaves reaping to the caller, who polls childHasEnded. Failures to create, read,
 * write, stat or start raise std::runtime_error.
 */
#include "TestWorld.h"

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace varnel::uninstaller::test {

TemporaryFolder::TemporaryFolder()
{
    // mkdtemp rewrites the trailing XXXXXX in place, so it needs a writable, nul-terminated copy
    // of the pattern.
    std::string pattern = (std::filesystem::temp_directory_path() / "varnel-uninstaller-test-XXXXXX").string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = name.data();
}

TemporaryFolder::~TemporaryFolder()
{
    // Errors are swallowed so the destructor never throws, even if files inside are still in use.
    std::error_code ignored;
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

unsigned permissionsOf(const std::filesystem::path& path)
{
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        throw std::runtime_error("cannot stat " + path.string());
    }
    // Keeps the permission bits plus setuid, setgid and sticky; the world's tmp folder gives
    // 01777.
    return status.st_mode & 07777;
}

void writeFile(const std::filesystem::path& path, const std::string& bytes)
{
    // Missing parent folders are created first, so any depth of path can be written.
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
    out << bytes;
}

std::string infoPlist(const std::string& identifier, const std::string& executable)
{
    std::string plist =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n<dict>\n";
    // An empty identifier or executable leaves its key out, letting tests build incomplete plists.
    if (!identifier.empty()) {
        plist += "  <key>CFBundleIdentifier</key>\n  <string>" + identifier + "</string>\n";
    }
    if (!executable.empty()) {
        plist += "  <key>CFBundleExecutable</key>\n  <string>" + executable + "</string>\n";
    }
    return plist + "</dict>\n</plist>\n";
}

void makeBundle(const std::filesystem::path& bundle, const std::string& identifier, const std::string& executable,
                bool withFixture)
{
    writeFile(bundle / "Contents" / "Info.plist", infoPlist(identifier, executable));
    std::filesystem::create_directories(bundle / "Contents" / "Resources");
    if (withFixture) {
        std::filesystem::create_directories(bundle / "Contents" / "MacOS");
        // Overwrites an existing copy so a bundle can be made again at the same place.
        std::filesystem::copy_file(VARNEL_FIXTURE_APP, bundle / "Contents" / "MacOS" / executable,
                                   std::filesystem::copy_options::overwrite_existing);
    }
}

void setFixtureBehaviour(const std::filesystem::path& bundle, const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines) {
        // Every line, the last included, ends with a newline.
        text += line + "\n";
    }
    writeFile(bundle / "Contents" / "Resources" / "fixture-behaviour", text);
}

std::string fixtureLog(const std::filesystem::path& bundle)
{
    const auto path = bundle / "Contents" / "Resources" / "fixture-log";
    // A missing log gives an empty string instead of an exception, so tests can check that the
    // fixture did nothing.
    return std::filesystem::exists(path) ? readFile(path) : std::string();
}

// `folder` is the first field, so it exists before `root` is derived from its path.
World::World()
    : root(folder.path() / "world"),
      home(root / "home" / "ana"),
      application(root / "Applications" / "Varnel.app"),
      temporary(root / "tmp")
{
    std::filesystem::create_directories(home);
    std::filesystem::create_directories(temporary);
    ::chmod(temporary.c_str(), 01777);
    // Uses the default executable name and copies in the fixture binary.
    makeBundle(application, "com.tevanor.varnel");
}

namespace {

// The pointers aim into `strings`, which must outlive the result and stay unchanged; the final
// null ends the list as argv and envp require.
std::vector<char*> pointers(std::vector<std::string>& strings)
{
    std::vector<char*> result;
    for (std::string& text : strings) {
        result.push_back(text.data());
    }
    result.push_back(nullptr);
    return result;
}

}  // namespace

ProgramResult runProgram(const std::vector<std::string>& argv, const std::vector<std::string>& environment)
{
    // Copied because posix_spawn takes non-const char pointers.
    std::vector<std::string> arguments = argv;
    std::vector<std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        variables.emplace_back(*entry);
    }
    for (const std::string& added : environment) {
        // The name keeps its '=', so "PATH=x" drops only an inherited "PATH=..." and not a longer
        // name starting the same way.
        const std::string name = added.substr(0, added.find('=') + 1);
        std::erase_if(variables, [&name](const std::string& v) { return v.rfind(name, 0) == 0; });
        variables.push_back(added);
    }
    int out[2];
    int err[2];
    // Close-on-exec keeps the original pipe ends out of the child; only the duplicates on 1 and 2
    // survive exec, so the parent sees end of file once the child exits.
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    // Standard input comes from /dev/null, so the child never reads the test's input.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    auto argvPointers = pointers(arguments);
    auto environmentPointers = pointers(variables);
    const int failed =
        posix_spawn(&pid, argvPointers.front(), &actions, nullptr, argvPointers.data(), environmentPointers.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    if (failed != 0) {
        ::close(out[0]);
        ::close(err[0]);
        throw std::runtime_error("cannot start " + argv.front());
    }
    // Both streams are read together so neither pipe can fill up and stall the program.
    ProgramResult result;
    // poll waits with no time limit; the loop ends only when both streams are closed or poll fails
    // with something other than EINTR.
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        for (int index = 0; index < 2; ++index) {
            // POLLHUP is handled like data, so a closed pipe is read once more, returns 0 and is
            // closed.
            if (fds[index].fd >= 0 && (fds[index].revents & (POLLIN | POLLHUP)) != 0) {
                char buffer[4096];
                const ssize_t got = ::read(fds[index].fd, buffer, sizeof buffer);
                // Zero bytes means end of stream; an error other than EINTR also closes that
                // stream, and `open` counts down to 0.
                if (got > 0) {
                    sinks[index]->append(buffer, static_cast<size_t>(got));
                } else if (got == 0 || errno != EINTR) {
                    ::close(fds[index].fd);
                    fds[index].fd = -1;
                    --open;
                }
            }
        }
    }
    int status = 0;
    // Retried when a signal interrupts the wait, so the exit status is never lost.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A program killed by a signal reports -1.
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

pid_t startProgram(const std::vector<std::string>& argv)
{
    std::vector<std::string> arguments = argv;
    auto argvPointers = pointers(arguments);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only standard input is redirected; output and error go to this process's own streams.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    // The child inherits this process's environment unchanged.
    const int failed = posix_spawn(&pid, argvPointers.front(), &actions, nullptr, argvPointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
        throw std::runtime_error("cannot start " + argv.front());
    }
    return pid;
}

bool childHasEnded(pid_t pid)
{
    int status = 0;
    pid_t result = 0;
    do {
        result = ::waitpid(pid, &status, WNOHANG);
    } while (result < 0 && errno == EINTR);
    // Ended when this call reaps it, or when ECHILD says it is no longer our child; 0 from WNOHANG
    // means it still runs.
    return result == pid || (result < 0 && errno == ECHILD);
}

}  // namespace varnel::uninstaller::test
