// The module under test, loaded once per process through the host's plug-in
// loader, and a material-editor panel with a texture open in it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "VelquinModule.h"
#include "VelquinOracle.h"
#include "hostsdk/mtlpanel.h"
#include "hostsdk/paramblock.h"

namespace velquin_test {

// Controls of the parameter rollup (template 102) and the About rollup (104).
enum {
  kCoordSysList = 1005, kInfoTypeList = 1006, kWrapModeList = 1007, kCoordSysLabel = 1008, kWrapModeLabel = 1009,
  kUvwLabel = 1010, kFullRangeCheck = 1011, kDataLabel = 1012, kUvwEdit = 1021, kUvwSpin = 1022, kDataEdit = 1023,
  kDataSpin = 1024,
};
enum { kAboutLink = 1022, kAboutVersion = 1026 };

std::wstring windowText(HWND hWnd);
std::wstring comboItem(HWND combo, int i);
// Chooses item i of a combo box as a user does: the selection, then the
// change notification to the rollup.
void chooseItem(HWND dlg, int comboId, int i);
// Replaces the text of an edit box by typing it, then presses Enter.
void typeAndEnter(HWND edit, const std::wstring& text);
void clickSpinner(HWND spin, bool up);
// A paint of the whole rollup, done now.
void paint(HWND dlg);

// A texture opened in a panel as the material editor opens it: rollup 0 is
// the parameter rollup, rollup 1 the About rollup.
class OpenTexture {
 public:
  OpenTexture();
  ~OpenTexture();
  Texmap* texture() const { return texture_.get(); }
  IParamBlock2* block() const { return texture_->GetParamBlock(0); }
  MtlPanel& panel() { return panel_; }
  HWND params() const { return panel_.NumRollups() > 0 ? panel_.GetRollup(0).dialog : nullptr; }
  HWND about() const { return panel_.NumRollups() > 1 ? panel_.GetRollup(1).dialog : nullptr; }
  HWND item(int id) const { return GetDlgItem(params(), id); }

 private:
  TexturePtr texture_;
  MtlPanel panel_;
};

}  // namespace velquin_test
