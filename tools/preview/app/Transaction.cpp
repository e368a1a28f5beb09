#include "app/Transaction.h"

#include <algorithm>
#include <cwchar>
#include <cwctype>
#include <exception>
#include <filesystem>
#include <utility>

#include "app/AppError.h"
#include "hostsdk/files.h"

namespace velquin::preview {

namespace {

[[noreturn]] void throwOutputError(const MSTR& error, const std::string& more = std::string()) {
  throw AppError(kExitOutput, NativePath(error.data()) + more);
}

// The folders of the targets, each once, by full path.
std::vector<std::wstring> FoldersOf(const std::vector<std::wstring>& targets) {
  namespace fs = std::filesystem;
  std::vector<std::wstring> folders;
  for (const std::wstring& t : targets) {
    std::error_code ec;
    fs::path folder = fs::absolute(fs::path(t), ec).parent_path();
    const fs::path canonical = fs::weakly_canonical(folder, ec);
    if (!ec) folder = canonical;
    folders.push_back(folder.wstring());
  }
  std::sort(folders.begin(), folders.end());
  folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
  return folders;
}

// The lock of a folder: a file named by a hash of its full path (case-folded
// on Windows) in a folder of locks under the system's temporary folder, so
// that the user's folder holds nothing but the outputs.
std::wstring LockPathOf(const std::wstring& folder) {
  namespace fs = std::filesystem;
  uint64_t hash = 0xcbf29ce484222325ull;  // FNV-1a
  for (wchar_t c : folder) {
#ifdef _WIN32
    c = static_cast<wchar_t>(std::towlower(c == L'/' ? L'\\' : c));
#endif
    hash = (hash ^ static_cast<uint64_t>(c)) * 0x100000001b3ull;
  }
  std::error_code ec;
  const fs::path locks = fs::temp_directory_path(ec) / "velquin-preview-locks";
  fs::create_directories(locks, ec);
  wchar_t name[24];
  std::swprintf(name, 24, L"%016llx.lock", static_cast<unsigned long long>(hash));
  return (locks / name).wstring();
}

}  // namespace

// One output: the host's staged file, written to as the encoder produces it.
struct OutputTransaction::Staged : render::ByteSink {
  std::string target;
  StagedFile file;
  TemporaryNote* note = nullptr;  // for a second Ctrl-C, which removes it

  ~Staged() override { ForgetTemporary(note); }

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

OutputTransaction::OutputTransaction(std::function<void()> throwIfCancelled, unsigned long lockWaitMs)
    : throwIfCancelled_(std::move(throwIfCancelled)), lockWaitMs_(lockWaitMs) {}

OutputTransaction::~OutputTransaction() { Abort(); }

render::ByteSink& OutputTransaction::Stage(const std::string& target) {
  auto staged = std::make_unique<Staged>();
  staged->target = target;
  MSTR error;
  if (!staged->file.Create(WidePath(target).c_str(), &error)) throwOutputError(error);
  staged->note = NoteTemporary(NativePath(staged->file.Temporary()));
  staged_.push_back(std::move(staged));
  return *staged_.back();
}

void OutputTransaction::Commit() {
  // Until the first rename every target is as it was, so a failure or a
  // cancel removes the temporaries and leaves the run without outputs.
  const char* nothingReplaced = staged_.size() > 1 ? " (no output was replaced)" : "";
  std::vector<std::unique_ptr<FileLock>> locks;
  try {
    std::vector<std::wstring> targets;
    for (const auto& s : staged_) {
      MSTR error;
      if (!s->file.Finish(&error)) throwOutputError(error);
      targets.push_back(s->file.Target());
    }
    // One commit at a time in each folder, so that it holds one run's whole
    // result; the locks go when the process does, however it ends.
    // In the order of the lock files' names, the same in every run, so that
    // two runs never wait for each other.
    std::vector<std::pair<std::wstring, std::wstring>> folders;  // lock, folder
    for (const std::wstring& folder : FoldersOf(targets)) folders.emplace_back(LockPathOf(folder), folder);
    std::sort(folders.begin(), folders.end());
    for (const auto& [lock, folder] : folders) {
      locks.push_back(std::make_unique<FileLock>());
      MSTR error;
      if (!locks.back()->Acquire(lock.c_str(), lockWaitMs_, &error) && locks.back()->Busy()) {
        const uint64_t holder = locks.back()->Holder();
        throw AppError(kExitOutput, "cannot write to the folder \"" + NativePath(folder.c_str()) +
                                        "\": another run" +
                                        (holder ? " (process " + std::to_string(holder) + ")" : std::string()) +
                                        " is committing its outputs there; waited " +
                                        std::to_string(lockWaitMs_ / 1000) + " s" + nothingReplaced);
      }
      // A lock file that cannot be made (no temporary folder) leaves the
      // commit unguarded rather than refused.
      // What killed runs left there goes, now that no other commit runs.
      RemoveAbandonedTemporaries(folder.c_str());
    }
    // Every target is checked before the first is replaced.
    for (const auto& s : staged_) {
      MSTR error;
      if (!CanReplace(s->file.Target(), &error)) throwOutputError(error, nothingReplaced);
    }
    if (commitStep_) commitStep_(0);
    if (throwIfCancelled_) throwIfCancelled_();
  } catch (...) {
    Abort();
    throw;
  }
  // From here on the renames finish whatever arrives, so that the outputs
  // are not left half old and half new by a cancel.
  std::vector<std::string> replaced;
  MSTR error;
  const RenamesUnderWay renames;
  for (const auto& s : staged_) {
    if (!s->file.Replace(&error)) break;
    ForgetTemporary(s->note);
    replaced.push_back(s->target);
    if (commitStep_) commitStep_(replaced.size());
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
