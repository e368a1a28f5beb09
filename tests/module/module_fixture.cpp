/*
 * Moves the module's six parameters between a host parameter block and a plain Params value, turns
 * such a value into text for failure messages, and provides temporary file paths that are cleaned
 * up on destruction.
 */
#include "module_fixture.h"

#include <gtest/gtest.h>

#include <sstream>

namespace velquin_test {

Params readParams(IParamBlock2& block) {
  // The braces fill Params by position, so these reads must follow the order of its fields.
  return Params{block.GetInt(kInfoType),   block.GetInt(kCoordSys), block.GetInt(kFullRange),
                block.GetInt(kUvwChannel), block.GetInt(kWrapMode), block.GetInt(kDataChannel)};
}

void writeParams(IParamBlock2& block, const Params& p) {
  block.SetValue(kInfoType, 0, p.infoType);
  block.SetValue(kCoordSys, 0, p.coordSys);
  block.SetValue(kFullRange, 0, p.fullRange);
  block.SetValue(kUvwChannel, 0, p.uvwChannel);
  block.SetValue(kWrapMode, 0, p.wrapMode);
  block.SetValue(kDataChannel, 0, p.dataChannel);
}

std::wstring describe(const Params& p) {
  std::wostringstream s;
  s << L"infoType " << p.infoType << L", coordSys " << p.coordSys << L", fullRange " << p.fullRange
    << L", uvwChannel " << p.uvwChannel << L", wrapMode " << p.wrapMode << L", dataChannel " << p.dataChannel;
  return s.str();
}

TempFile::TempFile(const wchar_t* stem) {
  wchar_t dir[MAX_PATH];
  GetTempPathW(MAX_PATH, dir);
  // The process id keeps test processes running side by side apart; two objects with the same stem
  // in one process share a path.
  path_ = std::wstring(dir) + stem + L"-" + std::to_wstring(GetCurrentProcessId()) + L".tmp";
}

// The constructor only builds the name, so the file may not exist; the result of the deletion is
// ignored.
TempFile::~TempFile() { DeleteFileW(path_.c_str()); }

}  // namespace velquin_test
