// Keeps the integer parameters of the texture's block inside their ranges,
// on every read and every write.
#pragma once

#include "hostsdk/paramblock.h"

// Stateless: one static instance serves every parameter of every block.
class VelquinAccessor : public PBAccessor {
 public:
  ~VelquinAccessor() override;
  // The get hook clamps too, so a value that reached the block by a route
  // that bypasses the set hook is still read back in range.
  void Get(PB2Value& v, ReferenceMaker* owner, ParamID id, int tabIndex, TimeValue t, Interval& valid) override;
  void Set(PB2Value& v, ReferenceMaker* owner, ParamID id, int tabIndex, TimeValue t) override;
};
