// What the program layer's tests share: a command line parsed as the
// program parses its own, and the refusal a call ends with.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "app/AppError.h"
#include "app/Plan.h"

namespace plan_testing {

// The plan of the arguments (the program name is put first).
inline velquin::preview::RunPlan Parse(std::vector<std::string> args) {
  args.insert(args.begin(), "velquin-preview");
  return velquin::preview::ParseCommandLine(args);
}

// The exit code and message of what f throws, or {0, ""}.
template <typename F>
std::pair<int, std::string> Refusal(F&& f) {
  try {
    f();
  } catch (const velquin::preview::AppError& e) {
    return {e.code, e.what()};
  }
  return {0, ""};
}

}  // namespace plan_testing
