/*
 * Runs an external program without a shell and returns its exit code with its standard output and
 * standard error, collected together through one pipe. The pipe ends are close-on-exec, so the
 * child keeps only the copies that dup2 places on its descriptors 1 and 2.
 */
#include "platform/linux/capture/CommandRunner.h"

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/FileDescriptor.h"

namespace varnel::linux_platform {

namespace {


// Owns a posix_spawn file-actions list and destroys it on every return path.
class SpawnActions {
public:
    SpawnActions() { posix_spawn_file_actions_init(&actions_); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

}  // namespace

CommandResult runCommand(const std::vector<std::string>& argv)
{
    CommandResult result;
    if (argv.empty()) {
        return result;
    }
    int pipeEnds[2];
    // Both ends are close-on-exec: otherwise the child would keep the read end, plus an extra
    // write end that holds the pipe open.
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
        return result;
    }
    FileDescriptor readEnd(pipeEnds[0]);
    FileDescriptor writeEnd(pipeEnds[1]);

    SpawnActions actions;
    posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(actions.get(), writeEnd.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(actions.get(), writeEnd.get(), STDERR_FILENO);

    std::vector<char*> arguments;
    arguments.reserve(argv.size() + 1);
    for (const auto& argument : argv) {
        arguments.push_back(const_cast<char*>(argument.c_str()));
    }
    arguments.push_back(nullptr);
    char path[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
    char locale[] = "LC_ALL=C";
    char* environment[] = {path, locale, nullptr};

    pid_t child = -1;
    if (::posix_spawn(&child, argv[0].c_str(), actions.get(), nullptr, arguments.data(), environment) != 0) {
        return result;
    }
    // Closes the parent's write end; only then does read() see end-of-file once the child and its
    // descendants have closed theirs.
    writeEnd.reset();

    char buffer[4096];
    for (;;) {
        ssize_t got = ::read(readEnd.get(), buffer, sizeof buffer);
        if (got > 0) {
            result.output.append(buffer, static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            break;
        }
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            return result;
        }
    }
    // A child killed by a signal leaves exitStatus at -1.
    if (WIFEXITED(status)) {
        result.exitStatus = WEXITSTATUS(status);
    }
    return result;
}

}  // namespace varnel::linux_platform
