#include "app/Cancel.h"

#include <atomic>
#include <cstdlib>

#include "app/Platform.h"

namespace velquin::preview {

// A node of the list that the stop handler walks: only added to, at its
// head, and never freed, so that the handler can read it at any moment (a
// run notes one per output).
struct TemporaryNote {
  std::string path;
  std::atomic<bool> live{true};
  TemporaryNote* next = nullptr;
};

namespace {

std::atomic<bool> cancelled{false};
std::atomic<long long> reportsUntilCancel{-1};  // -1: no test stop
std::atomic<TemporaryNote*> notes{nullptr};
std::atomic<bool> renaming{false};

constexpr const char kSecondStopLine[] = "velquin-preview: error: cancelled; nothing was written\n";

// The first request stops the run cleanly; a second one removes what it
// can and ends the process.
void OnStop() {
  if (!cancelled.exchange(true)) return;
  // The renames of a commit are short and finish whatever arrives: ending
  // the process among them would leave the outputs half old, half new.
  if (renaming.load()) return;
  for (TemporaryNote* n = notes.load(); n; n = n->next) {
    if (n->live.load()) platform::RemoveFileNow(n->path.c_str());
  }
  platform::EndProcessNow(kSecondStopLine, 6);
}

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

TemporaryNote* NoteTemporary(const std::string& utf8Path) {
  auto* note = new TemporaryNote;
  note->path = utf8Path;
  note->next = notes.load();
  while (!notes.compare_exchange_weak(note->next, note)) {
  }
  return note;
}

RenamesUnderWay::RenamesUnderWay() { renaming = true; }
RenamesUnderWay::~RenamesUnderWay() { renaming = false; }

void ForgetTemporary(TemporaryNote* note) {
  if (note) note->live = false;
}

}  // namespace velquin::preview
