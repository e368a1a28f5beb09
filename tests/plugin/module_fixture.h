// The six parameter values of a block, and small builders for the objects
// the plug-in tests need.
#pragma once

#include <memory>
#include <string>

#include "VelquinClass.h"
#include "VelquinOracle.h"
#include "hostsdk/paramblock.h"

namespace velquin_test {

// The six parameters of a block, in id order.
struct Params {
  int infoType, coordSys, fullRange, uvwChannel, wrapMode, dataChannel;
  bool operator==(const Params& o) const {
    return infoType == o.infoType && coordSys == o.coordSys && fullRange == o.fullRange &&
           uvwChannel == o.uvwChannel && wrapMode == o.wrapMode && dataChannel == o.dataChannel;
  }
};
// The defaults as the oracle pins them.
constexpr Params kDefaultParams{kParamRanges[0].def, kParamRanges[1].def, kParamRanges[2].def,
                                kParamRanges[3].def, kParamRanges[4].def, kParamRanges[5].def};
Params readParams(IParamBlock2& block);
void writeParams(IParamBlock2& block, const Params& p);
std::wstring describe(const Params& p);

// A file name in the temporary folder, removed when the object goes.
class TempFile {
 public:
  explicit TempFile(const wchar_t* stem);
  ~TempFile();
  const wchar_t* path() const { return path_.c_str(); }

 private:
  std::wstring path_;
};

}  // namespace velquin_test
