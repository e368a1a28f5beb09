// What the loader test module adds to the module's loader source: no class,
// and two exported hooks that reach the loader and its instance handle.
#include "plugin/ModuleShell.h"
#include "plugin/VelquinClassDesc.h"

VelquinClassDesc* GetVelquinDesc() { return nullptr; }

extern "C" const MCHAR* TestGetResourceString(int id) { return GetResourceString(id); }

// Replaces the stored handle and returns the one it held.
extern "C" HINSTANCE TestSetInstanceHandle(HINSTANCE handle) {
  HINSTANCE old = hInstance;
  hInstance = handle;
  return old;
}
