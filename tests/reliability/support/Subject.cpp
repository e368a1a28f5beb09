/*
 * Makes, recognises and reads textures of the class that velquinDesc supplies, reducing a
 * parameter block to six plain integers for comparison and range checks.
 */
#include "support/Subject.h"

#include "VelquinClass.h"

namespace velquin_test {

void prepareSubject() { (void)velquinDesc(); }

Texmap* newSubject() {
  // Create hands out the object as its first base, Animatable.
  return dynamic_cast<Texmap*>(static_cast<Animatable*>(velquinDesc().Create(FALSE)));
}

// Null gives false, so the root of a failed load can be passed straight in.
bool isSubject(Animatable* obj) {
  return obj && obj->SuperClassID() == TEXMAP_CLASS_ID && obj->ClassID() == velquin_test::kVelquinClassID &&
         dynamic_cast<Texmap*>(obj) != nullptr;
}

const MCHAR* subjectInterfaceName() { return velquin_test::kVelquinInterfaceName; }

ParamValues readSubjectParams(IParamBlock2& block) {
  ParamValues p{};
  for (ParamID id = 0; id < 6; ++id) p.v[id] = block.GetInt(id, 0, 0);
  return p;
}

bool ParamValues::operator==(const ParamValues& o) const {
  for (int i = 0; i < 6; ++i) {
    if (v[i] != o.v[i]) return false;
  }
  return true;
}

bool paramsInRange(Texmap& tex) {
  IParamBlock2* block = tex.GetParamBlock(0);
  // Reference 0 and parameter block 0 must be the same object; a texture without a block fails
  // before the block is dereferenced.
  if (!block || tex.GetReference(0) != block) return false;
  const ParamValues p = readSubjectParams(*block);
  for (const ParamRange& r : kParamRanges) {
    if (p.v[r.id] < r.low || p.v[r.id] > r.high) return false;
  }
  return true;
}

}  // namespace velquin_test
