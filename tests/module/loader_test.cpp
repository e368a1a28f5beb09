// The module's string loader, built into a small test module with a string
// table of its own (ids 1, 2 and a 300-character string 30; no 29).
#include <gtest/gtest.h>

#include <atomic>
#include <cwchar>
#include <string>
#include <thread>
#include <vector>

#include "VelquinModule.h"
#include "module_fixture.h"

namespace velquin_test {
namespace {

// Owns one load of the test DLL for the length of a test. If the DLL or one of its exports is
// missing, the matching pointer stays null and ready() is false. load() and setHandle() call
// through those pointers unchecked, so ready() has to be tested first.
class LoaderModule {
 public:
  LoaderModule() : module_(LoadLibraryW((binDir() + L"velquin_loader_testmod.dll").c_str())) {
    if (module_ != nullptr) {
      load_ = reinterpret_cast<LoadFn>(reinterpret_cast<void*>(GetProcAddress(module_, "TestGetResourceString")));
      setHandle_ =
          reinterpret_cast<SetHandleFn>(reinterpret_cast<void*>(GetProcAddress(module_, "TestSetInstanceHandle")));
    }
  }
  ~LoaderModule() {
    if (module_ != nullptr) FreeLibrary(module_);
  }
  bool ready() const { return load_ != nullptr && setHandle_ != nullptr; }
  const MCHAR* load(int id) { return load_(id); }
  HINSTANCE setHandle(HINSTANCE h) { return setHandle_(h); }
  HMODULE handle() const { return module_; }

 private:
  typedef const MCHAR* (*LoadFn)(int);
  typedef HINSTANCE (*SetHandleFn)(HINSTANCE);
  HMODULE module_;
  LoadFn load_ = nullptr;
  SetHandleFn setHandle_ = nullptr;
};

class StringLoader : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes gtest skip the test body, so no test calls through a null hook.
  void SetUp() override { ASSERT_TRUE(module.ready()) << "velquin_loader_testmod.dll missing or incomplete"; }
  LoaderModule module;
};

TEST_F(StringLoader, StoresTheModuleHandleOnAttach) {
  // The hook can only swap, so the stored handle is read by putting null in and then restoring
  // what came out.
  HINSTANCE stored = module.setHandle(nullptr);
  module.setHandle(stored);
  EXPECT_EQ(stored, module.handle());
}

TEST_F(StringLoader, GivesNullBeforeTheHandleIsStored) {
  HINSTANCE stored = module.setHandle(nullptr);
  const MCHAR* text = module.load(1);
  // The handle goes back before anything is checked, and the load that follows shows that the
  // loader recovers once it has a handle again.
  module.setHandle(stored);
  EXPECT_EQ(text, nullptr);
  EXPECT_STREQ(module.load(1), L"first text");
}

TEST_F(StringLoader, GivesNullForAStringTheTableLacks) {
  // String tables are stored in blocks of 16 ids. Here 0 shares a block with 1 and 2, and 29 and
  // 31 share one with 30, so each of these is a gap inside a block that exists.
  for (int id : {29, 0, 31}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(module.load(id), nullptr);
  }
}

TEST_F(StringLoader, EveryLoadOverwritesTheOneBuffer) {
  const MCHAR* first = module.load(1);
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(first, L"first text");
  const MCHAR* second = module.load(2);
  // Both loads return the same address, so the pointer from the first now shows the second text.
  // Callers must use or copy a text before the next load on their thread.
  EXPECT_EQ(second, first);
  EXPECT_STREQ(first, L"second text");
}

TEST_F(StringLoader, CutsALongStringAt255Characters) {
  std::wstring full;
  // The letters cycle through the alphabet, so a shifted or misplaced cut shows up: the last
  // character kept, index 254, is 'u' (254 % 26 = 20).
  for (int i = 0; i < 300; ++i) full += static_cast<wchar_t>(L'a' + i % 26);
  const MCHAR* text = module.load(30);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::wstring(text), full.substr(0, 255));
}

TEST_F(StringLoader, ServesSeveralThreadsAtOnce) {
  // Every thread alternates between two ids and checks each text before its
  // next load; a buffer shared across threads would hand out the other one.
  constexpr int kThreads = 4;
  constexpr int kCalls = 20000;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t, &wrong] {
      for (int i = 0; i < kCalls; ++i) {
        // Adding t puts neighbouring threads on opposite ids at the same step: thread 0 starts
        // with id 1, thread 1 with id 2.
        const bool first = (i + t) % 2 == 0;
        const MCHAR* text = module.load(first ? 1 : 2);
        if (text == nullptr || std::wcscmp(text, first ? L"first text" : L"second text") != 0) ++wrong;
      }
    });
  }
  // All workers must finish before the count is read and before the fixture unloads the DLL they
  // are calling into.
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0) << "of " << kThreads * kCalls << " loads";
}

}  // namespace
}  // namespace velquin_test
