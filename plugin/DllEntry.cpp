// The module boundary: the Windows module entry, the instance handle, the
// string loader and the five entry points through which the host finds the
// module's class. Nothing else in the module is exported.
#include "plugin/DllEntry.h"

#include "hostsdk/plugapi.h"
#include "plugin/VelquinClassDesc.h"
#include "ui/resource.h"

HINSTANCE hInstance = nullptr;

namespace {
MCHAR resourceText[256];
}

extern "C" BOOL WINAPI DllMain(HINSTANCE hinstDLL, DWORD fdwReason, LPVOID) {
  if (fdwReason == DLL_PROCESS_ATTACH) {
    hInstance = hinstDLL;
    // The module keeps no per-thread state.
    DisableThreadLibraryCalls(hInstance);
  }
  return TRUE;
}

const MCHAR* GetResourceString(int id) {
  if (hInstance == nullptr) return nullptr;
  if (LoadStringW(hInstance, static_cast<UINT>(id), resourceText, 256) == 0) return nullptr;
  return resourceText;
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
