// The texture the reliability checks run against: the real Velquin class
// (VelquinClass.h), the same tests in both builds.
#pragma once

#include "VelquinOracle.h"
#include "hostsdk/classdesc.h"
#include "hostsdk/mtlbase.h"
#include "hostsdk/paramblock.h"

namespace velquin_test {

// Makes the subject's class known to the host (once per process).
void prepareSubject();
// A new texture, as the class's Create(FALSE) makes it.
Texmap* newSubject();
// True when obj is a texture of the subject's class.
bool isSubject(Animatable* obj);
// The name of the subject's scripting interface, with the enumeration-typed
// properties infoType, wrapMode and coordSys.
const MCHAR* subjectInterfaceName();

// The six values in parameter-id order 0..5.
struct ParamValues {
  int v[6];
  bool operator==(const ParamValues& o) const;
};
ParamValues readSubjectParams(IParamBlock2& block);
// True when the texture has its block and every parameter lies in its range.
bool paramsInRange(Texmap& tex);

}  // namespace velquin_test
