// The string table read back through LoadStringW: every id, exact texts, in
// language 1033, and nothing beyond id 28.
#include <gtest/gtest.h>

#include <string>

#include "resource.h"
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

struct StringRow {
  UINT id;
  const wchar_t* text;
};

const StringRow kStrings[] = {
    {IDS_LIBDESCRIPTION, L"Shade the surface according to various surface properties."},
    {IDS_CLASS_NAME, L"Velquin"},
    {IDS_PARAMS, L"Velquin"},
    {IDS_BRAND_NAME, L"Velquin Tools"},
    {IDS_BRAND_SHORT_NAME, L"Velquin"},
    {IDS_VERSION_DATE, L"2022.03.31"},
    {IDS_PARAMETERS, L"Parameters"},
    {IDS_INFO_TYPE, L"Info Type"},
    {IDS_COORD_SYS, L"CoordSys"},
    {IDS_UVW_CHANNEL, L"UVW Channel"},
    {IDS_WRAP_MODE, L"Wrap Mode"},
    {IDS_NORMAL, L"Normal"},
    {IDS_FACE_INDEX, L"Face Index"},
    {IDS_BARY_COORDS, L"Barycentric Coordinates"},
    {IDS_UVW_COORDS, L"UVW Coordinates"},
    {IDS_REFLECT_VECTOR, L"Reflect Vector"},
    {IDS_REFRACT_VECTOR, L"Refract Vector"},
    {IDS_OBJECT_BOUNDING_BOX, L"Object Bounding Box"},
    {IDS_WRAP_NONE, L"None"},
    {IDS_WRAP_CLAMP, L"Clamp"},
    {IDS_WRAP_REPEAT, L"Repeat"},
    {IDS_COORD_CAMERA, L"Camera"},
    {IDS_COORD_WORLD, L"World"},
    {IDS_COORD_OBJECT, L"Object"},
    {IDS_USE_FULL_CAMERA_NORMAL_RANGE, L"Use Full Camera Normal Range"},
    {IDS_VERTEX_DATA, L"Vertex Data"},
    {IDS_DATA_CHANNEL, L"Data Channel"},
    {IDS_NO_DESCRIPTION, L"No description available"},
};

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
  EXPECT_EQ(storedString(IDS_LIBDESCRIPTION).size(), 58u);
}

}  // namespace
}  // namespace velquin_test
