// Small helpers shared by the core tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <ostream>

#include "hostsdk/values.h"

namespace velquin_test {

// Copies the bytes with memcpy, since reading a float through an integer pointer is undefined
// behaviour; 1.0f gives 0x3F800000.
inline std::uint32_t bitsOf(float f) {
  std::uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

inline float floatOf(std::uint32_t u) {
  float f;
  std::memcpy(&f, &u, sizeof f);
  return f;
}

}  // namespace velquin_test

// Kept outside velquin_test so that gtest can print both types when a comparison fails.
inline std::ostream& operator<<(std::ostream& os, const AColor& c) {
  return os << "(" << c.r << ", " << c.g << ", " << c.b << ", " << c.a << ")";
}
inline std::ostream& operator<<(std::ostream& os, const Point3& p) {
  return os << "(" << p.x << ", " << p.y << ", " << p.z << ")";
}
