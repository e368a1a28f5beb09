#include "parallel/Parallel.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "parallel/Threads.h"
#include "parallel/WorkerPool.h"

namespace velquin::render {

void RunTasks(size_t count, const Threads& threads, const std::function<void(size_t)>& task) {
  const size_t workers = std::min(static_cast<size_t>(threads.Count()), count);
  if (workers <= 1) {
    for (size_t i = 0; i < count; ++i) task(i);
    return;
  }
  // The pool's own failure handling stops at the first error to come; here
  // every task below a failed one still runs, so that the lowest error wins.
  std::atomic<size_t> failedAt{count};
  std::vector<std::exception_ptr> errors(count);
  std::unique_ptr<std::atomic<bool>[]> ran(new std::atomic<bool>[count]);
  for (size_t i = 0; i < count; ++i) ran[i].store(false, std::memory_order_relaxed);
  auto run = [&](size_t i) {
    ran[i].store(true, std::memory_order_relaxed);
    if (i > failedAt.load()) return;
    try {
      task(i);
    } catch (...) {
      errors[i] = std::current_exception();
      size_t seen = failedAt.load();
      while (i < seen && !failedAt.compare_exchange_weak(seen, i)) {
      }
    }
  };
  try {
    std::optional<WorkerPool> own;
    WorkerPool& pool = threads.CallersPool() ? *threads.CallersPool() : own.emplace(static_cast<int>(workers));
    pool.Run(count, [&](size_t i, int) { run(i); });
  } catch (const std::system_error&) {
    // Threads that could not start: this thread runs what they left.
    for (size_t i = 0; i < count; ++i) {
      if (!ran[i].load(std::memory_order_relaxed)) run(i);
    }
  }
  if (failedAt.load() < count) std::rethrow_exception(errors[failedAt.load()]);
}

void ForRanges(size_t n, const Threads& threads, size_t smallest, const std::function<void(size_t, size_t)>& f) {
  const size_t count =
      std::max<size_t>(1, std::min(static_cast<size_t>(threads.Count()), n / std::max<size_t>(smallest, 1)));
  RunTasks(count, threads, [&](size_t i) { f(n * i / count, n * (i + 1) / count); });
}

}  // namespace velquin::render
