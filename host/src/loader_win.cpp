// The plug-in loader: a module is known to the host only through its five
// entry points, resolved by name.
#include "hostsdk/loader.h"

#include "hostsdk/files.h"

#include <cwchar>
#include <string>

namespace {

std::wstring quoted(const MCHAR* path) { return L"\"" + std::wstring(path) + L"\""; }

std::wstring hex32(ULONG v) {
  wchar_t buf[16];
  // "0x", eight digits and the terminator take 11 of the 16 characters.
  std::swprintf(buf, sizeof buf / sizeof buf[0], L"0x%08lX", static_cast<unsigned long>(v));
  return buf;
}

template <class Fn>
bool resolve(HMODULE module, const char* name, Fn& fn) {
  FARPROC proc = GetProcAddress(module, name);
  if (!proc) return false;
  // The type comes from the variable passed in. Nothing checks it against the module's function,
  // so the member's declaration must match the export. A missing name leaves fn unchanged.
  fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(proc));
  return true;
}

}  // namespace

std::unique_ptr<PluginModule> PluginModule::Load(const MCHAR* path, MSTR& error) {
  // Emptied first, so text left over from an earlier call is not mistaken for this one's. Each
  // null return below sets a message.
  error = L"";
  if (!path || !*path) {
    error = L"No plug-in module path given";
    return nullptr;
  }
  const std::wstring where = L"Plug-in module \"" + std::wstring(path) + L"\"";
  const DWORD attributes = GetFileAttributesW(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    error = where + L" not found: " + SystemErrorText(GetLastError(), quoted(path));
    return nullptr;
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    error = where + L" is a folder, not a module";
    return nullptr;
  }

  // No system error boxes: a module that cannot load is reported here.
  DWORD oldMode = 0;
  SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &oldMode);
  HMODULE module = LoadLibraryW(path);
  // Fetched before the error mode is put back, since that call could overwrite the code.
  const DWORD loadError = GetLastError();
  SetThreadErrorMode(oldMode, nullptr);
  if (!module) {
    error = where + L" cannot be loaded: " + SystemErrorText(loadError, quoted(path));
    return nullptr;
  }

  // Owned from here on, so that each early return unloads the module through the destructor.
  std::unique_ptr<PluginModule> plugin(new PluginModule());
  plugin->module_ = module;
  const struct {
    const char* name;
    bool found;
  } entries[] = {
      {"LibDescription", resolve(module, "LibDescription", plugin->description_)},
      {"LibNumberClasses", resolve(module, "LibNumberClasses", plugin->numberClasses_)},
      {"LibClassDesc", resolve(module, "LibClassDesc", plugin->classDesc_)},
      {"LibVersion", resolve(module, "LibVersion", plugin->version_)},
      {"CanAutoDefer", resolve(module, "CanAutoDefer", plugin->canAutoDefer_)},
  };
  // All five names have been looked up by now; the first missing one in the table's order is
  // reported. Copying char by char into a wide string works because the names are plain ASCII.
  for (const auto& entry : entries) {
    if (!entry.found) {
      const std::string name(entry.name);
      error = where + L" has no entry point \"" + std::wstring(name.begin(), name.end()) + L"\"";
      // Nothing was added to the class directory yet; the destructor only unloads.
      plugin->numberClasses_ = nullptr;
      return nullptr;
    }
  }

  // Checked before any class description is requested, so a module with another version adds
  // nothing to the directory.
  const ULONG version = plugin->version_();
  if (version != HOST_SDK_VERSION) {
    error = where + L" was built for SDK version " + hex32(version) + L"; this host speaks version " +
            hex32(HOST_SDK_VERSION);
    // With this pointer null, NumClasses() returns 0 and the destructor has no classes to remove.
    plugin->numberClasses_ = nullptr;
    return nullptr;
  }

  for (int i = 0; i < plugin->NumClasses(); ++i) {
    // An index for which the module returns null is passed over, here and in the searches below.
    if (ClassDesc* cd = plugin->classDesc_(i)) ClassDirectory::Instance().Add(cd);
  }
  return plugin;
}

PluginModule::~PluginModule() {
  // The classes leave the directory before the module is unloaded; afterwards their code and data
  // would be gone while the directory still pointed to them.
  for (int i = 0; i < NumClasses(); ++i) {
    if (ClassDesc* cd = classDesc_(i)) ClassDirectory::Instance().Remove(cd);
  }
  if (module_) FreeLibrary(module_);
}

const MCHAR* PluginModule::Description() { return description_ ? description_() : nullptr; }

ULONG PluginModule::Version() { return version_ ? version_() : 0; }

ULONG PluginModule::CanAutoDefer() { return canAutoDefer_ ? canAutoDefer_() : 0; }

// Gives 0 when either entry point is unset, so loops over it need no check of classDesc_. A
// negative count from the module is treated as none.
int PluginModule::NumClasses() {
  if (!numberClasses_ || !classDesc_) return 0;
  const int n = numberClasses_();
  return n < 0 ? 0 : n;
}

ClassDesc* PluginModule::GetClassDesc(int i) { return classDesc_ ? classDesc_(i) : nullptr; }

// Both ids must match, and the first hit in the module's order is returned.
ClassDesc* PluginModule::FindClass(SClass_ID sid, const Class_ID& cid) {
  for (int i = 0; i < NumClasses(); ++i) {
    ClassDesc* cd = classDesc_(i);
    if (cd && cd->SuperClassID() == sid && cd->ClassID() == cid) return cd;
  }
  return nullptr;
}

// The comparison is case-sensitive. Classes without an internal name cannot be found this way.
ClassDesc* PluginModule::FindClass(const MCHAR* internalName) {
  if (!internalName) return nullptr;
  for (int i = 0; i < NumClasses(); ++i) {
    ClassDesc* cd = classDesc_(i);
    const MCHAR* name = cd ? cd->InternalName() : nullptr;
    if (name && std::wcscmp(name, internalName) == 0) return cd;
  }
  return nullptr;
}
