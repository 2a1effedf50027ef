#pragma once

#include <atomic>

namespace varnel {

// Wall-clock time as seconds since 1970-01-01T00:00:00Z, with fraction.
// Every time-dependent decision of the filter takes its time from a Clock, so
// tests and replays move time by hand instead of waiting for it.
class Clock {
public:
    virtual ~Clock() = default;
    virtual double now() const = 0;
};

class SystemClock final : public Clock {
public:
    double now() const override;
};

// A clock that moves only when told to. Safe to read from many threads while
// one thread moves it.
class ManualClock final : public Clock {
public:
    explicit ManualClock(double start = 0) : seconds_(start) {}

    double now() const override { return seconds_.load(std::memory_order_relaxed); }
    void set(double seconds) { seconds_.store(seconds, std::memory_order_relaxed); }
    void advance(double seconds) { set(now() + seconds); }

private:
    std::atomic<double> seconds_;
};

}  // namespace varnel
