// In the Windows build the subject is Velquin.dlt's texture, loaded once
// per process from beside the test program through the host's loader.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "hostsdk/loader.h"
#include "support/Subject.h"

namespace reltest {

namespace {

constexpr Class_ID kVelquinClassID(0x2b3d38d2, 0x5cd7152f);

std::wstring programDir() {
  wchar_t path[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  const std::wstring p(path, n);
  return p.substr(0, p.find_last_of(L"\\/") + 1);
}

ClassDesc& velquinClass() {
  static std::unique_ptr<PluginModule> module = [] {
    MSTR error;
    std::unique_ptr<PluginModule> m = PluginModule::Load((programDir() + L"Velquin.dlt").c_str(), error);
    if (!m) {
      std::fwprintf(stderr, L"Velquin.dlt did not load: %ls\n", error.data());
      std::abort();
    }
    return m;
  }();
  ClassDesc* cd = module->FindClass(TEXMAP_CLASS_ID, kVelquinClassID);
  if (!cd) {
    std::fwprintf(stderr, L"Velquin.dlt has no texture class (0x2b3d38d2, 0x5cd7152f)\n");
    std::abort();
  }
  return *cd;
}

}  // namespace

void PrepareSubject() { (void)velquinClass(); }

Texmap* NewSubject() {
  // Create hands out the object as its first base, Animatable.
  return dynamic_cast<Texmap*>(static_cast<Animatable*>(velquinClass().Create(FALSE)));
}

bool IsSubject(Animatable* obj) {
  return obj && obj->SuperClassID() == TEXMAP_CLASS_ID && obj->ClassID() == kVelquinClassID &&
         dynamic_cast<Texmap*>(obj) != nullptr;
}

const MCHAR* SubjectInterfaceName() { return L"IVelquin"; }

}  // namespace reltest
