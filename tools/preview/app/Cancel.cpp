#include "app/Cancel.h"

#include <windows.h>

#include <atomic>
#include <cstdlib>

namespace velquin::preview {

namespace {

std::atomic<bool> cancelled{false};
std::atomic<long long> reportsUntilCancel{-1};  // -1: no test stop

BOOL WINAPI OnConsoleEvent(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
  // The first request stops the run cleanly; a second one gets the system's
  // default, which ends the process.
  return cancelled.exchange(true) ? FALSE : TRUE;
}

}  // namespace

void InstallCancelHandler() {
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
  if (const char* after = std::getenv("VELQUIN_PREVIEW_CANCEL_AFTER")) {
    char* end = nullptr;
    const long long n = std::strtoll(after, &end, 10);
    if (end != after && *end == '\0' && n >= 0) reportsUntilCancel = n;
  }
}

void ThrowIfCancelled() {
  if (cancelled) throw CancelError();
}

void OnProgressReport() {
  if (reportsUntilCancel.load() >= 0 && reportsUntilCancel.fetch_sub(1) == 0) cancelled = true;
  ThrowIfCancelled();
}

}  // namespace velquin::preview
