/*
 * Loads the module once and answers every question about its resources from that one handle.
 * Single lookups ask for a type, a number and language 1033. The full listing runs through nested
 * callbacks, from types to names to languages, and the innermost one adds a key to a vector whose
 * address is handed down as the callback parameter.
 */
#include "resource_module.h"

#include <cstdlib>
#include <stdexcept>

namespace velquin_test {

namespace {

// A variable that is set but empty counts as unset.
std::wstring moduleName() {
  if (const wchar_t* name = _wgetenv(L"VELQUIN_RESOURCE_MODULE"); name && *name) {
    return name;
  }
  return L"velquin_ui_resources.dll";
}

}  // namespace

HMODULE resourceModule() {
  // Runs on the first call only. If loading throws, the static stays uninitialised and the next
  // call tries again. The handle is never freed, so pointers into the module stay usable.
  static const HMODULE module = [] {
    HMODULE m = LoadLibraryW(moduleName().c_str());
    if (!m) {
      throw std::runtime_error("cannot load the resource module");
    }
    return m;
  }();
  return module;
}

std::wstring resourceModulePath() {
  std::wstring path(MAX_PATH, L'\0');
  // The returned length leaves out the terminating zero, so the resize cuts the buffer to the bare
  // path, or to nothing when the call fails.
  DWORD n = GetModuleFileNameW(resourceModule(), path.data(), static_cast<DWORD>(path.size()));
  path.resize(n);
  return path;
}

bool hasResource(LPCWSTR type, WORD id) {
  return FindResourceExW(resourceModule(), type, MAKEINTRESOURCEW(id), kLangEnUs) != nullptr;
}

bool ResourceKey::operator<(const ResourceKey& o) const {
  if (type != o.type) return type < o.type;
  if (id != o.id) return id < o.id;
  return language < o.language;
}

bool ResourceKey::operator==(const ResourceKey& o) const {
  return type == o.type && id == o.id && language == o.language;
}

namespace {

WORD numberOf(LPCWSTR name) { return IS_INTRESOURCE(name) ? static_cast<WORD>(reinterpret_cast<ULONG_PTR>(name)) : 0; }

BOOL CALLBACK addLanguage(HMODULE, LPCWSTR type, LPCWSTR name, WORD language, LONG_PTR out) {
  reinterpret_cast<std::vector<ResourceKey>*>(out)->push_back({numberOf(type), numberOf(name), language});
  // TRUE continues the enumeration; FALSE would end it early and shorten the list.
  return TRUE;
}

BOOL CALLBACK addName(HMODULE module, LPCWSTR type, LPWSTR name, LONG_PTR out) {
  EnumResourceLanguagesW(module, type, name, addLanguage, out);
  return TRUE;
}

BOOL CALLBACK addType(HMODULE module, LPWSTR type, LONG_PTR out) {
  EnumResourceNamesW(module, type, addName, out);
  return TRUE;
}

}  // namespace

std::vector<ResourceKey> allResources() {
  std::vector<ResourceKey> keys;
  // Passing the address of a local is sound because the callbacks run before this call returns.
  EnumResourceTypesW(resourceModule(), addType, reinterpret_cast<LONG_PTR>(&keys));
  return keys;
}

std::vector<uint8_t> resourceBytes(LPCWSTR type, WORD id) {
  HMODULE module = resourceModule();
  HRSRC info = FindResourceExW(module, type, MAKEINTRESOURCEW(id), kLangEnUs);
  if (!info) {
    return {};
  }
  HGLOBAL handle = LoadResource(module, info);
  const auto* data = static_cast<const uint8_t*>(LockResource(handle));
  if (!data) {
    return {};
  }
  return std::vector<uint8_t>(data, data + SizeofResource(module, info));
}

}  // namespace velquin_test
