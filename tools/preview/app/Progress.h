// A progress bar on stderr for renders that take over a second, shown only
// when stderr is a terminal.
#pragma once

#include <chrono>

namespace velquin::preview {

// The seconds from `start` until now, for the timings the program prints.
inline double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

class ProgressBar {
 public:
  ProgressBar();
  // Overall fraction done, 0..1; draws at most ten times a second.
  void Update(double fraction);
  // Ends the bar's line if one was drawn.
  void Finish();

 private:
  bool terminal_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point start_, last_;
};

}  // namespace velquin::preview
