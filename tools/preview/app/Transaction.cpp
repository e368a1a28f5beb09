#include "app/Transaction.h"

#include "app/AppError.h"
#include "app/Cancel.h"

namespace velquin::preview {

// For now each output is held in memory and written atomically on commit.
struct OutputTransaction::Staged {
  std::string target;
  render::MemorySink sink;
};

OutputTransaction::OutputTransaction() = default;
OutputTransaction::~OutputTransaction() { Abort(); }

render::ByteSink& OutputTransaction::Stage(const std::string& target) {
  staged_.push_back(std::make_unique<Staged>());
  staged_.back()->target = target;
  return staged_.back()->sink;
}

void OutputTransaction::Commit() {
  ThrowIfCancelled();
  std::vector<std::string> replaced;
  for (const auto& s : staged_) {
    try {
      render::WriteFileAtomically(s->target, s->sink.bytes);
    } catch (const std::exception& e) {
      std::string list;
      for (const std::string& r : replaced) list += (list.empty() ? "" : ", ") + r;
      throw AppError(kExitOutput, std::string(e.what()) +
                                      (replaced.empty() ? "" : " (already replaced: " + list + ")"));
    }
    replaced.push_back(s->target);
  }
  staged_.clear();
}

void OutputTransaction::Abort() { staged_.clear(); }

std::vector<std::string> OutputTransaction::targets() const {
  std::vector<std::string> out;
  for (const auto& s : staged_) out.push_back(s->target);
  return out;
}

}  // namespace velquin::preview
