/*
 * Wraps posix_spawn so that a child starts with chosen standard streams, default signal
 * dispositions and an empty signal mask, in this process's environment. spawnProcess builds a
 * null-terminated argv from the request and routes each stream to a given descriptor, to the
 * caller's own stream, or to /dev/null. It reports either the pid or the error code. waitForExit
 * then blocks until that child ends and reaps it.
 */
#include "Spawn.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace varnel::uninstaller {

namespace {

void routeStream(posix_spawn_file_actions_t* actions, int target, int source, bool inherit)
{
    // A given descriptor takes precedence over inherit. Standard input is never inherited, so
    // without a descriptor it always reads from /dev/null.
    if (source >= 0) {
        posix_spawn_file_actions_adddup2(actions, source, target);
    } else if (!inherit) {
        posix_spawn_file_actions_addopen(actions, target, "/dev/null", target == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
    }
}

}  // namespace

SpawnResult spawnProcess(const SpawnRequest& request)
{
    std::vector<char*> argv;
    argv.reserve(request.argv.size() + 1);
    for (const std::string& argument : request.argv) {
        // posix_spawn takes non-const char pointers, and the strings stay owned by the request,
        // which outlives the call.
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    routeStream(&actions, STDIN_FILENO, request.standardInput, false);
    routeStream(&actions, STDOUT_FILENO, request.standardOutput, request.inheritStandardOutput);
    routeStream(&actions, STDERR_FILENO, request.standardError, request.inheritStandardError);

    // The child starts with default signal handling and an empty mask,
    // whatever this process blocks or ignores.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t all;
    sigset_t none;
    sigfillset(&all);
    // SIGKILL and SIGSTOP are removed because their handling cannot be changed.
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    pid_t pid = -1;
    // posix_spawn does no PATH search, so argv[0] must be a path; it returns the error code
    // instead of setting errno.
    const int error = posix_spawn(&pid, argv.front(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        return {-1, error};
    }
    return {pid, 0};
}

int waitForExit(pid_t pid)
{
    int status = 0;
    pid_t result = 0;
    do {
        result = ::waitpid(pid, &status, 0);
    } while (result < 0 && errno == EINTR);
    // A child ended by a signal, such as a script killed with SIGKILL, or a failed waitpid, gives
    // -1.
    if (result != pid || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

}  // namespace varnel::uninstaller
