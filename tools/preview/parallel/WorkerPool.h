// A fixed set of threads, started once per stage (a render, a bake, a
// load, an encode) and handed one phase of work after another. Work items are taken from a shared counter,
// or from runs of consecutive items that the threads share out among
// themselves, so each index runs exactly once whatever the thread count.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace velquin::render {

// The part of a run's progress that one phase covers: the phase reports
// `from` + (`to` - `from`) x its own finished fraction.
struct ProgressSpan {
  const std::function<void(double)>* report = nullptr;  // null or empty: no reports
  double from = 0.0, to = 1.0;
};

class WorkerPool {
 public:
  // Starts a thread for the given body; the pool's default uses std::thread.
  // Tests pass one that fails to show that a thread that cannot start is
  // reported to the caller.
  using ThreadStarter = std::function<std::thread(std::function<void()>)>;

  // Starts `threads` (>= 1) workers: the first here, and the first starts
  // the others, so that work begins while they start (starting a thread is
  // slow on some systems). If the first cannot start, the error is thrown
  // here; if another cannot, the next Run throws it.
  explicit WorkerPool(int threads, const ThreadStarter& start = {});
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  int size() const { return count_; }

  // Tells the workers to end without waiting for them: they end while the
  // caller goes on (ending a thread is slow on some systems), and the
  // destructor waits for what is left. No phase runs after it: Run throws
  // std::logic_error.
  void Dismiss();

  // Runs fn(i, worker) for every i in [0, n) on the workers (worker in
  // [0, size())) and returns when all are done. The calling thread only
  // waits and reports progress, at least every 100 ms. The first exception,
  // from fn or from the progress report, stops the remaining items and is
  // rethrown here once every worker has left the phase.
  void Run(size_t n, const std::function<void(size_t, int)>& fn, const ProgressSpan& progress = {});

  // Run for items whose neighbours in index order write neighbouring
  // memory (the tiles of an image, row by row): each worker takes the items
  // of a run of its own in index order, the runs starting as equal shares
  // of [0, n); a worker whose run is empty takes over the later half of the
  // largest run left. A thread thus writes one stretch of memory after
  // another. Threads that write items next to each other's at the same time
  // slow each other down, lines and the prefetcher's lines going back and
  // forth between their cores: with tiles handed out one by one, each of two
  // threads took a third longer per tile than one thread alone.
  void RunInShares(size_t n, const std::function<void(size_t, int)>& fn, const ProgressSpan& progress = {});

  // True once the phase under way has failed or been cancelled: from then
  // on no worker takes another of its items, so an item that takes long
  // can ask it and stop early.
  bool Halted() const { return halted_.load(); }

 private:
  // A worker's run of items, [begin, end) packed into one word so that it
  // is taken from and split with one compare-and-swap.
  struct alignas(64) Share {
    std::atomic<uint64_t> range{0};
  };

  std::thread Start(int worker);
  void StartOthers();
  void Work(int worker);
  bool Take(int worker, size_t& item);
  bool TakeFromShares(int worker, size_t& item);
  void Phase(size_t n, bool shares, const std::function<void(size_t, int)>& fn, const ProgressSpan& progress);
  bool PhaseDone() const;  // under lock_
  void Fail(std::exception_ptr error);
  void Halt();

  const int count_;
  const ThreadStarter start_;
  std::vector<std::thread> threads_;  // slot t is filled once worker t has started
  bool startsDone_ = false;  // the first worker has started (or failed to start) every other
  std::exception_ptr startError_;
  std::mutex lock_;
  std::condition_variable wake_, finished_;
  uint64_t generation_ = 0;  // one per phase; workers wait for a new one
  bool stop_ = false;
  // A phase is open from its start until it is done: every item ran (or the
  // phase was halted), every start was tried, and no worker is in it. A
  // worker takes part in the phases that are open once it has started, so
  // a phase need not wait for threads still starting.
  bool open_ = false;
  int busy_ = 0;  // workers in the current phase
  const std::function<void(size_t, int)>* fn_ = nullptr;
  size_t n_ = 0;
  bool shares_ = false;  // the phase under way takes its items from runs_
  std::unique_ptr<Share[]> runs_;  // one per worker
  std::atomic<bool> halted_{false};  // nobody takes another item of the phase
  std::atomic<size_t> next_{0};
  std::atomic<size_t> done_{0};
  std::exception_ptr error_;
};

// The memory one page table maps (2 MiB of 4 KiB pages). Threads that fault
// in fresh pages under the same page table take turns on its lock.
constexpr size_t kPageTableReach = size_t{2} << 20;

// An order for n work items that write fresh memory in address order, item
// i taking `itemBytes`: the items of a 2 MiB band (one page table's reach)
// come apart, so that the threads running at the same time fault in pages
// of different page tables instead of contending for one. order[k] is the
// item to run k-th; every item appears once.
std::vector<size_t> SpreadOverPageTables(size_t n, size_t itemBytes);

}  // namespace velquin::render
