/*
 * Redraws one stderr line in place with a carriage return, using two steady-clock times to hold
 * back early and frequent updates.
 */
#include "app/Progress.h"

#include <cstdio>

#include "app/Platform.h"

namespace velquin::preview {

ProgressBar::ProgressBar()
    : terminal_(platform::StderrIsTerminal()), start_(std::chrono::steady_clock::now()), last_(start_) {}

void ProgressBar::Update(double fraction) {
  if (!terminal_) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - start_ < std::chrono::seconds(1)) return;
  // A fraction of 1 passes this limit, so the full bar is not skipped.
  if (drawn_ && now - last_ < std::chrono::milliseconds(100) && fraction < 1.0) return;
  last_ = now;
  const int width = 40;
  // Adding 0.5 rounds to nearest: 0.33 fills 13 of 40 cells.
  const int filled = static_cast<int>(fraction * width + 0.5);
  std::fprintf(stderr, "\rrendering [");
  for (int i = 0; i < width; ++i) std::fputc(i < filled ? '#' : ' ', stderr);
  std::fprintf(stderr, "] %3d%%", static_cast<int>(fraction * 100 + 0.5));
  std::fflush(stderr);
  drawn_ = true;
}

void ProgressBar::Finish() {
  if (drawn_) std::fputc('\n', stderr);
  drawn_ = false;
}

}  // namespace velquin::preview
