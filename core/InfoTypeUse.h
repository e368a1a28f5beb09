// Which settings each information type reads and which shading services it
// asks of the renderer: the one table behind the requirement answers, the
// rollup's enabling rule and the preview's checks.
#pragma once

#include "core/EvalSettings.h"
#include "hostsdk/values.h"

namespace velquin {

// What one information type uses. The UVW channel's own requirement flag is
// added by LocalRequirements, since it depends on the channel.
struct InfoTypeUse {
  bool wrapMode;
  bool coordSys;
  // The flag changes the colour only in the camera frame.
  bool fullCameraNormalRangeInCamera;
  bool uvwChannel;
  bool dataChannel;
  ULONG services;  // MTLREQ_* flags
};

// The row of infoType; a type outside the enumeration uses nothing.
const InfoTypeUse& useOf(int infoType);

// True when the type and frame make useFullCameraNormalRange change the colour.
inline bool usesFullCameraNormalRange(int infoType, int coordSys) {
  return useOf(infoType).fullCameraNormalRangeInCamera && coordSys == Camera;
}

}  // namespace velquin
