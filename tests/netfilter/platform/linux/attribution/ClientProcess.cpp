/*
 * Runs a child program with its standard input and output on pipes. The constructor spawns it
 * through test::spawnProgram; readLine reads its output up to a newline; release closes its input,
 * which lets the attribution test client exit; wait reaps it. The destructor releases and then
 * waits, so no child is left running or unreaped.
 */
#include "ClientProcess.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "support/TestSupport.h"


namespace varnel::test {

ClientProcess::ClientProcess(const std::vector<std::string>& argv)
{
    int toChild[2];
    int fromChild[2];
    // O_CLOEXEC keeps the parent's pipe ends out of the child; the copies dup2 places on
    // descriptors 0 and 1 do not carry the flag. Were the write end of the input pipe inherited,
    // closing input_ would never give the child end of file.
    if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
    // pid_ is filled in by the spawn; on failure the pipes still exist and are closed by release
    // and the destructor.
    int error = test::spawnProgram(argv, actions, pid_);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    // The child's ends were just closed in the parent, so reads see end of file once the child
    // exits and the child sees it once input_ is closed.
    input_ = toChild[1];
    output_ = fromChild[0];
    // pid_ of -1 makes wait and the destructor skip waitpid.
    if (error != 0) {
        pid_ = -1;
        ADD_FAILURE() << "posix_spawn " << argv[0] << ": " << std::strerror(error);
    }
}

ClientProcess::~ClientProcess()
{
    // Release comes first: a child blocked reading its input would never exit, and the wait after
    // it would hang.
    release();
    if (pid_ > 0 && !waited_)
        wait();
    if (output_ >= 0)
        ::close(output_);
}

std::string ClientProcess::readLine()
{
    std::string line;
    char c;
    while (output_ >= 0) {
        // One byte at a time, so nothing after the newline is consumed; the next call starts where
        // this one stopped.
        ssize_t n = ::read(output_, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        // n of 0 is end of file: the line read so far, possibly empty, is returned.
        if (n <= 0 || c == '\n')
            break;
        line.push_back(c);
    }
    return line;
}

void ClientProcess::release()
{
    if (input_ >= 0) {
        ::close(input_);
        input_ = -1;
    }
}

int ClientProcess::wait()
{
    // -1 also when the child never started or was already reaped.
    if (pid_ <= 0 || waited_)
        return -1;
    release();
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    waited_ = true;
    // -1 when the child ended by a signal rather than by exiting.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace varnel::test
