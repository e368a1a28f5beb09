// The checks a fuzz target makes on what it is fed. Under libFuzzer a failed
// check aborts, which libFuzzer reports as a crash with the input saved.
// Built into the replay test (VELQUIN_FUZZ_REPLAY) it throws instead, so the
// test names the input that failed and goes on with the next one.
#pragma once

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace velquin_fuzz {

struct CheckFailed : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// `what` says what should have held.
inline void require(bool ok, const char* what) {
  if (ok) return;
#if defined(VELQUIN_FUZZ_REPLAY)
  throw CheckFailed(std::string("check failed: ") + what);
#else
  (void)what;
  std::abort();
#endif
}

}  // namespace velquin_fuzz
