#pragma once

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

namespace varnel {

// Runs work handed to it on a thread of its own, in the order it was handed
// over, at a lowered scheduling priority, so that whoever hands it over
// (a thread that holds packets back until it has answered them) goes on at
// once and the work waits for a moment when the processor is free.
//
// The thread wakes for the first item after a quiet spell, then lingers a
// moment to let more come, so a steady stream of items costs a wake-up per
// batch rather than per item. When `capacity` items already wait, post()
// waits for room: the caller slows down, and nothing is lost.
template <class Item>
class BackgroundWorker {
public:
    struct Options {
        std::size_t capacity = 65536;
        std::chrono::microseconds linger{2000};
        std::size_t batch = 256;  // a batch this large is taken without lingering further
        int niceness = 5;
    };

    BackgroundWorker(std::function<void(Item&)> handle, Options options)
        : handle_(std::move(handle)),
          options_(options),
          // A full queue ends the lingering too: its producers wait for room.
          batch_(std::max<std::size_t>(1, std::min(options.batch, options.capacity))),
          thread_([this] { run(); })
    {
    }

    explicit BackgroundWorker(std::function<void(Item&)> handle) : BackgroundWorker(std::move(handle), Options{}) {}

    ~BackgroundWorker() { stop(); }
    BackgroundWorker(const BackgroundWorker&) = delete;
    BackgroundWorker& operator=(const BackgroundWorker&) = delete;

    // Thread-safe. Waits while `capacity` items wait already. After stop(),
    // handles the item on the caller's thread.
    void post(Item item)
    {
        {
            std::unique_lock lock(mutex_);
            room_.wait(lock, [this] { return stopping_ || waiting_.size() < options_.capacity; });
            if (!stopping_) {
                waiting_.push_back(std::move(item));
                const bool wake = waiting_.size() == 1 || waiting_.size() == batch_;
                lock.unlock();
                if (wake) {
                    arrived_.notify_one();
                }
                return;
            }
        }
        std::lock_guard handling(handling_);
        handleCaught(item);
    }

    // Handles every item posted so far, then ends the thread. Idempotent.
    void stop()
    {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        arrived_.notify_one();
        room_.notify_all();
        if (thread_.joinable()) {
            thread_.join();
        }
    }

private:
    void run()
    {
        // On Linux a thread's niceness is its own (PRIO_PROCESS with the
        // thread's id), so this leaves the rest of the process alone.
        ::setpriority(PRIO_PROCESS, 0, options_.niceness);
        std::deque<Item> batch;
        for (;;) {
            {
                std::unique_lock lock(mutex_);
                arrived_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
                if (!stopping_ && options_.linger.count() > 0) {
                    arrived_.wait_for(lock, options_.linger, [this] { return stopping_ || waiting_.size() >= batch_; });
                }
                if (waiting_.empty() && stopping_) {
                    return;
                }
                batch.swap(waiting_);
            }
            room_.notify_all();
            {
                std::lock_guard handling(handling_);
                for (auto& item : batch) {
                    handleCaught(item);
                }
            }
            batch.clear();
        }
    }

    // Callers hold handling_: never more than one handler at a time, even
    // while stop() drains and callers handle their own items.
    void handleCaught(Item& item)
    {
        try {
            handle_(item);
        } catch (...) {
            // One item's failure is its own; the next ones still run.
        }
    }

    std::function<void(Item&)> handle_;
    const Options options_;
    const std::size_t batch_;
    std::mutex mutex_;  // owns waiting_ and stopping_
    std::condition_variable arrived_;
    std::condition_variable room_;
    std::deque<Item> waiting_;
    bool stopping_ = false;
    std::mutex handling_;  // held while a handler runs
    std::thread thread_;   // last: starts once everything above exists
};

}  // namespace varnel
