#include "PidfdProcess.h"

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>

namespace varnel::uninstaller {

namespace {

bool sendSignal(int pidfd, int signal)
{
    return ::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0) == 0;
}

}  // namespace

PidfdProcess::PidfdProcess(pid_t pid, UniqueFd pidfd, bool isOwnChild)
    : pid_(pid), pidfd_(std::move(pidfd)), isOwnChild_(isOwnChild)
{
}

PidfdProcess::~PidfdProcess()
{
    // A child that was killed ends at once; one that was left alone is
    // reaped only if it has already ended, so this never blocks on it.
    reapIfEnded(forced_);
}

UniqueFd PidfdProcess::open(pid_t pid)
{
    return UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
}

bool PidfdProcess::isTerminated() const
{
    if (reaped_) {
        return true;
    }
    // A pidfd turns readable when its process has ended.
    pollfd entry{pidfd_.get(), POLLIN, 0};
    int ready = 0;
    do {
        ready = ::poll(&entry, 1, 0);
    } while (ready < 0 && errno == EINTR);
    const bool ended = ready > 0;
    if (ended) {
        reapIfEnded(false);
    }
    return ended;
}

void PidfdProcess::terminate()
{
    sendSignal(pidfd_.get(), SIGTERM);
}

void PidfdProcess::forceTerminate()
{
    forced_ = sendSignal(pidfd_.get(), SIGKILL) || forced_;
}

void PidfdProcess::reapIfEnded(bool wait) const
{
    if (!isOwnChild_ || reaped_) {
        return;
    }
    // Our own child keeps its pid until it is reaped here, so the pid names it.
    int status = 0;
    pid_t result = 0;
    do {
        result = ::waitpid(pid_, &status, wait ? 0 : WNOHANG);
    } while (result < 0 && errno == EINTR);
    if (result == pid_ || (result < 0 && errno == ECHILD)) {
        reaped_ = true;
    }
}

}  // namespace varnel::uninstaller
