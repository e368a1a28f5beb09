// The six settings that evaluation and the requirement queries read, cached
// from the parameter block by the texture's Update.
#pragma once

#include "hostsdk/values.h"

class IParamBlock2;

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

// Reads the six parameters at t with tab index 0, once each, in the id order
// 0, 4, 1, 3, 2, 5, storing each as read (dataChannel minus one).
void ReadSettings(EvalSettings& settings, IParamBlock2& block, TimeValue t);

// The span around t over which the settings hold: FOREVER narrowed by the block.
Interval SettingsValidity(IParamBlock2& block, TimeValue t);

// The texture's Update: reads the settings and narrows valid by their validity.
void UpdateSettings(EvalSettings& settings, IParamBlock2& block, TimeValue t, Interval& valid);

}  // namespace velquin
