// A batch's jobs through the session, on the module loaded once.
#include "app/AppError.h"
#include "app/Batch.h"
#include "app/Session.h"

namespace velquin::preview {

int RunBatchSession(const RunPlan& plan) {
  // A batch that cannot run at all fails before the module loads, as a bad
  // command line of a single run does.
  if (!plan.shard.empty()) ParseShard(plan.shard);
  const auto module = std::make_shared<TextureModule>(Widen(ModulePath(plan)));
  return RunBatch(
      plan, [&](const RunPlan& job, std::vector<std::string>& summary, std::vector<std::string>& outputs) {
        RunLink link;
        link.module = module;
        link.reads = {{"--batch", plan.batch}};
        link.summary = &summary;
        link.outputs = &outputs;
        return RunSession(job, link);
      });
}

}  // namespace velquin::preview
