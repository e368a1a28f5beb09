// A small plug-in module for the loader tests: the five entry points and two
// classes. Built three times: as it should be, for another SDK version, and
// without CanAutoDefer.
#include "hostsdk/classdesc.h"
#include "hostsdk/plugapi.h"

namespace {

HINSTANCE moduleHandle = nullptr;

class TestPluginClass : public ClassDesc2 {
 public:
  TestPluginClass(ULONG idB, const MCHAR* name) : id_(0x10ade401, idB), name_(name) {}
  int IsPublic() override { return 1; }
  void* Create(BOOL loading) override {
    (void)loading;
    return nullptr;
  }
  const MCHAR* ClassName() override { return GetRsrcString(2); }
  const MCHAR* NonLocalizedClassName() override { return name_; }
  const MCHAR* InternalName() override { return name_; }
  SClass_ID SuperClassID() override { return TEXMAP_CLASS_ID; }
  Class_ID ClassID() override { return id_; }
  const MCHAR* Category() override { return TEXMAP_CAT_3D; }
  HINSTANCE HInstance() override { return moduleHandle; }

 private:
  Class_ID id_;
  const MCHAR* name_;
};

TestPluginClass firstClass(1, L"LoaderTestFirst");
TestPluginClass secondClass(2, L"LoaderTestSecond");

}  // namespace

BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) moduleHandle = module;
  return TRUE;
}

extern "C" {

__declspec(dllexport) const MCHAR* LibDescription() { return L"Loader test module"; }

__declspec(dllexport) int LibNumberClasses() { return 2; }

__declspec(dllexport) ClassDesc* LibClassDesc(int i) {
  switch (i) {
    case 0: return &firstClass;
    case 1: return &secondClass;
    default: return nullptr;
  }
}

#ifdef TEST_PLUGIN_OTHER_SDK
// The interface number of the release before.
__declspec(dllexport) ULONG LibVersion() { return HOST_SDK_VERSION - (1u << 8); }
#else
__declspec(dllexport) ULONG LibVersion() { return HOST_SDK_VERSION; }
#endif

#ifndef TEST_PLUGIN_WITHOUT_CAN_AUTO_DEFER
__declspec(dllexport) ULONG CanAutoDefer() { return 1; }
#endif

}  // extern "C"
