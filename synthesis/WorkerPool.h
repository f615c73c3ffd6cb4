// The workers that run the patch passes: one fork and join per candidate and per write.
#pragma once

#include <functional>

namespace Weftor {

// run(tasks, body) calls body(0) .. body(tasks - 1), spread over the pool's workers and the
// calling thread, and returns when all have finished. Tasks must be independent; which worker
// runs which task is not fixed, so callers combine per-task results in task order.
//
// Why not an OpenMP team: a pass forks thousands of times a second, and libgomp's workers
// busy-wait at every join. That is fast on an idle machine but collapses (a hundred times
// slower, measured) as soon as anything else wants the processors: a build, a second
// synthesis, the GUI thread. These workers watch for the next job for about 50 us, pausing the
// processor without a system call, and then sleep; a caller waiting for its last task does the same.
//
// Threading: run may be called from any thread. While one run is in progress, a run from
// another thread executes its tasks inline on that thread, so callers never wait for each
// other and nothing can deadlock. body must not call run itself.
class WorkerPool {
public:
    static WorkerPool& instance();

    void run(int tasks, const std::function<void(int task)>& body);

private:
    WorkerPool();
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    struct State;
    State* state_;
};

} // namespace Weftor
