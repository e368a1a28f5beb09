// The outputs of one run as one transaction: every file (image, pass files,
// UV tiles, settings) is written to a fresh temporary beside its target and
// only when all are complete are they renamed into place. A cancel or a
// failure before that removes only the run's own temporaries, never a path
// that held the user's file.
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
  OutputTransaction() : OutputTransaction(ThrowIfCancelled) {}
  // With the check for a cancel that Commit makes before its first rename
  // (a test passes its own; the program's is the console's Ctrl-C).
  explicit OutputTransaction(std::function<void()> throwIfCancelled);
  ~OutputTransaction();  // removes whatever was staged and not committed
  OutputTransaction(const OutputTransaction&) = delete;
  OutputTransaction& operator=(const OutputTransaction&) = delete;

  // A fresh temporary for the target (UTF-8 path), created at once, so that a
  // folder that cannot take it fails before any work; the sink writes
  // straight to it and stays valid until Commit or Abort. Throws AppError
  // (exit 5) naming the file, as does a write through the sink that fails.
  render::ByteSink& Stage(const std::string& target);

  // Completes every staged file (flushed, closed), then renames each over its
  // target in the order staged. A cancel is honoured until the first rename;
  // after that the renames finish. A failure or a cancel before the renames
  // removes every temporary; a failed rename throws AppError (exit 5) whose
  // message lists the targets already replaced (the others are left as they
  // were).
  void Commit();

  // Removes every staged temporary; the targets are left as they were.
  void Abort();

  // The targets staged so far, in order.
  std::vector<std::string> targets() const;

 private:
  struct Staged;
  std::function<void()> throwIfCancelled_;
  std::vector<std::unique_ptr<Staged>> staged_;
};

}  // namespace velquin::preview
