// How many threads a piece of work runs on: the one rule for a `threads`
// setting, and the setting as the render takes it (a count, or a pool the
// caller started).
#pragma once

#include <optional>

namespace velquin::render {

class WorkerPool;

// The threads for a `threads` setting: N as asked, or one per core for 0 (or
// less). N is not capped at the cores: a caller that asks for more gets them
// (the program takes at most limits::kMaxThreads).
int ThreadsFor(int requested);

// A stage's threads: a count (0: one per core), or a pool that the caller
// started and keeps, for instance to reuse it or to dismiss it after the
// stage and let its threads end while it goes on (ending a thread is slow on
// some systems).
class Threads {
 public:
  Threads(int requested = 0) : requested_(requested) {}  // NOLINT: a count reads as a setting
  Threads(WorkerPool& pool) : pool_(&pool) {}            // NOLINT
  // The thread count: the pool's size, or ThreadsFor the count.
  int Count() const;
  // The pool to run on: the caller's, or one of Count() threads started in
  // `own`, which ends with it.
  WorkerPool& Pool(std::optional<WorkerPool>& own) const;
  // The caller's pool, or null.
  WorkerPool* CallersPool() const { return pool_; }

 private:
  int requested_ = 0;
  WorkerPool* pool_ = nullptr;
};

}  // namespace velquin::render
