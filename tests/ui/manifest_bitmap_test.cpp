// The manifest (id 2) and the logo bitmap (101) as stored in the module.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "resource.h"
#include "resource_module.h"

namespace velquin_test {
namespace {

// The names of the elements of an XML text in document order (opening tags
// only; the declaration reads as "?xml").
std::vector<std::string> elementNames(const std::string& xml) {
  std::vector<std::string> names;
  // Each '<' that does not open a closing tag gives one name, so "<a><b/></a>" yields a and b. A
  // comment would be listed too, as "!--", and so would show up in the comparison.
  for (size_t at = xml.find('<'); at != std::string::npos; at = xml.find('<', at + 1)) {
    if (at + 1 < xml.size() && xml[at + 1] == '/') {
      continue;
    }
    size_t end = xml.find_first_of(" \t\r\n/>", at + 1);
    names.push_back(xml.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1));
  }
  return names;
}

// Takes the bytes as they are, without converting the encoding. An absent manifest gives an empty
// text, which fails both manifest tests.
std::string manifestText() {
  std::vector<uint8_t> bytes = resourceBytes(RT_MANIFEST, 2);
  return std::string(bytes.begin(), bytes.end());
}

TEST(Manifest, HoldsOnlyTheTrustInformation) {
  const std::string xml = manifestText();
  // Compares the whole list, so an added element, such as a dependency on another assembly, fails
  // as surely as a missing one.
  EXPECT_EQ(elementNames(xml),
            (std::vector<std::string>{"?xml", "assembly", "trustInfo", "security", "requestedPrivileges",
                                      "requestedExecutionLevel"}));
}

TEST(Manifest, RequestsAsInvokerWithoutUiAccess) {
  const std::string xml = manifestText();
  size_t at = xml.find("<requestedExecutionLevel");
  ASSERT_NE(at, std::string::npos);
  // Cuts out this one tag, so that attributes elsewhere in the text cannot satisfy the checks
  // below.
  const std::string element = xml.substr(at, xml.find('>', at) - at);
  EXPECT_NE(element.find("level=\"asInvoker\""), std::string::npos) << element;
  EXPECT_NE(element.find("uiAccess=\"false\""), std::string::npos) << element;
}

TEST(Logo, IsAnUncompressed84By25BitmapWithAFullPalette) {
  HMODULE module = resourceModule();
  HRSRC info = FindResourceExW(module, RT_BITMAP, MAKEINTRESOURCEW(IDB_LOGO), kLangEnUs);
  ASSERT_NE(info, nullptr);
  // 3164 is 40 + 1024 + 2100: header, palette and pixels. A bitmap resource is stored without the
  // 14-byte file header of a .bmp file.
  EXPECT_EQ(SizeofResource(module, info), 3164u);

  std::vector<uint8_t> bytes = resourceBytes(RT_BITMAP, IDB_LOGO);
  ASSERT_GE(bytes.size(), sizeof(BITMAPINFOHEADER));
  BITMAPINFOHEADER header;
  // Copied rather than cast, because a byte vector is not a header object; the size check above
  // keeps the copy in bounds.
  std::memcpy(&header, bytes.data(), sizeof header);
  // The header's fields differ in width and sign. long long holds them all, including the negative
  // height a top-down bitmap would have.
  struct Field {
    const char* name;
    long long actual;
    long long expected;
  };
  const Field fields[] = {
      {"header size", header.biSize, 40},
      {"width", header.biWidth, 84},
      {"height (bottom-up)", header.biHeight, 25},
      {"planes", header.biPlanes, 1},
      {"bits per pixel", header.biBitCount, 8},
      {"compression", header.biCompression, BI_RGB},
      {"colours used", header.biClrUsed, 256},
  };
  for (const Field& f : fields) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(f.actual, f.expected);
  }
  // Header, 256 colours of 4 bytes, and 25 rows of 84 bytes (already a
  // multiple of 4, so no row padding).
  EXPECT_EQ(bytes.size(), 40u + 256u * 4u + 25u * 84u);
}

TEST(Logo, LoadsThroughTheSystemAtItsSize) {
  // With LR_CREATEDIBSECTION the bitmap keeps its stored 8 bits per pixel instead of taking the
  // display's format. Zero sizes without LR_DEFAULTSIZE mean the resource's own size.
  HBITMAP bitmap = static_cast<HBITMAP>(
      LoadImageW(resourceModule(), MAKEINTRESOURCEW(IDB_LOGO), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
  ASSERT_NE(bitmap, nullptr);
  BITMAP desc{};
  ASSERT_NE(GetObjectW(bitmap, sizeof desc, &desc), 0);
  EXPECT_EQ(desc.bmWidth, 84);
  EXPECT_EQ(desc.bmHeight, 25);
  EXPECT_EQ(desc.bmBitsPixel, 8);
  DeleteObject(bitmap);
}

}  // namespace
}  // namespace velquin_test
