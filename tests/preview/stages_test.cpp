// The renderer's stages on their own: the worker pool's scheduling and error handling, the
// order that spreads fresh memory over page tables, and the binning's batches.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "raster/Binning.h"
#include "raster/Raster.h"
#include "parallel/Parallel.h"
#include "parallel/Threads.h"
#include "parallel/WorkerPool.h"

namespace velquin::render {
namespace {

TEST(WorkerPool, EveryIndexRunsOnceOnEveryThreadCount) {
  for (int threads : {1, 2, 3, 8, 17}) {
    SCOPED_TRACE(threads);
    WorkerPool pool(threads);
    for (size_t n : {size_t{0}, size_t{1}, size_t{5}, size_t{1000}}) {
      std::vector<std::atomic<int>> runs(n);
      std::atomic<bool> badWorker{false};
      pool.Run(n, [&](size_t i, int worker) {
        runs[i].fetch_add(1);
        if (worker < 0 || worker >= threads) badWorker = true;
      });
      for (size_t i = 0; i < n; ++i) ASSERT_EQ(runs[i].load(), 1) << i;
      EXPECT_FALSE(badWorker.load());
    }
  }
}

// Both ways of handing out items: from the shared counter and in shares.
using PhaseRun = void (WorkerPool::*)(size_t, const std::function<void(size_t, int)>&, const ProgressSpan&);
constexpr PhaseRun kPhaseRuns[] = {&WorkerPool::Run, &WorkerPool::RunInShares};
const char* NameOf(PhaseRun run) { return run == &WorkerPool::Run ? "Run" : "RunInShares"; }

// Holds an item until the phase has failed (or a minute has passed, so that
// a pool that never halts fails the test instead of hanging it).
void WaitForHalt(const WorkerPool& pool) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!pool.Halted() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
}

TEST(WorkerPool, AFailureStopsThePhaseAtOnceKeepsTheFirstErrorAndThePoolGoesOn) {
  // Item 0 fails; every other item holds its worker until the phase has
  // failed. So each other worker started at most the one item it held, and
  // none starts an item, or takes over a share, once the failure is known.
  // Item 1, when it was taken, fails too, after the first: the caller gets
  // the first error.
  for (PhaseRun run : kPhaseRuns) {
    for (int threads : {1, 2, 4, 8}) {
      SCOPED_TRACE(testing::Message() << NameOf(run) << ", " << threads << " threads");
      WorkerPool pool(threads);
      std::atomic<long> ran{0};
      try {
        (pool.*run)(
            100000,
            [&](size_t i, int) {
              if (i == 0) throw std::runtime_error("item 0 failed");
              WaitForHalt(pool);
              ran.fetch_add(1);
              if (i == 1) throw std::logic_error("item 1 failed later");
            },
            {});
        ADD_FAILURE() << "the phase did not throw";
      } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "item 0 failed");
      } catch (const std::exception& e) {
        ADD_FAILURE() << "the caller got a later error: " << e.what();
      }
      EXPECT_LE(ran.load(), threads - 1);
      std::atomic<int> count{0};
      pool.Run(50, [&](size_t, int) { count.fetch_add(1); });
      EXPECT_EQ(count.load(), 50);
      count = 0;
      pool.RunInShares(70, [&](size_t, int) { count.fetch_add(1); });
      EXPECT_EQ(count.load(), 70);
    }
  }
}

TEST(WorkerPool, AProgressReportThatThrowsCancelsThePhase) {
  for (PhaseRun run : kPhaseRuns) {
    SCOPED_TRACE(NameOf(run));
    WorkerPool pool(3);
    std::atomic<long> ran{0};
    const std::function<void(double)> cancel = [&](double) { throw std::runtime_error("cancelled"); };
    EXPECT_THROW((pool.*run)(
                     1000000,
                     [&](size_t, int) {
                       WaitForHalt(pool);  // nothing finishes before the first report
                       ran.fetch_add(1);
                     },
                     {&cancel, 0.0, 1.0}),
                 std::runtime_error);
    EXPECT_LE(ran.load(), 3);
  }
}

TEST(WorkerPool, ProgressGoesUpWithinItsSpanAndEndsAtItsTop) {
  for (PhaseRun run : kPhaseRuns) {
    for (size_t n : {size_t{0}, size_t{1}, size_t{5000}}) {
      SCOPED_TRACE(testing::Message() << NameOf(run) << ", " << n << " items");
      WorkerPool pool(4);
      std::vector<double> seen;
      const std::function<void(double)> report = [&](double f) { seen.push_back(f); };
      (pool.*run)(n, [&](size_t, int) {}, {&report, 0.25, 0.75});
      ASSERT_FALSE(seen.empty());
      EXPECT_EQ(seen.back(), 0.75);
      for (size_t k = 0; k < seen.size(); ++k) {
        EXPECT_GE(seen[k], 0.25) << k;
        EXPECT_LE(seen[k], 0.75) << k;
        if (k > 0) {
          EXPECT_GE(seen[k], seen[k - 1]) << k;
        }
      }
    }
  }
}

TEST(WorkerPool, AThreadThatCannotStartIsReportedAndTheOthersAreStopped) {
  // The first thread fails: the pool is not made. A later one fails: the
  // phase under way (or the next) throws, and the pool still stops cleanly.
  for (int fails : {0, 2, 4}) {
    SCOPED_TRACE(fails);
    std::atomic<int> started{0};
    const WorkerPool::ThreadStarter start = [&](std::function<void()> body) {
      if (started.load() == fails) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      started.fetch_add(1);
      return std::thread(std::move(body));
    };
    if (fails == 0) {
      EXPECT_THROW(WorkerPool(5, start), std::system_error);
      continue;
    }
    WorkerPool pool(5, start);
    std::atomic<int> ran{0};
    EXPECT_THROW(pool.Run(1000, [&](size_t, int) { ran.fetch_add(1); }), std::system_error);
    EXPECT_THROW(pool.Run(10, [&](size_t, int) {}), std::system_error);
    EXPECT_EQ(started.load(), fails);
  }
}

TEST(WorkerPool, APhaseDoesNotWaitForAWorkerStillStarting) {
  // Worker 2 of 4 is held at its start until the first phases are over:
  // they finish on the others, from the counter and in shares alike, and
  // once it has come the phases go on with it.
  std::atomic<bool> release{false};
  std::atomic<int> started{0};
  const WorkerPool::ThreadStarter start = [&](std::function<void()> body) {
    const int worker = started.fetch_add(1);  // the first worker starts the others in order
    return std::thread([&release, worker, body = std::move(body)] {
      while (worker == 2 && !release.load()) std::this_thread::yield();
      body();
    });
  };
  WorkerPool pool(4, start);
  struct Release {
    std::atomic<bool>& flag;
    ~Release() { flag = true; }  // before the pool waits for its threads
  } releaseAtEnd{release};
  std::vector<std::atomic<int>> runs(1000);
  std::atomic<bool> ranOnHeld{false};
  pool.Run(runs.size(), [&](size_t i, int worker) {
    runs[i].fetch_add(1);
    if (worker == 2) ranOnHeld = true;
  });
  pool.RunInShares(runs.size(), [&](size_t i, int worker) {
    runs[i].fetch_add(1);
    if (worker == 2) ranOnHeld = true;
  });
  size_t wrong = 0;
  for (size_t i = 0; i < runs.size(); ++i) wrong += runs[i].load() != 2;
  EXPECT_EQ(wrong, size_t{0});
  EXPECT_FALSE(ranOnHeld.load());
  release = true;
  std::vector<std::atomic<int>> more(100000);
  for (int phase = 0; phase < 3; ++phase) {
    pool.RunInShares(more.size(), [&](size_t i, int) { more[i].fetch_add(1); });
  }
  wrong = 0;
  for (size_t i = 0; i < more.size(); ++i) wrong += more[i].load() != 3;
  EXPECT_EQ(wrong, size_t{0});
}

TEST(WorkerPool, InSharesEveryIndexRunsOnceAndEachWorkerGoesUpThroughRuns) {
  for (int threads : {1, 2, 3, 8, 17}) {
    SCOPED_TRACE(threads);
    WorkerPool pool(threads);
    for (size_t n : {size_t{0}, size_t{1}, size_t{5}, size_t{1000}, size_t{100000}}) {
      SCOPED_TRACE(n);
      std::vector<std::atomic<int>> runs(n);
      std::vector<std::vector<size_t>> order(static_cast<size_t>(threads));
      std::atomic<bool> badWorker{false};
      pool.RunInShares(n, [&](size_t i, int worker) {
        runs[i].fetch_add(1);
        if (worker < 0 || worker >= threads) {
          badWorker = true;
          return;
        }
        order[static_cast<size_t>(worker)].push_back(i);  // each worker writes only its own list
      });
      for (size_t i = 0; i < n; ++i) ASSERT_EQ(runs[i].load(), 1) << i;
      EXPECT_FALSE(badWorker.load());
      // A worker goes up one item at a time, except where it takes over
      // the later half of another run: at most once per other worker's
      // split, so far fewer jumps than items.
      size_t jumps = 0;
      for (const std::vector<size_t>& o : order) {
        for (size_t k = 1; k < o.size(); ++k) jumps += o[k] != o[k - 1] + 1;
      }
      if (threads == 1) {
        EXPECT_EQ(jumps, size_t{0});
      }
      if (n == 100000) {
        EXPECT_LT(jumps, n / 10);
      }
    }
  }
}

TEST(WorkerPool, InSharesTheRunsOfAThreadThatCannotStartAreTakenOver) {
  // Worker 2 of 4 never starts: the phase throws, and every item either ran
  // once or not at all.
  std::atomic<int> started{0};
  const WorkerPool::ThreadStarter start = [&](std::function<void()> body) {
    if (started.load() == 2) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    started.fetch_add(1);
    return std::thread(std::move(body));
  };
  WorkerPool pool(4, start);
  std::vector<std::atomic<int>> runs(1000);
  EXPECT_THROW(pool.RunInShares(runs.size(), [&](size_t i, int) { runs[i].fetch_add(1); }), std::system_error);
  for (size_t i = 0; i < runs.size(); ++i) ASSERT_LE(runs[i].load(), 1) << i;
}

TEST(WorkerPool, ADismissedPoolTakesNoMorePhasesAndStillEndsCleanly) {
  for (int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    WorkerPool pool(threads);
    std::atomic<int> count{0};
    pool.Run(20, [&](size_t, int) { count.fetch_add(1); });
    pool.Dismiss();
    EXPECT_THROW(pool.Run(5, [&](size_t, int) { count.fetch_add(1); }), std::logic_error);
    EXPECT_THROW(pool.RunInShares(5, [&](size_t, int) { count.fetch_add(1); }), std::logic_error);
    EXPECT_EQ(count.load(), 20);
  }
  // Dismissed at once, before the workers have seen any phase.
  WorkerPool idle(3);
  idle.Dismiss();
}

// A triangle covering the pixels [x0, x1) x [y0, y1) of the screen.
ScreenTri Covering(int x0, int y0, int x1, int y1, uint32_t face) {
  ScreenTri t{};
  const int32_t s = static_cast<int32_t>(kSubPixel);
  t.x[0] = x0 * s;
  t.y[0] = y0 * s;
  t.x[1] = x1 * s;
  t.y[1] = y0 * s;
  t.x[2] = x0 * s;
  t.y[2] = y1 * s;
  t.face = face;
  return t;
}

TEST(SpreadOverPageTables, RunsEveryItemOnceWithNeighboursInDifferentBands) {
  struct Case {
    size_t n, itemBytes;
  };
  for (const Case& c : {Case{0, 1024}, Case{1, 1024}, Case{7, kPageTableReach}, Case{100, kPageTableReach / 8},
                        Case{101, kPageTableReach / 8}, Case{245, 4096 * 56}, Case{10, 0}, Case{3, 4 * kPageTableReach}}) {
    SCOPED_TRACE(testing::Message() << c.n << " items of " << c.itemBytes << " bytes");
    const std::vector<size_t> order = SpreadOverPageTables(c.n, c.itemBytes);
    ASSERT_EQ(order.size(), c.n);
    std::vector<int> seen(c.n, 0);
    for (size_t i : order) {
      ASSERT_LT(i, c.n);
      ++seen[i];
    }
    for (size_t i = 0; i < c.n; ++i) EXPECT_EQ(seen[i], 1) << i;
    // Items that start one after the other lie in different bands whenever
    // there is more than one band.
    const size_t perBand = std::max<size_t>(1, kPageTableReach / std::max<size_t>(c.itemBytes, 1));
    if (c.n > perBand) {
      for (size_t k = 1; k < order.size(); ++k) EXPECT_NE(order[k] / perBand, order[k - 1] / perBand) << k;
    }
  }
}

TEST(Bins, BatchesStayWithinTheBudgetAndListEveryTriangleInSceneOrder) {
  // Stacks of triangles over the whole screen and over one corner, in three
  // chunks; a small budget forces many batches.
  std::vector<TriangleChunk> chunks(3);
  uint32_t face = 0;
  for (TriangleChunk& c : chunks) {
    for (int i = 0; i < 40; ++i) c.tris.push_back(Covering(0, 0, 200, 130, face++));
    for (int i = 0; i < 10; ++i) c.tris.push_back(Covering(0, 0, 20, 20, face++));
  }
  const int width = 200, height = 130;
  for (int threads : {1, 4}) {
    for (size_t budget : {size_t{1}, size_t{100}, size_t{1000}, kMaxBinEntries}) {
      SCOPED_TRACE(::testing::Message() << threads << " threads, budget " << budget);
      WorkerPool pool(threads);
      Bins bins(pool, RunsOf(chunks), width, height, {}, budget);
      EXPECT_EQ(bins.tileCount(), size_t{7 * 5});
      size_t tilesSeen = 0;
      for (size_t b = 0; b < bins.batchCount(); ++b) {
        bins.Fill(pool, b);
        size_t entries = 0;
        for (size_t tile = bins.batchBegin(b); tile < bins.batchEnd(b); ++tile, ++tilesSeen) {
          const size_t expected = tile == 0 ? 150 : 120;
          ASSERT_EQ(bins.size(tile), expected) << "tile " << tile;
          for (size_t i = 0; i + 1 < bins.size(tile); ++i) {
            ASSERT_LT(bins.begin(tile)[i]->face, bins.begin(tile)[i + 1]->face) << "tile " << tile;
          }
          entries += bins.size(tile);
        }
        EXPECT_TRUE(entries <= budget || bins.batchEnd(b) - bins.batchBegin(b) == 1) << "batch " << b;
      }
      EXPECT_EQ(tilesSeen, bins.tileCount());
      if (budget == kMaxBinEntries) {
        EXPECT_EQ(bins.batchCount(), size_t{1});
      }
    }
  }
}

TEST(Threads, ASettingIsTheCountAskedOrOnePerCore) {
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  EXPECT_EQ(ThreadsFor(0), cores);
  EXPECT_EQ(ThreadsFor(-3), cores);
  EXPECT_EQ(ThreadsFor(1), 1);
  EXPECT_EQ(ThreadsFor(cores + 5), cores + 5);
  EXPECT_EQ(Threads(7).Count(), 7);
  WorkerPool pool(3);
  std::optional<WorkerPool> own;
  EXPECT_EQ(Threads(pool).Count(), 3);
  EXPECT_EQ(&Threads(pool).Pool(own), &pool);
  EXPECT_FALSE(own.has_value());
  EXPECT_EQ(Threads(2).Pool(own).size(), 2);
}

TEST(RunTasks, EveryTaskRunsOnceAndTheLowestErrorReachesTheCaller) {
  for (int threads : {1, 2, 5}) {
    SCOPED_TRACE(threads);
    std::vector<std::atomic<int>> runs(40);
    RunTasks(runs.size(), threads, [&](size_t i) { ++runs[i]; });
    for (const std::atomic<int>& r : runs) EXPECT_EQ(r.load(), 1);

    // Tasks 30 and 12 fail; 30 waits until 12 has failed, so both throw
    // whatever the order the threads take them in, and the error of 12 wins.
    std::atomic<bool> twelveFailed{false};
    std::vector<std::atomic<int>> ran(40);
    try {
      RunTasks(ran.size(), threads, [&](size_t i) {
        ++ran[i];
        if (i == 12) {
          twelveFailed = true;
          throw std::runtime_error("12");
        }
        if (i == 30) {
          while (threads > 1 && !twelveFailed) std::this_thread::yield();
          throw std::runtime_error("30");
        }
      });
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "12");
    }
    // Every task before the lowest failure ran.
    for (size_t i = 0; i <= 12; ++i) EXPECT_EQ(ran[i].load(), 1) << i;
  }
}

TEST(ForRanges, TheRangesCoverEveryItemOnceInRunsOfTheSmallestSizeOrMore) {
  struct Case {
    size_t n;
    int threads;
    size_t smallest;
  };
  for (const Case c : {Case{0, 4, 1}, Case{1, 4, 1}, Case{10, 4, 3}, Case{1000, 3, 1}, Case{1000, 16, 300}, Case{7, 1, 1}}) {
    SCOPED_TRACE(std::to_string(c.n) + " items, " + std::to_string(c.threads) + " threads");
    std::vector<std::atomic<int>> seen(c.n);
    std::atomic<size_t> ranges{0};
    ForRanges(c.n, c.threads, c.smallest, [&](size_t begin, size_t end) {
      ++ranges;
      if (c.n >= c.smallest) {
        EXPECT_GE(end - begin, c.smallest);
      }
      for (size_t i = begin; i < end; ++i) ++seen[i];
    });
    for (const std::atomic<int>& s : seen) EXPECT_EQ(s.load(), 1);
    EXPECT_LE(ranges.load(), static_cast<size_t>(c.threads));
  }
}

}  // namespace
}  // namespace velquin::render
