// The dialog templates 102 (parameter rollup) and 104 (About rollup) and the
// parameter rollup's starting lists, read back as the resource compiler
// stored them.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "byte_reader.h"
#include "dialog_template.h"
#include "resource.h"
#include "resource_module.h"

namespace velquin_test {
namespace {

// An expected control, compared field by field with the parsed one. The rows are brace lists, so
// the member order matters: style stands before exStyle here, although the template stores exStyle
// first.
struct ControlRow {
  int32_t id;
  const wchar_t* windowClass;
  uint32_t style;
  uint32_t exStyle;
  int16_t x, y, cx, cy;
  const wchar_t* caption;
};

// The dialog-level values that a test states for itself; expectDialog holds the other fields to
// zero or empty text for both dialogs.
struct DialogRow {
  uint32_t style;
  int16_t cx, cy;
  uint16_t pointSize;
  const wchar_t* typeface;
  uint8_t charset;
};

// Uses EXPECT because a fatal assertion cannot stand in a function that returns a value. After a
// failed parse the caller therefore goes on with whatever was read. An absent resource gives no
// bytes and fails at the signature check.
DialogTemplate loadTemplate(WORD id) {
  DialogTemplate dialog;
  std::string error;
  EXPECT_TRUE(parseDialogTemplateEx(resourceBytes(RT_DIALOG, id), dialog, error)) << error;
  return dialog;
}

void expectDialog(const DialogTemplate& d, const DialogRow& want) {
  EXPECT_EQ(d.style, want.style);
  EXPECT_EQ(d.exStyle, 0u);
  EXPECT_EQ(d.helpId, 0u);
  EXPECT_EQ(d.x, 0);
  EXPECT_EQ(d.y, 0);
  EXPECT_EQ(d.cx, want.cx);
  EXPECT_EQ(d.cy, want.cy);
  EXPECT_EQ(d.menu, L"") << "no menu";
  EXPECT_EQ(d.windowClass, L"") << "no window class";
  EXPECT_EQ(d.title, L"") << "no caption";
  EXPECT_EQ(d.pointSize, want.pointSize);
  EXPECT_EQ(d.weight, 0);
  EXPECT_EQ(d.italic, 0);
  EXPECT_EQ(d.charset, want.charset);
  EXPECT_EQ(d.typeface, want.typeface);
}

// Window classes match without regard to case, as Windows looks them up
// (the resource compiler stores a quoted class name in upper case).
bool sameClass(const std::wstring& a, const std::wstring& b) {
  // A length of -1 makes the call measure each text up to its terminating zero, and TRUE ignores
  // case, so "COMBOBOX" equals "ComboBox".
  return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

void expectControls(const DialogTemplate& d, const std::vector<ControlRow>& want) {
  // Must be fatal, since the loop indexes d.controls by the positions of want. It leaves only this
  // helper, not the test that called it.
  ASSERT_EQ(d.controls.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    const DialogControl& c = d.controls[i];
    const ControlRow& w = want[i];
    // The position is part of the trace because the id alone is ambiguous: several labels share
    // -1.
    SCOPED_TRACE(testing::Message() << "control #" << (i + 1) << " (id " << w.id << ")");
    EXPECT_EQ(c.id, w.id);
    EXPECT_TRUE(sameClass(c.windowClass, w.windowClass))
        << testing::PrintToString(c.windowClass) << " is not " << testing::PrintToString(std::wstring(w.windowClass));
    EXPECT_EQ(c.style, w.style) << std::hex << "0x" << c.style;
    EXPECT_EQ(c.exStyle, w.exStyle) << std::hex << "0x" << c.exStyle;
    EXPECT_EQ(c.x, w.x);
    EXPECT_EQ(c.y, w.y);
    EXPECT_EQ(c.cx, w.cx);
    EXPECT_EQ(c.cy, w.cy);
    EXPECT_EQ(c.caption, w.caption);
    EXPECT_EQ(c.helpId, 0u);
    EXPECT_EQ(c.extraBytes, 0);
  }
}

TEST(DialogTemplates, ParameterRollup) {
  const DialogTemplate d = loadTemplate(IDD_PANEL);
  expectDialog(d, {0x50000040, 218, 106, 8, L"MS Sans Serif", 0});
  // Rows stand in the order the template stores its controls, and position i is compared with row
  // i, so moving a control in the dialog means moving its row. An id of -1 is the stored
  // 0xFFFFFFFF read as a signed number.
  expectControls(d, {
      {1005, L"ComboBox",       0x50210003, 0, 77, 28, 111, 117, L""},
      {1008, L"Static",         0x50020002, 0, 11, 31, 60, 8, L"CoordSys:"},
      {1006, L"ComboBox",       0x50210003, 0, 77, 8, 111, 117, L""},
      {-1,   L"Static",         0x50020002, 0, 11, 11, 60, 8, L"Info Type:"},
      {1010, L"Static",         0x50020002, 0, 102, 60, 52, 8, L"UVW Channel:"},
      {1021, L"CustEdit",       0x50010000, 0, 160, 59, 19, 10, L""},
      {1022, L"SpinnerControl", 0x50000000, 0, 180, 59, 7, 10, L""},
      {1007, L"ComboBox",       0x50210003, 0, 150, 86, 38, 117, L""},
      {1009, L"Static",         0x50020002, 0, 74, 89, 71, 8, L"Channel Wrap Mode:"},
      {1011, L"Button",         0x50010003, 0, 77, 44, 114, 9, L"Use Full Camera Normal Range"},
      {1012, L"Static",         0x50020002, 0, 82, 73, 72, 8, L"Vertex Data Channel:"},
      {1023, L"CustEdit",       0x50010000, 0, 160, 72, 19, 10, L""},
      {1024, L"SpinnerControl", 0x50000000, 0, 180, 72, 7, 10, L""},
  });
}

TEST(DialogTemplates, AboutRollup) {
  const DialogTemplate d = loadTemplate(IDD_ABOUT);
  expectDialog(d, {0x50000040, 218, 41, 8, L"MS Sans Serif", 1});
  // The caption "#101" in the last row is the parser's spelling of an ordinal: the control names
  // resource 101 instead of holding text.
  expectControls(d, {
      {-1,   L"Button", 0x50000007, 0,       2, 0, 214, 38, L""},
      {1026, L"Static", 0x50020002, 0,       171, 26, 37, 8, L"0000.00.00"},
      {1022, L"Button", 0x50000300, 0x20000, 114, 10, 96, 13, L"velquin.example.com"},
      {-1,   L"Static", 0x50020000, 0,       115, 26, 57, 8, L"Version ..............."},
      {-1,   L"Static", 0x5000180E, 0,       14, 13, 57, 17, L"#101"},
  });
}

TEST(DialogTemplates, LinkCaptionIsTheSharedAddressConstant) {
  const DialogTemplate d = loadTemplate(IDD_ABOUT);
  // Guards the fixed index below. The link is the third row of the About rollup, so inserting a
  // control before it means changing that index too.
  ASSERT_EQ(d.controls.size(), 5u);
  EXPECT_EQ(d.controls[2].caption, VELQUIN_ABOUT_CAPTION);
  // A search backwards from position 0 can match only at the very start, so a result of 0 means
  // that the address begins with this prefix.
  EXPECT_EQ(std::wstring(VELQUIN_ABOUT_URL).rfind(L"https://", 0), 0u);
}

// One entry of the dialog-initialisation resource.
struct InitEntry {
  uint16_t control;
  uint16_t message;
  std::string text;
  bool operator==(const InitEntry& o) const {
    return control == o.control && message == o.message && text == o.text;
  }
};

// The test framework finds this by argument type when a comparison fails, so it has to stay in the
// namespace of InitEntry. The stream is set back to decimal so that later numbers do not print in
// hex.
void PrintTo(const InitEntry& e, std::ostream* os) {
  *os << "{" << e.control << ", 0x" << std::hex << e.message << std::dec << ", \"" << e.text << "\"}";
}

TEST(DialogInit, HoldsTheStartingListsOfTheThreeComboBoxes) {
  const std::vector<uint8_t> bytes = resourceBytes(MAKEINTRESOURCEW(RT_VELQUIN_DLGINIT), IDD_PANEL);
  ASSERT_FALSE(bytes.empty());
  ByteReader in(bytes);
  std::vector<InitEntry> entries;
  // Entries follow each other without padding: control, message, a 32-bit length, then the text.
  // "Camera" has length 7 with its zero, so its entry takes 2 + 2 + 4 + 7 = 15 bytes. A zero
  // control word ends the list.
  for (uint16_t control = in.u16(); in.ok() && control != 0; control = in.u16()) {
    InitEntry e;
    e.control = control;
    e.message = in.u16();
    std::vector<uint8_t> text = in.bytes(in.u32());
    // These two checks must come before text.back(), which is undefined on an empty vector; a
    // length beyond the resource also gives an empty one.
    ASSERT_TRUE(in.ok());
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), 0) << "each text ends with its zero";
    e.text.assign(text.begin(), text.end() - 1);
    entries.push_back(e);
  }
  // A failed read yields zero as well and ends the loop just like the real terminator, so only the
  // reader's state tells the two apart.
  ASSERT_TRUE(in.ok()) << "a zero word ends the list";
  EXPECT_TRUE(in.atEnd());
  // The order counts within a combo box, where it gives the items their positions, and also
  // between the boxes, whose groups are compared as stored: 1005, 1007, 1006.
  const std::vector<InitEntry> expected = {
      {1005, 0x0403, "Camera"}, {1005, 0x0403, "World"}, {1005, 0x0403, "Object"},
      {1007, 0x0403, "None"},   {1007, 0x0403, "Clamp"}, {1007, 0x0403, "Repeat"},
      {1006, 0x0403, "One"},    {1006, 0x0403, "Two"},   {1006, 0x0403, "Three"},
  };
  EXPECT_EQ(entries, expected);
}

}  // namespace
}  // namespace velquin_test
