#include "app/Cancel.h"

#include <atomic>
#include <cstdlib>

#include "app/Platform.h"

namespace velquin::preview {

namespace {

std::atomic<bool> cancelled{false};
std::atomic<long long> reportsUntilCancel{-1};  // -1: no test stop

// The first request stops the run cleanly; a second one is left to the
// system, which ends the process.
bool OnStop() { return !cancelled.exchange(true); }

}  // namespace

void InstallCancelHandler() {
  static std::atomic<bool> installed{false};
  if (installed.exchange(true)) return;
  platform::InstallStopHandler(OnStop);
  if (const char* after = std::getenv("VELQUIN_PREVIEW_CANCEL_AFTER")) {
    char* end = nullptr;
    const long long n = std::strtoll(after, &end, 10);
    if (end != after && *end == '\0' && n >= 0) reportsUntilCancel = n;
  }
}

bool StopRequested() { return cancelled; }

void ThrowIfCancelled() {
  if (cancelled) throw CancelError();
}

void OnProgressReport() {
  if (reportsUntilCancel.load() >= 0 && reportsUntilCancel.fetch_sub(1) == 0) cancelled = true;
  ThrowIfCancelled();
}

}  // namespace velquin::preview
