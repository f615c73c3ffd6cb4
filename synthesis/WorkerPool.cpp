// A small pool of workers that spin briefly for the next job and then sleep.
#include "WorkerPool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__linux__)
#include <sched.h>
#endif

namespace Weftor {

namespace {

// How an idle worker (or a caller waiting for the last task) watches before it sleeps.
// Candidates of one destination follow each other within microseconds, so workers usually catch
// the next job while still watching; between destinations and passes they sleep. The watch first
// pauses the processor, without a system call; then, for a while longer, it yields, so that on a
// loaded machine the thread that holds the last task gets the processor. Thousands of yields per
// job were once most of a pass's kernel time and slowed every other program on the machine; a
// bounded watch keeps them few.
constexpr auto kPause = std::chrono::microseconds(20);
constexpr auto kYield = std::chrono::microseconds(300);

inline void relax()
{
#if defined(__SSE2__)
    _mm_pause();
#else
    std::this_thread::yield();
#endif
}

// Watches done() for kPause + kYield; false when it still does not hold.
template <typename Done> bool watch(Done done)
{
    const auto start = std::chrono::steady_clock::now();
    for (unsigned i = 0;; ++i) {
        if (done())
            return true;
        relax();
        if ((i & 63) == 63 && std::chrono::steady_clock::now() - start >= kPause)
            break;
    }
    for (;;) {
        if (done())
            return true;
        std::this_thread::yield();
        if (std::chrono::steady_clock::now() - start >= kPause + kYield)
            return done();
    }
}

// The processors this process may run on (a taskset or a container may give it fewer than the
// machine has).
unsigned usableProcessors()
{
#if defined(__linux__)
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof(set), &set) == 0)
        return unsigned(std::max(1, CPU_COUNT(&set)));
#endif
    return std::max(1u, std::thread::hardware_concurrency());
}

} // namespace

// One run's tasks. It lives on the calling thread's stack; workers reach it only through
// State::job and announce themselves in State::active first, and run() clears job and waits
// for active to drop to 0 before it returns, so no worker ever touches a finished job.
struct Job {
    const std::function<void(int)>* body;
    int tasks;
    std::atomic<int> nextTask { 0 };
    std::atomic<int> doneTasks { 0 };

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
    std::mutex runMutex; // one run at a time uses the workers

    std::mutex sleepMutex;
    std::condition_variable wake;
    std::atomic<int> sleepers { 0 };
    std::atomic<bool> stopping { false };

    std::atomic<uint64_t> generation { 0 }; // changes whenever a job is published
    std::atomic<Job*> job { nullptr };
    std::atomic<int> active { 0 };

    // The caller sleeps here when its job outlasts the watch; callerWaiting is set under
    // doneMutex, and a worker that leaves a job notifies under it when it is set.
    std::mutex doneMutex;
    std::condition_variable done;
    std::atomic<bool> callerWaiting { false };

    void workerLoop()
    {
        uint64_t seen = 0;
        for (;;) {
            auto published = [&] { return stopping.load() || generation.load() != seen; };
            if (!watch(published)) {
                std::unique_lock<std::mutex> lock(sleepMutex);
                sleepers.fetch_add(1);
                wake.wait(lock, published);
                sleepers.fetch_sub(1);
            }
            if (stopping.load())
                return;
            seen = generation.load();
            active.fetch_add(1);
            if (Job* j = job.load())
                j->work();
            active.fetch_sub(1);
            if (callerWaiting.load()) {
                std::lock_guard<std::mutex> lock(doneMutex);
                done.notify_one();
            }
        }
    }

    template <typename Done> void waitFor(Done finished)
    {
        if (watch(finished))
            return;
        std::unique_lock<std::mutex> lock(doneMutex);
        callerWaiting.store(true);
        done.wait(lock, finished);
        callerWaiting.store(false);
    }
};

WorkerPool& WorkerPool::instance()
{
    static WorkerPool pool;
    return pool;
}

WorkerPool::WorkerPool()
    : state_(new State)
{
    const int workers = int(std::min(16u, usableProcessors())) - 1;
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
    s.waitFor([&] { return j.doneTasks.load() == tasks; });
    s.job.store(nullptr);
    s.waitFor([&] { return s.active.load() == 0; });
}

} // namespace Weftor
