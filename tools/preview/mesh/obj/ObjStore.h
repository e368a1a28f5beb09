// How the OBJ reader stores what the parser hands over: each piece of the
// file writes its elements into the room its counting pass made for them.
#pragma once

#include <cstddef>

#include "hostsdk/values.h"

namespace velquin::render {

// Stores `value` as element `read` of `to`, which has room for `count`, and
// counts it. Returns false, storing nothing, when the room is full: the
// parser then found more elements than the counting pass.
inline bool StoreElement(Point3* to, size_t& read, size_t count, const Point3& value) {
  if (read >= count) return false;
  to[read++] = value;
  return true;
}

}  // namespace velquin::render
