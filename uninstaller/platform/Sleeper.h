#pragma once

#include <chrono>
#include <qcoro/qcorotask.h>

namespace varnel::uninstaller {

// Every pause of the removal run goes through a Sleeper, so tests run a
// minute of waiting in milliseconds.
class Sleeper {
public:
    virtual ~Sleeper() = default;
    // Resumes the caller after `duration` on the monotonic clock; the thread
    // serves its event loop meanwhile.
    virtual QCoro::Task<> sleep(std::chrono::milliseconds duration) = 0;
};

class TimerSleeper final : public Sleeper {
public:
    QCoro::Task<> sleep(std::chrono::milliseconds duration) override;
};

}  // namespace varnel::uninstaller
