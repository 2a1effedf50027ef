#include "platform/BackgroundWorker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace varnel {
namespace {

struct Handled {
    std::vector<int> values;
    std::vector<std::thread::id> threads;
};

TEST(BackgroundWorker, HandlesEveryItemInOrderOnItsOwnThreadAndStopWaitsForThemAll)
{
    // A capacity of 1 makes the producer wait for room over and over; a
    // linger of 0 and of a moment both keep every item.
    for (const auto linger : {std::chrono::microseconds(0), std::chrono::microseconds(500)}) {
        for (const std::size_t capacity : {std::size_t{1}, std::size_t{65536}}) {
            Handled handled;
            BackgroundWorker<int> worker(
                [&](int& value) {
                    handled.values.push_back(value);
                    handled.threads.push_back(std::this_thread::get_id());
                },
                {.capacity = capacity, .linger = linger, .batch = 8});
            for (int i = 0; i < 5000; ++i) {
                worker.post(i);
            }
            worker.stop();

            ASSERT_EQ(handled.values.size(), 5000u) << capacity;
            for (int i = 0; i < 5000; ++i) {
                ASSERT_EQ(handled.values[i], i) << capacity;
            }
            for (const auto& thread : handled.threads) {
                ASSERT_NE(thread, std::this_thread::get_id());
            }
        }
    }
}

TEST(BackgroundWorker, KeepsEachProducersOrderWhenSeveralPostAtOnce)
{
    std::vector<std::vector<int>> seen(4);
    BackgroundWorker<std::pair<int, int>> worker(
        [&](std::pair<int, int>& item) { seen[item.first].push_back(item.second); }, {.capacity = 16});
    std::vector<std::thread> producers;
    for (int producer = 0; producer < 4; ++producer) {
        producers.emplace_back([&, producer] {
            for (int i = 0; i < 2000; ++i) {
                worker.post({producer, i});
            }
        });
    }
    for (auto& producer : producers) {
        producer.join();
    }
    worker.stop();
    for (const auto& values : seen) {
        ASSERT_EQ(values.size(), 2000u);
        for (int i = 0; i < 2000; ++i) {
            ASSERT_EQ(values[i], i);
        }
    }
}

TEST(BackgroundWorker, AFailingItemDoesNotStopTheOnesAfterIt)
{
    std::vector<int> handled;
    BackgroundWorker<int> worker([&](int& value) {
        if (value == 1) {
            throw std::runtime_error("bad item");
        }
        handled.push_back(value);
    });
    for (int i = 0; i < 3; ++i) {
        worker.post(i);
    }
    worker.stop();
    EXPECT_EQ(handled, (std::vector<int>{0, 2}));
}

TEST(BackgroundWorker, AfterStopItemsAreHandledOnTheCallersThread)
{
    std::thread::id handledOn;
    BackgroundWorker<int> worker([&](int&) { handledOn = std::this_thread::get_id(); });
    worker.stop();
    worker.stop();  // idempotent
    worker.post(7);
    EXPECT_EQ(handledOn, std::this_thread::get_id());
}

}  // namespace
}  // namespace varnel
