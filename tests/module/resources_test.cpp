// The resources as linked into Velquin.dlt, read back with Win32. The full
// tables (every text, every version field, the dialogs) are checked by the
// user-interface tests on the resource script itself; these check that the
// module carries them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VelquinModule.h"
#include "module_fixture.h"

namespace velquin_test {
namespace {

constexpr WORD kEnUs = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);

// With a buffer size of 0, LoadStringW writes a pointer to the resource text itself into the
// buffer argument and returns its length. That text need not end in a null, so the copy relies on
// the length. A missing id returns 0 and gives an empty string.
std::wstring loadString(UINT id) {
  const wchar_t* text = nullptr;
  int n = LoadStringW(velquinModule().Handle(), id, reinterpret_cast<LPWSTR>(&text), 0);
  return n > 0 ? std::wstring(text, static_cast<size_t>(n)) : std::wstring();
}

TEST(ModuleResources, HoldEveryStringOneTo28AndNoMore) {
  for (UINT id = 1; id <= 28; ++id) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(loadString(id).empty());
  }
  // Absent and empty strings look alike through loadString, which is why the loop above insists on
  // text for each id.
  EXPECT_TRUE(loadString(29).empty());
}

TEST(ModuleResources, StringsTheCodeReads) {
  struct Row {
    UINT id;
    const wchar_t* text;
  };
  const Row rows[] = {
      {1, L"Shade the surface according to various surface properties."},
      {2, L"Velquin"},
      {3, L"Velquin"},
      {6, L"2022.03.31"},
      {7, L"Parameters"},
      {28, L"No description available"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.id);
    EXPECT_EQ(loadString(row.id), row.text);
  }
}

class VersionBlock : public ::testing::Test {
 protected:
  // Keeps the whole version block in data. VerQueryValueW hands out pointers into that buffer, so
  // it must not be resized while a test is using one.
  void SetUp() override {
    std::wstring path = binDir() + L"Velquin.dlt";
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
    ASSERT_GT(size, 0u);
    data.resize(size);
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, data.data()));
  }
  std::wstring value(const wchar_t* key) {
    void* p = nullptr;
    UINT n = 0;
    // The key names US English (0409) and code page 1200, Unicode (04B0), the same pair the
    // translation test expects.
    std::wstring sub = std::wstring(L"\\StringFileInfo\\040904B0\\") + key;
    // A marker instead of an empty string lets a failure tell a missing key from a blank value.
    if (!VerQueryValueW(data.data(), sub.c_str(), &p, &n) || p == nullptr) return L"<absent>";
    return std::wstring(static_cast<const wchar_t*>(p));
  }
  std::vector<unsigned char> data;
};

TEST_F(VersionBlock, NamesTheModuleAndItsVersion) {
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT n = 0;
  ASSERT_TRUE(VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &n));
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00030000u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0u);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));

  EXPECT_EQ(value(L"FileDescription"), loadString(1));
  EXPECT_EQ(value(L"FileVersion"), L"3.0.0.0");
  EXPECT_EQ(value(L"InternalName"), L"Velquin");
  EXPECT_EQ(value(L"OriginalFilename"), L"Velquin.dlt");
}

TEST_F(VersionBlock, HasTheOneTranslationPair) {
  WORD* pairs = nullptr;
  UINT n = 0;
  ASSERT_TRUE(VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&pairs), &n));
  // The length is in bytes, so 4 means exactly one pair of 16-bit words and no second language.
  ASSERT_EQ(n, 4u);
  EXPECT_EQ(pairs[0], 0x0409);
  EXPECT_EQ(pairs[1], 0x04B0);
}

TEST(ModuleResources, CarryTheManifestAskingForTheCallersRights) {
  HMODULE module = velquinModule().Handle();
  // Resource type 24 is RT_MANIFEST, and id 2 is the one Windows uses for a DLL's manifest, where
  // an executable uses 1.
  HRSRC found = FindResourceExW(module, MAKEINTRESOURCEW(24), MAKEINTRESOURCEW(2), kEnUs);
  ASSERT_NE(found, nullptr);
  HGLOBAL loaded = LoadResource(module, found);
  ASSERT_NE(loaded, nullptr);
  // The manifest is raw bytes without a terminator, so its length has to come from SizeofResource.
  std::string manifest(static_cast<const char*>(LockResource(loaded)), SizeofResource(module, found));
  EXPECT_NE(manifest.find("asInvoker"), std::string::npos);
  EXPECT_NE(manifest.find("uiAccess=\"false\""), std::string::npos);
}

}  // namespace
}  // namespace velquin_test
