#include "app/Transaction.h"

#include <exception>
#include <utility>

#include "app/AppError.h"
#include "hostsdk/files.h"

namespace velquin::preview {

namespace {

[[noreturn]] void throwOutputError(const MSTR& error, const std::string& more = std::string()) {
  throw AppError(kExitOutput, NativePath(error.data()) + more);
}

}  // namespace

// One output: the host's staged file, written to as the encoder produces it.
struct OutputTransaction::Staged : render::ByteSink {
  std::string target;
  StagedFile file;

  void Write(const void* data, size_t size) override {
    MSTR error;
    if (!file.Write(data, size, &error)) throwOutputError(error);
  }
  bool CanPatch() const override { return true; }
  uint64_t Position() const override { return file.Size(); }
  void Patch(uint64_t offset, const void* data, size_t size) override {
    MSTR error;
    if (!file.Patch(offset, data, size, &error)) throwOutputError(error);
  }
};

OutputTransaction::OutputTransaction(std::function<void()> throwIfCancelled)
    : throwIfCancelled_(std::move(throwIfCancelled)) {}

OutputTransaction::~OutputTransaction() { Abort(); }

render::ByteSink& OutputTransaction::Stage(const std::string& target) {
  auto staged = std::make_unique<Staged>();
  staged->target = target;
  MSTR error;
  if (!staged->file.Create(WidePath(target).c_str(), &error)) throwOutputError(error);
  staged_.push_back(std::move(staged));
  return *staged_.back();
}

void OutputTransaction::Commit() {
  // Until the first rename every target is as it was, so a failure or a
  // cancel removes the temporaries and leaves the run without outputs.
  try {
    for (const auto& s : staged_) {
      MSTR error;
      if (!s->file.Finish(&error)) throwOutputError(error);
    }
    if (throwIfCancelled_) throwIfCancelled_();
  } catch (...) {
    Abort();
    throw;
  }
  // From here on the renames finish whatever arrives, so that the outputs
  // are not left half old and half new by a cancel.
  std::vector<std::string> replaced;
  MSTR error;
  for (const auto& s : staged_) {
    if (!s->file.Replace(&error)) break;
    replaced.push_back(s->target);
  }
  const bool failed = replaced.size() < staged_.size();
  const bool several = staged_.size() > 1;
  Abort();
  if (!failed) return;
  // The failed target and those after it are as they were.
  std::string note;
  for (const std::string& r : replaced) note += (note.empty() ? " (already replaced: " : ", ") + r;
  if (!note.empty()) {
    note += "; the others were left as they were)";
  } else if (several) {
    note = " (no output was replaced)";
  }
  throwOutputError(error, note);
}

void OutputTransaction::Abort() {
  // Each staged file removes its own temporary, never its target.
  staged_.clear();
}

std::vector<std::string> OutputTransaction::targets() const {
  std::vector<std::string> out;
  for (const auto& s : staged_) out.push_back(s->target);
  return out;
}

}  // namespace velquin::preview
