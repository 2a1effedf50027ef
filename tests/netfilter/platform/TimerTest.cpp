/*
 * Tests the two schedulers behind scheduleRepeating(first delay, interval, handler), which returns
 * a handle with cancel(). ThreadTimerScheduler runs handlers on its own thread in real time; the
 * test checks they never overlap and stop once cancel returns. ManualTimerScheduler runs handlers
 * only when advance moves its clock, in deadline order, and counts live timers.
 */
#include "platform/Timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace varnel {
namespace {

TEST(ThreadTimerSchedulerTest, TicksRepeatNeverOverlapAndStopAtCancel)
{
    std::mutex mutex;
    std::condition_variable ticked;
    int ticks = 0;
    // Counts handlers in progress; finding it above zero on entry means two calls overlapped.
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    ThreadTimerScheduler scheduler;
    // A first delay of 0 and an interval of one millisecond.
    auto timer = scheduler.scheduleRepeating(0, 0.001, [&] {
        if (running.fetch_add(1) != 0) {
            overlapped = true;
        }
        {
            std::lock_guard guard(mutex);
            ++ticks;
        }
        ticked.notify_all();
        running.fetch_sub(1);
    });
    {
        std::unique_lock lock(mutex);
        // The predicate form rechecks ticks after every wakeup, spurious ones included; a
        // ten-second limit keeps a stalled scheduler from hanging the test.
        ASSERT_TRUE(ticked.wait_for(lock, std::chrono::seconds(10), [&] { return ticks >= 3; }));
    }
    // The snapshot taken after cancel must match the count after the handle is destroyed, so no
    // handler ran after cancel returned.
    timer->cancel();
    int afterCancel = 0;
    {
        std::lock_guard guard(mutex);
        afterCancel = ticks;
    }
    EXPECT_EQ(running.load(), 0);  // cancel() returns only once no handler runs
    timer.reset();
    std::lock_guard guard(mutex);
    EXPECT_EQ(ticks, afterCancel);
    EXPECT_FALSE(overlapped);
}

TEST(ManualTimerSchedulerTest, RunsDueHandlersInDeadlineOrder)
{
    ManualTimerScheduler scheduler;
    std::vector<char> order;
    // a is due at 10 and then every 10; b first at 15 and then every 5.
    auto a = scheduler.scheduleRepeating(10, 10, [&] { order.push_back('a'); });
    auto b = scheduler.scheduleRepeating(15, 5, [&] { order.push_back('b'); });
    // 9.999 stops just short of a's first deadline.
    scheduler.advance(9.999);
    EXPECT_TRUE(order.empty());
    scheduler.advance(20.001);  // to 30: a at 10, 20, 30; b at 15, 20, 25, 30
    // At 20 and at 30 both timers are due, and a runs before b each time.
    EXPECT_EQ(order, (std::vector<char>{'a', 'b', 'a', 'b', 'b', 'a', 'b'}));
    b->cancel();
    EXPECT_EQ(scheduler.activeTimers(), 1u);
    // From 30 to 40 only a is due, at 40, so exactly one entry is added.
    scheduler.advance(10);
    EXPECT_EQ(order.back(), 'a');
    EXPECT_EQ(order.size(), 8u);
}

}  // namespace
}  // namespace varnel
