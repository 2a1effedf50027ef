#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace varnel {

// A repeating timer. Its handler runs at each deadline, never concurrently
// with itself; once cancel() returns the handler is not running and runs no
// more. Destroying a timer cancels it.
class RepeatingTimer {
public:
    virtual ~RepeatingTimer() = default;
    virtual void cancel() = 0;
};

// Makes repeating timers. Time is the scheduler's own: tests use a manual
// one and cross a ten-second interval without waiting.
class TimerScheduler {
public:
    virtual ~TimerScheduler() = default;
    // The handler first runs `firstDelay` seconds from now, then every
    // `interval` seconds.
    virtual std::unique_ptr<RepeatingTimer> scheduleRepeating(double firstDelay, double interval,
                                                              std::function<void()> handler) = 0;
};

// Each timer runs on a thread of its own at a lowered scheduling priority
// (background upkeep must not compete with the flow path), on the monotonic
// clock, with no leeway. A handler may not cancel its own timer.
class ThreadTimerScheduler final : public TimerScheduler {
public:
    std::unique_ptr<RepeatingTimer> scheduleRepeating(double firstDelay, double interval,
                                                      std::function<void()> handler) override;
};

// Timers that fire only when told to, on the caller's thread, for tests.
class ManualTimerScheduler final : public TimerScheduler {
public:
    std::unique_ptr<RepeatingTimer> scheduleRepeating(double firstDelay, double interval,
                                                      std::function<void()> handler) override;

    // Moves time forward by `seconds`, running every handler whose deadlines
    // fall in that span, in deadline order.
    void advance(double seconds);
    // Timers scheduled and not cancelled.
    std::size_t activeTimers() const;

private:
    struct Entry {
        double next;
        double interval;
        std::function<void()> handler;
        bool cancelled = false;
    };
    class Timer;

    mutable std::mutex mutex_;
    double now_ = 0;
    std::vector<std::shared_ptr<Entry>> entries_;
};

}  // namespace varnel
