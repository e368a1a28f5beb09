// Timing for the renderer's benchmarks: the best of several runs, which is
// the least disturbed by the rest of the machine.
#pragma once

#include <algorithm>
#include <chrono>

// Best of `repeat` runs of fn, in seconds.
template <class Fn>
double Best(int repeat, Fn&& fn) {
  double best = 1e30;
  for (int i = 0; i < repeat; ++i) {
    const auto start = std::chrono::steady_clock::now();
    fn();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}
