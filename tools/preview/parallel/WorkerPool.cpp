#include "parallel/WorkerPool.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <utility>

namespace velquin::render {

WorkerPool::WorkerPool(int threads, const ThreadStarter& start)
    : count_(threads < 1 ? 1 : threads),
      start_(start),
      threads_(static_cast<size_t>(count_)),
      runs_(new Share[static_cast<size_t>(count_)]) {
  threads_[0] = Start(0);
}

WorkerPool::~WorkerPool() {
  Dismiss();
  // The first worker has filled every other slot before it looks at stop_.
  threads_[0].join();
  for (size_t t = 1; t < threads_.size(); ++t) {
    if (threads_[t].joinable()) threads_[t].join();
  }
}

void WorkerPool::Dismiss() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    stop_ = true;
  }
  wake_.notify_all();
}

std::thread WorkerPool::Start(int worker) {
  std::function<void()> body = [this, worker] {
    if (worker == 0) StartOthers();
    Work(worker);
  };
  return start_ ? start_(std::move(body)) : std::thread(std::move(body));
}

void WorkerPool::StartOthers() {
  for (int t = 1; t < count_; ++t) {
    try {
      std::thread thread = Start(t);
      std::lock_guard<std::mutex> guard(lock_);
      threads_[static_cast<size_t>(t)] = std::move(thread);
    } catch (...) {
      // Workers t.. never come: the phase under way stops and reports the
      // error.
      std::lock_guard<std::mutex> guard(lock_);
      startError_ = std::current_exception();
      if (!error_ && open_) error_ = startError_;
      Halt();
      startsDone_ = true;
      finished_.notify_all();
      return;
    }
  }
  std::lock_guard<std::mutex> guard(lock_);
  startsDone_ = true;
  finished_.notify_all();
}

bool WorkerPool::PhaseDone() const {
  return busy_ == 0 && startsDone_ && (done_.load(std::memory_order_relaxed) == n_ || halted_.load());
}

void WorkerPool::Fail(std::exception_ptr error) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!error_) error_ = std::move(error);
  Halt();
}

void WorkerPool::Halt() {
  next_.store(n_);
  halted_.store(true);
}

namespace {

constexpr uint64_t Pack(uint64_t begin, uint64_t end) { return begin << 32 | end; }
constexpr uint64_t BeginOf(uint64_t range) { return range >> 32; }
constexpr uint64_t EndOf(uint64_t range) { return range & 0xffffffffu; }

}  // namespace

bool WorkerPool::Take(int worker, size_t& item) {
  if (shares_) return TakeFromShares(worker, item);
  item = next_.fetch_add(1);
  return item < n_;
}

bool WorkerPool::TakeFromShares(int worker, size_t& item) {
  if (halted_.load()) return false;
  std::atomic<uint64_t>& own = runs_[static_cast<size_t>(worker)].range;
  uint64_t r = own.load();
  while (BeginOf(r) < EndOf(r)) {
    if (own.compare_exchange_weak(r, Pack(BeginOf(r) + 1, EndOf(r)))) {
      item = static_cast<size_t>(BeginOf(r));
      return true;
    }
  }
  // The own run is empty: the later half of the largest run left becomes
  // this worker's. A run's begin only grows until the run is empty and a new
  // one is put in its place, which begins at an item not yet taken, so a
  // run's word never comes back to a value that another worker saw.
  for (;;) {
    if (halted_.load()) return false;
    size_t victim = 0;
    uint64_t best = 0, largest = 0;
    for (size_t w = 0; w < static_cast<size_t>(count_); ++w) {
      const uint64_t v = runs_[w].range.load();
      const uint64_t size = BeginOf(v) < EndOf(v) ? EndOf(v) - BeginOf(v) : 0;
      if (size > largest) {
        largest = size;
        best = v;
        victim = w;
      }
    }
    if (largest == 0) return false;
    const uint64_t middle = BeginOf(best) + largest / 2;
    if (!runs_[victim].range.compare_exchange_strong(best, Pack(BeginOf(best), middle))) continue;
    // Nobody else writes an empty run, so this store cannot undo a split.
    own.store(Pack(middle + 1, EndOf(best)));
    item = static_cast<size_t>(middle);
    return true;
  }
}

void WorkerPool::Work(int worker) {
  uint64_t seen = 0;
  for (;;) {
    {
      std::unique_lock<std::mutex> guard(lock_);
      wake_.wait(guard, [&] { return stop_ || (open_ && generation_ != seen); });
      if (stop_) return;
      seen = generation_;
      ++busy_;
    }
    size_t i = 0;
    while (Take(worker, i)) {
      try {
        (*fn_)(i, worker);
      } catch (...) {
        Fail(std::current_exception());
        break;
      }
      done_.fetch_add(1, std::memory_order_relaxed);
    }
    std::lock_guard<std::mutex> guard(lock_);
    --busy_;
    if (PhaseDone()) finished_.notify_all();
  }
}

void WorkerPool::Run(size_t n, const std::function<void(size_t, int)>& fn, const ProgressSpan& progress) {
  Phase(n, false, fn, progress);
}

void WorkerPool::RunInShares(size_t n, const std::function<void(size_t, int)>& fn, const ProgressSpan& progress) {
  // A run's bounds are 32 bits each; more items than that take turns.
  Phase(n, n <= 0xffffffffu, fn, progress);
}

void WorkerPool::Phase(size_t n, bool shares, const std::function<void(size_t, int)>& fn, const ProgressSpan& progress) {
  const bool report = progress.report && *progress.report;
  auto fraction = [&](double f) { return progress.from + (progress.to - progress.from) * f; };
  if (n > 0) {
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (startError_) std::rethrow_exception(startError_);
      if (stop_) throw std::logic_error("the worker pool was dismissed");
      fn_ = &fn;
      n_ = n;
      shares_ = shares;
      if (shares) {
        const uint64_t workers = static_cast<uint64_t>(count_);
        for (uint64_t w = 0; w < workers; ++w) runs_[w].range.store(Pack(n * w / workers, n * (w + 1) / workers));
      }
      halted_.store(false);
      next_.store(0);
      done_.store(0);
      error_ = nullptr;
      open_ = true;
      ++generation_;
    }
    wake_.notify_all();
    std::unique_lock<std::mutex> guard(lock_);
    bool reporting = report;
    while (!PhaseDone()) {
      if (reporting && !error_) {
        const double f = fraction(static_cast<double>(done_.load(std::memory_order_relaxed)) / static_cast<double>(n));
        guard.unlock();
        try {
          (*progress.report)(f);
        } catch (...) {
          // The usual way to cancel: the workers finish the items they hold
          // and take no more.
          Fail(std::current_exception());
          reporting = false;
        }
        guard.lock();
      }
      finished_.wait_for(guard, std::chrono::milliseconds(100), [&] { return PhaseDone(); });
    }
    open_ = false;
    fn_ = nullptr;
    if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
  }
  if (report) (*progress.report)(fraction(1.0));
}

std::vector<size_t> SpreadOverPageTables(size_t n, size_t itemBytes) {
  const size_t perBand = std::max<size_t>(1, kPageTableReach / std::max<size_t>(itemBytes, 1));
  const size_t bands = (n + perBand - 1) / perBand;
  std::vector<size_t> order;
  order.reserve(n);
  // The first item of every band, then the second of every band, ...
  for (size_t k = 0; k < std::min(perBand, n); ++k) {
    for (size_t b = 0; b < bands; ++b) {
      if (b * perBand + k < n) order.push_back(b * perBand + k);
    }
  }
  return order;
}

}  // namespace velquin::render
