/*
 * Maps a parameter id to its flag in the information type's use entry; only
 * kUseFullCameraNormalRange also depends on the frame, and an unknown id counts as unused.
 */
#include "params/ParamUse.h"

#include "core/InfoTypeUse.h"
#include "params/ParamIds.h"

namespace velquin {

bool paramInUse(ParamID id, int infoType, int coordSys) {
  const InfoTypeUse& use = useOf(infoType);
  switch (id) {
    case kInfoType: return true;
    case kWrapMode: return use.wrapMode;
    case kCoordSys: return use.coordSys;
    case kUseFullCameraNormalRange: return usesFullCameraNormalRange(infoType, coordSys);
    case kUvwChannel: return use.uvwChannel;
    case kDataChannel: return use.dataChannel;
    default: return false;
  }
}

}  // namespace velquin
