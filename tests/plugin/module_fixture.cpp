/*
 * Moves six parameter values between a block and a plain Params value, prints them for failure
 * traces, and names a temporary file that is removed with its TempFile object.
 */
#include "module_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

namespace velquin_test {

// The initialisers must follow the member order of Params: all six are ints, so a swapped pair
// would still compile.
Params readParams(IParamBlock2& block) {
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
  // The process id keeps test processes that run at once apart; two objects with one stem in one
  // process share a path.
  const std::filesystem::path name = std::wstring(stem) + L"-" + std::to_wstring(getpid()) + L".tmp";
  path_ = (std::filesystem::temp_directory_path() / name).wstring();
}

TempFile::~TempFile() {
  // The error_code overload reports a failed removal without throwing, which a destructor must not
  // do.
  std::error_code ignored;
  std::filesystem::remove(std::filesystem::path(path_), ignored);
}

}  // namespace velquin_test
