/*
 * Provides two timer schedulers: one runs each handler on a thread of its own against the steady
 * clock, the other keeps a list of deadlines that fire only when a test calls advance. In both,
 * cancel sets a flag under the mutex that the firing code holds while choosing to fire, so a
 * cancelled timer is not picked again.
 */
#include "platform/Timer.h"

#include <sys/resource.h>

#include <chrono>
#include <condition_variable>
#include <thread>

namespace varnel {

namespace {

// Niceness of timer threads: below the flow threads, above idle work.
constexpr int kTimerNiceness = 10;

class ThreadTimer final : public RepeatingTimer {
public:
    ThreadTimer(double firstDelay, double interval, std::function<void()> handler) : handler_(std::move(handler))
    {
        using std::chrono::duration;
        using std::chrono::duration_cast;
        const auto first = duration_cast<std::chrono::steady_clock::duration>(duration<double>(firstDelay));
        const auto every = duration_cast<std::chrono::steady_clock::duration>(duration<double>(interval));
        // The thread starts in the body, once every member it uses exists.
        thread_ = std::thread([this, first, every] { run(first, every); });
    }

    ~ThreadTimer() override { cancel(); }

    void cancel() override
    {
        {
            std::lock_guard guard(mutex_);
            cancelled_ = true;
        }
        wake_.notify_all();
        // A thread cannot join itself, so a cancel from the handler only sets the flag.
        if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) {
            thread_.join();
        }
    }

private:
    void run(std::chrono::steady_clock::duration first, std::chrono::steady_clock::duration every)
    {
        // On Linux a thread's niceness is its own (PRIO_PROCESS with the
        // thread's id), so this leaves the rest of the process alone.
        ::setpriority(PRIO_PROCESS, 0, kTimerNiceness);
        auto deadline = std::chrono::steady_clock::now() + first;
        std::unique_lock lock(mutex_);
        for (;;) {
            // Returns at once if cancelled, even when cancel came while the handler ran; otherwise
            // sleeps until the deadline.
            if (wake_.wait_until(lock, deadline, [this] { return cancelled_; })) {
                return;
            }
            lock.unlock();
            handler_();
            lock.lock();
            // Deadlines step from the previous deadline, not from when the handler ended, so with
            // first 1 and interval 10 runs fall at 1, 11, 21; a handler that overruns a deadline
            // is followed by the next run at once.
            deadline += every;
        }
    }

    std::function<void()> handler_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool cancelled_ = false;
    std::thread thread_;
};

}  // namespace

std::unique_ptr<RepeatingTimer> ThreadTimerScheduler::scheduleRepeating(double firstDelay, double interval,
                                                                        std::function<void()> handler)
{
    return std::make_unique<ThreadTimer>(firstDelay, interval, std::move(handler));
}

class ManualTimerScheduler::Timer final : public RepeatingTimer {
public:
    Timer(ManualTimerScheduler& scheduler, std::shared_ptr<Entry> entry)
        : scheduler_(scheduler), entry_(std::move(entry))
    {
    }
    ~Timer() override { cancel(); }
    void cancel() override
    {
        // Takes the scheduler's mutex, so the scheduler must outlive its timers; the entry stays
        // in the list, only skipped by advance and activeTimers.
        std::lock_guard guard(scheduler_.mutex_);
        entry_->cancelled = true;
    }

private:
    ManualTimerScheduler& scheduler_;
    std::shared_ptr<Entry> entry_;
};

std::unique_ptr<RepeatingTimer> ManualTimerScheduler::scheduleRepeating(double firstDelay, double interval,
                                                                        std::function<void()> handler)
{
    std::lock_guard guard(mutex_);
    auto entry = std::make_shared<Entry>(Entry{now_ + firstDelay, interval, std::move(handler)});
    entries_.push_back(entry);
    return std::make_unique<Timer>(*this, std::move(entry));
}

void ManualTimerScheduler::advance(double seconds)
{
    std::unique_lock lock(mutex_);
    const double end = now_ + seconds;
    for (;;) {
        std::shared_ptr<Entry> due;
        for (const auto& entry : entries_) {
            // Picks the earliest uncancelled deadline in the span; on a tie the entry scheduled
            // first wins, as only a strictly earlier one replaces it.
            if (!entry->cancelled && entry->next <= end && (!due || entry->next < due->next)) {
                due = entry;
            }
        }
        if (!due) {
            break;
        }
        // Time stands at the deadline while its handler runs. With first delay 5, interval 10 and
        // advance(25), handlers run at 5, 15 and 25, and the next deadline is 35.
        now_ = due->next;
        due->next += due->interval;
        lock.unlock();
        // Unlocked so the handler can schedule or cancel timers.
        due->handler();
        lock.lock();
    }
    now_ = end;
}

std::size_t ManualTimerScheduler::activeTimers() const
{
    std::lock_guard guard(mutex_);
    std::size_t count = 0;
    for (const auto& entry : entries_) {
        count += entry->cancelled ? 0 : 1;
    }
    return count;
}

}  // namespace varnel
