// The host's parameter block as its users see it: integer reads and writes by
// parameter id, validity, and the id of the last changed parameter.
#pragma once

#include "hostsdk/values.h"

typedef short ParamID;
typedef short BlockID;

class ParamBlockDesc2;

class HOSTSDK_API IParamBlock2 {
 public:
  virtual ~IParamBlock2();
  // The value after the parameter's accessor has seen it.
  virtual int GetInt(ParamID id, TimeValue t = 0, int tab = 0) = 0;
  // Stores v (after the accessor's set hook) and notifies dependents.
  virtual BOOL SetValue(ParamID id, TimeValue t, int v, int tab = 0) = 0;
  // Narrows valid to the span around t over which the values stay constant.
  virtual void GetValidity(TimeValue t, Interval& valid) = 0;
  virtual ParamID LastNotifyParamID() = 0;
  virtual ParamBlockDesc2* GetDesc() { return nullptr; }
};
