/*
 * Checks that WorkerPool runs posted tasks on its own threads and finishes all of them before its
 * destructor returns. Also checks that SerialQueue, layered on a pool, runs tasks one at a time in
 * the order they were posted.
 */
#include <shell/worker_pool.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <set>

TEST(WorkerPool, RunsTasksOffTheCallingThreadAndDrainsOnDestruction) {
    std::atomic<int> done{0};
    std::mutex mutex;
    std::set<std::thread::id> threads;
    {
        shell::WorkerPool pool(4);
        for (int i = 0; i < 200; ++i)
            pool.post([&] {
                {
                    std::lock_guard lock(mutex);
                    threads.insert(std::this_thread::get_id());
                }
                ++done;
            });
    }
    // The count is checked after the pool's scope ends, so it reaches 200 only if destruction
    // waited for every posted task.
    EXPECT_EQ(done, 200);
    EXPECT_FALSE(threads.contains(std::this_thread::get_id()));
}

TEST(SerialQueue, KeepsArrivalOrderAndNeverOverlaps) {
    shell::WorkerPool pool(8);
    shell::SerialQueue queue(pool);
    std::vector<int> order;
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    std::promise<void> finished;
    constexpr int kTasks = 2000;
    for (int i = 0; i < kTasks; ++i)
        queue.post([&, i] {
            // A nonzero previous count means another task was still running.
            if (running.fetch_add(1) != 0) overlapped = true;
            // order is a plain vector with no lock, which the test relies on the queue never
            // overlapping.
            order.push_back(i);
            running.fetch_sub(1);
            if (i == kTasks - 1) finished.set_value();
        });
    finished.get_future().wait();
    EXPECT_FALSE(overlapped);
    ASSERT_EQ(order.size(), static_cast<std::size_t>(kTasks));
    for (int i = 0; i < kTasks; ++i) ASSERT_EQ(order[i], i);
}
