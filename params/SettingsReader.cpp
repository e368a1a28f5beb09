// Refreshing the cached settings from the parameter block.
#include "params/SettingsReader.h"

#include "params/ParamIds.h"

namespace velquin {

void ReadSettings(EvalSettings& settings, IParamBlock2& block, TimeValue t) {
  settings.infoType = block.GetInt(kInfoType, t, 0);
  settings.wrapMode = block.GetInt(kWrapMode, t, 0);
  settings.coordSys = block.GetInt(kCoordSys, t, 0);
  settings.uvwChannel = block.GetInt(kUvwChannel, t, 0);
  settings.useFullCameraNormalRange = block.GetInt(kUseFullCameraNormalRange, t, 0) != 0;
  // The parameter counts channels from 1, the host's mesh from 0.
  settings.dataChannel = block.GetInt(kDataChannel, t, 0) - 1;
}

Interval SettingsValidity(IParamBlock2& block, TimeValue t) {
  // The parameters are not animated, so the settings hold at all times
  // unless the block says otherwise.
  Interval valid = FOREVER;
  block.GetValidity(t, valid);
  return valid;
}

void UpdateSettings(EvalSettings& settings, IParamBlock2& block, TimeValue t, Interval& valid) {
  ReadSettings(settings, block, t);
  valid &= SettingsValidity(block, t);
}

}  // namespace velquin
