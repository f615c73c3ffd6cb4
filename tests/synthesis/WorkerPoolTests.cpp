// The patch passes' worker pool: every task runs exactly once, also with concurrent callers.
#include "WorkerPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using Weftor::WorkerPool;

TEST(WorkerPool, RunsEveryTaskOnceAndReturnsAfterAll)
{
    for (int tasks : { 0, 1, 3, 16, 100 }) {
        std::vector<std::atomic<int>> hits(size_t(std::max(tasks, 1)));
        for (int round = 0; round < 50; ++round)
            WorkerPool::instance().run(tasks, [&](int t) { hits[size_t(t)].fetch_add(1); });
        for (int t = 0; t < tasks; ++t)
            EXPECT_EQ(hits[size_t(t)].load(), 50) << tasks << " tasks, task " << t;
    }
}

TEST(WorkerPool, ConcurrentCallersEachGetAllTheirTasks)
{
    // Several synthesizers may run at once (tests, batch tools); a caller that finds the
    // pool busy runs its tasks itself.
    std::atomic<long> total { 0 };
    std::vector<std::thread> callers;
    for (int c = 0; c < 4; ++c)
        callers.emplace_back([&] {
            for (int round = 0; round < 200; ++round)
                WorkerPool::instance().run(16, [&](int t) { total.fetch_add(t + 1); });
        });
    for (std::thread& t : callers)
        t.join();
    EXPECT_EQ(total.load(), 4L * 200 * (16 * 17 / 2));
}
