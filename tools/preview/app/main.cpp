// velquin-preview: renders a scene with the Velquin texture map, loaded and
// driven the way the host does, and writes the image as PNG or EXR. The
// program lives in app/ (the plan, the modes, the session); main only
// parses and hands over.
#include <cstdio>

#include "app/AppError.h"
#include "app/Plan.h"
#include "app/Platform.h"
#include "app/Session.h"

int main() {
  using namespace velquin::preview;
  platform::UseUtf8Console();
  try {
    const RunPlan plan = ParseCommandLine(platform::Utf8Arguments());
    if (plan.help) {
      std::printf("%s%s", plan.helpText.c_str(), plan.version ? "" : InfoTypesHelp(plan).c_str());
      return kExitOk;
    }
    return RunSession(plan);
  } catch (...) {
    return ExitForCurrentError();
  }
}
