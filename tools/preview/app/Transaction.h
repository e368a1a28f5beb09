// The outputs of one run as one transaction: every file (image, pass files,
// UV tiles, settings) is written to a fresh temporary beside its target and
// only when all are complete are they renamed into place. A cancel or a
// failure before that removes only the run's own temporaries, never a path
// that held the user's file.
//
// The commit is one run's at a time in each folder: it takes an OS lock for
// every folder it writes (a file under the system's temporary folder named
// by the folder's path; in sorted order, so that two runs cannot wait for
// each other), waiting up to the lock wait for another run's commit; it
// then removes the temporaries that killed runs left there, and checks every
// target before the first rename.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/Cancel.h"
#include "image/Image.h"

namespace velquin::preview {

class OutputTransaction {
 public:
  // How long a commit waits for another run's commit in the same folder.
  static constexpr unsigned long kLockWaitMs = 60000;

  OutputTransaction() : OutputTransaction(ThrowIfCancelled) {}
  // With the check for a cancel that Commit makes before its first rename
  // (a test passes its own; the program's is the console's Ctrl-C).
  explicit OutputTransaction(std::function<void()> throwIfCancelled, unsigned long lockWaitMs = kLockWaitMs);
  ~OutputTransaction();  // removes whatever was staged and not committed
  OutputTransaction(const OutputTransaction&) = delete;
  OutputTransaction& operator=(const OutputTransaction&) = delete;

  // A fresh temporary for the target (UTF-8 path), created at once, so that a
  // folder that cannot take it fails before any work; the sink writes
  // straight to it and stays valid until Commit or Abort. Throws AppError
  // (exit 5) naming the file, as does a write through the sink that fails.
  render::ByteSink& Stage(const std::string& target);

  // Completes every staged file (flushed, closed), locks the targets'
  // folders, checks every target (absent or a regular file, a name the
  // folder takes, not a device name: otherwise AppError, exit 5, naming it,
  // with nothing replaced), then renames each over its target in the order
  // staged. Another run holding a folder past the lock wait is AppError
  // (exit 5) naming its process. A cancel is honoured until the first rename;
  // after that the renames finish. A failure or a cancel before the renames
  // removes every temporary; a failed rename throws AppError (exit 5) whose
  // message lists the targets already replaced (the others are left as they
  // were).
  void Commit();

  // Removes every staged temporary; the targets are left as they were.
  void Abort();

  // The targets staged so far, in order.
  std::vector<std::string> targets() const;

  // Test hook: called with the number of targets replaced so far, after
  // the locks are taken and after each rename.
  void OnCommitStep(std::function<void(size_t)> step) { commitStep_ = std::move(step); }

 private:
  struct Staged;
  std::function<void()> throwIfCancelled_;
  unsigned long lockWaitMs_;
  std::function<void(size_t)> commitStep_;
  std::vector<std::unique_ptr<Staged>> staged_;
};

}  // namespace velquin::preview
