// The module shell of a native build: no module file, so no instance handle,
// no entry points and no dialogs; strings come from the string table itself.
#include "hostsdk/strings.h"
#include "params/VelquinStrings.h"
#include "plugin/ModuleShell.h"
#include "plugin/UiHooks.h"

HINSTANCE hInstance = nullptr;

const MCHAR* GetResourceString(int id) {
  // The texts are constants: every caller on every thread gets its own
  // unchanging pointer.
#define VELQUIN_NATIVE_STRING(sid, text) \
  case sid:                              \
    return L"" text;
  switch (id) {
    VELQUIN_STRING_TABLE(VELQUIN_NATIVE_STRING)
    default:
      return nullptr;
  }
#undef VELQUIN_NATIVE_STRING
}

ParamMap2UserDlgProc* GetVelquinDlgProc() { return nullptr; }

void AddAboutRollup(IMtlParams& imp) { (void)imp; }
