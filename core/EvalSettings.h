// The six settings that evaluation and the requirement queries read: plain
// values the texture caches from its parameter block at each Update.
#pragma once

#include "hostsdk/values.h"

namespace velquin {

// What EvalColor shows.
enum InfoType : int {
  FaceIndex = 0,
  BaryCoords = 1,
  UvwCoords = 2,
  Normal = 3,
  ReflectVector = 4,
  RefractVector = 5,
  ObjectBoundingBox = 6,
  VertexData = 7,
};

// How UVW and vertex-data values are brought into 0..1.
enum WrapMode : int {
  None = 0,
  Clamp = 1,
  Repeat = 2,
};

// Frame of the normal, reflect and refract vectors; the numbers are the
// host's RefFrame values.
enum CoordSys : int {
  Camera = 0,
  World = 1,
  Object = 2,
};

// Plain values, no range enforced: they hold what the block returned.
// dataChannel is the host's 0-based vertex-data channel; it starts at 1
// until the first update, when the 1-based parameter minus one replaces it.
struct EvalSettings {
  int infoType = FaceIndex;
  int wrapMode = Repeat;
  int coordSys = Camera;
  int uvwChannel = 1;
  int dataChannel = 1;
  bool useFullCameraNormalRange = false;
};

}  // namespace velquin
