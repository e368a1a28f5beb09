// A triangle as the tile stage reads it, on the camera's screen or in a UV
// tile's texel grid: fixed-point corners, their 1/w (1 in a bake), and
// where the corners lie in the face they came from.
#pragma once

#include <cstdint>

#include "hostsdk/shading.h"

namespace velquin::render {

struct ScreenTri {
  int32_t x[3], y[3];  // fixed point, 1/kSubPixel pixel
  float invW[3];       // 1/w of each corner; equal values give affine interpolation
  uint32_t object, face;
  // Barycentric position of each corner in the face (three Point3), or null
  // when corner i is face vertex i, as for every face that was not clipped.
  const Point3* corners;
};

}  // namespace velquin::render
