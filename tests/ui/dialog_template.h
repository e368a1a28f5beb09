// Reads an extended dialog template (DLGTEMPLATEEX with its items) as the
// resource compiler stored it, so tests can compare it field by field.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velquin_test {

struct DialogControl {
  uint32_t helpId = 0;
  uint32_t exStyle = 0;
  uint32_t style = 0;
  int16_t x = 0, y = 0, cx = 0, cy = 0;
  int32_t id = 0;
  // A predefined class stored as its atom reads as its name ("Button",
  // "Static", "ComboBox", ...); any other class as the stored text.
  std::wstring windowClass;
  // Text, or "#n" for an ordinal (a control showing resource n).
  std::wstring caption;
  uint16_t extraBytes = 0;
};

struct DialogTemplate {
  uint16_t version = 0;
  uint16_t signature = 0;
  uint32_t helpId = 0;
  uint32_t exStyle = 0;
  uint32_t style = 0;
  int16_t x = 0, y = 0, cx = 0, cy = 0;
  std::wstring menu;
  std::wstring windowClass;
  std::wstring title;
  uint16_t pointSize = 0;
  uint16_t weight = 0;
  uint8_t italic = 0;
  uint8_t charset = 0;
  std::wstring typeface;
  std::vector<DialogControl> controls;
};

// Parses bytes as an extended template; false (with a reason) when they are
// not one or run short.
bool parseDialogTemplateEx(const std::vector<uint8_t>& bytes, DialogTemplate& out, std::string& error);

}  // namespace velquin_test
