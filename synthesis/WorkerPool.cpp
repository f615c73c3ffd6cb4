// A small pool of workers that spin briefly for the next job and then sleep.
#include "WorkerPool.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace Weftor {

namespace {

// How often an idle worker looks for the next job before it goes to sleep. Candidates of one
// destination follow each other within microseconds, so workers usually catch the next job
// while still spinning; between destinations and passes they sleep.
constexpr int kSpinRounds = 2000;

}  // namespace

// One run's tasks. It lives on the calling thread's stack; workers reach it only through
// State::job and announce themselves in State::active first, and run() clears job and waits
// for active to drop to 0 before it returns, so no worker ever touches a finished job.
struct Job {
    const std::function<void(int)>* body;
    int tasks;
    std::atomic<int> nextTask {0};
    std::atomic<int> doneTasks {0};

    void work()
    {
        for (int task; (task = nextTask.fetch_add(1)) < tasks;) {
            (*body)(task);
            doneTasks.fetch_add(1);
        }
    }
};

struct WorkerPool::State {
    std::vector<std::thread> threads;
    std::mutex runMutex;  // one run at a time uses the workers

    std::mutex sleepMutex;
    std::condition_variable wake;
    std::atomic<int> sleepers {0};
    std::atomic<bool> stopping {false};

    std::atomic<uint64_t> generation {0};  // changes whenever a job is published
    std::atomic<Job*> job {nullptr};
    std::atomic<int> active {0};

    void workerLoop()
    {
        uint64_t seen = 0;
        for (;;) {
            uint64_t current = generation.load();
            for (int spin = 0; current == seen && spin < kSpinRounds && !stopping.load(); ++spin) {
                std::this_thread::yield();
                current = generation.load();
            }
            if (current == seen) {
                std::unique_lock<std::mutex> lock(sleepMutex);
                sleepers.fetch_add(1);
                wake.wait(lock, [&] { return stopping.load() || generation.load() != seen; });
                sleepers.fetch_sub(1);
                current = generation.load();
            }
            if (stopping.load())
                return;
            seen = current;
            active.fetch_add(1);
            if (Job* j = job.load())
                j->work();
            active.fetch_sub(1);
        }
    }
};

WorkerPool& WorkerPool::instance()
{
    static WorkerPool pool;
    return pool;
}

WorkerPool::WorkerPool() : state_(new State)
{
    const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
    const int workers = int(std::min(16u, processors)) - 1;
    for (int i = 0; i < workers; ++i)
        state_->threads.emplace_back([s = state_] { s->workerLoop(); });
}

WorkerPool::~WorkerPool()
{
    {
        std::lock_guard<std::mutex> lock(state_->sleepMutex);
        state_->stopping.store(true, std::memory_order_release);
    }
    state_->wake.notify_all();
    for (std::thread& t : state_->threads)
        t.join();
    delete state_;
}

void WorkerPool::run(int tasks, const std::function<void(int)>& body)
{
    if (tasks <= 0)
        return;
    std::unique_lock<std::mutex> busy(state_->runMutex, std::try_to_lock);
    if (tasks == 1 || state_->threads.empty() || !busy.owns_lock()) {
        for (int t = 0; t < tasks; ++t)
            body(t);
        return;
    }

    State& s = *state_;
    Job j;
    j.body = &body;
    j.tasks = tasks;
    s.job.store(&j);
    {
        // Publishing under the sleep mutex pairs with the workers' predicate check, so no
        // worker can miss the job between its check and its wait.
        std::lock_guard<std::mutex> lock(s.sleepMutex);
        s.generation.fetch_add(1);
    }
    if (s.sleepers.load() > 0)
        s.wake.notify_all();

    j.work();
    while (j.doneTasks.load() < tasks)
        std::this_thread::yield();
    s.job.store(nullptr);
    while (s.active.load() > 0)
        std::this_thread::yield();
}

}  // namespace Weftor
