/*
 * Turns the raw bytes of a dialog resource into a DialogTemplate by taking its fields strictly in
 * stored order from one ByteReader. The header comes first, then the font fields if the style asks
 * for them, then the controls. A failed read leaves the reader failed for good, so most fields go
 * unchecked and one test at the end decides the result.
 */
#include "dialog_template.h"

#include <windows.h>

#include "byte_reader.h"

namespace velquin_test {

namespace {

// A name-or-ordinal field: 0 for none, 0xFFFF and a number, or a string.
std::wstring nameOrOrdinal(ByteReader& in, bool isClass) {
  uint16_t first = in.u16();
  if (first == 0) {
    return {};
  }
  if (first == 0xFFFF) {
    uint16_t ordinal = in.u16();
    if (isClass) {
      switch (ordinal) {
        case 0x0080: return L"Button";
        case 0x0081: return L"Edit";
        case 0x0082: return L"Static";
        case 0x0083: return L"ListBox";
        case 0x0084: return L"ScrollBar";
        case 0x0085: return L"ComboBox";
        default: break;
      }
    }
    return L"#" + std::to_wstring(ordinal);
  }
  // The word already taken is the text's first character, so it goes back in front: for "OK",
  // first holds 'O' and rest holds "K".
  std::wstring rest = in.wstr();
  return static_cast<wchar_t>(first) + rest;
}

}  // namespace

bool parseDialogTemplateEx(const std::vector<uint8_t>& bytes, DialogTemplate& out, std::string& error) {
  ByteReader in(bytes);
  out = DialogTemplate{};
  out.version = in.u16();
  out.signature = in.u16();
  if (!in.ok() || out.version != 1 || out.signature != 0xFFFF) {
    error = "not an extended dialog template";
    return false;
  }
  out.helpId = in.u32();
  out.exStyle = in.u32();
  out.style = in.u32();
  uint16_t count = in.u16();
  out.x = in.i16();
  out.y = in.i16();
  out.cx = in.i16();
  out.cy = in.i16();
  out.menu = nameOrOrdinal(in, false);
  out.windowClass = nameOrOrdinal(in, false);
  out.title = in.wstr();
  // Without one of these style bits the font fields are not stored, and reading them anyway would
  // swallow the start of the first control.
  if (out.style & (DS_SETFONT | DS_SHELLFONT)) {
    out.pointSize = in.u16();
    out.weight = in.u16();
    out.italic = in.u8();
    out.charset = in.u8();
    out.typeface = in.wstr();
  }
  for (uint16_t i = 0; i < count && in.ok(); ++i) {
    // Controls start on a 4-byte boundary, while the texts before them end anywhere: after an end
    // at 50 the next one starts at 52.
    in.alignTo4();
    DialogControl c;
    c.helpId = in.u32();
    c.exStyle = in.u32();
    c.style = in.u32();
    c.x = in.i16();
    c.y = in.i16();
    c.cx = in.i16();
    c.cy = in.i16();
    c.id = in.i32();
    c.windowClass = nameOrOrdinal(in, true);
    c.caption = nameOrOrdinal(in, false);
    c.extraBytes = in.u16();
    in.bytes(c.extraBytes);
    out.controls.push_back(c);
  }
  if (!in.ok()) {
    error = "template ends inside its data";
    return false;
  }
  return true;
}

}  // namespace velquin_test
