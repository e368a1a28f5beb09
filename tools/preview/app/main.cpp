// velquin-preview: renders a scene with the Velquin texture map, loaded and
// driven the way the host does, and writes the image as PNG or EXR. The
// program lives in app/ (the plan, the modes, the session); main only
// parses and hands over.
#include <cstdio>

#include "app/AppError.h"
#include "app/Batch.h"
#include "app/Cancel.h"
#include "app/Plan.h"
#include "app/Platform.h"
#include "app/Session.h"

#ifdef _WIN32
#include <windows.h>

// The handler is installed before main too, as soon as the system has
// loaded the program's libraries (a TLS callback runs before the C
// runtime's start-up): a Ctrl-C while the process starts would otherwise
// meet the system's default handler, which ends it with exit code 0.
namespace {
void NTAPI InstallCancelHandlerEarly(PVOID, DWORD reason, PVOID) {
  if (reason == DLL_PROCESS_ATTACH) velquin::preview::InstallCancelHandler();
}
}  // namespace
extern "C" {
extern const IMAGE_TLS_DIRECTORY _tls_used;  // keeps the program's TLS directory, which lists the callback
__attribute__((section(".CRT$XLB"), used)) const PIMAGE_TLS_CALLBACK velquinCancelHandlerEarly =
    InstallCancelHandlerEarly;
__attribute__((used)) const void* const velquinTlsDirectory = &_tls_used;
}
#endif

int main() {
  using namespace velquin::preview;
  // First of all: a Ctrl-C (or SIGTERM, SIGHUP) at any later moment is a
  // cancel, never the system's default end of the process.
  InstallCancelHandler();
  platform::UseUtf8Console();
  try {
    const RunPlan plan = ParseCommandLine(platform::Utf8Arguments());
    if (plan.help) {
      std::printf("%s%s", plan.helpText.c_str(), plan.version ? "" : InfoTypesHelp(plan).c_str());
      return kExitOk;
    }
    if (!plan.batch.empty()) return RunBatchSession(plan);
    return RunSession(plan);
  } catch (...) {
    return ExitForCurrentError();
  }
}
