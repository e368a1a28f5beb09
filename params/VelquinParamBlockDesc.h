// The descriptor from which the host builds each texture's parameter block
// and its automatic rollup.
#pragma once

#include "hostsdk/classdesc.h"
#include "hostsdk/paramblock.h"

// Block id of the texture's one parameter block.
constexpr BlockID velquin_params = 0;

class VelquinParamBlockDesc : public ParamBlockDesc2 {
 public:
  // Registers the descriptor with classDesc; accessor and userDlgProc are kept
  // by address and must outlive it.
  VelquinParamBlockDesc(ClassDesc2* classDesc, PBAccessor* accessor, ParamMap2UserDlgProc* userDlgProc);
};
