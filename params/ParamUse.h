// Which parameters an information type uses, by parameter id: the table of
// core/InfoTypeUse.h seen through the block's ids, for the rollup's enabling
// rule and for hosts that want to warn about settings that change nothing.
#pragma once

#include "hostsdk/paramblock.h"

namespace velquin {

// True when the parameter id changes the colour of infoType in the frame
// coordSys. infoType itself is always in use.
bool paramInUse(ParamID id, int infoType, int coordSys);

}  // namespace velquin
