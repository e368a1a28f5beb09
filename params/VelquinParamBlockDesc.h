// The descriptor from which the host builds each texture's parameter block
// and its automatic rollup: the one statement of the six parameters' ids,
// names, ranges, defaults and rollup bindings.
#pragma once

#include "hostsdk/classdesc.h"
#include "hostsdk/paramblock.h"

// Block id of the texture's one parameter block.
constexpr BlockID kVelquinBlockId = 0;

class VelquinParamBlockDesc : public ParamBlockDesc2 {
 public:
  // Registers the descriptor with classDesc; accessor and userDlgProc are kept
  // by address and must outlive it. The first one built is the module's
  // descriptor (GetVelquinParamBlockDesc) until it is destroyed.
  VelquinParamBlockDesc(ClassDesc2* classDesc, PBAccessor* accessor, ParamMap2UserDlgProc* userDlgProc);
  ~VelquinParamBlockDesc();
  VelquinParamBlockDesc(const VelquinParamBlockDesc&) = delete;
  VelquinParamBlockDesc& operator=(const VelquinParamBlockDesc&) = delete;
};

// The module's block descriptor (a static object of the module); null
// before it is built and after it is destroyed.
VelquinParamBlockDesc* GetVelquinParamBlockDesc();
