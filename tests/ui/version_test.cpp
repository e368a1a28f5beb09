// The version block: the fixed part, the one string block with its seven
// entries in order, and the translation pair, read through the version API
// and as stored.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "resource_module.h"
#include "version_block.h"

namespace velquin_test {
namespace {

struct VersionEntry {
  const wchar_t* key;
  const wchar_t* value;
};

// Listed in stored order: one test looks the entries up by key, another compares them by index.
// Values must match exactly, including the trailing space in "TECH: ".
const VersionEntry kEntries[] = {
    {L"Comments", L"TECH: "},
    {L"FileDescription", L"Shade the surface according to various surface properties."},
    {L"FileVersion", L"3.0.0.0"},
    {L"InternalName", L"Velquin"},
    {L"OriginalFilename", L"Velquin.dlt"},
    {L"ProductName", L"3D Host Application"},
    {L"ProductVersion", L"3.0.0.0"},
};

// The module's version data as GetFileVersionInfoW gives it.
class VersionInfo : public testing::Test {
 protected:
  // Runs anew before each test of the fixture, and a fatal failure here skips that test's body.
  // The path comes from the loaded module, so a file chosen through the environment is the one
  // examined.
  void SetUp() override {
    const std::wstring path = resourceModulePath();
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
    ASSERT_GT(size, 0u) << "no version information";
    data_.resize(size);
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, data_.data()));
  }

  // The value at a query path, or null.
  const void* query(const std::wstring& path, UINT* length = nullptr) {
    // The pointer handed back leads into data_, so it is good only while that buffer is neither
    // resized nor destroyed. A missing path gives null without failing the test, which lets a test
    // check for absence.
    void* value = nullptr;
    UINT size = 0;
    if (!VerQueryValueW(data_.data(), path.c_str(), &value, &size)) {
      return nullptr;
    }
    if (length) {
      *length = size;
    }
    return value;
  }

  std::vector<uint8_t> data_;
};

TEST_F(VersionInfo, FixedPartHoldsEveryField) {
  UINT length = 0;
  const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(query(L"\\", &length));
  ASSERT_NE(fixed, nullptr);
  // Checked before the fields are read, so that a shorter block is not read past its end.
  ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
  struct Field {
    const char* name;
    DWORD actual;
    DWORD expected;
  };
  // Versions pack two numbers into each DWORD: 0x00030000 is 3 in the high word and 0 in the low
  // one, and with a zero second half that makes 3.0.0.0.
  const Field fields[] = {
      {"signature", fixed->dwSignature, 0xFEEF04BDu},
      {"structure version", fixed->dwStrucVersion, 0x00010000u},
      {"file version high", fixed->dwFileVersionMS, 0x00030000u},
      {"file version low", fixed->dwFileVersionLS, 0u},
      {"product version high", fixed->dwProductVersionMS, 0x00030000u},
      {"product version low", fixed->dwProductVersionLS, 0u},
      {"flags mask", fixed->dwFileFlagsMask, 0x3Fu},
      {"flags", fixed->dwFileFlags, 0u},
      {"operating system", fixed->dwFileOS, static_cast<DWORD>(VOS_NT_WINDOWS32)},
      {"file type", fixed->dwFileType, static_cast<DWORD>(VFT_DLL)},
      {"file subtype", fixed->dwFileSubtype, 0u},
      {"file date high", fixed->dwFileDateMS, 0u},
      {"file date low", fixed->dwFileDateLS, 0u},
  };
  for (const Field& f : fields) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(f.actual, f.expected);
  }
}

TEST_F(VersionInfo, StringEntriesQueryToTheirValues) {
  for (const VersionEntry& entry : kEntries) {
    SCOPED_TRACE(testing::Message() << "key " << testing::PrintToString(std::wstring(entry.key)));
    // The block is named by language and code page in hex, 0409 and 04B0, the same pair that the
    // translation entry holds.
    const auto* value = static_cast<const wchar_t*>(
        query(std::wstring(L"\\StringFileInfo\\040904B0\\") + entry.key));
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(std::wstring(value), entry.value);
  }
}

// Null would also come back if the whole string block were missing.
// StringEntriesQueryToTheirValues rules that out, as it finds its entries under the same path.
TEST_F(VersionInfo, HasNoCompanyOrCopyrightEntry) {
  for (const wchar_t* key : {L"CompanyName", L"LegalCopyright", L"LegalTrademarks", L"PrivateBuild", L"SpecialBuild"}) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(key)));
    EXPECT_EQ(query(std::wstring(L"\\StringFileInfo\\040904B0\\") + key), nullptr);
  }
}

TEST_F(VersionInfo, TranslationIsTheSinglePairEnglishUnicode) {
  UINT length = 0;
  const auto* pairs = static_cast<const WORD*>(query(L"\\VarFileInfo\\Translation", &length));
  ASSERT_NE(pairs, nullptr);
  // One pair is two WORDs, 4 bytes; a second translation would make it 8.
  ASSERT_EQ(length, 4u);
  EXPECT_EQ(pairs[0], 0x0409);
  EXPECT_EQ(pairs[1], 0x04B0);
}

// Parses the stored bytes because the version API answers one path at a time and so shows neither
// the order of the entries nor an unexpected extra one.
TEST(VersionResource, StoresOneStringBlockWithSevenEntriesInOrder) {
  VersionNode root;
  std::string error;
  ASSERT_TRUE(parseVersionBlock(resourceBytes(RT_VERSION, 1), root, error)) << error;
  EXPECT_EQ(root.key, L"VS_VERSION_INFO");
  // The root's value is the fixed part, 13 DWORDs or 52 bytes.
  EXPECT_EQ(root.value.size(), sizeof(VS_FIXEDFILEINFO));

  std::vector<std::wstring> topKeys;
  for (const VersionNode& c : root.children) {
    topKeys.push_back(c.key);
  }
  EXPECT_EQ(topKeys, (std::vector<std::wstring>{L"StringFileInfo", L"VarFileInfo"}));

  const VersionNode* strings = root.child(L"StringFileInfo");
  ASSERT_NE(strings, nullptr);
  // A second language would appear as another child here. The check also has to pass before
  // children[0] is used.
  ASSERT_EQ(strings->children.size(), 1u);
  const VersionNode& block = strings->children[0];
  EXPECT_EQ(block.key, L"040904B0");
  // An entry too many fails here, and equal sizes keep the index below within both lists.
  ASSERT_EQ(block.children.size(), std::size(kEntries));
  for (size_t i = 0; i < std::size(kEntries); ++i) {
    SCOPED_TRACE(testing::Message() << "entry " << i);
    EXPECT_EQ(block.children[i].key, kEntries[i].key);
    // The type also decides how the parser counts: for 1 it takes the stored value length as
    // characters, not bytes.
    EXPECT_EQ(block.children[i].type, 1) << "a text value";
    EXPECT_EQ(block.children[i].text(), kEntries[i].value);
  }

  const VersionNode* vars = root.child(L"VarFileInfo");
  ASSERT_NE(vars, nullptr);
  ASSERT_EQ(vars->children.size(), 1u);
  EXPECT_EQ(vars->children[0].key, L"Translation");
  // The same pair as it lies in the file, low byte first: 09 04 is 0x0409 and B0 04 is 0x04B0.
  EXPECT_EQ(vars->children[0].value, (std::vector<uint8_t>{0x09, 0x04, 0xB0, 0x04}));
}

}  // namespace
}  // namespace velquin_test
