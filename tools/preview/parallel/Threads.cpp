/*
 * Resolves a thread setting to a count or a pool, the caller's pool taking precedence.
 */
#include "parallel/Threads.h"

#include <algorithm>
#include <thread>

#include "parallel/WorkerPool.h"

namespace velquin::render {

int ThreadsFor(int requested) {
  // hardware_concurrency() may return 0 when the core count is unknown; max still gives one
  // thread.
  return requested > 0 ? requested : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

int Threads::Count() const { return pool_ ? pool_->size() : ThreadsFor(requested_); }

WorkerPool& Threads::Pool(std::optional<WorkerPool>& own) const {
  return pool_ ? *pool_ : own.emplace(ThreadsFor(requested_));
}

}  // namespace velquin::render
