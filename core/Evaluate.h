// Colour, mono and bump evaluation of one shading sample, and the wraps that
// bring UVW and vertex-data values into 0..1.
//
// Evaluation reads only the settings and the shading context, writes nothing
// but its result, allocates nothing and takes no lock: any number of threads
// may evaluate one settings record at once.
#pragma once

#include "core/EvalSettings.h"
#include "hostsdk/shading.h"

namespace velquin {

// x >= 0: min(x, 1); anything else, NaN included: 0.
float WrapClamp(float x);
// The fractional part in [0, 1), never -0; NaN and infinities give NaN.
float WrapRepeat(float x);
// Clamp (1) or Repeat (2); any other mode leaves x unchanged.
float Wrap(int wrapMode, float x);

// The sample's information encoded as red, green and blue; alpha is 1.
AColor EvalColor(const EvalSettings& settings, ShadeContext& sc);
// The mean of EvalColor's red, green and blue.
float EvalMono(const EvalSettings& settings, ShadeContext& sc);
// Always (0, 0, 0): the map perturbs no normal.
Point3 EvalNormalPerturb(ShadeContext& sc);

}  // namespace velquin
