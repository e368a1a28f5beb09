// Access to the resources of the module under test: a DLL built from
// ui/Velquin.rc, loaded once per process. VELQUIN_RESOURCE_MODULE in the
// environment names another file to read instead (for example Velquin.dlt).
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace velquin_test {

// English (United States), the one language of the module's resources.
constexpr WORD kLangEnUs = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);

HMODULE resourceModule();
std::wstring resourceModulePath();

// The raw bytes of resource (type, id) in language 1033; empty when absent.
std::vector<uint8_t> resourceBytes(LPCWSTR type, WORD id);
bool hasResource(LPCWSTR type, WORD id);

// One resource of the module, named by numbers (type, id, language).
struct ResourceKey {
  WORD type;
  WORD id;
  WORD language;
  bool operator<(const ResourceKey& o) const;
  bool operator==(const ResourceKey& o) const;
};

// Every resource the module holds, in the order the system enumerates them;
// a resource named by a string instead of a number reads as id 0.
std::vector<ResourceKey> allResources();

}  // namespace velquin_test
