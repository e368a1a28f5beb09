// The module boundary: the Windows module entry, the instance handle, the
// string loader and the five entry points through which the host finds the
// module's class. Nothing else in the module is exported, and nothing else
// of plugin/ needs Win32.
#include "hostsdk/plugapi.h"
#include "params/VelquinStrings.h"
#include "plugin/ModuleShell.h"
#include "plugin/VelquinClassDesc.h"

HINSTANCE hInstance = nullptr;

namespace {
// One buffer per thread: concurrent callers never see each other's text,
// while loads on one thread overwrite the buffer as every caller expects.
thread_local MCHAR resourceText[256];
}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE hinstDLL, DWORD fdwReason, LPVOID) {
  if (fdwReason == DLL_PROCESS_ATTACH) {
    hInstance = hinstDLL;
    // The module keeps no per-thread state that needs the thread calls.
    DisableThreadLibraryCalls(hInstance);
  }
  return TRUE;
}

const MCHAR* GetResourceString(int id) {
  if (hInstance == nullptr) return nullptr;
  MCHAR* const text = resourceText;
  if (LoadStringW(hInstance, static_cast<UINT>(id), text, 256) == 0) return nullptr;
  return text;
}

// Exported by name with ordinals 1..5 (Velquin.def).
extern "C" {

const MCHAR* LibDescription() { return GetResourceString(IDS_LIBDESCRIPTION); }

int LibNumberClasses() { return 1; }

ClassDesc* LibClassDesc(int i) { return i == 0 ? GetVelquinDesc() : nullptr; }

ULONG LibVersion() { return HOST_SDK_VERSION; }

// The host may defer loading the module until the class is needed.
ULONG CanAutoDefer() { return 1; }

}  // extern "C"
