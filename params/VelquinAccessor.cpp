#include "params/VelquinAccessor.h"

#include "params/VelquinParamBlockDesc.h"

namespace {

// The range declared for id in the module's block descriptor; a parameter
// without one (useFullCameraNormalRange takes any integer, non-zero is on)
// or an unknown id leaves the value as it is.
void clampToRange(PB2Value& v, ParamID id) {
  const VelquinParamBlockDesc* desc = GetVelquinParamBlockDesc();
  const ParamDef* def = desc ? desc->GetParamDefByID(id) : nullptr;
  if (def == nullptr || !def->has_range) return;
  if (v.i < def->range_low) {
    v.i = def->range_low;
  } else if (v.i > def->range_high) {
    v.i = def->range_high;
  }
}

}  // namespace

VelquinAccessor::~VelquinAccessor() = default;

void VelquinAccessor::Get(PB2Value& v, ReferenceMaker*, ParamID id, int, TimeValue, Interval&) {
  clampToRange(v, id);
}

void VelquinAccessor::Set(PB2Value& v, ReferenceMaker*, ParamID id, int, TimeValue) { clampToRange(v, id); }
