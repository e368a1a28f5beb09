// The texture the reliability checks run against, the same tests in both
// builds: natively the module-shaped test texture (TestTexture.h), in the
// Windows build the real texture of Velquin.dlt loaded by the host's
// plug-in loader. Both keep the six parameters in block 0 with these ids.
#pragma once

#include "hostsdk/mtlbase.h"
#include "hostsdk/paramblock.h"

namespace reltest {

// Makes the subject's class known to the host (once per process).
void PrepareSubject();
// A new texture, as the class's Create(FALSE) makes it.
Texmap* NewSubject();
// True when obj is a texture of the subject's class.
bool IsSubject(Animatable* obj);
// The name of the subject's scripting interface, with the enumeration-typed
// properties infoType, wrapMode and coordSys.
const MCHAR* SubjectInterfaceName();

// One parameter's declared range; useFullCameraNormalRange is a flag that
// takes any integer.
struct ParamRange {
  ParamID id;
  int low;
  int high;
};
extern const ParamRange kParamRanges[6];

// The six values in parameter-id order 0..5.
struct ParamValues {
  int v[6];
  bool operator==(const ParamValues& o) const;
};
ParamValues ReadParams(IParamBlock2& block);
// True when the texture has its block and every parameter lies in its range.
bool ParamsInRange(Texmap& tex);

}  // namespace reltest
