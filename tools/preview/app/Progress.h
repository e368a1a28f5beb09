// The progress of a run's stages on stderr, each named as what it does
// ("loading mesh.obj", "building the search tree", "rendering", "baking",
// "writing out.exr"). A stage shows once it has taken a second: on a
// terminal as a bar (or, where the share done is not known, its time so
// far) redrawn at most ten times a second; otherwise as one line when it
// ends, with its time, so that a log shows where a long run spent it.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>

namespace velquin::preview {

// The seconds from `start` until now, for the timings the program prints.
inline double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

class ProgressBar {
 public:
  // On stderr, drawn as a bar when stderr is a terminal; for tests
  // VELQUIN_PREVIEW_PROGRESS_AFTER_MS sets how long a stage runs before it
  // shows (0: every stage).
  ProgressBar();
  // For tests: the stream, whether it is a terminal, and how long a stage
  // runs before it shows.
  ProgressBar(std::FILE* to, bool terminal, std::chrono::milliseconds shownAfter);

  // Ends the stage before (if any) and begins this one.
  void Begin(const std::string& stage);
  // The share of the current stage done, 0..1; a negative share: not known.
  void Update(double fraction);
  // Ends the current stage: the bar's line ends, or the stage's line is
  // written; nothing for a stage that did not show.
  void Finish();
  // The stage begun last, "" before any: what a cancel stopped.
  const std::string& stage() const { return stage_; }

 private:
  void Draw(double fraction, bool done);

  std::FILE* to_;
  bool terminal_;
  std::chrono::milliseconds shownAfter_;
  bool open_ = false, drawn_ = false;
  double fraction_ = -1;
  std::string stage_;
  std::chrono::steady_clock::time_point start_, last_;
};

// The run's progress: one for the process, as the cancel is.
ProgressBar& RunProgress();

}  // namespace velquin::preview
