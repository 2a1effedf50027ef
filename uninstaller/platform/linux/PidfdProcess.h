#pragma once

#include "UniqueFd.h"
#include "platform/RunningApplication.h"

namespace varnel::uninstaller {

// A process held through a pidfd: signals go to the process the pidfd was
// opened for, never to a later process that was given the same pid.
class PidfdProcess final : public RunningApplication {
public:
    // `isOwnChild`: the process was started by this one, which must reap it.
    PidfdProcess(pid_t pid, UniqueFd pidfd, bool isOwnChild);
    ~PidfdProcess() override;

    // A pidfd for `pid`, or an invalid one when the process is gone.
    static UniqueFd open(pid_t pid);

    pid_t processIdentifier() const override { return pid_; }
    bool isTerminated() const override;
    void terminate() override;
    void forceTerminate() override;

private:
    void reapIfEnded(bool wait) const;

    pid_t pid_;
    UniqueFd pidfd_;
    bool isOwnChild_;
    bool forced_ = false;
    mutable bool reaped_ = false;
};

}  // namespace varnel::uninstaller
