// A parameter block that answers from a table of values and records every
// read, with the validity it narrows to.
#pragma once

#include <vector>

// The host's block header is not yet free of -Wunused-parameter and -Wshadow
// warnings; keep them out of the tests until it is.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wshadow"
#include "hostsdk/paramblock.h"
#pragma GCC diagnostic pop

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
