// The outputs of one run as one transaction: every file (image, pass files,
// UV tiles, settings) is written to a fresh temporary beside its target and
// only when all are complete are they renamed into place. A cancel or a
// failure before that removes only the run's own temporaries, never a path
// that held the user's file.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "image/Image.h"

namespace velquin::preview {

class OutputTransaction {
 public:
  OutputTransaction();
  ~OutputTransaction();  // removes whatever was staged and not committed
  OutputTransaction(const OutputTransaction&) = delete;
  OutputTransaction& operator=(const OutputTransaction&) = delete;

  // A fresh temporary for the target (UTF-8 path); the sink writes to it and
  // stays valid until Commit or Abort. Throws AppError (exit 5) naming the
  // file.
  render::ByteSink& Stage(const std::string& target);

  // Completes every staged file (flushed, closed), then renames each over its
  // target in the order staged. A cancel is honoured until the first rename;
  // after that the renames finish. A failure part-way throws AppError
  // (exit 5) whose message lists the targets already replaced.
  void Commit();

  // Removes every staged temporary; the targets are left as they were.
  void Abort();

  // The targets staged so far, in order.
  std::vector<std::string> targets() const;

 private:
  struct Staged;
  std::vector<std::unique_ptr<Staged>> staged_;
};

}  // namespace velquin::preview
