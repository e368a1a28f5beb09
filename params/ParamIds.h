// Ids of the texture's one parameter block, shared by the block descriptor,
// the scripting interface, the rollup and the settings reader.
#pragma once

namespace velquin {

enum VelquinParamId : short {
  kInfoType = 0,
  kCoordSys = 1,
  kUseFullCameraNormalRange = 2,
  kUvwChannel = 3,
  kWrapMode = 4,
  kDataChannel = 5,
};

}  // namespace velquin
