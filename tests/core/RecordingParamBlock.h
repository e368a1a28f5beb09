// A parameter block that answers from a table of values and records every
// read, with the validity it narrows to.
#pragma once

#include <vector>

#include "hostsdk/paramblock.h"

namespace velquin_test {

class RecordingParamBlock : public IParamBlock2 {
 public:
  struct Read {
    ParamID id;
    TimeValue t;
    int tab;
    bool operator==(const Read& o) const { return id == o.id && t == o.t && tab == o.tab; }
  };

  // Values by parameter id 0..5; the defaults of a new block.
  int values[6] = {0, 0, 0, 1, 2, 1};
  // What GetValidity intersects the caller's interval with.
  Interval narrowTo = FOREVER;

  std::vector<Read> reads;
  std::vector<TimeValue> validityAsked;

  int GetInt(ParamID id, TimeValue t, int tab) override {
    reads.push_back({id, t, tab});
    return id >= 0 && id < 6 ? values[id] : 0;
  }
  BOOL SetValue(ParamID id, TimeValue t, int v, int tab) override {
    (void)t;
    (void)tab;
    if (id < 0 || id >= 6) return FALSE;
    values[id] = v;
    return TRUE;
  }
  void GetValidity(TimeValue t, Interval& valid) override {
    validityAsked.push_back(t);
    valid &= narrowTo;
  }
  ParamID LastNotifyParamID() override { return -1; }
};

}  // namespace velquin_test
