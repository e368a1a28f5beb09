// libFuzzer's entry point of one fuzzer: the target body named by
// VELQUIN_FUZZ_BODY at compile time (fuzz/CMakeLists.txt).
#include "fuzz/FuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return VELQUIN_FUZZ_BODY(data, size);
}
