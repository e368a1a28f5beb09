// Small ways to run work on a WorkerPool: a set of tasks, or ranges of
// [0, n), on the caller's pool or on one of their own.
#pragma once

#include <cstddef>
#include <functional>

#include "parallel/Threads.h"

namespace velquin::render {

// Runs task(i) for every i in [0, count) on `threads`: the caller's pool, or
// up to that many threads of a pool of its own (1 runs them in order on the
// calling thread). A task must not run more tasks on the same pool. When tasks
// throw, the error of the lowest such i is rethrown (the one a loop in order
// would have met first); tasks after it are skipped. When threads cannot be
// started, the tasks they did not run run on the calling thread.
void RunTasks(size_t count, const Threads& threads, const std::function<void(size_t)>& task);

// Splits [0, n) into consecutive ranges, one per thread, of at least
// `smallest` items each (fewer ranges for a small n, and just one below
// 2 x smallest), and runs f(begin, end) on each as RunTasks does.
void ForRanges(size_t n, const Threads& threads, size_t smallest, const std::function<void(size_t, size_t)>& f);

}  // namespace velquin::render
