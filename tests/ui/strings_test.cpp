// The string table read back through LoadStringW: every id, exact texts, in
// language 1033, and nothing beyond id 28.
#include <gtest/gtest.h>

#include <string>

#include "VelquinOracle.h"
#include "resource_module.h"

namespace velquin_test {
namespace {

// The text as stored, through LoadStringW's read-only pointer form (buffer
// size 0), so a text longer than any buffer would still compare whole.
std::wstring storedString(UINT id) {
  const wchar_t* text = nullptr;
  int length = LoadStringW(resourceModule(), id, reinterpret_cast<LPWSTR>(&text), 0);
  return length > 0 && text ? std::wstring(text, static_cast<size_t>(length)) : std::wstring();
}

TEST(StringTable, EveryIdFromOneToTwentyEightHoldsItsText) {
  UINT expectedId = 1;
  for (const StringRow& row : kStrings) {
    SCOPED_TRACE(testing::Message() << "string " << row.id);
    EXPECT_EQ(row.id, expectedId++) << "ids run 1..28 without a gap";
    EXPECT_EQ(storedString(row.id), row.text);
  }
  EXPECT_EQ(expectedId, 29u);
}

TEST(StringTable, CopiesIntoABufferOfTheLoadersSizeUncut) {
  // The module's loader reads into one buffer of 256 characters.
  for (const StringRow& row : kStrings) {
    SCOPED_TRACE(testing::Message() << "string " << row.id);
    wchar_t buffer[256];
    int length = LoadStringW(resourceModule(), row.id, buffer, 256);
    EXPECT_EQ(std::wstring(buffer, static_cast<size_t>(length)), row.text);
  }
}

TEST(StringTable, HoldsNoIdOutsideOneToTwentyEight) {
  // Ids 29..31 share the second block of sixteen with 16..28; 32 starts a
  // third block, which must not exist.
  for (UINT id : {0u, 29u, 30u, 31u, 32u, 100u}) {
    SCOPED_TRACE(testing::Message() << "string " << id);
    wchar_t buffer[16] = L"unchanged";
    EXPECT_EQ(LoadStringW(resourceModule(), id, buffer, 16), 0);
  }
}

TEST(StringTable, DescriptionIsFiftyEightCharacters) {
  EXPECT_EQ(storedString(1).size(), 58u);
}

}  // namespace
}  // namespace velquin_test
