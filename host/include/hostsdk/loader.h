// The host's plug-in loader: loads a module, resolves its five entry points
// by name, refuses a module built for another SDK version, and lists and
// finds its classes. Windows only.
#pragma once

#include <memory>

#include "hostsdk/classdesc.h"
#include "hostsdk/plugapi.h"
#include "hostsdk/strings.h"

class HOSTSDK_API PluginModule {
 public:
  // Loads the module at path. On failure returns null and sets error to one
  // clear line (missing file, missing entry point, version mismatch naming
  // both versions). Its classes are added to the class directory.
  static std::unique_ptr<PluginModule> Load(const MCHAR* path, MSTR& error);
  // Removes the module's classes from the class directory and unloads it.
  ~PluginModule();
  PluginModule(const PluginModule&) = delete;
  PluginModule& operator=(const PluginModule&) = delete;

  HINSTANCE Handle() const { return module_; }
  const MCHAR* Description();
  ULONG Version();
  ULONG CanAutoDefer();
  int NumClasses();
  ClassDesc* GetClassDesc(int i);
  ClassDesc* FindClass(SClass_ID sid, const Class_ID& cid);
  ClassDesc* FindClass(const MCHAR* internalName);

 private:
  PluginModule() = default;
  HINSTANCE module_ = nullptr;
  LibDescriptionFn description_ = nullptr;
  LibNumberClassesFn numberClasses_ = nullptr;
  LibClassDescFn classDesc_ = nullptr;
  LibVersionFn version_ = nullptr;
  CanAutoDeferFn canAutoDefer_ = nullptr;
};
