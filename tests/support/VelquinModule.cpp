/*
 * Loads the plug-in once through the host's loader and hands out its first class descriptor; if
 * either step fails, a test failure is reported and the process aborts, since no caller could go
 * on without them.
 */
#include "VelquinModule.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace velquin_test {

std::wstring binDir() {
  wchar_t path[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  const std::wstring p(path, n);
  // Keeps the trailing separator, so a file name can be appended directly.
  return p.substr(0, p.find_last_of(L"\\/") + 1);
}

PluginModule& velquinModule() {
  static std::unique_ptr<PluginModule> module = [] {
    MSTR error;
    std::unique_ptr<PluginModule> m = PluginModule::Load((binDir() + L"Velquin.dlt").c_str(), error);
    if (!m) {
      const std::wstring text = error.str();
      ADD_FAILURE() << "Velquin.dlt did not load: " << std::string(text.begin(), text.end());
      std::abort();
    }
    return m;
  }();
  return *module;
}

ClassDesc2& velquinDesc() {
  auto* cd = dynamic_cast<ClassDesc2*>(velquinModule().GetClassDesc(0));
  if (cd == nullptr) {
    ADD_FAILURE() << "the module's class descriptor is not a ClassDesc2";
    std::abort();
  }
  return *cd;
}

}  // namespace velquin_test
