/*
 * Times one stage at a time and decides when its state is worth printing. Begin closes the stage
 * before and restarts the clock, Update records the share and redraws on a terminal, and Finish
 * writes the closing line. Without a terminal Update prints nothing, so a stage's only line comes
 * from Finish.
 */
#include "app/Progress.h"

#include <algorithm>
#include <cstdlib>

#include "app/Platform.h"

namespace velquin::preview {

namespace {
double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }
}  // namespace

namespace {
// How long a stage runs before it shows: a second, or for tests
// VELQUIN_PREVIEW_PROGRESS_AFTER_MS milliseconds (0: every stage).
std::chrono::milliseconds ShownAfter() {
  if (const char* text = std::getenv("VELQUIN_PREVIEW_PROGRESS_AFTER_MS")) {
    char* end = nullptr;
    const long long ms = std::strtoll(text, &end, 10);
    // The whole text must be a number of zero or more: "250" is taken, while "250ms", "-1" and an
    // empty value fall back to one second.
    if (end != text && *end == '\0' && ms >= 0) return std::chrono::milliseconds(ms);
  }
  return std::chrono::seconds(1);
}
}  // namespace

ProgressBar::ProgressBar() : ProgressBar(stderr, platform::StderrIsTerminal(), ShownAfter()) {}

ProgressBar::ProgressBar(std::FILE* to, bool terminal, std::chrono::milliseconds shownAfter)
    : to_(to), terminal_(terminal), shownAfter_(shownAfter) {}

void ProgressBar::Begin(const std::string& stage) {
  // Must come first: it still needs the old stage's name, start time and share.
  Finish();
  stage_ = stage;
  open_ = true;
  drawn_ = false;
  fraction_ = -1;
  start_ = last_ = std::chrono::steady_clock::now();
}

void ProgressBar::Update(double fraction) {
  if (!open_) return;
  fraction_ = fraction < 0 ? -1 : std::min(fraction, 1.0);
  if (!terminal_) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - start_ < shownAfter_) return;
  // The first draw skips this wait, since last_ then still holds the stage's start.
  if (drawn_ && now - last_ < std::chrono::milliseconds(100)) return;
  last_ = now;
  Draw(fraction_, false);
}

void ProgressBar::Draw(double fraction, bool done) {
  const double seconds = Seconds(std::chrono::steady_clock::now() - start_);
  if (!terminal_) {
    std::fprintf(to_, "velquin-preview: %s: %.3f s\n", stage_.c_str(), seconds);
    std::fflush(to_);
    return;
  }
  std::fprintf(to_, "\r%s ", stage_.c_str());
  if (fraction >= 0) {
    const int width = 40;
    // Adding 0.5 rounds to the nearest cell: 0.33 fills 13 of 40 and reads 33%.
    const int filled = static_cast<int>(fraction * width + 0.5);
    std::fputc('[', to_);
    for (int i = 0; i < width; ++i) std::fputc(i < filled ? '#' : ' ', to_);
    std::fprintf(to_, "] %3d%% ", static_cast<int>(fraction * 100 + 0.5));
  }
  std::fprintf(to_, "%.1f s", seconds);
  if (done) std::fputc('\n', to_);
  std::fflush(to_);
  drawn_ = true;
}

void ProgressBar::Finish() {
  if (!open_) return;
  open_ = false;
  const bool shown = std::chrono::steady_clock::now() - start_ >= shownAfter_;
  // A bar already on screen with a known share closes at 100%, even if the last update said less.
  // A stage past the delay but never drawn gets its one line here, with the share last reported.
  if (drawn_ || shown) Draw(drawn_ && fraction_ >= 0 ? 1.0 : fraction_, true);
  drawn_ = false;
}

ProgressBar& RunProgress() {
  static ProgressBar progress;
  return progress;
}

}  // namespace velquin::preview
