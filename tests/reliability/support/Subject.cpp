#include "support/Subject.h"

#include <climits>

#include "core/ParamIds.h"

namespace reltest {

using namespace velquin;

const ParamRange kParamRanges[6] = {
    {kInfoType, 0, 7},    {kCoordSys, 0, 2}, {kUseFullCameraNormalRange, INT_MIN, INT_MAX},
    {kUvwChannel, 0, 99}, {kWrapMode, 0, 2}, {kDataChannel, 1, 100},
};

ParamValues ReadParams(IParamBlock2& block) {
  ParamValues p{};
  for (ParamID id = 0; id < 6; ++id) p.v[id] = block.GetInt(id, 0, 0);
  return p;
}

bool ParamValues::operator==(const ParamValues& o) const {
  for (int i = 0; i < 6; ++i) {
    if (v[i] != o.v[i]) return false;
  }
  return true;
}

bool ParamsInRange(Texmap& tex) {
  IParamBlock2* block = tex.GetParamBlock(0);
  if (!block || tex.GetReference(0) != block) return false;
  const ParamValues p = ReadParams(*block);
  for (const ParamRange& r : kParamRanges) {
    if (p.v[r.id] < r.low || p.v[r.id] > r.high) return false;
  }
  return true;
}

}  // namespace reltest
