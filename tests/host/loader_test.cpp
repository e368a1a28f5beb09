// The plug-in loader against modules built for the purpose: a good one, one
// built for another SDK version, one missing an entry point, and files that
// are no module at all.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "hostsdk/loader.h"
#include "params_testkit.h"

namespace {

// The folder of the test program, where the test modules are built.
std::wstring besideTheTests(const std::wstring& file) {
  // With a null module handle, GetModuleFileNameW gives the full path of the running test program,
  // and n is its length without the terminator. Erasing from one past the last separator keeps
  // that separator, so file can be appended directly. An empty file yields the folder with its
  // trailing separator, which the folder row of the refusal test relies on.
  wchar_t path[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring dir(path, n);
  dir.erase(dir.find_last_of(L"\\/") + 1);
  return dir + file;
}

// These pairs must stay equal to the ids in loader_module.cpp, where both classes share the first
// half 0x10ade401 and differ in the second, 1 or 2.
const Class_ID kFirst(0x10ade401, 1);
const Class_ID kSecond(0x10ade401, 2);

TEST(PluginLoader, GoodModuleIsLoadedAndItsClassesListed) {
  const std::wstring path = besideTheTests(L"host_test_plugin_good.dlt");
  MSTR error;
  std::unique_ptr<PluginModule> module = PluginModule::Load(path.c_str(), error);
  ASSERT_NE(module, nullptr) << PBArgReader::Narrow(error.data());
  EXPECT_EQ(error, L"");
  EXPECT_NE(module->Handle(), nullptr);
  EXPECT_STREQ(module->Description(), L"Loader test module");
  EXPECT_EQ(module->Version(), HOST_SDK_VERSION);
  EXPECT_EQ(module->CanAutoDefer(), 1u);
  ASSERT_EQ(module->NumClasses(), 2);
  // The module hands out descriptors for indexes 0 and 1 only, so 2 is the first index past the
  // end and -1 the last before the start. Both must give null.
  EXPECT_EQ(module->GetClassDesc(2), nullptr);
  EXPECT_EQ(module->GetClassDesc(-1), nullptr);
  ClassDesc* first = module->GetClassDesc(0);
  ClassDesc* second = module->GetClassDesc(1);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);

  // A class is found by its super class id and class id together. The third row has a right class
  // id under a wrong super class, the fourth a right super class with a second half, 3, that the
  // module does not use.
  const struct {
    const char* label;
    SClass_ID sid;
    Class_ID cid;
    ClassDesc* expected;
  } byId[] = {
      {"first", TEXMAP_CLASS_ID, kFirst, first},
      {"second", TEXMAP_CLASS_ID, kSecond, second},
      {"right class id, wrong super class", 0x82, kFirst, nullptr},
      {"unknown class id", TEXMAP_CLASS_ID, Class_ID(0x10ade401, 3), nullptr},
  };
  for (const auto& row : byId) {
    SCOPED_TRACE(row.label);
    EXPECT_EQ(module->FindClass(row.sid, row.cid), row.expected);
    // The directory must return the very same descriptor pointer as the module, which shows that
    // loading also listed the classes.
    EXPECT_EQ(ClassDirectory::Instance().Find(row.sid, row.cid), row.expected);
  }
  // Names are compared with case, so the lower-case spelling finds nothing.
  const struct {
    const MCHAR* name;
    ClassDesc* expected;
  } byName[] = {
      {L"LoaderTestFirst", first}, {L"LoaderTestSecond", second}, {L"loadertestfirst", nullptr}, {nullptr, nullptr}};
  for (const auto& row : byName) {
    SCOPED_TRACE(row.name ? PBArgReader::Narrow(row.name) : "(null)");
    EXPECT_EQ(module->FindClass(row.name), row.expected);
    // The null name is tried on the module alone; the directory is asked only for real names.
    if (row.name) {
      EXPECT_EQ(ClassDirectory::Instance().FindByInternalName(row.name), row.expected);
    }
  }

  // The descriptors are static objects inside the module, so first and second dangle from here on.
  // Their directory entries have to go with the module, or a later lookup would return pointers
  // into unloaded memory.
  module.reset();
  EXPECT_EQ(ClassDirectory::Instance().Find(TEXMAP_CLASS_ID, kFirst), nullptr);
  EXPECT_EQ(ClassDirectory::Instance().Find(TEXMAP_CLASS_ID, kSecond), nullptr);
  EXPECT_EQ(GetModuleHandleW(path.c_str()), nullptr) << "the module is unloaded";
}

// The module's ClassName() returns GetRsrcString(2), so the first check already goes through the
// string table.
TEST(PluginLoader, ClassStringsComeFromTheModulesStringTable) {
  MSTR error;
  auto module = PluginModule::Load(besideTheTests(L"host_test_plugin_good.dlt").c_str(), error);
  ASSERT_NE(module, nullptr) << PBArgReader::Narrow(error.data());
  ClassDesc* cd = module->GetClassDesc(0);
  EXPECT_STREQ(cd->ClassName(), L"Loader test class");
  const MCHAR* one = cd->GetRsrcString(1);
  ASSERT_NE(one, nullptr);
  EXPECT_STREQ(one, L"Loader test module");
  // The pointer one is kept across this second load on purpose. Since the buffer is shared, one
  // then reads as string 2, and a caller who needs a string for longer must copy it.
  const MCHAR* two = cd->GetRsrcString(2);
  EXPECT_EQ(two, one) << "one buffer per descriptor, reused by every load";
  EXPECT_STREQ(one, L"Loader test class");
  EXPECT_EQ(cd->GetRsrcString(99), nullptr);
}

TEST(PluginLoader, BadModulesAreRefusedWithOneClearLine) {
  const std::wstring notAModule = besideTheTests(L"host_test_not_a_module.dlt");
  if (FILE* f = _wfopen(notAModule.c_str(), L"wb")) {
    std::fputs("this is text, not a module\n", f);
    std::fclose(f);
  }
  // The empty file name leaves a trailing separator, which the folder row cuts off with substr so
  // that the path names the folder itself.
  const std::wstring folder = besideTheTests(L"");
  // Each row gives a path and the pieces of text its error must contain. The module for another
  // SDK reports HOST_SDK_VERSION less 0x100, so its message shows 0x65903F00 beside the expected
  // 0x65904000.
  const struct {
    const char* label;
    std::wstring path;
    std::vector<std::wstring> mentions;
  } rows[] = {
      {"built for another SDK version", besideTheTests(L"host_test_plugin_oldsdk.dlt"),
       {L"host_test_plugin_oldsdk.dlt", L"0x65903F00", L"0x65904000"}},
      {"missing an entry point", besideTheTests(L"host_test_plugin_noentry.dlt"),
       {L"host_test_plugin_noentry.dlt", L"no entry point \"CanAutoDefer\""}},
      {"missing file", besideTheTests(L"host_test_no_such_module.dlt"),
       {L"host_test_no_such_module.dlt", L"not found"}},
      {"not a module", notAModule, {L"host_test_not_a_module.dlt", L"cannot be loaded"}},
      {"a folder", folder.substr(0, folder.size() - 1), {L"is a folder"}},
      {"no path", L"", {L"No plug-in module path"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    // The count is taken anew for each row, so the comparison below covers this one load and does
    // not depend on which classes were listed before.
    const int classesBefore = ClassDirectory::Instance().Count();
    MSTR error;
    std::unique_ptr<PluginModule> module = PluginModule::Load(row.path.c_str(), error);
    EXPECT_EQ(module, nullptr);
    const std::wstring message = error.str();
    for (const std::wstring& m : row.mentions) {
      EXPECT_NE(message.find(m), std::wstring::npos) << PBArgReader::Narrow(message.c_str());
    }
    EXPECT_EQ(message.find(L'\n'), std::wstring::npos) << "one line";
    EXPECT_EQ(ClassDirectory::Instance().Count(), classesBefore) << "no class of a refused module is listed";
    if (!row.path.empty()) {
      EXPECT_EQ(GetModuleHandleW(row.path.c_str()), nullptr) << "a refused module is unloaded";
    }
  }
  // A null path gets its own check because the rows hold std::wstring, which cannot carry a null
  // pointer.
  MSTR error;
  EXPECT_EQ(PluginModule::Load(nullptr, error), nullptr);
  EXPECT_NE(error, L"");
  DeleteFileW(notAModule.c_str());
}

}  // namespace
