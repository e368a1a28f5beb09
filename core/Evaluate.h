// Colour, mono and bump evaluation of one shading sample, and the wraps that
// bring UVW and vertex-data values into 0..1.
//
// Evaluation reads only the settings and the shading context, writes nothing
// but its result, allocates nothing and takes no lock: any number of threads
// may evaluate one settings record at once.
#pragma once

#include <cmath>

#include "core/EvalSettings.h"
#include "hostsdk/shading.h"

namespace velquin {

// The wraps are inline: they run per component in the UVW and vertex-data
// branches, where a call would cost as much as the wrap.

// x >= 0: min(x, 1); anything else, NaN included: 0.
inline float wrapClamp(float x) {
  if (x >= 0.0f) return x < 1.0f ? x : 1.0f;
  return 0.0f;
}

// The fractional part in [0, 1), never -0; NaN and infinities give NaN.
inline float wrapRepeat(float x) {
  // Adding +0 turns fmodf's -0 (from x = -0) into +0.
  if (x >= 0.0f) return std::fmod(x, 1.0f) + 0.0f;
  // r lies in (-1, 0], so 1 + r lies in (0, 1]: the result is in [0, 1)
  // for every finite x, and equals 1 + x for -1 < x < 0.
  const float r = std::fmod(x, 1.0f);
  return std::fmod(1.0f + r, 1.0f);
}

// Clamp (1) or Repeat (2); any other mode leaves x unchanged.
inline float wrap(int wrapMode, float x) {
  switch (wrapMode) {
    case Clamp: return wrapClamp(x);
    case Repeat: return wrapRepeat(x);
    default: return x;
  }
}

// The sample's information encoded as red, green and blue; alpha is 1.
AColor EvalColor(const EvalSettings& settings, ShadeContext& sc);
// The mean of EvalColor's red, green and blue.
float EvalMono(const EvalSettings& settings, ShadeContext& sc);
// Always (0, 0, 0): the map perturbs no normal.
Point3 EvalNormalPerturb(ShadeContext& sc);

}  // namespace velquin
