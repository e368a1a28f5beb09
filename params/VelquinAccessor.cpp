#include "params/VelquinAccessor.h"

#include "core/ParamIds.h"

namespace {

struct ParamRange {
  ParamID id;
  int low;
  int high;
};

// The declared ranges of the block; useFullCameraNormalRange takes any
// integer (non-zero is on) and so has no entry.
constexpr ParamRange kRanges[] = {
    {velquin::kInfoType, 0, 7},
    {velquin::kCoordSys, 0, 2},
    {velquin::kUvwChannel, 0, 99},
    {velquin::kWrapMode, 0, 2},
    {velquin::kDataChannel, 1, 100},
};

void clampToRange(PB2Value& v, ParamID id) {
  for (const ParamRange& range : kRanges) {
    if (range.id != id) continue;
    if (v.i < range.low) {
      v.i = range.low;
    } else if (v.i > range.high) {
      v.i = range.high;
    }
    return;
  }
}

}  // namespace

VelquinAccessor::~VelquinAccessor() = default;

void VelquinAccessor::Get(PB2Value& v, ReferenceMaker*, ParamID id, int, TimeValue, Interval&) {
  clampToRange(v, id);
}

void VelquinAccessor::Set(PB2Value& v, ReferenceMaker*, ParamID id, int, TimeValue) {
  clampToRange(v, id);
}
