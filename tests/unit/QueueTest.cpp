// The waiting queue: ranks in arrival order, removal that keeps the order, the capacity limit, and
// many threads at once.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/Exception.h"
#include "core/Queue.h"

namespace {

std::string thrownMessage(Queue& queue, int key) {
    try {
        queue.enqueue(key);
    } catch (Exception* raw) {
        ExceptionGuard e(raw);
        return e->getMessage();
    }
    return "";
}

TEST(Queue, RanksFollowArrivalAndCloseUpOnRemoval) {
    Queue queue;
    for (int key : {7, 3, 9, 3}) queue.enqueue(key);
    EXPECT_EQ(queue.getRank(7), 0);
    EXPECT_EQ(queue.getRank(3), 1);  // the first of two occurrences
    EXPECT_EQ(queue.getRank(9), 2);
    EXPECT_EQ(queue.getRank(-7), Queue::kNotQueued);

    queue.remove(3);
    EXPECT_EQ(queue.getRank(9), 1);
    EXPECT_EQ(queue.getRank(3), 2);  // the second occurrence moved up
    queue.remove(42);                // not queued: nothing changes
    queue.remove(7);
    EXPECT_EQ(queue.getRank(9), 0);
    EXPECT_EQ(queue.getRank(3), 1);
    EXPECT_EQ(queue.size(), 2);
}

TEST(Queue, TheThousandAndFirstKeyIsRefused) {
    Queue queue;
    for (int key = 0; key < 1000; key++) queue.enqueue(key);
    EXPECT_EQ(thrownMessage(queue, 1000), "too many users at the same time");
    EXPECT_EQ(queue.size(), 1000);
    EXPECT_EQ(queue.getRank(1000), Queue::kNotQueued);
    EXPECT_EQ(queue.getRank(999), 999);
    // Room again once the head leaves.
    queue.remove(0);
    EXPECT_EQ(thrownMessage(queue, 1000), "");
    EXPECT_EQ(queue.getRank(1000), 999);
}

TEST(Queue, ThreadsEnqueueAndRemoveWithoutLosingKeys) {
    Queue queue;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; t++) {
        threads.emplace_back([&queue, t] {
            for (int i = 0; i < 100; i++) {
                queue.enqueue(t * 1000 + i);
                if (i % 2 == 1) queue.remove(t * 1000 + i - 1);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(queue.size(), 400);
    for (int t = 0; t < 8; t++) {
        EXPECT_EQ(queue.getRank(t * 1000), Queue::kNotQueued);
        EXPECT_LT(queue.getRank(t * 1000 + 99), 400);
    }
}

}  // namespace
