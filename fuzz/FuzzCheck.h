// The checks a fuzz target makes on what it is fed. A failed check throws:
// under libFuzzer nothing catches it, so the run ends as a crash with the
// input kept; the replay test catches it, names the input that failed and
// goes on with the next one.
#pragma once

#include <stdexcept>
#include <string>

namespace velquin_fuzz {

struct CheckFailed : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// `what` says what should have held.
inline void require(bool ok, const char* what) {
  if (!ok) throw CheckFailed(std::string("check failed: ") + what);
}

}  // namespace velquin_fuzz
